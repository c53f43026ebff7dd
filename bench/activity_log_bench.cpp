// 10,000 log calls in one event-loop turn: how many refreshes they cause and whether the
// time per call grows with the log's length. Run by hand from the release build.
#include "shell/sync_page_state.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);

    std::vector<double> firstThousand;
    std::vector<double> lastThousand;
    int refreshes = 0;
    // Each run gets a new page, so the log does not carry over from the run before and the medians
    // compare like with like.
    for (int run = 0; run < 5; ++run) {
        app::SyncPageState page;
        bench::startPageState(page);
        int changed = 0;
        QObject::connect(&page, &app::SyncPageState::changed, [&] { ++changed; });
        QElapsedTimer timer;
        timer.start();
        qint64 mark = 0;
        for (int i = 0; i < 10000; ++i) {
            page.log(QStringLiteral("Meldung Nummer %1 mit etwas Text").arg(i));
            if (i == 999) {
                firstThousand.push_back(timer.nsecsElapsed() / 1000.0);
            }
            // Index 8999 is the 9,000th call, so the span from this mark to the end of the loop
            // covers exactly the last 1,000 calls.
            if (i == 8999)
                mark = timer.nsecsElapsed();
        }
        lastThousand.push_back((timer.nsecsElapsed() - mark) / 1000.0);
        // Runs the events queued during the loop, after the time was taken, so a deferred refresh
        // is counted but not timed. Only the last run's count is printed.
        QCoreApplication::processEvents();
        refreshes = changed;
    }
    std::printf("refreshes after 10,000 calls in one turn: %d (expected 1)\n", refreshes);
    // The samples are microseconds per 1,000 calls; dividing by 1,000 again gives the cost of one
    // call.
    std::printf("first 1,000 calls: median %.0f us (%.2f us per call)\n", bench::median(firstThousand),
                bench::median(firstThousand) / 1000);
    std::printf("last 1,000 calls:  median %.0f us (%.2f us per call)\n", bench::median(lastThousand),
                bench::median(lastThousand) / 1000);
    return 0;
}
