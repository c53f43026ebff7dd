#pragma once

#include <QString>

namespace app {

// Asks for the memory at `address` ahead of its use; a hint only. Walks over many scattered
// values (tracks, their texts, table slots) go in batches that ask for the next batch's memory
// first, so the waits for it overlap instead of following one another.
inline void prefetch(const void* address)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    Q_UNUSED(address);
#endif
}

// The same for every cache line of a text's units.
inline void prefetchText(const QString& text)
{
    const char* begin = reinterpret_cast<const char*>(text.constData());
    const char* end = begin + text.size() * qsizetype(sizeof(QChar));
    for (const char* at = begin; at < end; at += 64)
        prefetch(at);
}

} // namespace app
