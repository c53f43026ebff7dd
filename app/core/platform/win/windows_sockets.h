#pragma once

// The socket calls of the HTTP connection that Qt has no form for: a send that never
// blocks, the end of the sending half and the bytes the kernel holds unread. Qt-free, so the Windows lane compiles and tests them.
#include <cstdint>

namespace app::win {

// Bytes the kernel took from the non-blocking socket (0 when its buffer is full), or -1
// when the connection is gone.
std::int64_t sendNow(std::uintptr_t socket, const char* bytes, std::int64_t size);

// Ends the sending half: the peer reads the end of the stream once it has everything.
void endSending(std::uintptr_t socket);

// Bytes that arrived and wait unread in the kernel; 0 on an error.
std::int64_t unreadBytes(std::uintptr_t socket);

} // namespace app::win
