// Measures the listening room's engine: the follow step on a player event when nothing
// changes (file delivery in charge, and a live stream within its drift), and the preparation
// of a long MP3 against the same FFmpeg run started bare.
// Run by hand from the release build: QT_QPA_PLATFORM=offscreen bin/listening_room_engine_bench
#include "bench_support.h"

#include "core/ffmpeg_locator.h"
#include "core/ffmpeg_process.h"
#include "network/listening_room.h"
#include "network/network_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "support/audio_fixtures.h"
#include "support/track_builder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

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

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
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
    QFile::remove(source);
    room.liveRadioRunning = false;
    bench::runTaskIdle(page.dispose());
    return 0;
}
