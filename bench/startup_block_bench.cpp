// The start-up of the window with a 100,000-track document that restores the all-tracks page,
// as the program starts: each run is a process of its own, since only the first window of a
// process pays for what a real start pays (fonts, style, the TLS library, first layouts). The
// clock runs from before the window is filled and shown, through the first paint, until the
// sorted page shows every track and the start-up's pool jobs have ended. It gives the first
// turn of the event loop (filling, showing), the time to the first frame, and the longest turn
// after it: from the loop's own waits (the UI thread's CPU time between two of them) and from
// a 2 ms timer ping (wall time), with one busy thread beside it. Beside each gap stands the UI
// thread's own CPU time in it: on a loaded machine most of a long gap can be the thread waiting
// for a core, and only its own work is what the program can move. A later turn above one frame
// names what the loop delivered in it and the paints within. Run by hand from the release
// build, pinned to two cores (taskset -c 0,1 bin/startup_block_bench [tracks [runs]], 100,000
// tracks and 7 runs unless given).
#include "large_library_document.h"

#include "core/app_identity.h"
#include "core/json/json_writer.h"
#include "core/method_channel.h"
#include "core/run_in_pool.h"
#include "library/library_state.h"
#include "library/table/library_track_table.h"
#include "library/table/library_tracks_page.h"
#include "shell/app_entry.h"
#include "shell/sync_page_state.h"
#include "ui/page_id.h"

#include "bench_support.h"
#include "turn_recorder.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace {

app::DesktopLibraryData documentOf(int count)
{
    app::DesktopLibraryData document = bench::makeDocument();
    const QList<app::DesktopLibraryTrack> base = document.tracks;
    QList<app::DesktopLibraryTrack> tracks;
    tracks.reserve(count);
    for (int i = 0; i < count; ++i) {
        app::DesktopLibraryTrackFields f = base[i % base.size()].fields();
        if (const int copy = i / int(base.size())) {
            f.path = QStringLiteral("E:\\Kopie %1\\").arg(copy) + f.path.mid(3);
            f.title = QStringLiteral("Kopie %1 ").arg(copy) + f.title;
        }
        tracks.append(app::DesktopLibraryTrack(std::move(f)));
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
    double atMs = 0; // when it ended, from the start
    QString events{}; // for a long turn: what the loop delivered in it
};

struct Round {
    Gap firstTurn;      // from before the window is filled to the loop's first wait
    double firstFrameMs = 0; // to the first wait after the window's first paint
    double firstFrameCpuMs = 0; // the UI thread's own CPU time in it
    Gap longestTurn;    // after the first frame, the UI thread's CPU time between two waits
    Gap longest;        // after the first frame, by the timer ping, by wall time
    Gap longestWorking; // after the first frame, by the UI thread's own CPU time between pings
    std::vector<Gap> working; // every later turn with more than one frame of the thread's own work
    std::vector<double> firstTurnsCpuMs; // the UI thread's CPU in each turn up to the first frame
    double shownMs = 0; // the sorted page shows every track
    double doneMs = 0;  // and the start-up's pool jobs have ended
};

constexpr double kFrameMs = 16;

void printGap(const char* label, const Gap& gap)
{
    std::printf("%s %.1f ms wall, %.1f ms UI-thread CPU (%s)", label, gap.wallMs, gap.cpuMs, gap.where);
}

// Notes the window's first paint: the next wait of the loop ends the first frame.
class FirstPaint : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            painted = true;
            QCoreApplication::instance()->removeEventFilter(this);
        }
        return QObject::eventFilter(watched, event);
    }
};

// A run's figures for the process that started it, and back.
constexpr const char* kRoundTag = "round:";

QString roundLine(const Round& r)
{
    QStringList fields{QString::fromLatin1(kRoundTag)};
    for (const double value : {r.firstTurn.wallMs, r.firstTurn.cpuMs, r.firstFrameMs, r.firstFrameCpuMs,
                               r.longestTurn.cpuMs, r.longest.wallMs, r.longest.cpuMs, r.longestWorking.wallMs,
                               r.longestWorking.cpuMs, r.shownMs, r.doneMs})
        fields << QString::number(value, 'f', 3);
    return fields.join(u' ');
}

std::optional<Round> roundOf(const QString& line)
{
    const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
    if (fields.size() != 12 || fields[0] != QLatin1String(kRoundTag))
        return std::nullopt;
    std::vector<double> v;
    for (qsizetype i = 1; i < fields.size(); ++i)
        v.push_back(fields[i].toDouble());
    Round r;
    r.firstTurn = Gap{v[0], v[1], ""};
    r.firstFrameMs = v[2];
    r.firstFrameCpuMs = v[3];
    r.longestTurn = Gap{0, v[4], ""};
    r.longest = Gap{v[5], v[6], ""};
    r.longestWorking = Gap{v[7], v[8], ""};
    r.shownMs = v[9];
    r.doneMs = v[10];
    return r;
}

// Starts this program once per run (it inherits the processors it was pinned to), passes its
// lines through and sums up the figures.
int runEachInAProcess(const app::DesktopLibraryData& document, int trackCount, int runs)
{
    // The reference: the sort the table used to run on the UI thread.
    const double uiSortMs = bench::medianMs(5, [&] {
        app::sortedTrackOrder(document.tracks, app::TrackSort{}, app::LastPlayedMap{});
    });
    std::vector<Round> rounds;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::number(trackCount), QStringLiteral("1"), QStringLiteral("--run"), QString::number(run + 1)});
        if (!child.waitForFinished(int(kWaitLimitMs) * 2) || child.exitCode() != 0) {
            std::printf("%s", child.readAllStandardOutput().constData());
            std::fprintf(stderr, "run %d failed\n", run + 1);
            return 2;
        }
        for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n')) {
            if (const std::optional<Round> round = roundOf(line))
                rounds.push_back(*round);
            else if (!line.isEmpty())
                std::printf("%s\n", qPrintable(line));
        }
    }
    if (rounds.empty())
        return 2;

    auto figure = [&](const char* label, auto value, const char* target) {
        std::vector<double> values;
        for (const Round& r : rounds)
            values.push_back(value(r));
        std::printf("  %s: median %.1f ms, range %.1f-%.1f ms%s\n", label, bench::median(values),
                    *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                    target);
        return bench::median(values);
    };
    std::printf("start-up with %lld tracks restoring the all-tracks page, one busy thread beside it, %zu runs\n",
                qlonglong(document.tracks.size()), rounds.size());
    figure("first turn (filling and showing the window), wall", [](const Round& r) { return r.firstTurn.wallMs; }, "");
    figure("  the UI thread's own CPU in it", [](const Round& r) { return r.firstTurn.cpuMs; }, "");
    const double firstFrame = figure("first frame (through the first paint), wall",
                                     [](const Round& r) { return r.firstFrameMs; }, " (target <= 16)");
    figure("  the UI thread's own CPU in it", [](const Round& r) { return r.firstFrameCpuMs; }, " (target <= 16)");
    figure("longest later turn, UI-thread CPU", [](const Round& r) { return r.longestTurn.cpuMs; }, " (target <= 16)");
    figure("longest later ping gap, wall", [](const Round& r) { return r.longest.wallMs; }, "");
    figure("most UI-thread CPU between two later pings", [](const Round& r) { return r.longestWorking.cpuMs; },
           " (target <= 16)");
    figure("sorted page shown after", [](const Round& r) { return r.shownMs; }, "");
    figure("start-up jobs ended after", [](const Round& r) { return r.doneMs; }, "");
    std::printf("  reference, the title sort on the UI thread: median %.1f ms; first frame / sort = %.2f\n", uiSortMs,
                firstFrame / uiSortMs);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each run's line shows as it ends, also into a file
    bench::useOffscreenPlatform();
    bench::TurnRecorder application(argc, argv);
    bench::keepRadioSearchLocal();
    const int trackCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    // "--run N": one run in this process, its figures as a line for the process that started it.
    const qsizetype runArgument = QCoreApplication::arguments().indexOf(QStringLiteral("--run"));
    const app::DesktopLibraryData document = documentOf(trackCount);
    if (runArgument < 0)
        return runEachInAProcess(document, trackCount, runs);
    const int thisRun = QCoreApplication::arguments().value(runArgument + 1).toInt() - 1;
    QByteArray json;
    {
        app::JsonWriter writer;
        document.toJson(writer);
        json = writer.take();
    }

    bench::BusyThread load;

    // A stuck run is reported and ends the process: the stuck step would hold up the teardown too.
    auto giveUp = [&](int run, const char* waitedFor, const QString& state) {
        std::fflush(stdout);
        std::fprintf(stderr, "run %d: %s not within %lld s; %s\n", run + 1, waitedFor, kWaitLimitMs / 1000,
                     qPrintable(state));
        load.stop();
        std::_Exit(2);
    };

    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // One pass: the loop keeps the run's steps in a scope of their own.
    for (int run = thisRun; run == thisRun; ++run) {
        QTemporaryDir folder;
        app::setAppSupportFolderOverride(folder.path());
        {
            QFile file(app::desktopLibraryFile());
            file.open(QIODevice::WriteOnly);
            file.write(json);
        }

        const char* step = "load";
        Round round;
        QElapsedTimer clock;
        bool firstTurnDone = false;
        FirstPaint firstPaint;
        // The loop's turns: what the UI thread worked between two waits of the loop, by its own
        // CPU time (its wall time is the ping's figure: it includes the waits for a core).
        double startCpu = 0;
        double blockCpu = 0;
        const QMetaObject::Connection blocking =
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
                const qint64 now = clock.nsecsElapsed();
                const double cpu = bench::threadCpuMs();
                if (!firstTurnDone) {
                    firstTurnDone = true;
                    round.firstTurn = Gap{now / 1e6, cpu - startCpu, step};
                } else if (round.firstFrameMs > 0) {
                    const Gap turn{0, cpu - blockCpu, step, now / 1e6};
                    if (turn.cpuMs > round.longestTurn.cpuMs)
                        round.longestTurn = turn;
                    if (turn.cpuMs > kFrameMs) {
                        round.working.push_back(turn);
                        round.working.back().events = application.describe();
                    }
                }
                if (round.firstFrameMs == 0)
                    round.firstTurnsCpuMs.push_back(round.firstTurnsCpuMs.empty() ? cpu - startCpu : cpu - blockCpu);
                blockCpu = bench::threadCpuMs(); // the description above is the bench's own work
                application.clear();
                if (firstPaint.painted && round.firstFrameMs == 0) {
                    round.firstFrameMs = now / 1e6;
                    round.firstFrameCpuMs = cpu - startCpu;
                }
            });
        qint64 lastTick = 0;
        double lastCpu = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(2);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            const double cpu = bench::threadCpuMs();
            const Gap gap{(now - lastTick) / 1e6, cpu - lastCpu, step};
            lastTick = now;
            lastCpu = cpu;
            if (!firstTurnDone || round.firstFrameMs == 0)
                return; // the first frame has its own figures
            if (gap.wallMs > round.longest.wallMs)
                round.longest = gap;
            if (gap.cpuMs > round.longestWorking.cpuMs)
                round.longestWorking = gap;
        });

        // As the host starts: the window filled by the entry, then shown, then the loop.
        clock.start();
        startCpu = bench::threadCpuMs();
        lastCpu = startCpu;
        probe.start();
        application.installEventFilter(&firstPaint);
        auto window = std::make_unique<QMainWindow>();
        app::ChannelRegistry channels;
        app::ShutdownTask shutdown = app::start(*window, channels, {});
        auto* page = window->findChild<app::SyncPageState*>();
        window->resize(1280, 720);
        window->show();

        auto shownTable = [&]() -> app::LibraryTrackTable* {
            auto* shown = window->findChild<app::LibraryTracksPage*>();
            return shown ? shown->table() : nullptr;
        };
        const auto pageShown = [&] {
            if (page->desktopLibraryApplied() && step == std::string_view("load"))
                step = "page sorting";
            app::LibraryTrackTable* table = shownTable();
            return table && !table->isSorting() && table->displayedRows().size() == document.tracks.size();
        };
        const bool shown = spinUntil([&] {
            if (!pageShown())
                return false;
            if (round.shownMs == 0) {
                round.shownMs = clock.nsecsElapsed() / 1e6;
                step = "start-up jobs";
            }
            return app::workPool().activeThreadCount() == 0 && QThreadPool::globalInstance()->activeThreadCount() == 0;
        });
        if (!shown) {
            app::LibraryTrackTable* table = shownTable();
            giveUp(run, "the sorted page and the end of the start-up jobs",
                   QStringLiteral("step %1, library applied %2, page %3, table %4, sorting %5, rows %6")
                       .arg(QString::fromUtf8(step))
                       .arg(page->desktopLibraryApplied())
                       .arg(app::pageNumber(page->pageId))
                       .arg(table != nullptr)
                       .arg(table && table->isSorting())
                       .arg(table ? table->displayedRows().size() : -1)
                   + QStringLiteral("; log: ") + page->logLines().join(QStringLiteral(" | ")));
        }
        round.doneMs = clock.nsecsElapsed() / 1e6;
        step = "after the start-up";
        QElapsedTimer after;
        after.start();
        spinUntil([&] { return after.elapsed() > 300; });
        probe.stop();
        QObject::disconnect(blocking);
        std::printf("%s\n", qPrintable(roundLine(round)));
        std::printf("  run %d: first turn (filling, showing) %.1f ms wall, %.1f ms UI-thread CPU; first frame after "
                    "%.1f ms wall, %.1f ms UI-thread CPU;",
                    run + 1, round.firstTurn.wallMs, round.firstTurn.cpuMs, round.firstFrameMs, round.firstFrameCpuMs);
        std::printf(" (turns until then:");
        for (const double cpu : round.firstTurnsCpuMs)
            std::printf(" %.1f", cpu);
        std::printf(" ms CPU);");
        std::printf(" later: longest turn %.1f ms UI-thread CPU (%s)", round.longestTurn.cpuMs, round.longestTurn.where);
        printGap(", longest ping gap", round.longest);
        printGap(", most UI work between pings", round.longestWorking);
        std::printf("; sorted page shown after %.0f ms, start-up jobs ended after %.0f ms\n", round.shownMs,
                    round.doneMs);
        for (const Gap& gap : round.working) {
            std::printf("    a later turn above one frame of work: %.1f ms UI-thread CPU (%s, ending at %.0f ms): %s\n",
                        gap.cpuMs, gap.where, gap.atMs, qPrintable(gap.events));
        }
        bool disposed = false;
        auto dispose = [&disposed](QCoro::Task<> task) -> QCoro::Task<> {
            co_await task;
            disposed = true;
        };
        dispose(shutdown());
        if (!spinUntil([&] { return disposed; }))
            giveUp(run, "the page state's disposal", QStringLiteral("its stops still under way"));
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    load.stop();
    return 0;
}
