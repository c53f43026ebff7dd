// Measures the listening room's server with clients in another process (wrk) or thread:
// the status poll of 200 known pages, 100 downloads of a 10 MB prepared track at once, and
// 200 stream listeners fed at the encoder's rate.
// Run by hand from the release build: QT_QPA_PLATFORM=offscreen bin/listening_room_bench [stream seconds]
#include "bench_support.h"
#include "loopback_socket.h"
#include "room_start.h"

#include "network/network_state.h"
#include "network/room/listening_room.h"
#include "support/track_builder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <time.h>

namespace {

// Three measurements run in turn against one room started in main, and each prints its figures
// beside its targets. The main thread sets up the room and then waits in bench::spinUntil, while
// the load comes from wrk or from a client thread. Downloads and streams both use the room's
// liveRadioFileDelivery switch, and each sets it before its clients connect. The stream's results
// per listener sit in plain vectors, which the main thread reads only after joining the client
// thread.
constexpr int kKnownListeners = 200;
constexpr int kDownloads = 100;
constexpr qint64 kFileBytes = 10 * 1000 * 1000;
constexpr int kStreamListeners = 200;
// With the rate below this makes 627 * 38 = 23,826 bytes a second, about 191 kbit/s for each
// listener.
constexpr int kChunkBytes = 627;
constexpr int kChunksPerSecond = 38;

// Expects a blocking socket, since it gives up silently on any result of zero or less, which would
// include a full send buffer on a non-blocking one.
void sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a
        // connection closed by the peer into an error return; without it SIGPIPE would end the
        // whole benchmark.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

void statusPoll(app::ListeningRoom& room, quint16 port)
{
    const QString wrk = QStandardPaths::findExecutable(QStringLiteral("wrk"));
    if (wrk.isEmpty()) {
        std::printf("wrk not found: the status figure is skipped (apt-get install wrk)\n");
        return;
    }
    QTemporaryDir folder;
    const QString script = folder.filePath(QStringLiteral("ids.lua"));
    QFile file(script);
    file.open(QIODevice::WriteOnly);
    // The script cycles through page-0 to page-199, the same ids that are registered below. Its
    // literal 200 must change together with kKnownListeners, or some requests would come from
    // unregistered pages.
    file.write("counter = 0\nrequest = function()\n  counter = counter + 1\n"
               "  return wrk.format(nil, \"/status.json?listener=page-\" .. (counter % 200))\nend\n");
    file.close();
    for (int i = 0; i < kKnownListeners; ++i)
        room.registerLiveRadioListener(QStringLiteral("page-%1").arg(i));
    // One client thread: the server has one, and a second would share the two cores with both,
    // so the tail would measure the client waiting for a core.
    QProcess process;
    // --latency makes wrk print the percentile table from which the p99 figure is read.
    process.start(wrk, {QStringLiteral("-t1"), QStringLiteral("-c32"), QStringLiteral("-d10s"), QStringLiteral("--latency"),
                        QStringLiteral("-s"), script, QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    bench::spinUntil([&] { return process.state() == QProcess::NotRunning; }, 60000);
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QRegularExpressionMatch rate = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(output);
    // Number and unit are captured apart because wrk scales the unit: a line "  99%    3.21ms"
    // gives "3.21" and "ms", but a faster run may report "us". Without a match both print as empty
    // text.
    const QRegularExpressionMatch p99 = QRegularExpression(QStringLiteral("\\n\\s+99%\\s+([0-9.]+)(\\w+)")).match(output);
    std::printf("/status.json, %d known pages, 32 keep-alive connections: %s requests/s (target >= 5000), p99 %s%s "
                "(target <= 10 ms)\n",
                kKnownListeners, qPrintable(rate.captured(1)), qPrintable(p99.captured(1)), qPrintable(p99.captured(2)));
}

void downloads(app::ListeningRoom& room, quint16 port)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("prepared.mp3"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(kFileBytes, 'x'));
    file.close();
    room.liveRadioFileDelivery = true;
    room.liveRadioFile = path;
    // The baseline is taken once the 10 MB array used to write the file is gone, so that array is
    // not part of the idle figure.
    const long idleKb = long(bench::residentBytes() / 1024);
    std::atomic<int> done{0};
    std::atomic<long> peakKb{idleKb};
    QElapsedTimer timer;
    timer.start();
    std::thread clients([&] {
        std::vector<int> fds;
        std::vector<qint64> got(kDownloads, 0);
        for (int i = 0; i < kDownloads; ++i) {
            const int fd = bench::connectLoopback(port);
            // "Connection: close" lets the client take the end of the stream as the end of the
            // download; it does not parse a Content-Length.
            sendAll(fd, "GET /track.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            // Set only after the request is out, because sendAll would take EAGAIN for a failure.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fds.push_back(fd);
        }
        std::vector<char> buffer(256 * 1024);
        int open = kDownloads;
        while (open > 0) {
            std::vector<pollfd> polls;
            for (int fd : fds)
                polls.push_back({fd, POLLIN, 0});
            if (::poll(polls.data(), polls.size(), 1000) <= 0)
                continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i] < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(fds[i], buffer.data(), buffer.size(), 0);
                if (n > 0) {
                    got[i] += n;
                } else if (n == 0 || errno != EAGAIN) {
                    ::close(fds[i]);
                    // The slot stays in place so that fds, polls and got keep the same index.
                    // poll() ignores a negative descriptor and reports no events for it.
                    fds[i] = -1;
                    --open;
                    // got also counts the response head, so a full 10,000,000-byte body ends
                    // strictly above kFileBytes.
                    if (got[i] > kFileBytes)
                        ++done;
                }
            }
        }
    });
    // The predicate doubles as the memory sampler: each time it is evaluated it raises the peak if
    // resident memory has grown. It stops waiting after 60 s even if some downloads never
    // completed.
    bench::spinUntil([&] {
        peakKb = std::max(peakKb.load(), long(bench::residentBytes() / 1024));
        return done.load() + 0 >= kDownloads || timer.elapsed() > 60000;
    }, 120000);
    clients.join();
    std::printf("%d downloads of a 10 MB prepared track: %d complete in %.2f s (target <= 4 s), resident memory "
                "+%ld MB above idle (target <= 64 MB)\n",
                kDownloads, done.load(), double(timer.elapsed()) / 1000, (peakKb.load() - idleKb) / 1024);
}

void streams(app::ListeningRoom& room, quint16 port, int seconds)
{
    // downloads() leaves file delivery switched on.
    room.liveRadioFileDelivery = false;
    std::atomic<bool> stop{false};
    std::vector<qint64> bytes(kStreamListeners, 0);
    std::vector<bool> ordered(kStreamListeners, true);
    std::atomic<int> connected{0};
    std::thread clients([&] {
        std::vector<int> fds;
        std::vector<QByteArray> buffers(kStreamListeners);
        for (int i = 0; i < kStreamListeners; ++i) {
            // One address per listener: the server lets one address hold only half its connections.
            const int fd = bench::connectLoopback(port, quint32(2 + i));
            if (fd < 0)
                qFatal("listener %d could not connect", i);
            sendAll(fd, "GET /live.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fds.push_back(fd);
        }
        connected = kStreamListeners;
        char chunk[65536];
        while (!stop.load()) {
            std::vector<pollfd> polls;
            for (int fd : fds)
                polls.push_back({fd, POLLIN, 0});
            // The 100 ms timeout bounds how long an idle client takes to notice the stop flag.
            if (::poll(polls.data(), polls.size(), 100) <= 0)
                continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(polls[i].revents & POLLIN))
                    continue;
                const ssize_t n = ::recv(fds[i], chunk, sizeof chunk, 0);
                if (n > 0) {
                    buffers[i].append(chunk, n);
                    bytes[i] += n;
                }
            }
        }
        // Every chunk carries its number; the payloads must arrive in order.
        for (size_t i = 0; i < fds.size(); ++i) {
            const QByteArray payload = buffers[i];
            qsizetype at = 0;
            int expected = 0;
            // A chunk starts like "#12|" and is filled with dots, so the filler holds neither
            // marker. If chunks 0, 1 and 3 arrive, 3 is compared with 2 and the listener is marked
            // as out of order.
            while ((at = payload.indexOf("#", at)) >= 0) {
                const qsizetype end = payload.indexOf("|", at);
                // A number cut off at the end of the received bytes is not judged.
                if (end < 0)
                    break;
                if (payload.mid(at + 1, end - at - 1).toInt() != expected++)
                    ordered[i] = false;
                at = end;
            }
            ::close(fds[i]);
        }
    });
    // Feeding waits for the listeners to be registered, since each is expected to see the
    // numbering from 0.
    bench::spinUntil([&] { return int(room.liveRadioConnections.size()) == kStreamListeners; }, 60000);
    int sent = 0;
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    // Integer division gives 26 ms, so the real pace is about 38.5 chunks a second, or some 2,300
    // in the default 60 s.
    feeder.setInterval(1000 / kChunksPerSecond);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        QByteArray chunk = "#" + QByteArray::number(sent++) + "|";
        chunk = chunk.leftJustified(kChunkBytes, '.');
        room.liveRadioStream->add(chunk);
    });
    const double cpuBefore = bench::threadCpuMs() / 1000;
    QElapsedTimer wall;
    wall.start();
    feeder.start();
    bench::spinUntil([&] { return wall.elapsed() >= seconds * 1000; }, seconds * 1000 + 5000);
    feeder.stop();
    const double cpu = bench::threadCpuMs() / 1000 - cpuBefore;
    const double elapsed = double(wall.elapsed()) / 1000;
    // The predicate is never true, so this simply runs for a second to let the last chunks reach
    // the clients. CPU and wall time were read before it and leave it out.
    bench::spinUntil([] { return false; }, 1000);
    stop = true;
    clients.join();
    int complete = 0;
    for (int i = 0; i < kStreamListeners; ++i) {
        // The order check cannot notice chunks missing at the end, so the byte total is compared
        // as well.
        if (ordered[size_t(i)] && bytes[size_t(i)] >= qint64(sent) * kChunkBytes)
            ++complete;
    }
    std::printf("%d stream listeners, %d chunks of %d bytes over %.0f s: %d got every chunk in order, UI thread "
                "%.1f %% of a core (target <= 20 %%)\n",
                kStreamListeners, sent, kChunkBytes, elapsed, complete, 100 * cpu / elapsed);
}

} // namespace

int main(int argc, char** argv)
{
    // Both ends of the loopback connections made here belong to this process, so 200 listeners
    // alone take 400 descriptors.
    bench::raiseDescriptorLimit();
    QApplication application(argc, argv);
    // Text that is not a number parses as 0 and is raised to 1 second.
    const int streamSeconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 60;
    testing_support::FreshAppSupportFolder folder;
    app::SyncPageState page;
    bench::startPageState(page);
    app::ListeningRoom& room = page.network().listeningRoom();
    const quint16 port =
        bench::startListeningRoom(page, {testing_support::makeTrack(QStringLiteral("/Musik/Titel.mp3"))});
    if (!room.liveRadioRunning) {
        std::printf("the room did not start: %s\n", qPrintable(room.liveRadioStatusText));
        return 1;
    }
    statusPoll(room, port);
    // Drops the 200 pages registered for the status poll so that they don't carry over into the
    // next measurements.
    room.liveRadioKnownListeners.clear();
    downloads(room, port);
    streams(room, port, streamSeconds);
    bench::runTaskIdle(room.stopLiveRadio());
    bench::runTaskIdle(page.dispose());
    return 0;
}
