#pragma once

// A raw TCP client socket for the network benchmarks (POSIX only).

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// A blocking socket connected to 127.0.0.1:port with TCP_NODELAY; -1 when the connect fails.
// With `from`, it connects from that loopback address (127.0.0.0 + from, all routed to lo),
// the way clients on many devices would.
inline int connectLoopback(quint16 port, quint32 from = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from != 0) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + from);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace bench
