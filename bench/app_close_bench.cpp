// Closing the program with a 50,000-track library: from the close request to the end of the
// process, with the final save. Each round starts this program again as a child that opens
// the saved library as the program does, waits until it has settled, plays one of its tracks
// in every other round, and then closes the way the host does; the child reports its phases,
// the parent times the exit. Run by hand from the release build, pinned as the target says:
// taskset -c 0,1 app_close_bench
#include "large_library_document.h"

#include "core/app_identity.h"
#include "core/method_channel.h"
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "shell/app_entry.h"
#include "shell/sync_page_state.h"

#include "support/audio_fixtures.h"
#include "bench_support.h"

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Even rounds close idle and odd ones while playing, so 10 rounds give five samples for each
// median.
constexpr int kRounds = 10;

double nowMs()
{
    // steady_clock is CLOCK_MONOTONIC here: one clock for the parent and its children.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The coroutine keeps references to its arguments, so the window and the shutdown task must
// outlive it; the caller ensures this by running it to its end before destroying either.
QCoro::Task<> closeLikeTheHost(QMainWindow& window, app::ShutdownTask& shutdown)
{
    window.hide();
    co_await shutdown();
}

// Runs one start and close, and writes a line with a name and a time after each phase for the
// parent to parse. The window and the application are held by pointers so that each can be
// destroyed at a chosen point and timed on its own.
int runChild(int argc, char** argv, const QString& folder, const QString& playPath)
{
    // Must come before the application object, which picks its platform plugin when it is
    // constructed.
    bench::useOffscreenPlatform();
    auto application = std::make_unique<QApplication>(argc, argv);
    app::setApplicationIdentity(*application);
    // Set before app::start, so that the start finds the library the parent saved in this folder.
    app::setAppSupportFolderOverride(folder);
    bench::keepRadioSearchLocal();
    // The machines the benchmark runs on have no sound device.
    app::MediaPlayer::setAudioOutputDriver(QStringLiteral("null"));
    {
        auto window = std::make_unique<QMainWindow>();
        window->resize(1280, 720);
        app::ChannelRegistry channels;
        channels.create(QStringLiteral("zorviks/taskbar_player"));
        channels.create(QStringLiteral("zorviks/speaking_mode"));
        app::ShutdownTask shutdown = app::start(*window, channels, {});
        window->show();
        auto* page = window->findChild<app::SyncPageState*>();
        if (!page || !testing_support::waitUntil([&] { return page->desktopLibraryApplied(); }, 120000))
            qFatal("the library did not load");
        // Let the start-up work that follows the load settle, as a user would before closing.
        testing_support::waitUntil([] { return false; }, 1500);
        if (!playPath.isEmpty()) {
            const app::DesktopLibraryTrack* track = page->library().trackForPath(playPath);
            if (!track)
                qFatal("the track to play is not in the library");
            page->startLibraryTrack(*track, {*track});
            const bool playing = testing_support::waitUntil(
                [&] {
                    // Playing alone is not enough: the position must also have moved on, so that
                    // the close meets a player that is really running.
                    const app::MediaPlayer* player = page->playback().mainPlayer();
                    return player && player->playing() && player->position() > 500000;
                },
                60000);
            if (!playing)
                qFatal("the track did not play");
        }

        // The close time is taken before the window is hidden, so hiding counts towards the first
        // phase.
        std::printf("close %.3f\n", nowMs());
        bench::runTaskIdle(closeLikeTheHost(*window, shutdown));
        std::printf("stopped %.3f\n", nowMs());
        // Widgets have to be gone before the application object, hence this order. The channel
        // registry and the shutdown task live until the end of the block, after the window line,
        // so their destruction counts towards the application phase.
        window.reset();
        std::printf("window %.3f\n", nowMs());
    }
    application.reset();
    std::printf("application %.3f\n", nowMs());
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The parent passes an empty path for an idle round. It still counts as an argument, so argc
    // is 4 in both cases.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    // Also redirects the parent's own store, so the save below writes to the temporary folder that
    // the children open.
    app::setAppSupportFolderOverride(folder.path());
    const QString playPath = testing_support::audioFixtures().longMp3;
    {
        app::DesktopLibraryData document = bench::makeDocument();
        app::DesktopLibraryTrackFields played;
        played.path = playPath;
        played.sourceFolder = QFileInfo(playPath).absolutePath();
        played.fileName = QFileInfo(playPath).fileName();
        played.title = QStringLiteral("Ton");
        played.durationMs = testing_support::AudioFixtures::longSeconds * 1000;
        // The generated library gets one real audio file with its folder, so that the child can
        // look the track up by path and play it.
        document.tracks.append(app::DesktopLibraryTrack(std::move(played)));
        document.sourceFolders.append(QFileInfo(playPath).absolutePath());
        app::DesktopLibraryStore store;
        const auto saved = bench::runTaskIdle(store.save(std::move(document)));
        if (!saved.ok())
            qFatal("the library could not be saved: %s", qPrintable(saved.error));
    }

    struct Phases {
        std::vector<double> stopMs, windowMs, applicationMs, staticsMs, exitMs;
    };
    Phases idle, playing;
    for (int round = 0; round < kRounds; ++round) {
        // Alternating the two cases spreads a slow drift of the machine over both. The rounds
        // share one folder, so a child starts from whatever the earlier ones left there.
        const bool play = round % 2 == 1;
        Phases& phases = play ? playing : idle;
        QProcess child;
        // Errors of the child go straight to the console, while its standard output stays readable
        // for the parser.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), folder.path(), play ? playPath : QString()});
        if (!child.waitForFinished(300000) || child.exitCode() != 0)
            qFatal("the child failed");
        // Taken right after the wait and before the output is parsed, so parsing does not add to
        // the exit time.
        const double exited = nowMs();
        double close = 0, stopped = 0, windowGone = 0, applicationGone = 0;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            // Skips whatever is not a name and a value, such as the empty piece after the last
            // line break.
            if (parts.size() != 2)
                continue;
            const double at = parts[1].toDouble();
            if (parts[0] == "close")
                close = at;
            else if (parts[0] == "stopped")
                stopped = at;
            else if (parts[0] == "window")
                windowGone = at;
            else if (parts[0] == "application")
                applicationGone = at;
        }
        if (close <= 0)
            qFatal("the child reported no close");
        // Each phase runs from the previous mark to its own. Marks at 1000, 1300, 1320 and 1330
        // with the exit at 1400 give 300, 20, 10 and 70 ms, and 400 in total.
        phases.stopMs.push_back(stopped - close);
        phases.windowMs.push_back(windowGone - stopped);
        phases.applicationMs.push_back(applicationGone - windowGone);
        phases.staticsMs.push_back(exited - applicationGone);
        phases.exitMs.push_back(exited - close);
    }
    for (const auto& [name, phases] : {std::pair{"idle", &idle}, std::pair{"playing a track", &playing}}) {
        std::printf("close with 50,000 tracks, %s (%zu rounds, medians):\n", name, phases->exitMs.size());
        std::printf("  stops and final save: %.0f ms\n", bench::median(phases->stopMs));
        std::printf("  window and page state destroyed: %.0f ms\n", bench::median(phases->windowMs));
        std::printf("  application object destroyed: %.0f ms\n", bench::median(phases->applicationMs));
        std::printf("  pools, statics and process end: %.0f ms\n", bench::median(phases->staticsMs));
        // The medians are taken for each phase separately, so the four above need not add up to
        // this total.
        std::printf("  close request to process exit: %.0f ms (target <= 700)\n", bench::median(phases->exitMs));
    }
    return 0;
}
