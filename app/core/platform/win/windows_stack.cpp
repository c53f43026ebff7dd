/*
 * Walks the calling thread's stack; the + 1 leaves out this function's own frame.
 */
#include "core/platform/win/windows_stack.h"

#include <windows.h>

namespace app::win {

int captureReturnAddresses(void** frames, int capacity, int skip)
{
    return CaptureStackBackTrace(DWORD(skip + 1), DWORD(capacity), frames, nullptr);
}

} // namespace app::win
