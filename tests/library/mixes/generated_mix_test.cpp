/*
 * Checks the rules that sort tracks into ready-made mixes, the composer that draws tracks by them,
 * and the page state that shows and saves the result. composeGeneratedMixes() is called as a
 * function of library, last-played times, current time and seed, so fixed inputs give fixed mixes.
 * The page tests run a started SyncPageState with its clock set to the same moment, which lets
 * them work out the expected mixes themselves. A page is disposed of at the end, and a second one
 * started on the same folder plays the part of a restart.
 */
#include "library/library_state.h"
#include "library/mixes/generated_mix.h"
#include "library/mixes/mix_definition.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "ui/icons.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QSet>
#include <QSignalSpy>

#include <functional>
#include <optional>

using namespace app;
using testing_support::makeFileTrack;
using testing_support::runTask;
using testing_support::TrackFill;
using testing_support::waitUntil;

namespace {

// Ages in the tests are counted back from this moment, so the results do not shift with the day
// they run on.
const QDateTime kNow(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);

QString isoBefore(qint64 ms) { return kNow.addMSecs(-ms).toString(Qt::ISODateWithMs); }
constexpr qint64 kDay = 86'400'000;
constexpr qint64 kHour = 3'600'000;

const MixDefinition& definition(const QString& id)
{
    for (const MixDefinition& d : mixDefinitions()) {
        if (d.id() == id)
            return d;
    }
    // A mistyped id fails the test this way, instead of passing unnoticed as a rule that does not
    // match.
    throw std::runtime_error("no definition " + id.toStdString());
}

QList<DesktopLibraryTrack> numberedTracks(int count, const TrackFill& fill, const QString& prefix = QStringLiteral("t"))
{
    QList<DesktopLibraryTrack> tracks;
    for (int i = 0; i < count; ++i)
        tracks.append(makeFileTrack(QStringLiteral("/m/%1%2.mp3").arg(prefix).arg(i), fill));
    return tracks;
}

// The pointer leads into the given list and is valid as long as that list lives unchanged. A null
// pointer means that the mix was not composed.
const GeneratedMix* findMix(const QList<GeneratedMix>& mixes, const QString& id)
{
    for (const GeneratedMix& mix : mixes) {
        if (mix.id == id)
            return &mix;
    }
    return nullptr;
}

QSet<QString> pathsOf(const QList<DesktopLibraryTrack>& tracks)
{
    QSet<QString> paths;
    for (const DesktopLibraryTrack& t : tracks)
        paths.insert(t.path());
    return paths;
}

} // namespace

TEST(MixDefinitionTest, TheTableHoldsTheThirtyEightDefinitionsInOrder)
{
    const QStringList expectedIds{
        "earworms", "five-stars", "favorites", "unplayed", "forgotten", "fresh", "rare", "repeat",
        "60s", "70s", "80s", "90s", "2000s", "2010s", "2020s", "rock", "pop", "dance", "electronic",
        "hiphop", "rap", "metal", "jazz", "classical", "schlager", "country", "indie", "alternative",
        "punk", "reggae", "soul", "techno", "house", "trance", "energy", "calm", "old-gold", "album"};
    const QList<MixDefinition>& table = mixDefinitions();
    QStringList ids;
    for (const MixDefinition& d : table)
        ids << d.id();
    EXPECT_EQ(ids, expectedIds);

    EXPECT_EQ(table[0].title(), QStringLiteral("Deine Ohrwürmer"));
    EXPECT_EQ(table[30].title(), QStringLiteral("Soul & R&B-Mix"));
    EXPECT_EQ(table[14].subtitle(), QStringLiteral("Aktuelle Jahrzehnt-Hits"));
    EXPECT_EQ(table[19].genreKeyword(), QStringLiteral("hip hop"));
    // The keyword is a stem that occurs in Classic as well as in Classical.
    EXPECT_EQ(table[23].genreKeyword(), QStringLiteral("class"));
    EXPECT_EQ(table[13].decadeStart(), 2010);
    EXPECT_EQ(table[7].rule(), MixRuleKind::highPlayed);
    EXPECT_EQ(table[36].rule(), MixRuleKind::oldGold);
    // Compared as a number, so that an enumerator inserted ahead of this one is noticed.
    EXPECT_EQ(int(table[37].rule()), 12);

    QHash<QString, QList<int>> rowsByIcon;
    for (int row = 0; row < int(table.size()); ++row) {
        const MixDefinition& d = table[row];
        EXPECT_EQ(!d.genreKeyword().isEmpty(), d.rule() == MixRuleKind::genre) << d.id().toStdString();
        EXPECT_EQ(d.decadeStart().has_value(), d.rule() == MixRuleKind::decade) << d.id().toStdString();
        EXPECT_TRUE(d.color().isValid());
        rowsByIcon[d.icon()].append(row + 1);
    }
    // Rows count from 1 here. The seven decades (9 to 15) share their icon with the album mix
    // (38), and rock (16) shares one with classical (24). That leaves 38 - 8 - 2 = 28 rows with an
    // icon of their own.
    EXPECT_EQ(rowsByIcon.value(QStringLiteral("album")), (QList<int>{9, 10, 11, 12, 13, 14, 15, 38}));
    EXPECT_EQ(rowsByIcon.value(table[15].icon()), (QList<int>{16, 24}));
    EXPECT_EQ(rowsByIcon.size(), 30); // the two shared icons and 28 of their own

    // Each name is a ligature of the icon font: it draws as one glyph, not as a word.
    const QFontMetrics metrics(iconFont(24));
    for (const QString& name : rowsByIcon.keys()) {
        // A name the font does not know would be drawn letter by letter and come out wider than
        // the 24 allowed.
        const int advance = metrics.horizontalAdvance(name);
        EXPECT_GT(advance, 0) << name.toStdString();
        EXPECT_LE(advance, 24) << name.toStdString();
    }
}

// Runs single rules against single tracks. A track may meet rules its case is not about, as one
// with just a year also counts as unplayed, so considered narrows the check to one family.
TEST(MixDefinitionTest, RulesFollowTheTrackValues)
{
    struct Case {
        const char* name;
        TrackFill fill;
        std::optional<qint64> lastPlayedAgoMs;
        QStringList considered; // the ids looked at
        QStringList expected;   // the ones among them that match
    };
    const QStringList playRules{"earworms", "five-stars", "favorites", "unplayed", "rare", "repeat"};
    const QStringList timeRules{"forgotten", "fresh"};
    const QStringList yearRules{"60s", "70s", "80s", "90s", "2000s", "2010s", "2020s", "old-gold"};
    const QStringList tempoRules{"energy", "calm"};
    QStringList genreRules;
    for (const MixDefinition& d : mixDefinitions()) {
        if (d.rule() == MixRuleKind::genre)
            genreRules << d.id();
    }
    // Ages work in whole days: 120 days and 23:59 still fits both fresh and forgotten, while 121
    // days is too old for fresh. A known last play decides on forgotten in place of the added
    // time, so a play 89 days and 23 hours ago rules it out although the track was added 200 days
    // ago. An unreadable added time meets neither rule.
    auto added = [](qint64 agoMs) { return [agoMs](DesktopLibraryTrackFields& f) { f.addedAtIso = isoBefore(agoMs); }; };
    // Once blanks around it are removed, the whole text must be a year, so 1990-01-01 meets no
    // rule. Decades and old-gold overlap: 1969 meets both, 1990 just its decade and 1959 just
    // old-gold.
    auto year = [](const char* text) { return [text](DesktopLibraryTrackFields& f) { f.year = QString::fromUtf8(text); }; };
    // 95 is calm, 125 is energy and 110 lies between them. No tempo, 0 and -5 meet neither rule;
    // otherwise 0 would pass as very calm.
    auto bpm = [](std::optional<double> value) { return [value](DesktopLibraryTrackFields& f) { f.bpm = value; }; };
    // The keyword may occur anywhere in the text, whatever the case: Trap contains rap, and
    // Classic Rock meets two rules. Punctuation is not evened out, so Hip-Hop does not contain hip
    // hop.
    auto genre = [](const char* text) { return [text](DesktopLibraryTrackFields& f) { f.genre = QString::fromUtf8(text); }; };
    // The placeholder name and blank text stand for a missing album and must not count as one.
    auto album = [](const char* text) { return [text](DesktopLibraryTrackFields& f) { f.album = QString::fromUtf8(text); }; };

    const std::vector<Case> cases{
        {"rated 5, played 4 times",
         [](DesktopLibraryTrackFields& f) {
             f.rating = 5;
             f.playCount = 4;
         },
         {}, playRules, {"earworms", "five-stars", "favorites", "repeat"}},
        {"rated 3, played twice",
         [](DesktopLibraryTrackFields& f) {
             // Three stars suffice for favorites. Two plays still count as rare but are too few
             // for earworms or repeat.
             f.rating = 3;
             f.playCount = 2;
         },
         {}, playRules, {"favorites", "rare"}},
        {"unrated, never played", {}, {}, playRules, {"unplayed", "rare"}},
        {"never played, added 150 days ago", added(150 * kDay), {}, timeRules, {"forgotten"}},
        {"never played, added 100 days ago", added(100 * kDay), {}, timeRules, {"fresh"}},
        {"added 120 days and 23:59 ago", added(120 * kDay + 23 * kHour + 59 * 60'000), {}, timeRules,
         {"forgotten", "fresh"}},
        {"added 121 days ago", added(121 * kDay), {}, timeRules, {"forgotten"}},
        {"added tomorrow", added(-kDay), {}, timeRules, {"fresh"}},
        {"added time unparsable", [](DesktopLibraryTrackFields& f) { f.addedAtIso = QStringLiteral("gestern"); }, {},
         timeRules, {}},
        {"played 89 d 23 h ago, added 200 days ago", added(200 * kDay), 89 * kDay + 23 * kHour, timeRules, {}},
        {"played 90 days ago, added 200 days ago", added(200 * kDay), 90 * kDay, timeRules, {"forgotten"}},
        {"played 90 days ago, added 10 days ago", added(10 * kDay), 90 * kDay, timeRules, {"forgotten", "fresh"}},
        {"played 90 days ago, no added time", {}, 90 * kDay, timeRules, {"forgotten"}},
        {"year 1969", year("1969"), {}, yearRules, {"60s", "old-gold"}},
        {"year ' 1990 '", year(" 1990 "), {}, yearRules, {"90s"}},
        {"year 1990-01-01", year("1990-01-01"), {}, yearRules, {}},
        {"year 2029", year("2029"), {}, yearRules, {"2020s"}},
        {"year 1959", year("1959"), {}, yearRules, {"old-gold"}},
        {"bpm 95", bpm(95), {}, tempoRules, {"calm"}},
        {"bpm 125", bpm(125), {}, tempoRules, {"energy"}},
        {"bpm 110", bpm(110), {}, tempoRules, {}},
        {"no bpm", bpm(std::nullopt), {}, tempoRules, {}},
        {"bpm 0", bpm(0), {}, tempoRules, {}},
        {"bpm -5", bpm(-5), {}, tempoRules, {}},
        {"genre Classic Rock", genre("Classic Rock"), {}, genreRules, {"rock", "classical"}},
        {"genre Hip-Hop", genre("Hip-Hop"), {}, genreRules, {}},
        {"genre hip hop", genre("hip hop"), {}, genreRules, {"hiphop"}},
        {"genre Trap", genre("Trap"), {}, genreRules, {"rap"}},
        {"genre ELECTRONIC DANCE", genre("ELECTRONIC DANCE"), {}, genreRules, {"dance", "electronic"}},
        {"no genre", {}, {}, genreRules, {}},
        {"album placeholder", album("Unbekanntes Album"), {}, {"album"}, {}},
        {"album blank", album("  "), {}, {"album"}, {}},
        {"album Blue", album("Blue"), {}, {"album"}, {"album"}},
    };
    for (const Case& c : cases) {
        const DesktopLibraryTrack track = makeFileTrack(QStringLiteral("/m/a.mp3"), c.fill);
        std::optional<QDateTime> lastPlayed;
        if (c.lastPlayedAgoMs)
            lastPlayed = kNow.addMSecs(-*c.lastPlayedAgoMs);
        QStringList matched;
        for (const QString& id : c.considered) {
            // Matches gather in the order of considered, so expected has to list its ids in that
            // order too.
            if (definition(id).matches(track, kNow.toLocalTime(), lastPlayed))
                matched << id;
        }
        EXPECT_EQ(matched, c.expected) << c.name;
    }
}

// Ten candidates are the least a mix needs. With exactly ten there is nothing to choose, so the
// mix holds all of them, in an order the test leaves open.
TEST(GeneratedMixTest, ACandidateListOfTenIsTakenWholeAndNineGiveNoMix)
{
    auto rated = [](qint64 stars) { return [stars](DesktopLibraryTrackFields& f) { f.rating = stars; }; };
    QList<DesktopLibraryTrack> library = numberedTracks(10, rated(3), QStringLiteral("good"));
    library += numberedTracks(30, rated(2), QStringLiteral("plain"));
    const QList<GeneratedMix> mixes = composeGeneratedMixes(library, {}, kNow, 7);
    const GeneratedMix* favorites = findMix(mixes, QStringLiteral("favorites"));
    ASSERT_NE(favorites, nullptr);
    EXPECT_EQ(favorites->tracks.size(), 10);
    EXPECT_EQ(pathsOf(favorites->tracks), pathsOf(library.mid(0, 10)));
    EXPECT_EQ(favorites->title, QStringLiteral("Lieblingsstücke"));
    EXPECT_EQ(favorites->subtitle, QStringLiteral("Gut bewertete Musik"));
    EXPECT_EQ(favorites->icon, definition(QStringLiteral("favorites")).icon());
    EXPECT_EQ(favorites->color, definition(QStringLiteral("favorites")).color());

    library.removeFirst();
    EXPECT_EQ(findMix(composeGeneratedMixes(library, {}, kNow, 7), QStringLiteral("favorites")), nullptr);
}

// With 500 candidates the length is drawn as well as the tracks. 12 to 20 allows nine lengths, and
// the forty seeds must show at least four of them.
TEST(GeneratedMixTest, LargeCandidateListsGiveTwelveToTwentyTracksInTableOrder)
{
    const QList<DesktopLibraryTrack> library = numberedTracks(500, [](DesktopLibraryTrackFields& f) {
        f.rating = 3;
        f.album = QStringLiteral("Blue");
    });
    QSet<qsizetype> lengths;
    for (quint64 seed = 1; seed <= 40; ++seed) {
        const QList<GeneratedMix> mixes = composeGeneratedMixes(library, {}, kNow, seed);
        QStringList ids;
        for (const GeneratedMix& mix : mixes) {
            ids << mix.id;
            EXPECT_GE(mix.tracks.size(), 12);
            EXPECT_LE(mix.tracks.size(), 20);
            EXPECT_EQ(pathsOf(mix.tracks).size(), mix.tracks.size()); // no track twice
            lengths.insert(mix.tracks.size());
        }
        // Unplayed and rarely played tracks, rated 3 or more, on an album.
        EXPECT_EQ(ids, (QStringList{"favorites", "unplayed", "rare", "album"}));
    }
    EXPECT_GT(lengths.size(), 3); // the length is drawn, not fixed
}

TEST(GeneratedMixTest, TheSeedFixesTheChoice)
{
    const QList<DesktopLibraryTrack> library = numberedTracks(500, {});
    const QList<GeneratedMix> first = composeGeneratedMixes(library, {}, kNow, 1234);
    EXPECT_EQ(composeGeneratedMixes(library, {}, kNow, 1234), first);
    const QList<GeneratedMix> other = composeGeneratedMixes(library, {}, kNow, 1235);
    // Both seeds meet the same candidates and so give the same number of mixes. Asserting that
    // first means the inequality below comes from what the mixes hold.
    ASSERT_EQ(other.size(), first.size());
    EXPECT_NE(other, first);
    // The high half of the seed counts too.
    EXPECT_NE(composeGeneratedMixes(library, {}, kNow, 1234 + (quint64(1) << 40)), first);
}

TEST(GeneratedMixTest, AnEmptyLibraryOrOneWithoutTenMatchesGivesNoMixes)
{
    EXPECT_TRUE(composeGeneratedMixes({}, {}, kNow, 1).isEmpty());
    // Nine plain tracks: every rule they meet has too few candidates.
    EXPECT_TRUE(composeGeneratedMixes(numberedTracks(9, {}), {}, kNow, 1).isEmpty());
}

TEST(GeneratedMixTest, LastPlayedTimesAreLookedUpByNormalisedPath)
{
    // Added long ago: "Lange nicht gehört" unless a recent play says otherwise.
    QList<DesktopLibraryTrack> library;
    OrderedMap<QString, QString> lastPlayed;
    for (int i = 0; i < 12; ++i) {
        library.append(makeFileTrack(QStringLiteral("C:\\Musik\\Lied%1.mp3").arg(i), [](DesktopLibraryTrackFields& f) {
            f.addedAtIso = isoBefore(400 * kDay);
            f.playCount = 1;
        }));
        // The composer looks plays up under this key, so it has to be built from the path the
        // track holds.
        const QString key = normalize(library.last().path());
        if (i < 2)
            lastPlayed.insert(key, isoBefore(kDay)); // recent: out
        else if (i < 4)
            lastPlayed.insert(key, QStringLiteral("nicht lesbar")); // unparsable: the added time decides
    }
    // Tracks 0 and 1 were played a day ago and drop out. Tracks 2 and 3 fall back on the added
    // time, as do the eight without an entry. That leaves ten, just enough for a mix, so losing
    // one more would make it vanish.
    const QList<GeneratedMix> mixes = composeGeneratedMixes(library, lastPlayed, kNow, 3);
    const GeneratedMix* forgotten = findMix(mixes, QStringLiteral("forgotten"));
    ASSERT_NE(forgotten, nullptr);
    EXPECT_EQ(pathsOf(forgotten->tracks), pathsOf(library.mid(2)));
}

namespace {

// Gives each test a started page on a fresh folder. A test may replace page_, and TearDown()
// disposes of whichever page it then holds.
class GeneratedMixPageTest : public ::testing::Test {
protected:
    void SetUp() override { page_ = startPage(); }
    void TearDown() override
    {
        if (page_)
            runTask(page_->dispose());
    }
    static std::unique_ptr<SyncPageState> startPage()
    {
        auto page = std::make_unique<SyncPageState>();
        EXPECT_TRUE(testing_support::startPageState(*page));
        page->clock().setNow(kNow);
        return page;
    }
    LibraryState& lib() { return page_->library(); }

    // Declared before page_: members are destroyed in reverse order, so the folder object outlives
    // the page that uses it.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
};

} // namespace

TEST_F(GeneratedMixPageTest, RefreshReplacesTheMixesInOneChangeAndStopsAfterDisposal)
{
    lib().replaceLibraryTracks(numberedTracks(300, [](DesktopLibraryTrackFields& f) { f.rating = 5; }));
    lib().lastPlayedAtIso.edit().insert(QStringLiteral("/m/t0.mp3"), isoBefore(kDay));
    QCoreApplication::processEvents();
    // The start-up mixes in the pool as well and may announce the same mixes once more, before
    // or after this refresh (the clock stands still, so it composes alike): what counts is
    // that no announced change shows mixes other than the final ones.
    QList<GeneratedMix> announced = lib().generatedMixes;
    int mixChanges = 0;
    // The signal does not tell what changed, so the handler compares the mixes themselves and
    // counts just real differences.
    const QMetaObject::Connection watch = QObject::connect(page_.get(), &SyncPageState::changed, page_.get(), [&] {
        if (lib().generatedMixes != announced) {
            ++mixChanges;
            announced = lib().generatedMixes;
        }
    });
    QSignalSpy changes(page_.get(), &SyncPageState::changed);
    lib().refreshGeneratedMixes();
    // The seed is the clock in milliseconds times 1000, so a refresh at the same moment draws the
    // same tracks.
    const quint64 seed = quint64(kNow.toMSecsSinceEpoch()) * 1000;
    const QList<GeneratedMix> expected = composeGeneratedMixes(lib().libraryTracks(), *lib().lastPlayedAtIso, kNow, seed);
    EXPECT_EQ(lib().generatedMixes, expected);
    EXPECT_FALSE(lib().generatedMixes.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return changes.count() >= 1; }));
    QCoreApplication::processEvents();
    // Not exactly one, because the start-up may already have put the same mixes in place, and then
    // nothing changes.
    EXPECT_LE(mixChanges, 1);
    EXPECT_EQ(announced, expected);
    // The handler refers to local variables and the page outlives this function, so the connection
    // has to end here.
    QObject::disconnect(watch);

    // A mix keeps the records it was composed with until the next refresh.
    const QList<GeneratedMix> composed = lib().generatedMixes;
    lib().replaceLibraryTracks({});
    EXPECT_EQ(lib().generatedMixes, composed);
    lib().refreshGeneratedMixes();
    EXPECT_TRUE(lib().generatedMixes.isEmpty());

    lib().replaceLibraryTracks(numberedTracks(300, [](DesktopLibraryTrackFields& f) { f.rating = 5; }));
    runTask(page_->dispose());
    // The library again holds 300 tracks that would fill a mix, so an empty result means that the
    // refresh did nothing after disposal.
    lib().refreshGeneratedMixes();
    EXPECT_TRUE(lib().generatedMixes.isEmpty());
}

TEST_F(GeneratedMixPageTest, OpeningAMixShowsItAsTheOpenedListAndSurvivesARestart)
{
    lib().replaceLibraryTracks(numberedTracks(60, [](DesktopLibraryTrackFields& f) { f.playCount = 4; }));
    lib().refreshGeneratedMixes();
    const GeneratedMix* earworms = findMix(lib().generatedMixes, QStringLiteral("earworms"));
    ASSERT_NE(earworms, nullptr);
    // A copy, since the pointer leads into generatedMixes and a later refresh would replace that
    // list.
    const GeneratedMix mix = *earworms;
    page_->setState([&] {
        lib().librarySearch = QStringLiteral("abc");
        lib().librarySearchController = QStringLiteral("abc");
        page_->pageId = PageId::Home;
    });
    // Leaves a delayed search pending. Opening the mix has to stop it, or it could still run
    // afterwards and disturb the opened list.
    lib().librarySearchDebounce.start();

    openGeneratedMix(lib(), mix);
    EXPECT_EQ(lib().activeLibraryViewKey, QStringLiteral("mix:earworms"));
    EXPECT_EQ(lib().openedLibraryGroupName, QStringLiteral("Deine Ohrwürmer"));
    ASSERT_TRUE(lib().openedLibraryGroupTracks->has_value());
    EXPECT_EQ(**lib().openedLibraryGroupTracks, mix.tracks);
    EXPECT_EQ(lib().openedLibraryGroupOrigin, PageId::Home);
    EXPECT_EQ(page_->pageId, PageId::AllTracks);
    EXPECT_EQ(lib().librarySearch, QString());
    EXPECT_EQ(lib().librarySearchController, QString());
    EXPECT_FALSE(lib().librarySearchDebounce.isActive());

    // The opened list has to be saved before the page goes away, because the next page can know it
    // from the folder alone.
    ASSERT_TRUE(waitUntil([&] { return testing_support::librarySaveIdle(*page_); }));
    runTask(page_->dispose());
    page_ = startPage();
    ASSERT_TRUE(lib().openedLibraryGroupTracks->has_value());
    EXPECT_EQ(**lib().openedLibraryGroupTracks, mix.tracks);
    EXPECT_EQ(lib().openedLibraryGroupName, QStringLiteral("Deine Ohrwürmer"));
    EXPECT_EQ(lib().activeLibraryViewKey, QStringLiteral("mix:earworms"));
}
