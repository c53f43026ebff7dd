/*
 * Checks a statistics cache against a direct computation from the same inputs. The fixture holds a
 * library and an event list, each in a wrapper that also supplies a revision number, plus period,
 * clock and zone; a test changes one or more of these and asks both sides again. The cache
 * receives the revisions beside the lists, so edits go through edit() or an assignment to the
 * wrapper. One cache object lives through a whole test, so a result left over from earlier inputs
 * would show up as a difference.
 */
#include "core/tracked.h"
#include "library/statistics/listening_statistics_cache.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace app;
using testing_support::makeFileTrack;

namespace {

// Four days after the spring change of 29 March, so the week before this time contains the change
// in Berlin.
const QDateTime kStart(QDate(2026, 4, 2), QTime(9, 0), Qt::UTC);

// Derives the fields from i with different moduli, so groups by title, artist, genre and album
// overlap in different ways. Track 13 gets the path of file 12 in capitals, which leaves events
// for 13 without a track. A duration is missing when i is a multiple of 4.
DesktopLibraryTrack track(int i, qint64 playCount)
{
    // Every seventh track shares its file with the one before, in other letter case.
    const int file = i % 7 == 6 ? i - 1 : i;
    QString path = QStringLiteral("C:\\Musik\\%1.mp3").arg(file);
    if (file != i)
        path = path.toUpper();
    return makeFileTrack(path, [&](DesktopLibraryTrackFields& f) {
        f.title = QStringLiteral("Titel %1").arg(i % 9); // repeated titles
        f.artist = i % 5 == 0 ? QStringLiteral("  ") : QStringLiteral("Interpret %1").arg(i % 11);
        f.genre = QStringLiteral("Genre %1").arg(i % 3);
        f.album = QStringLiteral("Album %1").arg(i % 13);
        f.playCount = playCount;
        f.rating = i % 6;
        if (i % 4)
            f.durationMs = 1000 * (100 + i);
    });
}

// Writes the path in lower case with forward slashes, unlike the library's, so a play finds its
// track only if both forms are treated as one. The listened time can be 0, as for track 34.
DesktopListeningEvent event(int track, const QString& atIso, DesktopListeningEventKind kind = DesktopListeningEventKind::play)
{
    DesktopListeningEvent e;
    e.id = atIso + QString::number(track);
    e.path = QStringLiteral("c:/musik/%1.mp3").arg(track);
    e.occurredAtIso = atIso;
    e.listenedMs = 1000 * (track % 17);
    e.kind = kind;
    return e;
}

QString iso(const QDateTime& at) { return at.toUTC().toString(Qt::ISODateWithMs); }

class ListeningStatisticsCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QList<DesktopLibraryTrack> library;
        for (int i = 0; i < 60; ++i)
            library.append(track(i, (i * 7) % 10));
        tracks_ = library;
        QList<DesktopListeningEvent> list;
        // About a year and a half, every 41 hours, across daylight-saving changes.
        for (int i = 0; i < 320; ++i) {
            const auto kind = i % 6 == 0 ? DesktopListeningEventKind::skip : DesktopListeningEventKind::play;
            // The track number goes up to 69 while the library ends at 59, so some events belong
            // to no track. The first event lies 13120 hours before now_, the last 41 hours.
            list.append(event((i * 13) % 70, iso(now_.addSecs(-qint64(320 - i) * 41 * 3600)), kind));
        }
        // Both sides of the spring change in Berlin, a stray older one, other forms, bad times.
        list.append(event(3, QStringLiteral("2026-03-29T00:59:59.000Z")));
        // One second after the previous event, yet the local hour jumps from 01 to 03.
        list.append(event(3, QStringLiteral("2026-03-29T01:00:00.000Z")));
        list.append(event(4, QStringLiteral("2025-10-26T00:30:00Z")));
        list.append(event(8, QStringLiteral("2026-04-01T23:30:00+02:00")));
        list.append(event(9, QStringLiteral("gestern")));
        list.append(event(9, QString()));
        events_ = list;
    }

    // Returns the shared pointer itself, so a caller can tell a reused result from an equal one
    // built anew.
    std::shared_ptr<const ListeningStatistics> cached()
    {
        return cache_.statistics(*tracks_, tracks_.revision(), *events_, events_.revision(), period_, now_, zone_);
    }
    ListeningStatistics fresh() const { return listeningStatistics(*tracks_, *events_, period_, now_, zone_); }
    // Reads the number that starts the fifth chip, such as 6 from "6 Hörvorgänge · 3 aktive Tage".
    // That chip counts events, not imported play counts. A number with a thousands dot would not
    // parse and would give 0, so this suits counts below 1000.
    qint64 plays(const ListeningStatistics& s) const { return s.chips[4].text.section(u' ', 0, 0).toLongLong(); }

    Tracked<QList<DesktopLibraryTrack>> tracks_;
    Tracked<QList<DesktopListeningEvent>> events_;
    StatisticsPeriod period_ = StatisticsPeriod::all;
    QDateTime now_ = kStart;
    QTimeZone zone_{"Europe/Berlin"};
    ListeningStatisticsCache cache_;
};

// The steps run in order on one fixture and each builds on the state left by those before, so
// moving or removing one changes what the later ones test.
TEST_F(ListeningStatisticsCacheTest, EveryBuildEqualsAFreshComputation)
{
    // Without zone data for Berlin the events around the clock changes would lose their point, so
    // stop here.
    ASSERT_TRUE(zone_.isValid());
    struct Step {
        const char* name;
        std::function<void()> change;
        bool reused; // the last result comes back
    };
    // Rebuilds the track from its number, which would also undo an earlier change of title, artist
    // or rating at that index.
    const auto setPlayCount = [this](int i, qint64 count) {
        tracks_.edit()[i] = track(i, count);
    };
    const std::vector<Step> steps{
        {"first build", [] {}, false},
        {"nothing changed", [] {}, true},
        {"a week", [&] { period_ = StatisticsPeriod::week; }, false},
        {"a minute later, no event crosses the cut-off", [&] { now_ = now_.addSecs(60); }, true},
        {"a new play through edit()", [&] { events_.edit().append(event(12, iso(now_.addSecs(-30)))); }, false},
        {"the oldest dropped for a new skip",
         [&] {
             // The list keeps its length, so a comparison by size alone would miss this change.
             QList<DesktopListeningEvent>& list = events_.edit();
             list.removeFirst();
             list.append(event(40, iso(now_.addSecs(-20)), DesktopListeningEventKind::skip));
         },
         false},
        {"an edited play count", [&] { setPlayCount(12, 90); }, false},
        {"the list edited without a change", [&] { tracks_.edit(); }, true},
        {"a play count of a track without plays, and one that drops to 0",
         [&] {
             // Track 20 starts at 0 plays and track 21 at 7, so one joins the tracks with plays
             // and the other leaves them.
             setPlayCount(20, 4);
             setPlayCount(21, 0);
         },
         false},
        {"a rating and a title in place",
         [&] {
             QList<DesktopLibraryTrack>& list = tracks_.edit();
             // Tracks 5 and 6 share a file but are edited separately. Track 5 already has rating
             // 5, so only its title differs afterwards.
             list[5] = list[5].copyWith(DesktopLibraryTrack::Changes{.title = QStringLiteral("Neu"), .rating = 5});
             list[6] = list[6].copyWith(DesktopLibraryTrack::Changes{.rating = 1});
         },
         false},
        {"another artist in place",
         [&] {
             QList<DesktopLibraryTrack>& list = tracks_.edit();
             list[2] = list[2].copyWith(DesktopLibraryTrack::Changes{.artist = QStringLiteral("Ganz neu")});
         },
         false},
        {"another file in place",
         [&] { tracks_.edit()[3] = makeFileTrack(QStringLiteral("C:\\Musik\\12.mp3"), [](auto& f) { f.playCount = 2; }); },
         false},
        {"a track removed", [&] { tracks_.edit().removeAt(30); }, false},
        {"a month", [&] { period_ = StatisticsPeriod::month; }, false},
        {"a year in another zone", [&] { period_ = StatisticsPeriod::year; zone_ = QTimeZone(-5 * 3600); }, false},
        {"all, no events", [&] { period_ = StatisticsPeriod::all; events_ = QList<DesktopListeningEvent>{}; }, false},
        {"a week without plays", [&] { period_ = StatisticsPeriod::week; }, false},
        {"no library", [&] { tracks_ = QList<DesktopLibraryTrack>{}; }, false},
    };
    // Holding the last result keeps its address occupied, so a newly built one cannot match it by
    // chance.
    std::shared_ptr<const ListeningStatistics> previous;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const std::shared_ptr<const ListeningStatistics> result = cached();
        ASSERT_TRUE(result);
        // Applies to reused results too: they must still be right for the present inputs.
        EXPECT_EQ(*result, fresh());
        // Compares pointers, not contents. In the first step previous is null, which fits a build
        // that is not reused.
        EXPECT_EQ(result == previous, step.reused);
        previous = result;
    }
}

TEST_F(ListeningStatisticsCacheTest, ANewEventShowsAtOnceAndTheClockMovesEventsOutOfThePeriod)
{
    period_ = StatisticsPeriod::week;
    const qint64 before = plays(*cached());
    events_.edit().append(event(1, iso(now_.addSecs(-3600))));
    EXPECT_EQ(plays(*cached()), before + 1);

    // A week later the new play is the only one left; a millisecond on, it is gone.
    now_ = now_.addSecs(7 * 86400 - 3600);
    // The cut-off is now one hour before kStart, exactly the time of the new play, which still
    // counts. The next newest event lies 11.5 hours before kStart and is out.
    EXPECT_EQ(plays(*cached()), 1);
    now_ = now_.addMSecs(1);
    EXPECT_EQ(plays(*cached()), 0);
    EXPECT_EQ(*cached(), fresh());
    // Turning the clock back brings the plays back.
    now_ = kStart;
    // The lists have not changed since the second call, so events that left the period through the
    // clock alone must be found again.
    EXPECT_EQ(plays(*cached()), before + 1);
    EXPECT_EQ(*cached(), fresh());
}

// The lists and their revisions stay the same across all 20 combinations, so period and zone alone
// must keep the results apart. The last zone is default-constructed and therefore invalid.
TEST_F(ListeningStatisticsCacheTest, AllPeriodsAndZonesMatchTheFreshComputation)
{
    for (const QTimeZone& zone : {QTimeZone("Europe/Berlin"), QTimeZone("America/Sao_Paulo"), QTimeZone(2 * 3600),
                                  QTimeZone::utc(), QTimeZone()}) {
        zone_ = zone;
        for (StatisticsPeriod period :
             {StatisticsPeriod::week, StatisticsPeriod::month, StatisticsPeriod::year, StatisticsPeriod::all}) {
            period_ = period;
            EXPECT_EQ(*cached(), fresh()) << zone.id().constData() << ' ' << statisticsPeriodName(period).toStdString();
        }
    }
}

} // namespace
