// Measures the embedded HTTP server with clients in another process (wrk) or thread:
// small keep-alive answers, a new connection per request, 500 live streams at the
// encoder's rate, and the memory of 500 idle keep-alive connections.
// Run by hand from the release build: bin/http_server_bench (wrk from Debian's "wrk").
#include "bench_support.h"
#include "loopback_socket.h"

#include "core/http/http_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <optional>
#include <functional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

using app::HttpRequest;
using app::HttpResponder;
using app::HttpServer;

namespace {

constexpr int kStreams = 500;
// 627 is 0x273, and readStreams compares against that hex text literally, so a new chunk size
// needs the literal changed as well.
constexpr int kChunkBytes = 627;
constexpr int kChunksPerSecond = 38;
constexpr int kStreamSeconds = 10;
constexpr int kIdleConnections = 500;
// "273\r\n" + chunk + "\r\n": the chunked framing of one 627-byte chunk.
constexpr int kFrameBytes = 5 + kChunkBytes + 2;

// A steady clock, so adjustments of the system time cannot distort the delays. The feeding thread
// and the reading thread both use it, which makes their stamps comparable.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Meant for short request heads on a blocking socket. An error drops the rest silently; the caller
// notices it through answers that do not come.
void sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

// Takes the values by copy because it sorts them. The index is the share of the count, rounded
// down: for four values a share of 0.5 gives index 2, the third smallest. The clamp keeps a share
// of 1 inside the list.
double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

// The benchmark's routes: the room's status poll and its live stream.
class Routes : public QObject {
public:
    QByteArray statusBody;
    // Filled by handle() as readers connect and written to by benchStreams, both on the server's
    // thread, so it has no lock.
    QList<HttpResponder> streams;

    Routes()
    {
        statusBody = "{\"ok\":true,\"app\":\"Zorvik's Music Player\",\"isPlaying\":true,\"volume\":100.0,"
                     "\"currentIndex\":3,\"queue\":[";
        // Each entry adds 39 bytes to the 99-byte start, so the loop stops at 684. Swapping the
        // last comma for the closing brackets gives 685, and 15 spaces pad it to 700, which JSON
        // allows after the value. A longer entry could overshoot 700, as leftJustified does not
        // cut here.
        while (statusBody.size() < 680)
            statusBody += "{\"title\":\"Titel\",\"artist\":\"Interpret\"},";
        statusBody.chop(1);
        statusBody += "]}";
        statusBody = statusBody.leftJustified(700, ' ');
    }

    // Request and responder are taken by value because the coroutine can outlive the call that
    // started it. A path other than the live stream gets the status body.
    QCoro::Task<> handle(HttpRequest request, HttpResponder responder)
    {
        if (request.path() == "/live.mp3") {
            responder.setHeader("Content-Type", "audio/mpeg");
            responder.beginStream();
            // Added after beginStream(), so benchStreams counts and feeds just those streams that
            // have been started. The coroutine then stays suspended until the responder is done,
            // while the chunks come from outside.
            streams.append(responder);
            co_await responder.done();
            co_return;
        }
        responder.setHeader("Content-Type", "application/json; charset=utf-8");
        responder.send(statusBody);
    }
};

struct WrkResult {
    double requestsPerSecond = 0;
    double p99Ms = 0;
    QString errors;
};

// Handles the three units that runWrk's pattern lets through: 250us becomes 0.25 and 1.2s becomes
// 1200, while ms passes unchanged.
double toMs(const QString& value, const QString& unit)
{
    const double number = value.toDouble();
    if (unit == QLatin1String("us"))
        return number / 1000;
    if (unit == QLatin1String("s"))
        return number * 1000;
    return number;
}

// Runs wrk for ten seconds against the status route and picks the figures out of its printed
// report. Returns nothing when wrk does not end within the wait or its report lacks the rate or
// the 99% line.
std::optional<WrkResult> runWrk(const QString& wrk, quint16 port, bool newConnections)
{
    // --latency makes wrk print the percentile table, without which the 99% pattern below finds
    // nothing.
    QStringList arguments = {QStringLiteral("-t1"), QStringLiteral("-c32"), QStringLiteral("-d10s"),
                             QStringLiteral("--latency")};
    if (newConnections)
        arguments << QStringLiteral("-H") << QStringLiteral("Connection: close");
    arguments << QStringLiteral("http://127.0.0.1:%1/status.json").arg(port);
    QProcess process;
    process.start(wrk, arguments);
    // Waits by spinning instead of with waitForFinished, because the server being measured runs on
    // this same thread and could not answer while it was blocked.
    if (!bench::spinUntil([&] { return process.state() == QProcess::NotRunning; }, 60000))
        return std::nullopt;
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    WrkResult result;
    const QRegularExpressionMatch rate = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(output);
    const QRegularExpressionMatch p99 =
        QRegularExpression(QStringLiteral("\\n\\s+99%\\s+([0-9.]+)(us|ms|s)")).match(output);
    if (!rate.hasMatch() || !p99.hasMatch()) {
        std::printf("unexpected wrk output:\n%s\n", qPrintable(output));
        return std::nullopt;
    }
    result.requestsPerSecond = rate.captured(1).toDouble();
    result.p99Ms = toMs(p99.captured(1), p99.captured(2));
    // These lines appear just when something went wrong, so their absence is no failure. The first
    // matching line is kept.
    const QRegularExpressionMatch errors = QRegularExpression(QStringLiteral("Socket errors:[^\\n]*|Non-2xx[^\\n]*")).match(output);
    if (errors.hasMatch())
        result.errors = errors.captured(0);
    return result;
}

// The stream readers' outcome, filled by their thread.
struct StreamReadout {
    std::vector<int> chunks;      // per reader
    std::vector<bool> inOrder;    // per reader
    std::vector<double> delaysMs; // every chunk of every reader
    int failedConnects = 0;
};

// Plays all the readers on one thread with poll(). Each reader has the same index in every vector,
// from its socket to its results in `out`, and `out` may be read once the thread has been joined.
// The loop ends when each reader has its chunks or has lost its connection, or when `stop` is set.
void readStreams(quint16 port, int expectedChunks, StreamReadout& out, std::atomic<bool>& stop)
{
    std::vector<int> fds;
    std::vector<QByteArray> buffers(kStreams);
    std::vector<bool> headDone(kStreams, false), ended(kStreams, false);
    out.chunks.assign(kStreams, 0);
    out.inOrder.assign(kStreams, true);
    for (int i = 0; i < kStreams; ++i) {
        const int fd = bench::connectLoopback(port);
        if (fd < 0) {
            ++out.failedConnects;
            // A failed connect still pushes its negative descriptor below, which keeps the indexes
            // aligned, and it counts as ended from the start.
            ended[size_t(i)] = true;
        } else {
            sendAll(fd, "GET /live.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            // Non-blocking from here on, so the receive loop can drain a socket until EAGAIN
            // without stalling the other readers. The request was sent before, while a full send
            // buffer would still have waited.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        fds.push_back(fd);
    }
    std::vector<pollfd> polls(kStreams);
    char chunk[65536];
    while (!stop.load()) {
        int open = 0;
        for (int i = 0; i < kStreams; ++i) {
            // poll() skips entries with a negative descriptor and reports no events for them, so
            // ended readers need not be taken out of the array.
            polls[size_t(i)] = {ended[size_t(i)] ? -1 : fds[size_t(i)], POLLIN, 0};
            open += ended[size_t(i)] ? 0 : 1;
        }
        if (open == 0)
            break;
        // The 100 ms limit lets the loop look at `stop` even when no data arrives.
        if (::poll(polls.data(), polls.size(), 100) <= 0)
            continue;
        // One stamp for the whole round, so the time spent parsing earlier readers is not added to
        // the delays of later ones.
        const qint64 now = nowNs();
        for (int i = 0; i < kStreams; ++i) {
            if (!(polls[size_t(i)].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            QByteArray& buffer = buffers[size_t(i)];
            while (true) {
                const ssize_t n = ::recv(fds[size_t(i)], chunk, sizeof chunk, 0);
                if (n > 0) {
                    buffer.append(chunk, n);
                    continue;
                }
                // End of stream or a real error ends the reader, but bytes received before that
                // are still parsed below.
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    ended[size_t(i)] = true;
                break;
            }
            if (!headDone[size_t(i)]) {
                const qsizetype end = buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    continue;
                buffer.remove(0, end + 4);
                headDone[size_t(i)] = true;
            }
            qsizetype at = 0;
            // Takes whole frames and leaves a partial one for the next round: of 1500 buffered
            // bytes, two frames of 634 are used and 232 stay.
            while (buffer.size() - at >= kFrameBytes) {
                const char* frame = buffer.constData() + at;
                if (std::memcmp(frame, "273\r\n", 5) != 0) {
                    out.inOrder[size_t(i)] = false;
                    break;
                }
                quint64 sequence;
                qint64 stamp;
                // Copied with memcpy because the frame can start at any address. Byte order is no
                // concern, as the same process wrote the values.
                std::memcpy(&sequence, frame + 5, sizeof sequence);
                std::memcpy(&stamp, frame + 5 + 8, sizeof stamp);
                // The count so far is the number the next chunk must carry. After 0 and 1, a chunk
                // numbered 3 meets a count of 2 and marks the reader as out of order for good.
                if (sequence != quint64(out.chunks[size_t(i)]))
                    out.inOrder[size_t(i)] = false;
                ++out.chunks[size_t(i)];
                out.delaysMs.push_back(double(now - stamp) / 1e6);
                at += kFrameBytes;
            }
            buffer.remove(0, at);
            if (out.chunks[size_t(i)] >= expectedChunks)
                ended[size_t(i)] = true;
        }
    }
    for (int fd : fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

// Feeds all streams from this thread's event loop, which also runs the server, while readStreams
// receives on its own thread. The readout is a local that thread writes to, so the join must come
// before any use of it and before the return.
void benchStreams(HttpServer& server, Routes& routes, quint16 port)
{
    const int chunksToSend = kChunksPerSecond * kStreamSeconds;
    routes.streams.clear();
    StreamReadout readout;
    std::atomic<bool> stop(false);
    std::thread readers(readStreams, port, chunksToSend, std::ref(readout), std::ref(stop));
    // Spinning lets the server accept the readers. If some are missing after 30 seconds, the run
    // goes on with those that came.
    if (!bench::spinUntil([&] { return routes.streams.size() >= kStreams; }, 30000))
        std::printf("streams: only %lld of %d readers connected\n", qlonglong(routes.streams.size()), kStreams);

    QByteArray chunk(kChunkBytes, '\x55');
    int sent = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer wall;
    wall.start();
    // Taken on this thread, so the CPU figure covers the server together with the feeding, but not
    // the readers.
    const double cpuBefore = bench::threadCpuMs() / 1000;
    // Each tick sends the chunks that are due by now, so the rate holds even when a tick is late.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The extra 1 sends the first chunk at once: at 0 ms one chunk is due, at 100 ms four, and
        // at about 9.97 s the cap of 380 is reached.
        const qint64 due = std::min<qint64>(chunksToSend, wall.elapsed() * kChunksPerSecond / 1000 + 1);
        while (sent < due) {
            const quint64 sequence = quint64(sent);
            // Taken once before the writes to all streams, so the last reader's delay includes the
            // time spent writing to the others.
            const qint64 stamp = nowNs();
            // data() detaches the array if a stream still shares it, so chunks already queued that
            // way keep their own number and stamp.
            std::memcpy(chunk.data(), &sequence, sizeof sequence);
            std::memcpy(chunk.data() + 8, &stamp, sizeof stamp);
            for (HttpResponder& stream : routes.streams)
                stream.write(chunk);
            ++sent;
        }
    });
    // The tick itself ends the loop, so nothing but the feed wakes the server thread.
    QEventLoop feeding;
    // Connected after the sending slot and therefore run after it, so the loop ends on the very
    // tick that sent the last chunk.
    QObject::connect(&tick, &QTimer::timeout, &feeding, [&] {
        if (sent >= chunksToSend)
            feeding.quit();
    });
    // Ends the feed after 30 seconds if the server falls so far behind that the chunks are never
    // all sent.
    QTimer::singleShot((kStreamSeconds + 20) * 1000, &feeding, &QEventLoop::quit);
    // Integer division gives 26 ms, slightly shorter than the true spacing, so now and then a tick
    // finds nothing due.
    tick.start(1000 / kChunksPerSecond);
    feeding.exec();
    tick.stop();
    const double cpu = bench::threadCpuMs() / 1000 - cpuBefore;
    const double seconds = wall.elapsed() / 1000.0;
    // The condition is never true, so this simply runs the event loop for half a second. The CPU
    // and wall times were read before it and do not include it.
    bench::spinUntil([&] { return false; }, 500); // the last chunks reach their readers
    // Must precede the join: a reader that missed chunks would otherwise keep its thread polling.
    stop = true;
    readers.join();
    for (HttpResponder& stream : routes.streams)
        stream.finish();
    bench::spinUntil([&] { return server.connectionCount() == 0; }, 10000);

    int complete = 0;
    int ordered = 0;
    for (int i = 0; i < kStreams; ++i) {
        complete += readout.chunks[size_t(i)] == chunksToSend ? 1 : 0;
        ordered += readout.inOrder[size_t(i)] ? 1 : 0;
    }
    std::printf("streams: %d readers x %d chunks of %d bytes at %d/s over %.1f s\n", kStreams, chunksToSend,
                kChunkBytes, kChunksPerSecond, seconds);
    std::printf("  readers with every chunk: %d of %d (in order: %d)%s\n", complete, kStreams, ordered,
                readout.failedConnects ? " - some connects failed" : "");
    std::printf("  server thread CPU: %.1f %% of one core (target <= 25 %%)\n", 100.0 * cpu / seconds);
    std::printf("  chunk delay p50 %.2f ms, p99 %.2f ms (target <= 50 ms)\n", percentile(readout.delaysMs, 0.5),
                percentile(readout.delaysMs, 0.99));
}

// Compares the resident memory before and after the connections open. The clients live in this
// process too, but they leave the answers unread in kernel buffers, which do not count as resident
// memory.
void benchIdleMemory(HttpServer& server, quint16 port)
{
    const double before = double(bench::residentBytes()) / (1024.0 * 1024.0);
    std::vector<int> fds;
    std::thread clients([&] {
        for (int i = 0; i < kIdleConnections; ++i) {
            const int fd = bench::connectLoopback(port);
            if (fd < 0)
                continue;
            // One answered request makes it a kept-alive connection, then it stays silent.
            sendAll(fd, "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            fds.push_back(fd);
        }
    });
    // After the join the descriptor list belongs to this thread alone. The wait below runs the
    // event loop and compares with the list's size, so failed connects are not waited for.
    clients.join();
    bench::spinUntil([&] { return server.connectionCount() >= int(fds.size()); }, 30000);
    // Another second for the server to answer the requests, since an accepted connection is not
    // necessarily an answered one.
    bench::spinUntil([&] { return false; }, 1000);
    const double after = double(bench::residentBytes()) / (1024.0 * 1024.0);
    std::printf("idle: %d keep-alive connections add %.1f MB resident (target <= 25 MB)\n", server.connectionCount(),
                after - before);
    for (int fd : fds)
        ::close(fd);
    bench::spinUntil([&] { return server.connectionCount() == 0; }, 10000);
}

} // namespace

int main(int argc, char** argv)
{
    // Both ends of each connection are open in this process, so 500 connections alone take 1000
    // descriptors, close to the common soft limit of 1024.
    bench::raiseDescriptorLimit();
    QCoreApplication application(argc, argv);

    Routes routes;
    app::HttpServerLimits limits;
    limits.maxConnections = 4096;
    // The handler holds a reference to `routes`, which is declared before the server and so is
    // destroyed after it.
    HttpServer server([&routes](HttpRequest request,
                                HttpResponder responder) { return routes.handle(std::move(request), std::move(responder)); },
                      limits);
    server.setCommonHeaders({{"Access-Control-Allow-Origin", "*"},
                             {"Access-Control-Allow-Headers", "content-type, x-zorviks-remote-token"}});
    // Port 0 lets the system pick a free port, which is read back below for the clients.
    if (const std::optional<QString> error = server.listen(QHostAddress::LocalHost, 0)) {
        std::printf("cannot listen: %s\n", qPrintable(*error));
        return 1;
    }
    const quint16 port = server.serverPort();

    // Runs first, because memory the allocator had kept from the other runs could be reused and
    // hide part of the growth.
    benchIdleMemory(server, port);

    const QString wrk = QStandardPaths::findExecutable(QStringLiteral("wrk"));
    if (wrk.isEmpty()) {
        std::printf("wrk not found: the two request-rate figures are skipped "
                    "(apt-get install wrk to measure them)\n");
    } else {
        for (const bool newConnections : {false, true}) {
            const std::optional<WrkResult> result = runWrk(wrk, port, newConnections);
            if (!result)
                continue;
            std::printf("%s: %.0f requests/s (target >= %d), p99 %.2f ms%s %s\n",
                        newConnections ? "new connection per request" : "keep-alive, 700-byte JSON, 32 connections",
                        result->requestsPerSecond, newConnections ? 3000 : 10000, result->p99Ms,
                        newConnections ? "" : " (target <= 10 ms)", qPrintable(result->errors));
            // Lets the connections of one run close before the next measurement starts.
            bench::spinUntil([&] { return server.connectionCount() == 0; }, 10000);
        }
    }

    benchStreams(server, routes, port);
    return 0;
}
