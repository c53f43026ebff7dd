// The start-up of the window with a 100,000-track document that restores the all-tracks page:
// the longest time between two turns of the UI thread's event loop, and in which step it fell,
// with one busy thread beside it. Beside each gap stands the UI thread's own CPU time in it:
// on a loaded machine most of a long gap can be the thread waiting for a core, and only its
// own work is what the program can move. Run by hand from the release build, pinned to two
// cores (taskset -c 0,1).
#include "large_library_document.h"

#include "core/app_identity.h"
#include "core/json/json_writer.h"
#include "library/library_state.h"
#include "library/table/library_track_table.h"
#include "library/table/library_tracks_page.h"
#include "shell/sync_page.h"
#include "shell/sync_page_state.h"
#include "ui/page_id.h"

#include "bench_support.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

namespace {

app::DesktopLibraryData hundredThousandTracks()
{
    app::DesktopLibraryData document = bench::makeDocument();
    const QList<app::DesktopLibraryTrack> base = document.tracks;
    QList<app::DesktopLibraryTrack> tracks;
    tracks.reserve(2 * base.size());
    for (int copy = 0; copy < 2; ++copy) {
        for (const app::DesktopLibraryTrack& t : base) {
            app::DesktopLibraryTrackFields f = t.fields();
            if (copy == 1) {
                f.path = QStringLiteral("E:\\Zweite\\") + f.path.mid(3);
                f.title = QStringLiteral("Zweiter ") + f.title;
            }
            tracks.append(app::DesktopLibraryTrack(std::move(f)));
        }
    }
    document.tracks = tracks;
    // The document's music folders do not exist here. Once the start-up's own work on them
    // (the scan, the folder check) answers, the page shows fewer tracks; had that come before
    // the sorted page showed, the full count waited for would never come.
    document.sourceFolders.clear();
    document.lastPageIndex = app::pageNumber(app::PageId::AllTracks);
    return document;
}

// Far beyond a slow start-up on a loaded machine: a step that never ends fails the run
// with what it waited for instead of hanging it.
constexpr qint64 kWaitLimitMs = 120'000;

// Sleeps between events: a busy loop here would take a core from the work measured.
// False when `done` did not hold within the limit.
bool spinUntil(const std::function<bool()>& done)
{
    QTimer wake;
    wake.start(2);
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > kWaitLimitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// One gap between two turns of the UI thread: wall time, the thread's own CPU time in it and
// the step it fell in.
struct Gap {
    double wallMs = 0;
    double cpuMs = 0;
    const char* where = "";
};

struct Round {
    Gap longest;        // by wall time
    Gap longestWorking; // by the UI thread's own CPU time
    std::vector<Gap> working; // every gap with more than one frame of the thread's own work
    double shownMs = 0;
};

constexpr double kFrameMs = 16;

void printGap(const char* label, const Gap& gap)
{
    std::printf("%s %.1f ms wall, %.1f ms UI-thread CPU (%s)", label, gap.wallMs, gap.cpuMs, gap.where);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each run's line shows as it ends, also into a file
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    bench::keepRadioSearchLocal();
    const app::DesktopLibraryData document = hundredThousandTracks();
    QByteArray json;
    {
        app::JsonWriter writer;
        document.toJson(writer);
        json = writer.take();
    }

    // The same run's reference: the sort the table used to run on the UI thread.
    const double uiSortMs = bench::medianMs(5, [&] {
        app::sortedTrackOrder(document.tracks, app::TrackSort{}, app::LastPlayedMap{});
    });

    std::atomic<bool> stopLoad = false;
    std::thread load([&] {
        volatile quint64 x = 0;
        while (!stopLoad.load(std::memory_order_relaxed))
            x = x + 1;
    });

    // A stuck run is reported and ends the process: the stuck step would hold up the teardown too.
    auto giveUp = [&](int run, const char* waitedFor, const QString& state) {
        std::fflush(stdout);
        std::fprintf(stderr, "run %d: %s not within %lld s; %s\n", run + 1, waitedFor, kWaitLimitMs / 1000,
                     qPrintable(state));
        stopLoad = true;
        load.join();
        std::_Exit(2);
    };

    std::vector<Round> rounds;
    for (int run = 0; run < 7; ++run) {
        QTemporaryDir folder;
        app::setAppSupportFolderOverride(folder.path());
        {
            QFile file(app::desktopLibraryFile());
            file.open(QIODevice::WriteOnly);
            file.write(json);
        }
        app::SyncPageState page;
        app::SyncPage root(page);
        root.resize(1280, 720);
        root.show();
        QCoreApplication::processEvents();

        const char* step = "load";
        Round round;
        QElapsedTimer clock;
        qint64 lastTick = 0;
        double lastCpu = bench::threadCpuMs();
        QTimer probe;
        probe.setInterval(2);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            const double cpu = bench::threadCpuMs();
            const Gap gap{(now - lastTick) / 1e6, cpu - lastCpu, step};
            if (gap.wallMs > round.longest.wallMs)
                round.longest = gap;
            if (gap.cpuMs > round.longestWorking.cpuMs)
                round.longestWorking = gap;
            if (gap.cpuMs > kFrameMs)
                round.working.push_back(gap);
            lastTick = now;
            lastCpu = cpu;
        });
        auto shownTable = [&]() -> app::LibraryTrackTable* {
            auto* shown = root.findChild<app::LibraryTracksPage*>();
            return shown ? shown->table() : nullptr;
        };
        clock.start();
        lastCpu = bench::threadCpuMs();
        probe.start();
        page.initialize();
        const bool shown = spinUntil([&] {
            if (page.desktopLibraryApplied() && step == std::string_view("load"))
                step = "page sorting";
            app::LibraryTrackTable* table = shownTable();
            return table && !table->isSorting() && table->displayedRows().size() == document.tracks.size();
        });
        if (!shown) {
            app::LibraryTrackTable* table = shownTable();
            giveUp(run, "the sorted page",
                   QStringLiteral("step %1, library applied %2, page %3, table %4, sorting %5, rows %6")
                       .arg(QString::fromUtf8(step))
                       .arg(page.desktopLibraryApplied())
                       .arg(app::pageNumber(page.pageId))
                       .arg(table != nullptr)
                       .arg(table && table->isSorting())
                       .arg(table ? table->displayedRows().size() : -1)
                   + QStringLiteral("; log: ") + page.logLines().join(QStringLiteral(" | ")));
        }
        round.shownMs = clock.nsecsElapsed() / 1e6;
        step = "after the page showed";
        QElapsedTimer after;
        after.start();
        spinUntil([&] { return after.elapsed() > 100; });
        probe.stop();
        rounds.push_back(round);
        std::printf("  run %d:", run + 1);
        printGap(" longest UI block", round.longest);
        printGap("; most UI work in one gap", round.longestWorking);
        std::printf("; sorted page shown after %.0f ms\n", round.shownMs);
        for (const Gap& gap : round.working) {
            printGap("    above one frame of work:", gap);
            std::printf("\n");
        }
        bool disposed = false;
        auto dispose = [&disposed](QCoro::Task<> task) -> QCoro::Task<> {
            co_await task;
            disposed = true;
        };
        dispose(page.dispose());
        if (!spinUntil([&] { return disposed; }))
            giveUp(run, "the page state's disposal", QStringLiteral("its stops still under way"));
    }
    stopLoad = true;
    load.join();

    std::vector<double> longest;
    std::vector<double> longestCpu;
    std::vector<double> working;
    for (const Round& r : rounds) {
        longest.push_back(r.longest.wallMs);
        longestCpu.push_back(r.longest.cpuMs);
        working.push_back(r.longestWorking.cpuMs);
    }
    const double median = bench::median(longest);
    auto printFigure = [](const char* label, const std::vector<double>& values, const char* target) {
        std::printf("  %s: median %.1f ms, range %.1f-%.1f ms%s\n", label, bench::median(values),
                    *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                    target);
    };
    std::printf("start-up with %lld tracks restoring the all-tracks page, one busy thread beside it\n",
                qlonglong(document.tracks.size()));
    printFigure("longest UI block, wall", longest, "");
    printFigure("  the UI thread's own CPU in it", longestCpu, "");
    printFigure("most UI-thread CPU in one gap", working, " (target <= 16)");
    std::printf("  reference, the title sort on the UI thread: median %.1f ms; block / sort = %.2f\n", uiSortMs,
                median / uiSortMs);
    return 0;
}
