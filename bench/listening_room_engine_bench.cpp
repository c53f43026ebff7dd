// Measures the listening room's engine: the follow step on a player event when nothing
// changes (file delivery in charge, and a live stream within its drift), the preparation of
// a long MP3 against the same FFmpeg run started bare, and how soon a listener of the live
// stream gets the new encoder's bytes after the moderator seeks 10 s.
// Run by hand from the release build, pinned to two cores:
//   QT_QPA_PLATFORM=offscreen taskset -c 0,1 bin/listening_room_engine_bench [seeks]
#include "bench_support.h"
#include "loopback_socket.h"
#include "room_start.h"

#include "core/ffmpeg_locator.h"
#include "core/ffmpeg_process.h"
#include "network/network_state.h"
#include "network/room/listening_room.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "support/audio_fixtures.h"
#include "support/track_builder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

#include <poll.h>

namespace {

constexpr int kCalls = 200000;

double microsecondsPerCall(app::ListeningRoom& room)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kCalls; ++i)
        room.syncLiveRadioWithModerator();
    return double(timer.nsecsElapsed()) / 1000.0 / kCalls;
}

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A /live.mp3 listener on its own thread, so its reads never wait for the room's event loop.
// It keeps every byte with the time each read returned, for the analysis after the run.
class StreamListener {
public:
    explicit StreamListener(quint16 port) : fd_(bench::connectLoopback(port))
    {
        if (fd_ < 0)
            qFatal("the listener could not connect");
        const char request[] = "GET /live.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd_, request, sizeof request - 1, MSG_NOSIGNAL) != qsizetype(sizeof request - 1))
            qFatal("the listener could not send its request");
        thread_ = std::thread([this] { read(); });
    }
    ~StreamListener()
    {
        join();
        ::close(fd_);
    }

    qint64 received() const { return received_.load(); }

    // When the first "ID3" (a new encoder's first bytes) arrived after `sinceNs`; -1 if none.
    qint64 firstHeaderAfter(qint64 sinceNs) const
    {
        for (const Read& read : reads_) {
            if (read.atNs < sinceNs)
                continue;
            // The magic may straddle two reads.
            const qsizetype from = std::max<qsizetype>(0, read.offset - 2);
            const qsizetype at = bytes_.indexOf("ID3", from);
            if (at >= 0 && at < read.offset + read.size)
                return read.atNs;
        }
        return -1;
    }

    void join()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    struct Read {
        qint64 atNs;
        qsizetype offset;
        qsizetype size;
    };

    void read()
    {
        char chunk[65536];
        while (!stop_.load()) {
            pollfd poll{fd_, POLLIN, 0};
            if (::poll(&poll, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            reads_.push_back({steadyNs(), bytes_.size(), qsizetype(n)});
            bytes_.append(chunk, n);
            received_ += n;
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> received_{0};
    // Written by the thread only; read after join().
    QByteArray bytes_;
    std::vector<Read> reads_;
    std::thread thread_;
};

// The moderator streams `moderated` to one listener and seeks 10 s ahead `seeks` times. Each
// seek's figures: from the position event whose follow step replaced the encoder, and from
// the seek's call, to the first bytes of the new encoder at the listener.
void seekInStreamDelivery(app::SyncPageState& page, const app::DesktopLibraryTrack& prepared,
                          const app::DesktopLibraryTrack& moderated, int seeks)
{
    app::ListeningRoom& room = page.network().listeningRoom();
    const quint16 port = bench::startListeningRoom(page, {prepared});
    if (!room.liveRadioRunning)
        qFatal("the room did not start: %s", qPrintable(room.liveRadioStatusText));
    StreamListener listener(port);
    if (!bench::spinUntil([&] { return room.liveRadioConnections.size() == 1; }, 20000))
        qFatal("the listener was not registered");
    bench::runTaskIdle(page.playback().startLibraryTrack(moderated, QList<app::DesktopLibraryTrack>{moderated}));
    if (!bench::spinUntil([&] { return room.liveRadioEncoder != nullptr && listener.received() > 8192; }, 20000))
        qFatal("the stream did not start: %s", qPrintable(room.liveRadioStatusText));

    app::MediaPlayer* player = page.playback().mainPlayer();
    QPointer<app::FfmpegProcess> previous;
    qint64 replacedAtNs = -1;
    // Connected after the page state's own subscription, so it runs after that event's follow step.
    QObject::connect(player, &app::MediaPlayer::positionChanged, &room, [&] {
        if (replacedAtNs < 0 && room.liveRadioEncoder && room.liveRadioEncoder != previous)
            replacedAtNs = steadyNs();
    });
    std::vector<qint64> seekCalls;
    std::vector<qint64> replacements;
    for (int seek = 0; seek < seeks; ++seek) {
        previous = room.liveRadioEncoder;
        replacedAtNs = -1;
        seekCalls.push_back(steadyNs());
        bench::runTaskIdle(player->seek(player->position() + 10'000'000));
        if (!bench::spinUntil([&] { return replacedAtNs >= 0; }, 10000))
            qFatal("seek %d started no new encoder", seek + 1);
        replacements.push_back(replacedAtNs);
        // The new encoder's header, then a second of its stream before the next seek.
        const qint64 bytes = listener.received();
        bench::spinUntil([&] { return listener.received() > bytes + 16384; }, 5000);
    }
    listener.join();
    std::vector<double> fromEvent;
    std::vector<double> fromCall;
    for (int seek = 0; seek < seeks; ++seek) {
        const qint64 arrived = listener.firstHeaderAfter(seekCalls[size_t(seek)]);
        if (arrived < 0)
            qFatal("seek %d: no new encoder's bytes reached the listener", seek + 1);
        fromEvent.push_back(double(arrived - replacements[size_t(seek)]) / 1e6);
        fromCall.push_back(double(arrived - seekCalls[size_t(seek)]) / 1e6);
    }
    const auto [eventMin, eventMax] = std::minmax_element(fromEvent.begin(), fromEvent.end());
    const auto [callMin, callMax] = std::minmax_element(fromCall.begin(), fromCall.end());
    std::printf("a 10 s seek in stream delivery, new bytes at the listener after the seek event: median %.0f ms, "
                "range %.0f-%.0f ms (target <= 300 ms); after the seek's call: median %.0f ms, range %.0f-%.0f ms "
                "(%d seeks)\n",
                bench::median(fromEvent), *eventMin, *eventMax, bench::median(fromCall), *callMin, *callMax, seeks);
    bench::runTaskIdle(room.stopLiveRadio());

    // The floor: the same encoder started bare, to its first output.
    std::vector<double> bare;
    for (int run = 0; run < seeks; ++run) {
        app::FfmpegProcess encoder(*app::bundledFfmpegExecutable(), app::liveRadioEncoderArguments(moderated, 10'000));
        encoder.setOutputCap(std::numeric_limits<qsizetype>::max());
        std::atomic<qint64> firstNs{-1};
        encoder.setOutputHandler([&](QByteArrayView) {
            qint64 none = -1;
            firstNs.compare_exchange_strong(none, steadyNs());
        });
        const qint64 startNs = steadyNs();
        auto running = encoder.run();
        bench::spinUntil([&] { return firstNs.load() >= 0; }, 10000);
        encoder.kill();
        bench::runTaskIdle(std::move(running));
        if (firstNs.load() >= 0)
            bare.push_back(double(firstNs.load() - startNs) / 1e6);
    }
    if (!bare.empty()) {
        const auto [bareMin, bareMax] = std::minmax_element(bare.begin(), bare.end());
        std::printf("the same encoder started bare, to its first bytes: median %.0f ms, range %.0f-%.0f ms\n",
                    bench::median(bare), *bareMin, *bareMax);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    app::MediaPlayer::setAudioOutputDriver(QStringLiteral("null"));
    const int seeks = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 7;
    testing_support::FreshAppSupportFolder folder;
    app::SyncPageState page;
    bench::startPageState(page);
    app::ListeningRoom& room = page.network().listeningRoom();
    const testing_support::AudioFixtures& audio = testing_support::audioFixtures();
    const app::DesktopLibraryTrack track = testing_support::makeFileTrack(audio.longMp3);

    // File delivery in charge of the moderator's track.
    room.liveRadioRunning = true;
    room.liveRadioFileDelivery = true;
    room.setLiveRadioFileTrackPath(track.path());
    page.playback().playbackSessionTrack = track;
    std::printf("follow step, file delivery in charge: %.3f us per event (target <= 20 us)\n",
                microsecondsPerCall(room));

    // A live stream that keeps up with a playing moderator.
    const std::optional<QString> ffmpeg = app::bundledFfmpegExecutable();
    if (!ffmpeg) {
        std::printf("FFmpeg not found beside the program: the other figures are skipped\n");
        return 0;
    }
    bench::runTaskIdle(page.playback().startLibraryTrack(track, QList<app::DesktopLibraryTrack>{track}));
    testing_support::waitUntil([&] { return page.playback().mainPlayer()->playing(); }, 20000);
    room.liveRadioFileDelivery = false;
    room.startLiveRadioEncoder(*ffmpeg, page.playback().mainPlayer()->position() / 1000,
                               page.clock().nowUtc().toMSecsSinceEpoch(), track);
    std::printf("follow step, stream within its drift: %.3f us per event (target <= 20 us)\n",
                microsecondsPerCall(room));
    room.killLiveRadioEncoder();
    bench::runTaskIdle(page.playback().mainPlayer()->pause());

    // A 5-minute 320 kbit/s MP3 prepared by the room against the bare FFmpeg run.
    const QString source = QDir::temp().filePath(QStringLiteral("bench_five_minutes.mp3"));
    {
        app::FfmpegProcess make(*ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                          QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("sine=frequency=440:duration=300"), QStringLiteral("-b:a"),
                                          QStringLiteral("320k"), source});
        bench::runTaskIdle(make.run());
    }
    const app::DesktopLibraryTrack five = testing_support::makeFileTrack(source);
    std::vector<double> bare;
    std::vector<double> prepared;
    for (int run = 0; run < 3; ++run) {
        const QString output = QDir::temp().filePath(QStringLiteral("bench_bare.mp3"));
        QElapsedTimer timer;
        timer.start();
        app::FfmpegProcess process(*ffmpeg, app::liveRadioFileArguments(five, output));
        bench::runTaskIdle(process.run());
        bare.push_back(double(timer.elapsed()) / 1000);
        QFile::remove(output);
        timer.restart();
        const app::LiveRadioPreparedFile file = bench::runTaskIdle(room.prepareLiveRadioTrackFile(*ffmpeg, five));
        prepared.push_back(double(timer.elapsed()) / 1000);
        QFile::remove(file.path);
    }
    const double bareMedian = bench::median(bare);
    const double preparedMedian = bench::median(prepared);
    std::printf("preparing a 5-minute 320 kbit/s MP3: %.2f s, bare FFmpeg %.2f s, ratio %.3f (target <= 1.10)\n",
                preparedMedian, bareMedian, preparedMedian / bareMedian);
    room.liveRadioRunning = false;
    room.liveRadioFileDelivery = false;

    seekInStreamDelivery(page, track, five, seeks);
    QFile::remove(source);
    bench::runTaskIdle(page.dispose());
    return 0;
}
