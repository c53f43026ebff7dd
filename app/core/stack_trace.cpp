/*
 * Turns the current call stack into text, one numbered line per frame, innermost first. Where
 * neither branch is compiled in, the result is empty.
 */
#include "core/stack_trace.h"

#include <QStringList>

#if defined(Q_OS_WIN)
#include "core/platform/win/windows_stack.h"
#elif defined(__GLIBC__) || defined(Q_OS_MACOS)
#include <execinfo.h>
#include <cstdlib>
#define ZORVIK_HAS_EXECINFO 1
#endif

namespace app {

QString captureStackTrace()
{
    constexpr int kMaxFrames = 48;
    void* frames[kMaxFrames];
    QStringList lines;
#if defined(Q_OS_WIN)
    // Skips this function too, so #0 is the caller here as in the other branch.
    const int count = win::captureReturnAddresses(frames, kMaxFrames, 1);
    for (int i = 0; i < count; ++i)
        lines.append(QStringLiteral("#%1 0x%2").arg(i).arg(quintptr(frames[i]), 0, 16));
#elif defined(ZORVIK_HAS_EXECINFO)
    const int count = backtrace(frames, kMaxFrames);
    // Null when memory runs out; the bare addresses are then printed.
    char** symbols = backtrace_symbols(frames, count);
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i)
        lines.append(QStringLiteral("#%1 %2").arg(i - 1).arg(symbols ? QString::fromLocal8Bit(symbols[i])
                                                                    : QString::number(quintptr(frames[i]), 16)));
    // The strings share one block with the array, so a single free releases them all.
    std::free(symbols);
#endif
    return lines.join(QLatin1Char('\n'));
}

} // namespace app
