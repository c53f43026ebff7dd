// The listening statistics of 100,000 tracks and 10,000 listening events: computed afresh for
// each period, and through the card's cache for its four cases (first build, after a library
// change, after a new event, after a change that touches neither). Run by hand from the
// release build; the time zone is the system's (TZ=Europe/Berlin gives one with transitions).
#include "core/tracked.h"
#include "library/statistics/listening_statistics.h"
#include "library/statistics/listening_statistics_cache.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

namespace {

// The median of `runs` runs in milliseconds of this thread's processor time, which a loaded
// machine inflates far less than the wall time.
double medianCpuMs(int runs, const std::function<void()>& work)
{
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        timespec start{};
        timespec end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        work();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        ms.push_back(double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_nsec - start.tv_nsec) / 1e6);
    }
    return bench::median(ms);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QList<app::DesktopLibraryTrack> tracks;
    tracks.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        app::DesktopLibraryTrackFields f;
        f.path = QStringLiteral("D:\\Musik\\Interpret %1\\Album %2\\Titel %3.mp3").arg(i % 700).arg(i / 12).arg(i);
        f.title = QStringLiteral("Titel %1").arg(i);
        f.artist = QStringLiteral("Interpret %1").arg(i % 700);
        f.album = QStringLiteral("Album %1").arg(i / 12);
        f.genre = QStringLiteral("Genre %1").arg(i % 40);
        f.playCount = i % 13;
        f.rating = i % 6;
        f.durationMs = 180000 + i % 60000;
        tracks.append(app::DesktopLibraryTrack(std::move(f)));
    }
    const QDateTime now(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);
    QList<app::DesktopListeningEvent> events;
    for (int i = 0; i < 10000; ++i) {
        app::DesktopListeningEvent e;
        e.id = QString::number(i);
        e.path = tracks[(i * 37) % 100000].path();
        e.occurredAtIso = now.addSecs(-qint64(10000 - i) * 3100).toString(Qt::ISODateWithMs);
        e.listenedMs = 150000 + i;
        e.kind = i % 5 ? app::DesktopListeningEventKind::play : app::DesktopListeningEventKind::skip;
        events.append(e);
    }
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (app::StatisticsPeriod period : {app::StatisticsPeriod::all, app::StatisticsPeriod::week}) {
        const double ms = bench::medianMs(9, [&] {
            const app::ListeningStatistics s = app::listeningStatistics(tracks, events, period, now, zone);
            Q_UNUSED(s);
        });
        std::printf("listening statistics, period %s (100,000 tracks, 10,000 events): median %.2f ms\n",
                    qPrintable(app::statisticsPeriodName(period)), ms);
    }

    app::Tracked<QList<app::DesktopLibraryTrack>> library(tracks);
    app::Tracked<QList<app::DesktopListeningEvent>> history(events);
    QDateTime at = now;
    for (app::StatisticsPeriod period : {app::StatisticsPeriod::all, app::StatisticsPeriod::week}) {
        const auto build = [&](app::ListeningStatisticsCache& cache) {
            return cache.statistics(*library, library.revision(), *history, history.revision(), period, at, zone);
        };
        // Wall and processor time of each case.
        const auto measure = [&](const std::function<void()>& prepare) {
            std::vector<double> wall;
            const double cpu = medianCpuMs(9, [&] {
                QElapsedTimer timer;
                timer.start();
                prepare();
                wall.push_back(timer.nsecsElapsed() / 1e6);
            });
            return std::pair{bench::median(wall), cpu};
        };
        const auto first = measure([&] {
            app::ListeningStatisticsCache cache;
            build(cache);
        });
        app::ListeningStatisticsCache cache;
        build(cache);
        int step = 0;
        const auto libraryChange = measure([&] {
            QList<app::DesktopLibraryTrack>& list = library.edit();
            const qsizetype i = (step++ * 7919) % list.size();
            list[i] = list[i].copyWith(app::DesktopLibraryTrack::Changes{.playCount = list[i].playCount() + 1});
            build(cache);
        });
        const auto newEvent = measure([&] {
            // The history is full: the oldest event goes as a new one comes.
            QList<app::DesktopListeningEvent>& list = history.edit();
            app::DesktopListeningEvent e = list.first();
            list.removeFirst();
            e.id = QStringLiteral("new %1").arg(step++);
            e.occurredAtIso = at.addSecs(-60).toString(Qt::ISODateWithMs);
            list.append(e);
            build(cache);
        });
        const auto unchanged = measure([&] {
            at = at.addSecs(1);
            build(cache);
        });
        std::printf("cached, period %s, median wall / processor ms: first build %.2f / %.2f, after a library change "
                    "%.2f / %.2f, after a new event %.2f / %.2f, after an unrelated change %.3f / %.3f\n",
                    qPrintable(app::statisticsPeriodName(period)), first.first, first.second, libraryChange.first,
                    libraryChange.second, newEvent.first, newEvent.second, unchanged.first, unchanged.second);
    }
    return 0;
}
