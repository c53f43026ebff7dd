// Applying, saving and reloading the 50,000-track document through the page state.
// Run by hand from the release build.
#include "large_library_document.h"

#include "core/app_identity.h"
#include "core/json/json_writer.h"
#include "library/library_state.h"
#include "shell/sync_page_state.h"

#include "bench_support.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Sleeps between events: a busy loop here would take one of two cores from the work measured.
void spinUntil(const std::function<bool()>& done)
{
    QTimer wake;
    wake.start(2);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());
    const app::DesktopLibraryData document = bench::makeDocument();
    {
        app::JsonWriter writer;
        document.toJson(writer);
        QFile file(app::desktopLibraryFile());
        file.open(QIODevice::WriteOnly);
        file.write(writer.take());
    }

    bench::keepRadioSearchLocal();
    std::vector<double> narrowMs, applyMs, saveCallMs, indexMs, pathsMs, loadMs, longestBlockMs;
    QStringList paths;
    for (int i = 0; i < 10000; ++i)
        paths.append(bench::trackPath(i * 5));

    for (int run = 0; run < 5; ++run) {
        // From the start of the load to the applied state, with a 5 ms probe on the UI thread.
        app::SyncPageState page;
        QElapsedTimer probeClock;
        qint64 lastTick = 0;
        double longest = 0;
        QTimer probe;
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = probeClock.nsecsElapsed();
            longest = std::max(longest, (now - lastTick) / 1e6);
            lastTick = now;
        });
        QElapsedTimer timer;
        timer.start();
        probeClock.start();
        probe.start();
        page.initialize();
        spinUntil([&] { return page.desktopLibraryApplied(); });
        loadMs.push_back(timer.nsecsElapsed() / 1e6);
        // A block shows when the next probe tick comes late, so keep probing a little longer.
        QElapsedTimer after;
        after.start();
        spinUntil([&] { return after.elapsed() > 30; });
        probe.stop();
        longestBlockMs.push_back(longest);

        {
            // What a start does with a loaded document: a fresh page state applies it.
            // The last-played times are narrowed in the pool before the apply, as the start-up does.
            app::SyncPageState fresh;
            timer.restart();
            app::OrderedMap<QString, QString> played = bench::narrowInPool(document);
            narrowMs.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            fresh.applyDesktopLibraryData(document, std::move(played));
            applyMs.push_back(timer.nsecsElapsed() / 1e6);
        }

        timer.restart();
        auto saving = page.saveDesktopLibrary();
        saveCallMs.push_back(timer.nsecsElapsed() / 1e6);
        bool saved = false;
        auto finish = [&saved](QCoro::Task<QString> task) -> QCoro::Task<> {
            co_await task;
            saved = true;
        };
        finish(std::move(saving));
        spinUntil([&] { return saved; });

        app::LibraryState& lib = page.library();
        lib.replaceLibraryTrack(0, lib.libraryTracks().first());
        timer.restart();
        lib.trackForPath(bench::trackPath(1));
        indexMs.push_back(timer.nsecsElapsed() / 1e6);

        lib.replaceLibraryTrack(0, lib.libraryTracks().first());
        timer.restart();
        const auto tracks = lib.tracksForPaths(paths);
        pathsMs.push_back(timer.nsecsElapsed() / 1e6);
        if (tracks.size() != paths.size())
            return 1;
        bool disposed = false;
        auto dispose = [&disposed](QCoro::Task<> task) -> QCoro::Task<> {
            co_await task;
            disposed = true;
        };
        dispose(page.dispose());
        spinUntil([&] { return disposed; });
    }
    std::printf("load to applied state: median %.0f ms (target <= 1300), longest UI block %.1f ms (target <= 50)\n",
                bench::median(loadMs), *std::max_element(longestBlockMs.begin(), longestBlockMs.end()));
    std::printf("apply and restore: median %.1f ms (target <= 50), range %.1f-%.1f ms\n", bench::median(applyMs),
                *std::min_element(applyMs.begin(), applyMs.end()), *std::max_element(applyMs.begin(), applyMs.end()));
    std::printf("narrowing the last-played times (in the pool, UI thread free): median %.1f ms\n", bench::median(narrowMs));
    std::printf("saveDesktopLibrary on the UI thread: median %.2f ms (target <= 5)\n", bench::median(saveCallMs));
    std::printf("index rebuild after a change: median %.1f ms (target <= 30)\n", bench::median(indexMs));
    std::printf("tracksForPaths of 10,000 paths after a change: median %.1f ms (target <= 40)\n", bench::median(pathsMs));
    return 0;
}
