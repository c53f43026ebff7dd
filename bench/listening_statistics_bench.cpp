// The listening statistics of 100,000 tracks and 10,000 listening events, computed afresh
// for each period. Run by hand from the release build.
#include "library/listening_statistics.h"

#include "bench_support.h"

#include <QCoreApplication>

#include <cstdio>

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
    return 0;
}
