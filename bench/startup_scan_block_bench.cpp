// The start-up scan of a large music folder in which one file is new: how long the UI thread
// is held at a stretch while the scan runs and takes its result in (merge, playlists, mixes,
// save). A 1 ms timer pings the UI thread; the longest gap between two pings is the longest
// block (wall time), and beside it the UI thread's own CPU time in that gap, since on a loaded
// machine part of a gap is the thread waiting for a core. One busy thread runs beside it.
// Run by hand from the release build, pinned to two cores:
//   taskset -c 0,1 bin/startup_scan_block_bench [files [runs]]   (20,000 files, 7 runs unless given)
#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "core/run_in_pool.h"
#include "library/library_state.h"
#include "shell/sync_page_state.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One second of a tone with a header that gives its length, so the scan reads no file twice.
QString makeTone(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(*app::bundledFfmpegExecutable(app::programFolder()),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "libmp3lame",
                  "-b:a", "128k", path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        qFatal("ffmpeg failed");
    return path;
}

struct Blocks {
    double longestMs = 0;
    double longestCpuMs = 0; // the UI thread's CPU time in the longest gap
    double mostCpuMs = 0;    // the most CPU time the UI thread spent between two pings
};

// Runs the scan while a 1 ms timer pings the UI thread.
Blocks scanWhilePinged(app::SyncPageState& page)
{
    Blocks blocks;
    QElapsedTimer clock;
    clock.start();
    double lastWall = 0;
    double lastCpu = bench::threadCpuMs();
    QTimer ping;
    ping.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ping, &QTimer::timeout, [&] {
        const double wall = clock.nsecsElapsed() / 1e6;
        const double cpu = bench::threadCpuMs();
        if (wall - lastWall > blocks.longestMs) {
            blocks.longestMs = wall - lastWall;
            blocks.longestCpuMs = cpu - lastCpu;
        }
        blocks.mostCpuMs = std::max(blocks.mostCpuMs, cpu - lastCpu);
        lastWall = wall;
        lastCpu = cpu;
    });
    ping.start(1);
    bench::runTaskIdle(page.library().scanMusicLibrary());
    // The save the scan started may still run in the pool; its end is part of the scan.
    bench::spinUntil([&] { return page.desktopLibraryStore.idle(); }, 60000);
    ping.stop();
    return blocks;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    QTemporaryDir support;
    app::setAppSupportFolderOverride(support.path());
    QTemporaryDir music;
    const QString tone = makeTone(support.path() + QStringLiteral("/tone.mp3"));
    // Second names of one file, 500 to a folder: the folder walk is real, the disk stays small.
    for (int i = 0; i < files; ++i) {
        const QString folder = music.path() + QStringLiteral("/Interpret %1").arg(i / 500);
        if (i % 500 == 0)
            QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/%1 - Titel %2.mp3").arg(i % 500).arg(i);
        if (::link(QFile::encodeName(tone).constData(), QFile::encodeName(path).constData()) != 0)
            qFatal("link failed");
    }

    app::SyncPageState page;
    bench::startPageState(page);
    page.setState([&] { page.library().sourceFolders = {music.path()}; });
    QElapsedTimer first;
    first.start();
    bench::runTaskIdle(page.library().scanMusicLibrary());
    bench::spinUntil([&] { return page.desktopLibraryStore.idle(); }, 60000);
    std::printf("first scan of %d files: %.1f s, %lld tracks\n", files, first.elapsed() / 1000.0,
                qlonglong(page.library().libraryTracks().size()));
    // A fifth of the tracks played once, as the mixes read them.
    auto& played = page.library().lastPlayedAtIso.edit();
    for (qsizetype i = 0; i < page.library().libraryTracks().size(); i += 5)
        played.insert(page.library().libraryTracks()[i].normalizedPath(),
                      QStringLiteral("2025-11-20T19:30:00.000Z"));
    app::workPool().waitForDone();

    std::atomic<bool> busy{true};
    std::thread spinner([&] {
        while (busy.load(std::memory_order_relaxed)) {
        }
    });
    std::vector<double> longest;
    std::vector<double> longestCpu;
    std::vector<double> mostCpu;
    for (int run = 0; run < runs; ++run) {
        const QString added = music.path() + QStringLiteral("/Interpret 0/neu %1.mp3").arg(run);
        if (::link(QFile::encodeName(tone).constData(), QFile::encodeName(added).constData()) != 0)
            qFatal("link failed");
        const Blocks blocks = scanWhilePinged(page);
        longest.push_back(blocks.longestMs);
        longestCpu.push_back(blocks.longestCpuMs);
        mostCpu.push_back(blocks.mostCpuMs);
        std::printf("  run %d: longest gap %.1f ms (UI thread CPU in it %.1f ms), most UI CPU between pings "
                    "%.1f ms, %lld tracks\n",
                    run + 1, blocks.longestMs, blocks.longestCpuMs, blocks.mostCpuMs,
                    qlonglong(page.library().libraryTracks().size()));
    }
    busy = false;
    spinner.join();
    std::printf("start-up scan with one new file among %d: longest gap median %.1f ms (UI CPU in it %.1f ms); "
                "most UI CPU between pings median %.1f ms, target <= 16 ms\n",
                files, bench::median(longest), bench::median(longestCpu), bench::median(mostCpu));
    return 0;
}
