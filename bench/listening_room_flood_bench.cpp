// Measures how the window fares while the listening room's port is flooded: eight addresses
// connect, send a status request and hang up again as fast as they can, from threads of
// their own, while one real listener reads the live stream. With a number of pipelining
// connections, those (from several addresses) each keep a batch of status requests in
// flight and read the answers as fast as they come. A 5 ms timer on the UI thread notes how
// late each of its ticks comes; per second the worst lateness counts.
// Run by hand from the release build: QT_QPA_PLATFORM=offscreen bin/listening_room_flood_bench [seconds]
// [addresses] [pipelining connections]; with 0 and 0 it measures the loaded machine's own
// lateness, for comparison. For two loaded cores: taskset -c 6,7 beside a load on the same cores.
#include "bench_support.h"
#include "loopback_socket.h"
#include "room_start.h"

#include "network/network_state.h"
#include "network/room/listening_room.h"
#include "support/track_builder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/time.h>

namespace {

constexpr int kTickMs = 5;
constexpr int kChunkBytes = 627;
constexpr int kChunksPerSecond = 38;
constexpr int kPipelineThreads = 5;
constexpr int kPipelineBatch = 32;
constexpr int kPipelineAddresses = 10;

void sendAll(int fd, const char* bytes)
{
    const size_t size = strlen(bytes);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += size_t(n);
    }
}

// Counts the answers in what a connection received: each head ends with an empty line, and
// the status document holds none.
struct AnswerCounter {
    char tail[3] = {0, 0, 0};
    int count(const char* bytes, size_t size)
    {
        int heads = 0;
        for (size_t i = 0; i < size; ++i) {
            const char c = bytes[i];
            if (c == '\n' && tail[0] == '\r' && tail[1] == '\n' && tail[2] == '\r')
                ++heads;
            tail[0] = tail[1];
            tail[1] = tail[2];
            tail[2] = c;
        }
        return heads;
    }
};

// Connections that each keep a batch of pipelined requests in flight, a new batch once the
// last one's answers are all there; a connection the server closes comes back.
void pipeline(quint16 port, int connections, int firstAddress, std::atomic<bool>& stop, std::atomic<long>& answers)
{
    struct Peer {
        int fd = -1;
        int outstanding = 0;
        AnswerCounter counter;
        quint32 from = 0;
    };
    QByteArray batch;
    for (int i = 0; i < kPipelineBatch; ++i)
        batch += "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<Peer> peers(static_cast<size_t>(connections));
    for (int i = 0; i < connections; ++i)
        peers[size_t(i)].from = quint32(firstAddress + i % kPipelineAddresses);
    std::vector<pollfd> fds(peers.size());
    char buffer[65536];
    while (!stop) {
        for (size_t i = 0; i < peers.size(); ++i) {
            Peer& peer = peers[i];
            if (peer.fd < 0) {
                peer.fd = bench::connectLoopback(port, peer.from);
                peer.outstanding = 0;
                peer.counter = {};
            }
            if (peer.fd >= 0 && peer.outstanding == 0) {
                sendAll(peer.fd, batch.constData());
                peer.outstanding = kPipelineBatch;
            }
            fds[i] = {peer.fd, POLLIN, 0};
        }
        if (::poll(fds.data(), nfds_t(fds.size()), 100) <= 0)
            continue;
        for (size_t i = 0; i < peers.size(); ++i) {
            Peer& peer = peers[i];
            if (peer.fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                const int got = peer.counter.count(buffer, size_t(n));
                peer.outstanding = std::max(0, peer.outstanding - got);
                answers += got;
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                ::close(peer.fd);
                peer.fd = -1;
            }
        }
    }
    for (Peer& peer : peers) {
        if (peer.fd >= 0)
            ::close(peer.fd);
    }
}

} // namespace

int main(int argc, char** argv)
{
    bench::raiseDescriptorLimit();
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(2, QString::fromLocal8Bit(argv[1]).toInt()) : 20;
    const int addresses = argc > 2 ? std::clamp(QString::fromLocal8Bit(argv[2]).toInt(), 0, 200) : 8;
    const int pipelining = argc > 3 ? std::clamp(QString::fromLocal8Bit(argv[3]).toInt(), 0, 1000) : 0;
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

    std::atomic<bool> stop{false};
    std::atomic<long> listened{0};
    std::atomic<bool> listenerCut{false};
    std::thread listener([&] {
        const int fd = bench::connectLoopback(port, 20);
        if (fd < 0) {
            listenerCut = true;
            return;
        }
        sendAll(fd, "GET /live.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        timeval wait{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[16384];
        while (!stop) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                listened += n;
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                listenerCut = true;
                break;
            }
        }
        ::close(fd);
    });
    bench::spinUntil([&] { return room.liveRadioConnections.size() == 1; }, 10000);

    std::atomic<long> connections{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < addresses; ++i) {
        flood.emplace_back([&, i] {
            while (!stop) {
                const int fd = bench::connectLoopback(port, quint32(2 + i));
                if (fd < 0)
                    continue;
                sendAll(fd, "GET /status.json?listener=flut HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                ::close(fd);
                ++connections;
            }
        });
    }

    std::atomic<long> answers{0};
    for (int t = 0; t < kPipelineThreads && pipelining > 0; ++t) {
        const int share = pipelining / kPipelineThreads + (t < pipelining % kPipelineThreads ? 1 : 0);
        flood.emplace_back([&, share] { pipeline(port, share, 30, stop, answers); });
    }

    // The encoder's pace for the real listener.
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.setInterval(1000 / kChunksPerSecond);
    QObject::connect(&feeder, &QTimer::timeout, [&] { room.liveRadioStream->add(QByteArray(kChunkBytes, 'm')); });
    feeder.start();

    QElapsedTimer clock;
    clock.start();
    std::vector<double> worstPerSecond(size_t(seconds), 0.0);
    // The UI thread's own processor time between two ticks: the work of the passes between
    // them, without the time the loaded machine gave to others.
    std::vector<double> busiestPerSecond(size_t(seconds), 0.0);
    qint64 last = clock.elapsed();
    double lastCpu = bench::threadCpuMs();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const size_t second = size_t(now / 1000);
        const double cpu = bench::threadCpuMs();
        if (second < worstPerSecond.size()) {
            worstPerSecond[second] = std::max(worstPerSecond[second], double(now - last - kTickMs));
            busiestPerSecond[second] = std::max(busiestPerSecond[second], cpu - lastCpu);
        }
        last = now;
        lastCpu = cpu;
    });
    ticker.start();
    bench::spinUntil([&] { return clock.elapsed() >= qint64(seconds) * 1000; }, seconds * 1000 + 5000);
    ticker.stop();
    feeder.stop();
    const long floodCount = connections;
    const long answerCount = answers;
    stop = true;
    for (std::thread& thread : flood)
        thread.join();
    listener.join();

    std::printf("per second, lateness / own work (ms):");
    for (size_t i = 0; i < worstPerSecond.size(); ++i)
        std::printf(" %.0f/%.1f", worstPerSecond[i], busiestPerSecond[i]);
    std::printf("\n");
    std::vector<double> sorted = worstPerSecond;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> busiest = busiestPerSecond;
    std::sort(busiest.begin(), busiest.end());
    const long expected = long(seconds) * kChunksPerSecond * kChunkBytes;
    std::printf("flood from %d addresses for %d s: %.0f connections/s\n", addresses, seconds,
                double(floodCount) / seconds);
    if (pipelining > 0)
        std::printf("%d pipelining connections from %d addresses: %.0f answers/s\n", pipelining,
                    std::min(pipelining, kPipelineAddresses), double(answerCount) / seconds);
    std::printf("UI thread lateness, worst per second: median %.0f ms, range %.0f–%.0f ms (target <= 50 ms)\n",
                bench::median(sorted), sorted.front(), sorted.back());
    std::printf("UI thread's own work between two ticks, most per second: median %.1f ms, range %.1f–%.1f ms\n",
                bench::median(busiest), busiest.front(), busiest.back());
    std::printf("real listener: %s, %ld of about %ld payload bytes\n", listenerCut ? "cut off" : "kept its stream",
                long(listened), expected);
    bench::runTaskIdle(room.stopLiveRadio());
    bench::runTaskIdle(page.dispose());
    return 0;
}
