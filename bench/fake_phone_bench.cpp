// Speed of the fake_phone program in its own process, driven by raw blocking sockets:
// keep-alive status requests on one connection, large and small uploads in sink mode over
// four connections, and the program's peak resident memory.
#include "fake_phone_process.h"
#include "loopback_socket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX

using bench::Phone;
using bench::startPhone;

// Reads the peak while the program still runs, because its /proc entry disappears once the process
// has ended and been waited for. Closing standard input is the request to end, so this must come
// after the last use of the phone. The result is the kernel's text with its unit, or empty where
// the status file cannot be opened.
QString stopPhone(Phone& phone)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(phone.process.processId()));
    QString peak;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                peak = QString::fromLatin1(line.mid(6).trimmed());
    phone.process.closeWriteChannel();
    phone.process.waitForFinished(30000);
    return peak;
}

// Loops because send may take just part of the bytes. MSG_NOSIGNAL turns a connection closed by
// the phone into a false result here; without it SIGPIPE would end the benchmark.
bool sendAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

// Reads one reply; returns its status, 0 on failure. `pending` keeps bytes of the next one.
int readReply(int fd, QByteArray& pending)
{
    char buffer[16384];
    while (true) {
        const int end = pending.indexOf("\r\n\r\n");
        if (end >= 0) {
            // The 16 is the length of "Content-Length: ", so the number runs from there to the
            // next carriage return. A reply without this header counts as having no body.
            const int at = pending.indexOf("Content-Length: ");
            const qint64 length = at >= 0 ? pending.mid(at + 16, pending.indexOf('\r', at) - at - 16).toLongLong() : 0;
            // The reply is complete once the head, its 4-byte blank-line mark and the whole body
            // are buffered; until then the loop receives more.
            if (pending.size() >= end + 4 + length) {
                // In "HTTP/1.1 200 OK" the status code starts at offset 9. Removing exactly this
                // reply afterwards puts the next one at offset 0, which both searches above rely
                // on.
                const int status = pending.mid(9, 3).toInt();
                pending.remove(0, end + 4 + length);
                return status;
            }
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return 0;
        pending.append(buffer, got);
    }
}

// Builds everything that precedes the song's bytes: the HTTP head, a four-byte length, and the
// JSON header. The caller must then send exactly `size` bytes, since Content-Length already counts
// them. `sourceId` goes into the JSON unescaped, so it must hold no quotes or backslashes.
QByteArray frameStart(const QByteArray& sourceId, qint64 size)
{
    const QByteArray header = "{\"sourceId\":\"" + sourceId + "\",\"sourcePath\":\"C:\\\\b\\\\" + sourceId
        + ".mp3\",\"fileName\":\"" + sourceId + ".mp3\",\"title\":\"T\",\"artist\":null,\"album\":null,"
          "\"genre\":null,\"year\":null,\"composer\":null,\"publisher\":null,\"bpm\":null,\"sizeBytes\":"
        + QByteArray::number(size)
        + ",\"addedAtIso\":\"2024-01-01T00:00:00.000Z\",\"rating\":0,\"externalPlayCount\":0,"
          "\"playCountMaster\":\"pc\",\"lastPlayedIso\":null}";
    const quint32 n = static_cast<quint32>(header.size());
    QByteArray frame;
    // The JSON length is written with its highest byte first: 300 bytes become 00 00 01 2C.
    frame.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    frame += header;
    return "POST /sync/track HTTP/1.1\r\nHost: 127.0.0.1\r\nx-zorviks-pin: 4711\r\n"
           "Content-Type: application/octet-stream\r\nContent-Length: "
        + QByteArray::number(frame.size() + size) + "\r\n\r\n" + frame;
}

// Sends each request after the previous reply has been read, so the rate includes a full round
// trip per request. Connecting happens before the timer starts and is not counted.
double statusRequests(quint16 port, int count)
{
    const int fd = bench::connectLoopback(port);
    const QByteArray request = "GET /sync/status HTTP/1.1\r\nHost: 127.0.0.1\r\nx-zorviks-pin: 4711\r\n\r\n";
    QByteArray pending;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        if (!sendAll(fd, request.constData(), request.size()) || readReply(fd, pending) != 200) {
            std::printf("status request %d failed\n", i);
            break;
        }
    const double seconds = timer.nsecsElapsed() / 1e9;
    ::close(fd);
    return count / seconds;
}

// Each of `connections` threads uploads `perConnection` songs of `size` bytes; returns seconds.
double uploads(quint16 port, int connections, int perConnection, qint64 size, const char* prefix)
{
    std::vector<std::thread> threads;
    // One slot per thread: thread c writes just failures[c], and the slots are read after the
    // joins, so no lock is needed.
    std::vector<int> failures(connections, 0);
    QElapsedTimer timer;
    timer.start();
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([=, &failures] {
            const int fd = bench::connectLoopback(port);
            // The same 1 MiB block is sent over and over, so even the 4 GiB upload needs little
            // memory on this side.
            std::vector<char> block(1 << 20, 'b');
            QByteArray pending;
            for (int i = 0; i < perConnection; ++i) {
                const QByteArray id = QByteArray(prefix) + '-' + QByteArray::number(c) + '-' + QByteArray::number(i);
                const QByteArray start = frameStart(id, size);
                bool ok = sendAll(fd, start.constData(), start.size());
                // The last piece may be shorter than the block: a 32 KiB song is sent in one call
                // of 32768 bytes, after which `left` is negative and the loop ends.
                for (qint64 left = size; ok && left > 0; left -= qint64(block.size()))
                    ok = sendAll(fd, block.data(), std::min<qint64>(left, qint64(block.size())));
                // After a failed send no reply is awaited, because the phone may still be waiting
                // for the rest of the body.
                if (!ok || readReply(fd, pending) != 200)
                    failures[c] += 1;
            }
            ::close(fd);
        });
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = timer.nsecsElapsed() / 1e9;
    for (int c = 0; c < connections; ++c)
        if (failures[c])
            std::printf("  connection %d: %d failed uploads\n", c, failures[c]);
    return seconds;
}

#endif

} // namespace

int main(int argc, char** argv)
{
    // startPhone finds the program through applicationDirPath(), which needs the application
    // object to exist first.
    QCoreApplication application(argc, argv);
#ifdef Q_OS_UNIX
    constexpr double gib = 1024.0 * 1024 * 1024;
    {
        Phone phone;
        if (!startPhone(phone, {QStringLiteral("--sink"), QStringLiteral("--sink-no-hash")})) {
            std::printf("fake_phone did not start\n");
            return 1;
        }
        statusRequests(phone.port, 2000); // warm-up
        std::printf("GET /sync/status, one kept-alive connection: %.0f requests/s (target >= 5000)\n",
                    statusRequests(phone.port, 20000));
        const qint64 big = 256LL * 1024 * 1024;
        const double bigSeconds = uploads(phone.port, 4, 1, big, "big");
        std::printf("/sync/track sink, 4 x 256 MiB over 4 connections: %.2f GiB/s (target >= 1)\n",
                    4 * big / gib / bigSeconds);
        const int small = 2500;
        const double smallSeconds = uploads(phone.port, 4, small, 32 * 1024, "small");
        std::printf("/sync/track sink, 32 KiB songs over 4 connections: %.0f uploads/s (target >= 2000)\n",
                    4 * small / smallSeconds);
        const double hugeSeconds = uploads(phone.port, 1, 1, 4 * gib, "huge");
        std::printf("/sync/track sink, one 4 GiB upload: %.2f GiB/s\n", 4 / hugeSeconds);
        // This peak covers all the runs of this process, the 4 GiB upload included, so a phone
        // that kept whole bodies in memory would far exceed the target.
        std::printf("fake_phone peak resident memory: %s (target < 64 MiB)\n", qPrintable(stopPhone(phone)));
    }
    {
        // A fresh process, because the peak never falls again and would otherwise still show the
        // runs before.
        Phone phone;
        if (!startPhone(phone, {QStringLiteral("--sink")}))
            return 1;
        const qint64 big = 256LL * 1024 * 1024;
        const double seconds = uploads(phone.port, 4, 1, big, "hashed");
        std::printf("/sync/track sink with SHA-256, 4 x 256 MiB over 4 connections: %.2f GiB/s\n",
                    4 * big / gib / seconds);
        std::printf("fake_phone peak resident memory: %s\n", qPrintable(stopPhone(phone)));
    }
    {
        Phone phone;
        const QString folder = QDir::tempPath() + QStringLiteral("/fake-phone-bench-store");
        if (!startPhone(phone, {QStringLiteral("--store"), folder}))
            return 1;
        const qint64 big = 256LL * 1024 * 1024;
        const double seconds = uploads(phone.port, 1, 1, big, "stored");
        std::printf("/sync/track stored to %s, one 256 MiB upload: %.2f GiB/s\n", qPrintable(folder),
                    big / gib / seconds);
        std::printf("fake_phone peak resident memory: %s\n", qPrintable(stopPhone(phone)));
        // Removed after stopPhone has waited for the program to end, so the stored song is not
        // deleted while it is being written.
        QDir(folder).removeRecursively();
    }
#else
    std::printf("fake_phone_bench runs on Unix-like systems only\n");
#endif
    return 0;
}
