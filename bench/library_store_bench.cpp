// Saves and loads the large library document through the store; prints medians of five runs.
// Run by hand from the release build: bin/library_store_bench [folder]
// The folder (default: a fresh one in the temporary folder) should sit on the disk the
// application-support folder lives on, since every save waits for the disk.
#include "core/app_identity.h"
#include "large_library_document.h"
#include "document/desktop_library_store.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <time.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

using namespace app;

namespace {


double maxOf(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

using bench::threadCpuMs;

// Ticks every 5 ms on the UI thread; the longest gap between ticks is the longest stall.
class StallProbe {
public:
    StallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longestMs_ = std::max(longestMs_, since_.nsecsElapsed() / 1e6);
            since_.restart();
        });
    }
    void start()
    {
        longestMs_ = 0;
        since_.start();
        timer_.start();
    }
    double stop()
    {
        timer_.stop();
        return std::max(longestMs_, since_.nsecsElapsed() / 1e6);
    }

private:
    QTimer timer_;
    QElapsedTimer since_;
    double longestMs_ = 0;
};

struct Timed {
    double callMs = 0;  // on the calling thread until the request is handed on
    double totalMs = 0; // until the task completed
    double stallMs = 0; // longest gap of the 5 ms probe meanwhile
    double uiCpuMs = 0; // CPU time of this thread from request to completion, probe included
};

template<typename T>
Timed timed(StallProbe& probe, const std::function<QCoro::Task<T>()>& start)
{
    Timed t;
    probe.start();
    const double cpuBefore = threadCpuMs();
    QElapsedTimer timer;
    timer.start();
    QCoro::Task<T> task = start();
    t.callMs = timer.nsecsElapsed() / 1e6;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(std::move(task));
        t.totalMs = timer.nsecsElapsed() / 1e6;
        t.uiCpuMs = threadCpuMs() - cpuBefore;
        t.stallMs = probe.stop();
    } else {
        // Kept past the probe: freeing a loaded library is the caller's cost, not the store's.
        const T result = QCoro::waitFor(std::move(task));
        t.totalMs = timer.nsecsElapsed() / 1e6;
        t.uiCpuMs = threadCpuMs() - cpuBefore;
        t.stallMs = probe.stop();
    }
    return t;
}

void report(const char* name, const std::vector<Timed>& runs, const char* target)
{
    std::vector<double> call, total, stall, cpu;
    for (const Timed& t : runs) {
        call.push_back(t.callMs);
        total.push_back(t.totalMs);
        stall.push_back(t.stallMs);
        cpu.push_back(t.uiCpuMs);
    }
    std::printf("%-22s median %6.1f ms (%s)\n", name, bench::median(total), target);
    std::printf("%-22s call median %.2f ms, UI thread CPU median %.2f ms, longest UI gap %.1f ms\n", "", bench::median(call),
                bench::median(cpu), maxOf(stall));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir scratch;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : scratch.path() + QStringLiteral("/support");
    setAppSupportFolderOverride(folder);

    DesktopLibraryData document = bench::makeDocument();
    StallProbe probe;
    auto store = std::make_unique<DesktopLibraryStore>();
    using SaveResult = DesktopLibraryStore::SaveResult;
    using LoadResult = DesktopLibraryStore::LoadResult;

    // The first save writes the file the store then knows.
    if (!QCoro::waitFor(store->save(document)).ok()) {
        std::fprintf(stderr, "first save failed\n");
        return 1;
    }
    std::printf("document size: %.1f MB\n", QFile(desktopLibraryFile()).size() / 1e6);

    std::vector<Timed> known;
    for (int run = 0; run < 5; ++run) {
        document.lastPageIndex = run;
        known.push_back(timed<SaveResult>(probe, [&] { return store->save(document); }));
    }
    report("save, known file", known, "target <= 600, call <= 5");

    std::vector<Timed> changed;
    for (int run = 0; run < 5; ++run) {
        // Another program touched the file: the store has to read and decode it again.
        QFile file(desktopLibraryFile());
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::currentDateTime().addSecs(run + 1), QFileDevice::FileModificationTime);
        file.close();
        changed.push_back(timed<SaveResult>(probe, [&] { return store->save(document); }));
    }
    report("save, changed outside", changed, "target <= 1600");

    std::vector<Timed> loads;
    for (int run = 0; run < 5; ++run) {
        DesktopLibraryStore fresh;
        loads.push_back(timed<LoadResult>(probe, [&] { return fresh.load(); }));
    }
    report("load", loads, "target <= 1200, UI gap <= 20");

    std::vector<double> burstWrites;
    std::vector<Timed> bursts;
    for (int run = 0; run < 5; ++run) {
        const int before = store->writeCount();
        bursts.push_back(timed<void>(probe, [&]() -> QCoro::Task<void> {
            std::vector<QCoro::Task<SaveResult>> saves;
            for (int i = 0; i < 20; ++i) {
                document.lastPageIndex = i;
                saves.push_back(store->save(document));
            }
            return [](std::vector<QCoro::Task<SaveResult>> all) -> QCoro::Task<void> {
                for (auto& save : all)
                    co_await save;
            }(std::move(saves));
        }));
        burstWrites.push_back(store->writeCount() - before);
    }
    report("20 saves in a burst", bursts, "writes <= 2");
    std::printf("%-22s median %.0f, most %.0f\n", "writes per burst", bench::median(burstWrites), maxOf(burstWrites));
    return 0;
}
