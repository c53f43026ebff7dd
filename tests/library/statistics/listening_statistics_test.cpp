/*
 * Pins down the texts and rankings computed from a library, a list of listening events, a period,
 * a clock and a zone. Small helpers build tracks and events from a name and flatten the result
 * into string lists, so an expectation reads like the displayed output. The cases cover both
 * sources of play totals, imported counts and events, then the cut-off of a period, local days and
 * hours, and overflow. Clock and zone are constants passed in, so the expectations do not depend
 * on the machine's time.
 */
#include "library/statistics/listening_statistics.h"
#include "support/track_builder.h"
#include "ui/formatters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace app;
using testing_support::makeFileTrack;

namespace {

const QDateTime kNow(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);
// A fixed offset has no daylight-saving change, so local time is UTC plus two hours all year; kNow
// is 14:00 here.
const QTimeZone kZone(2 * 3600); // UTC+2

// The name gives both title and file name, so tracks in one library need different names to get
// different files. An empty artist also leaves the genre empty, and the blank album puts these
// tracks together under the unknown album.
DesktopLibraryTrack track(const QString& name, const QString& artist, qint64 playCount,
                          std::optional<qint64> durationMs = std::nullopt, qint64 rating = 0)
{
    return makeFileTrack(QStringLiteral("C:\\Musik\\") + name + QStringLiteral(".mp3"), [&](DesktopLibraryTrackFields& f) {
        f.title = name;
        f.artist = artist;
        f.genre = artist.isEmpty() ? QString() : QStringLiteral("Pop");
        f.album = QStringLiteral("  ");
        f.playCount = playCount;
        f.durationMs = durationMs;
        f.rating = rating;
    });
}

// The time doubles as the id, so two events at the same time would share one. An unreadable time
// is passed on as it is.
DesktopListeningEvent event(const QString& name, const QString& atIso, qint64 listenedMs = 1000,
                            DesktopListeningEventKind kind = DesktopListeningEventKind::play)
{
    DesktopListeningEvent e;
    e.id = atIso;
    // Stored paths differ in case and separators from the library's.
    e.path = QStringLiteral("c:/MUSIK/") + name + QStringLiteral(".mp3");
    e.occurredAtIso = atIso;
    e.listenedMs = listenedMs;
    e.kind = kind;
    return e;
}

// A negative argument gives a time after kNow: ago(-3600) is 13:00Z.
QString ago(qint64 seconds) { return kNow.addSecs(-seconds).toString(Qt::ISODateWithMs); }

// Keeps the chip order, since the tests pick chips by index: 1 holds the plays, 2 the time.
QStringList chipTexts(const ListeningStatistics& s)
{
    QStringList texts;
    for (const StatisticsChip& chip : s.chips)
        texts << chip.text;
    return texts;
}

// Turns an entry into text such as Nena=6 in rank order, so one comparison checks label, count and
// position.
QStringList rows(const QList<RankedEntry>& entries)
{
    QStringList texts;
    for (const RankedEntry& e : entries)
        texts << e.label + QStringLiteral("=") + QString::number(e.count);
    return texts;
}

} // namespace

// The play total is 5 + 2 + 0 + 1 = 8. The time is play count times duration, 5 × 60 s + 1 × 1 s =
// 5:01, and b adds nothing for lack of a duration. The ratings 4 and 5 make the two favourites.
TEST(ListeningStatisticsTest, ImportedPlayCountsWithoutEvents)
{
    // Spaces around the last artist are ignored in grouping, so 5 + 1 gives Nena=6. Track c has
    // neither artist nor genre and lands under Unbekannt.
    const QList<DesktopLibraryTrack> library{track("a", "Nena", 5, 60000), track("b", "Kraftwerk", 2),
                                             track("c", "", 0, 90000, 4), track("d", " Nena ", 1, 1000, 5)};
    struct Case {
        StatisticsPeriod period;
        QStringList chips;
    };
    // An imported count carries no date, so the totals for the week are 0 although the library has
    // plays.
    const std::vector<Case> cases{
        {StatisticsPeriod::all, {"4 Titel", "8 Wiedergaben", "5:01", "2 Favoriten", "0 Hörvorgänge · 0 aktive Tage"}},
        {StatisticsPeriod::week, {"4 Titel", "0 Wiedergaben", "0:00", "2 Favoriten", "0 Hörvorgänge · 0 aktive Tage"}},
    };
    for (const Case& c : cases) {
        const ListeningStatistics s = listeningStatistics(library, {}, c.period, kNow, kZone);
        EXPECT_EQ(chipTexts(s), c.chips) << statisticsPeriodName(c.period).toStdString();
        // Without plays in the period the lists rank by play count.
        EXPECT_EQ(rows(s.topArtists), (QStringList{"Nena=6", "Kraftwerk=2", "Unbekannt=0"}));
        EXPECT_EQ(rows(s.topGenres), (QStringList{"Pop=8", "Unbekannt=0"}));
        EXPECT_EQ(rows(s.topAlbums), (QStringList{"Unbekannt=8"}));
        // Track c has no plays and is missing here, while its artist keeps a row at 0.
        EXPECT_EQ(rows(s.mostPlayedTitles), (QStringList{"a=5", "b=2", "d=1"}));
    }
}

// Artists played in the period come first, then others at 0 fill the list up to eight rows, so
// Artist 8 and Artist 9 drop out.
TEST(ListeningStatisticsTest, AWeekWithTwoArtistsListsThemThenSixAtZero)
{
    QList<DesktopLibraryTrack> library;
    for (int i = 0; i < 10; ++i)
        library.append(track(QStringLiteral("t%1").arg(i), QStringLiteral("Artist %1").arg(i), 50));
    const QList<DesktopListeningEvent> events{
        event("t7", ago(3600)), event("t3", ago(7200)), event("t7", ago(86400)),
        event("t1", ago(8 * 86400)), // before the week
    };
    const ListeningStatistics s = listeningStatistics(library, events, StatisticsPeriod::week, kNow, kZone);
    EXPECT_EQ(rows(s.topArtists), (QStringList{"Artist 7=2", "Artist 3=1", "Artist 0=0", "Artist 1=0", "Artist 2=0",
                                               "Artist 4=0", "Artist 5=0", "Artist 6=0"}));
    // Played this week: the week's count; the others keep their all-time count.
    EXPECT_EQ(rows(s.mostPlayedTitles).mid(0, 3), (QStringList{"t0=50", "t1=50", "t2=50"}));
    // For t3 and t7 the 50 gives way to 1 and 2, which puts them behind the eight tracks that keep
    // 50. Track t1 is among those eight because its play is older than the week.
    EXPECT_TRUE(rows(s.mostPlayedTitles).endsWith(QStringLiteral("t3=1")));
    EXPECT_TRUE(rows(s.mostPlayedTitles).contains(QStringLiteral("t7=2")));
    EXPECT_EQ(s.mostPlayedTitles.size(), 10);
    // Two plays of t7 and one of t3; the imported 50s do not enter the total.
    EXPECT_EQ(chipTexts(s).mid(1, 1), QStringList{"3 Wiedergaben"});
}

// Two tracks with the same title and count but different files are not merged, whereas artists are
// grouped by name.
TEST(ListeningStatisticsTest, TitlesKeepOneRowPerTrackAndZeroesAreLeftOut)
{
    const QList<DesktopLibraryTrack> library{track("Lied", "A", 3), makeFileTrack("/x/other.mp3", [](auto& f) {
                                                 f.title = QStringLiteral("Lied");
                                                 f.playCount = 3;
                                             }),
                                             track("stumm", "B", 0)};
    const ListeningStatistics s = listeningStatistics(library, {}, StatisticsPeriod::all, kNow, kZone);
    EXPECT_EQ(rows(s.mostPlayedTitles), (QStringList{"Lied=3", "Lied=3"}));
}

// The zone decides the outcome: in UTC the first event would fall on the 14th, giving three active
// days and making the 10th the busiest one.
TEST(ListeningStatisticsTest, DaysAndHoursAreLocal)
{
    const QList<DesktopLibraryTrack> library{track("a", "A", 0, 1000)};
    const QList<DesktopListeningEvent> events{
        event("a", "2026-06-14T23:30:00.000Z", 125 * 60000 + 30000), // 01:30 on the 15th in UTC+2
        event("a", "2026-06-10T08:00:00.000Z", 0),
        event("a", "2026-06-10T09:00:00.000Z", 0), // ties with the 15th on plays: the first met day wins
        event("A", "2026-06-15T12:30:00+02:00", 0), // an offset form, 10:30Z: local 12
    };
    const ListeningStatistics s = listeningStatistics(library, events, StatisticsPeriod::all, kNow, kZone);
    // The play count is 0, so the 4 plays and the time come from the events. Minutes are not split
    // into hours: 125 min 30 s reads 125:30. The plays fall in four different hours, and that tie
    // goes to 01.
    EXPECT_EQ(chipTexts(s), (QStringList{"1 Titel", "4 Wiedergaben", "125:30", "0 Favoriten",
                                         "4 Hörvorgänge · 2 aktive Tage", "125:30 tatsächlich gehört",
                                         "Lieblingszeit: 01:00 Uhr", "Aktivster Tag: 2026-06-15"}));
}

// Three of the five events count: the skip of a, the future play, and the skip of a file that is
// not in the library. A skip with an empty time is dropped just like a play with an unreadable
// one.
TEST(ListeningStatisticsTest, SkipsCountAndUnparsableTimesNever)
{
    const QList<DesktopLibraryTrack> library{track("a", "A", 9)};
    const QList<DesktopListeningEvent> events{
        event("a", ago(60), 5000, DesktopListeningEventKind::skip),
        event("a", "gestern", 9000),
        event("a", "", 9000, DesktopListeningEventKind::skip),
        event("a", ago(-3600), 2000), // in the future: counts
        event("gone", ago(120), 3000, DesktopListeningEventKind::skip),
    };
    for (StatisticsPeriod period : {StatisticsPeriod::week, StatisticsPeriod::all}) {
        const ListeningStatistics s = listeningStatistics(library, events, period, kNow, kZone);
        const QStringList chips = chipTexts(s);
        // The 2000 ms of the future play alone make 0:02; the 5000 ms of the skip stay out. The
        // imported count of 9 is not used here, even for the period all.
        EXPECT_EQ(chips.mid(1, 2), (QStringList{"1 Wiedergabe", "0:02"}));
        EXPECT_EQ(chips.last(), QStringLiteral("2 übersprungen"));
        EXPECT_EQ(rows(s.topArtists), QStringList{"A=1"});
    }
}

TEST(ListeningStatisticsTest, TheCutOffIsInclusiveAndPerPeriod)
{
    const QList<DesktopLibraryTrack> library{track("a", "A", 0)};
    struct Case {
        StatisticsPeriod period;
        qint64 seconds;
    };
    // The periods are fixed lengths of 7, 30 and 365 days back from the clock, not calendar units.
    for (const Case& c : std::vector<Case>{{StatisticsPeriod::week, 604800},
                                           {StatisticsPeriod::month, 2592000},
                                           {StatisticsPeriod::year, 31536000}}) {
        const QList<DesktopListeningEvent> events{event("a", ago(c.seconds)),
                                                  event("a", kNow.addMSecs(-c.seconds * 1000 - 1).toString(Qt::ISODateWithMs))};
        const ListeningStatistics s = listeningStatistics(library, events, c.period, kNow, kZone);
        EXPECT_EQ(chipTexts(s)[1], QStringLiteral("1 Wiedergabe")) << c.seconds;
        // Over all time both events count, which shows that the cut-off alone excluded the older
        // one above.
        const ListeningStatistics all = listeningStatistics(library, events, StatisticsPeriod::all, kNow, kZone);
        EXPECT_EQ(chipTexts(all)[1], QStringLiteral("2 Wiedergaben"));
    }
}

// Each product of play count and duration passes the 64-bit limit, and so would the sum of two
// capped products, so both the multiplication and the addition have to stop at the maximum.
TEST(ListeningStatisticsTest, TheEstimatedListeningTimeSaturates)
{
    const QList<DesktopLibraryTrack> library{track("a", "A", 4294967295, std::numeric_limits<qint64>::max() / 1000),
                                             track("b", "B", 4294967295, std::numeric_limits<qint64>::max() / 1000)};
    const ListeningStatistics s = listeningStatistics(library, {}, StatisticsPeriod::all, kNow, kZone);
    // This is 2 × 4294967295, a total that no longer fits in 32 bits.
    EXPECT_EQ(chipTexts(s)[1], QStringLiteral("8.589.934.590 Wiedergaben"));
    EXPECT_EQ(chipTexts(s)[2], formatDuration(std::chrono::milliseconds(std::numeric_limits<qint64>::max())));
}
