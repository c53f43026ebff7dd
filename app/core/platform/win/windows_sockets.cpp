/*
 * Calls Winsock directly on a socket passed as an integer.
 */
#include "core/platform/win/windows_sockets.h"

#include <winsock2.h>

#include <algorithm>

namespace app::win {

std::int64_t sendNow(std::uintptr_t socket, const char* bytes, std::int64_t size)
{
    // The cap keeps the size within int. A larger buffer goes out in part, and the caller
    // continues from the returned count.
    const int sent = ::send(SOCKET(socket), bytes, int(std::min<std::int64_t>(size, 1 << 30)), 0);
    if (sent == SOCKET_ERROR)
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    return sent;
}

void endSending(std::uintptr_t socket) { ::shutdown(SOCKET(socket), SD_SEND); }

std::int64_t unreadBytes(std::uintptr_t socket)
{
    u_long bytes = 0;
    return ::ioctlsocket(SOCKET(socket), FIONREAD, &bytes) == 0 ? std::int64_t(bytes) : 0;
}

} // namespace app::win
