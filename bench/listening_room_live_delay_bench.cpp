// Measures how far the live stream runs behind the PC's own playback. The moderator (libmpv,
// output "null") plays a track of silence with a short tone every four seconds that is not
// on the send list, so the room follows it with /live.mp3; a plain socket reads the stream
// and notes when its bytes came. Afterwards the received MP3 is decoded: a mark's arrival
// against the moment the PC's player passed that mark is the stream's delay. The same is
// measured for the encoder alone (its own arguments, started at the track's beginning and
// read straight from its pipe), which shows what the encoder's start and buffering take.
// Run by hand from the release build: QT_QPA_PLATFORM=offscreen bin/listening_room_live_delay_bench [runs]
#include "bench_support.h"
#include "loopback_socket.h"
#include "room_start.h"

#include "core/ffmpeg_locator.h"
#include "core/ffmpeg_process.h"
#include "network/network_state.h"
#include "network/room/listening_room.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <QApplication>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/time.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kTrackSeconds = 34;
constexpr int kMarkEverySeconds = 4;
constexpr int kSampleRate = 44100;

double steadyMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Silence with a 0.2 s tone at every fourth second from the fourth on.
QString markedTrack(const QString& folder)
{
    const QString path = folder + u"/marken.mp3"_s;
    QProcess ffmpeg;
    ffmpeg.start(*app::bundledFfmpegExecutable(),
                 {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                  u"aevalsrc=if(gte(t\\,%1)*lt(mod(t\\,%1)\\,0.2)\\,0.5*sin(2*PI*1000*t)\\,0):s=%2:d=%3"_s.arg(kMarkEverySeconds)
                      .arg(kSampleRate)
                      .arg(kTrackSeconds),
                  u"-ac"_s, u"2"_s, u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"192k"_s, path});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        qFatal("ffmpeg failed: %s", ffmpeg.readAllStandardError().constData());
    return path;
}

// Where the marks begin in an MP3, in seconds from its first sample.
std::vector<double> markOnsets(const QByteArray& mp3, const QString& folder)
{
    const QString path = folder + u"/empfangen.mp3"_s;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(mp3) != mp3.size())
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    QProcess ffmpeg;
    ffmpeg.start(*app::bundledFfmpegExecutable(), {u"-v"_s, u"error"_s, u"-i"_s, path, u"-ac"_s, u"1"_s, u"-ar"_s,
                                                   QString::number(kSampleRate), u"-f"_s, u"s16le"_s, u"pipe:1"_s});
    if (!ffmpeg.waitForFinished(120000))
        qFatal("ffmpeg did not decode");
    const QByteArray pcm = ffmpeg.readAllStandardOutput();
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    std::vector<double> onsets;
    qsizetype quietSince = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (std::abs(int(samples[i])) < 2000)
            continue;
        // A mark after at least a second of silence.
        if (i - quietSince > kSampleRate)
            onsets.push_back(double(i) / kSampleRate);
        quietSince = i;
    }
    return onsets;
}

// The received bytes with the moment each read ended.
struct Arrivals {
    std::mutex lock;
    QByteArray bytes;
    std::vector<std::pair<double, qsizetype>> log; // (steady ms, bytes so far)

    void add(const char* data, qsizetype size)
    {
        const double at = steadyMs();
        std::lock_guard guard(lock);
        bytes.append(data, size);
        log.emplace_back(at, bytes.size());
    }
    // When the byte at `offset` was there.
    double arrivalOf(qsizetype offset)
    {
        std::lock_guard guard(lock);
        for (const auto& [at, total] : log) {
            if (total > offset)
                return at;
        }
        return -1;
    }
};

// The delay of each mark: the audio is CBR, so a mark's byte lies at its share of the bytes.
std::vector<double> markDelays(Arrivals& arrivals, qsizetype skip, const std::function<double(double)>& pcPlayedAt,
                               qint64 offsetMs, const QString& folder)
{
    const QByteArray mp3 = arrivals.bytes.mid(skip);
    const std::vector<double> onsets = markOnsets(mp3, folder);
    // 192 kbit/s; the first frame (the encoder's header) carries no audio.
    constexpr double kBytesPerSecond = 192000.0 / 8;
    std::vector<double> delays;
    for (const double onset : onsets) {
        const double trackSecond = double(offsetMs) / 1000 + onset;
        const double mark = std::round(trackSecond / kMarkEverySeconds) * kMarkEverySeconds;
        if (mark < kMarkEverySeconds || std::abs(trackSecond - mark) > 1.0)
            continue;
        const qsizetype offset = skip + qsizetype((onset + 1152.0 / kSampleRate) * kBytesPerSecond);
        const double arrived = arrivals.arrivalOf(offset);
        const double played = pcPlayedAt(mark);
        if (arrived > 0 && played > 0)
            delays.push_back(arrived - played);
    }
    return delays;
}

QString listText(const std::vector<double>& values)
{
    QString text;
    for (const double value : values)
        text += QString::number(qRound(value)) + u' ';
    return text.trimmed();
}

void report(const char* label, std::vector<double> values)
{
    if (values.empty()) {
        std::printf("%s: no marks\n", label);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%s: median %.0f ms, range %.0f–%.0f ms over %zu marks\n", label, bench::median(values),
                values.front(), values.back(), values.size());
}

// The encoder's own arguments on the marked track from its beginning, read straight from the
// pipe: the mark at second s was due s after the start.
std::vector<double> encoderAlone(const QString& path, const QString& folder)
{
    const app::DesktopLibraryTrack track = testing_support::makeFileTrack(path);
    QProcess encoder;
    Arrivals arrivals;
    QObject::connect(&encoder, &QProcess::readyReadStandardOutput, [&] {
        const QByteArray chunk = encoder.readAllStandardOutput();
        arrivals.add(chunk.constData(), chunk.size());
    });
    const double started = steadyMs();
    encoder.start(*app::bundledFfmpegExecutable(), app::liveRadioEncoderArguments(track, 0));
    bench::spinUntil([&] { return encoder.state() == QProcess::NotRunning; }, (kTrackSeconds + 20) * 1000);
    std::printf("  encoder alone: first bytes %.0f ms after its start\n",
                arrivals.log.empty() ? -1.0 : arrivals.log.front().first - started);
    return markDelays(arrivals, 0, [&](double mark) { return started + mark * 1000; }, 0, folder);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    app::MediaPlayer::setAudioOutputDriver(u"null"_s);
    testing_support::FreshAppSupportFolder appSupport;
    const QString folder = testing_support::makeTempFolder();
    const QString marked = markedTrack(folder);
    // The send list holds another file, so the room streams the marked one.
    const QString other = folder + u"/liste.mp3"_s;
    if (!QFile::copy(marked, other))
        qFatal("cannot copy the marked track");
    const auto sendList = testing_support::makeFileTrack(other);
    const auto markTrack = testing_support::makeFileTrack(marked);

    std::vector<double> aloneAll;
    std::vector<double> roomAll;
    for (int run = 0; run < runs; ++run) {
        std::vector<double> alone = encoderAlone(marked, folder);
        std::printf("run %d: encoder alone, delay per mark %s ms\n", run + 1, qPrintable(listText(alone)));
        aloneAll.insert(aloneAll.end(), alone.begin(), alone.end());

        app::SyncPageState state;
        bench::startPageState(state);
        app::ListeningRoom& room = state.network().listeningRoom();
        app::MediaPlayer* moderator = state.playback().mainPlayer();
        const quint16 port = bench::startListeningRoom(state, {sendList});
        if (!room.liveRadioRunning)
            qFatal("the room did not start: %s", qPrintable(room.liveRadioStatusText));

        std::atomic<bool> stop{false};
        Arrivals arrivals;
        std::thread listener([&] {
            const int fd = bench::connectLoopback(port, 0);
            if (fd < 0)
                return;
            // HTTP/1.0: the stream comes without chunk framing.
            const char request[] = "GET /live.mp3 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
            ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
            timeval wait{0, 100000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char buffer[16384];
            while (!stop) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    arrivals.add(buffer, n);
                else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    break;
            }
            ::close(fd);
        });
        bench::spinUntil([&] { return room.liveRadioConnections.size() == 1; }, 10000);

        // The PC's place against time, from the player's own reports.
        std::vector<std::pair<double, qint64>> places;
        const QMetaObject::Connection noting = QObject::connect(moderator, &app::MediaPlayer::positionChanged, [&](qint64 positionUs) {
            if (moderator->playing())
                places.emplace_back(steadyMs(), positionUs);
        });
        bench::runTaskIdle(state.playback().startLibraryTrack(markTrack, QList<app::DesktopLibraryTrack>{markTrack}));
        bench::spinUntil([&] { return room.liveRadioEncoder != nullptr; }, 20000);
        const qint64 offsetMs = room.liveRadioEncoderOffset;
        bench::spinUntil([&] { return !places.empty() && places.back().second >= (kTrackSeconds - 1) * 1000000LL; },
                         (kTrackSeconds + 20) * 1000);
        stop = true;
        listener.join();
        QObject::disconnect(noting);

        const auto pcPlayedAt = [&](double mark) {
            // The report nearest the mark, carried to it.
            const qint64 markUs = qint64(mark * 1e6);
            double best = -1;
            qint64 bestDistance = std::numeric_limits<qint64>::max();
            for (const auto& [at, positionUs] : places) {
                const qint64 distance = std::abs(positionUs - markUs);
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = at + double(markUs - positionUs) / 1000;
                }
            }
            return best;
        };
        const qsizetype head = arrivals.bytes.indexOf("\r\n\r\n");
        std::vector<double> delays =
            head > 0 ? markDelays(arrivals, head + 4, pcPlayedAt, offsetMs, folder) : std::vector<double>{};
        std::printf("run %d: room stream (encoder from %lld ms), delay per mark %s ms\n", run + 1,
                    static_cast<long long>(offsetMs), qPrintable(listText(delays)));
        roomAll.insert(roomAll.end(), delays.begin(), delays.end());
        bench::runTaskIdle(moderator->pause());
        bench::runTaskIdle(room.stopLiveRadio());
        bench::runTaskIdle(state.dispose());
    }
    report("encoder alone: mark in the pipe behind its due moment", aloneAll);
    report("live stream: mark at a listener behind the PC's player", roomAll);
    return 0;
}
