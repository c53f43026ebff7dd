/*
 * Checks the track table's logic on two levels. The plain tests call free functions and the search
 * index directly: cell text, column widths, comparing, sorting, finding edits, matching and
 * scrollbar geometry. The fixture tests start a page state and drive its library through searches,
 * edits, clicks and path lookups. Most tests loop over a local table of cases, and several compare
 * a cached or patched result with one worked out afresh. Within a fixture test the library state
 * carries over from one case to the next, so the order of the steps matters there.
 */
#include "library/library_state.h"
#include "library/table/track_table_logic.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace app;

namespace {

using testing_support::makeFileTrack;

// Turns a list of positions into titles, so that a failed sort check prints readable names. Each
// position must be a valid index into tracks.
QStringList titlesInOrder(const QList<DesktopLibraryTrack>& tracks, const std::vector<qsizetype>& order)
{
    QStringList titles;
    for (const qsizetype i : order)
        titles << tracks[i].title();
    return titles;
}

} // namespace

// Covers how a raw field becomes cell text, including the substitutes: a dash for a value that is
// absent and the current time for a date that cannot be parsed.
TEST(TrackTableLogic, DetailValuesFollowTheColumnRules)
{
    // A fixed clock makes the fallback for unreadable dates predictable: it has to come out as
    // 15.12.2026 11:30.
    const QDateTime now(QDate(2026, 12, 15), QTime(11, 30), Qt::LocalTime);
    // Starts from a local time and stores it as UTC, so the expected local text 05.03.2024 09:07
    // holds in whatever time zone the test runs.
    const QString playedIso = QDateTime(QDate(2024, 3, 5), QTime(9, 7), Qt::LocalTime).toUTC().toString(Qt::ISODate);
    LastPlayedMap lastPlayed;
    // The key is lower case while the track's path is /M/Full.mp3, so the lookup succeeds only if
    // it goes by the normalized path.
    lastPlayed.insert(QStringLiteral("/m/full.mp3"), playedIso);
    lastPlayed.insert(QStringLiteral("/m/broken.mp3"), QStringLiteral("gestern"));

    const DesktopLibraryTrack full = makeFileTrack(QStringLiteral("/M/Full.mp3"), [&](DesktopLibraryTrackFields& f) {
        f.year = QStringLiteral("1999");
        f.bpm = 127.6;
        f.bitrateKbps = 320;
        f.durationMs = 185'000;
        f.composer = QStringLiteral("Bach");
        f.playCount = 12;
        f.rating = 3;
        f.sizeBytes = 1536;
        f.addedAtIso = playedIso;
    });
    // The file name has no extension, so the file type falls back to the whole name README. Its
    // added date is present but unreadable, which must give the current time and not a dash.
    const DesktopLibraryTrack bare = makeFileTrack(QStringLiteral("/m/README"), [](DesktopLibraryTrackFields& f) {
        f.bpm = 0;
        f.addedAtIso = QStringLiteral("kein Datum");
    });
    const DesktopLibraryTrack broken = makeFileTrack(QStringLiteral("/m/broken.mp3"));

    using D = LibraryDetail;
    // Holds the track by reference, so the three tracks above must outlive the table.
    struct Case {
        const DesktopLibraryTrack& track;
        LibraryDetail detail;
        QString expected;
    };
    // Worked values: 127.6 bpm rounds to 128, 185000 ms is 3 minutes and 5 seconds, and 1536 bytes
    // divided by 1024 is 1.5 KB. A missing artist gives an empty text, unlike a missing composer,
    // publisher or producer, which give a dash.
    const Case cases[] = {
        {full, D::year, "1999"},
        {bare, D::year, "—"},
        {full, D::bpm, "128"},
        {bare, D::bpm, "—"},
        {broken, D::bpm, "—"},
        {full, D::bitrate, "320 kbit/s"},
        {bare, D::bitrate, "—"},
        {full, D::duration, "3:05"},
        {bare, D::duration, "—"},
        {full, D::composer, "Bach"},
        {bare, D::composer, "—"},
        {bare, D::publisher, "—"},
        {bare, D::producer, "—"},
        {bare, D::artist, ""},
        {full, D::playCount, "12"},
        {full, D::rating, "★★★☆☆"},
        {bare, D::rating, "—"},
        {full, D::fileType, "MP3"},
        {bare, D::fileType, "README"},
        {full, D::fileSize, "1.5 KB"},
        {full, D::addedAt, "05.03.2024 09:07"},
        {broken, D::addedAt, "—"},
        {bare, D::addedAt, "15.12.2026 11:30"},
        {full, D::lastPlayedAt, "05.03.2024 09:07"},
        {bare, D::lastPlayedAt, "—"},
        {broken, D::lastPlayedAt, "15.12.2026 11:30"},
    };
    for (const Case& c : cases) {
        // The clock is passed in, so the function's result does not depend on when the test runs.
        // The message names the column and the path, because many cases share this line.
        EXPECT_EQ(detailValue(c.track, c.detail, lastPlayed, now), c.expected)
            << libraryDetailName(c.detail).data() << " of " << c.track.path().toStdString();
    }
}

TEST(TrackTableLogic, RatingTextAndWidths)
{
    // Zero and negative ratings both count as unrated. From 1 to 5 the text is always five stars
    // long, with the filled ones first.
    EXPECT_EQ(ratingText(0), QStringLiteral("—"));
    EXPECT_EQ(ratingText(-2), QStringLiteral("—"));
    EXPECT_EQ(ratingText(1), QStringLiteral("★☆☆☆☆"));
    EXPECT_EQ(ratingText(5), QStringLiteral("★★★★★"));

    // A stored width wins over the built-in one. Columns without an entry use their own default,
    // here 145 for the rating and 165 for the artist.
    ColumnWidths widths;
    widths.insert(QStringLiteral("album"), 300);
    EXPECT_EQ(libraryDetailWidth(widths, LibraryDetail::album), 300);
    EXPECT_EQ(libraryDetailWidth(widths, LibraryDetail::rating), 145);
    EXPECT_EQ(libraryDetailWidth(widths, LibraryDetail::artist), 165);
}

// Takes each sort key through a pair of tracks with a known order, which proves both the compared
// value and the direction.
TEST(TrackTableLogic, EverySortKeyComparesItsValue)
{
    // The name becomes the path /m/a or /m/b. That path is what tells the two tracks of the
    // lastPlayedAt case apart, as only /m/b has an entry in the map.
    const auto t = [](const char* name, const std::function<void(DesktopLibraryTrackFields&)>& fill) {
        return makeFileTrack(QStringLiteral("/m/") + QString::fromUtf8(name), fill);
    };
    LastPlayedMap lastPlayed;
    lastPlayed.insert(QStringLiteral("/m/b"), QStringLiteral("2026-01-01T00:00:00Z"));

    struct Case {
        const char* key;
        DesktopLibraryTrack smaller;
        DesktopLibraryTrack larger;
    };
    // Several pairs would come out reversed under a simpler comparison. As text, "999" sorts after
    // "1970", and unlowered "Birne" sorts before "apfel". A bpm of 0.5 must beat a missing one, so
    // it may not be cut to a whole number. For fileType, x.FLAC comes before a.mp3 because the
    // extension decides, not the name. The key "unbekannt" is no known column and falls back to
    // the title.
    const Case cases[] = {
        {"title", t("a", [](auto& f) { f.title = "apfel"; }), t("b", [](auto& f) { f.title = "Birne"; })},
        {"unbekannt", t("a", [](auto& f) { f.title = "a"; }), t("b", [](auto& f) { f.title = "B"; })},
        // Code units, no collation: "Z" < "a" once lower-cased is "z" > "a".
        {"artist", t("a", [](auto& f) { f.artist = "abba"; }), t("b", [](auto& f) { f.artist = "Zappa"; })},
        {"album", t("a", [](auto& f) { f.album = ""; }), t("b", [](auto& f) { f.album = "a"; })},
        {"genre", t("a", [](auto& f) { f.genre = "Jazz"; }), t("b", [](auto& f) { f.genre = "rock"; })},
        {"year", t("a", [](auto& f) { f.year = "unbekannt"; }), t("b", [](auto& f) { f.year = "1970"; })},
        {"year", t("a", [](auto& f) { f.year = "999"; }), t("b", [](auto& f) { f.year = "1970"; })},
        {"playCount", t("a", [](auto& f) { f.playCount = 2; }), t("b", [](auto& f) { f.playCount = 10; })},
        {"rating", t("a", [](auto& f) { f.rating = 0; }), t("b", [](auto& f) { f.rating = 4; })},
        {"bpm", t("a", [](auto&) {}), t("b", [](auto& f) { f.bpm = 0.5; })},
        {"bitrate", t("a", [](auto&) {}), t("b", [](auto& f) { f.bitrateKbps = 96; })},
        {"duration", t("a", [](auto& f) { f.durationMs = 9'000; }), t("b", [](auto& f) { f.durationMs = 10'000; })},
        {"fileSize", t("a", [](auto& f) { f.sizeBytes = 9; }), t("b", [](auto& f) { f.sizeBytes = 10; })},
        {"addedAt", t("a", [](auto& f) { f.addedAtIso = "2025"; }), t("b", [](auto& f) { f.addedAtIso = "2026"; })},
        // Never played sorts first.
        {"lastPlayedAt", t("a", [](auto&) {}), t("b", [](auto&) {})},
        {"fileType", t("a", [](auto& f) { f.fileName = "x.FLAC"; }), t("b", [](auto& f) { f.fileName = "a.mp3"; })},
        {"fileName", t("a", [](auto& f) { f.fileName = "A.mp3"; }), t("b", [](auto& f) { f.fileName = "b.mp3"; })},
        {"sourceFolder", t("a", [](auto& f) { f.sourceFolder = "/A"; }), t("b", [](auto& f) { f.sourceFolder = "/b"; })},
        {"composer", t("a", [](auto& f) { f.composer = "Bach"; }), t("b", [](auto& f) { f.composer = "liszt"; })},
        {"publisher", t("a", [](auto&) {}), t("b", [](auto& f) { f.publisher = "x"; })},
        {"producer", t("a", [](auto& f) { f.producer = "Ä"; }), t("b", [](auto& f) { f.producer = "é"; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const TrackSort up{QString::fromUtf8(c.key), true};
        const TrackSort down{QString::fromUtf8(c.key), false};
        // Only the sign of the result is fixed, not its size. Swapping the tracks or the direction
        // must flip it, and a track compared with itself must give 0, as a consistent ordering
        // needs.
        EXPECT_LT(compareLibraryTracks(c.smaller, c.larger, up, lastPlayed), 0);
        EXPECT_GT(compareLibraryTracks(c.larger, c.smaller, up, lastPlayed), 0);
        EXPECT_GT(compareLibraryTracks(c.smaller, c.larger, down, lastPlayed), 0);
        EXPECT_EQ(compareLibraryTracks(c.smaller, c.smaller, up, lastPlayed), 0);

        // The larger track stands first, so the ascending order has to swap the rows to {1, 0}
        // while the descending order leaves them alone. The results are positions in the list, and
        // the list itself stays as it is.
        const QList<DesktopLibraryTrack> list{c.larger, c.smaller};
        EXPECT_EQ(sortedTrackOrder(list, up, lastPlayed), (std::vector<qsizetype>{1, 0}));
        EXPECT_EQ(sortedTrackOrder(list, down, lastPlayed), (std::vector<qsizetype>{0, 1}));
    }
}

// Guards the stability of the sort: turning the direction round must not turn round rows with
// equal keys. Simply reversing the ascending result would give e, b, f, d, c, a and fail here.
TEST(TrackTableLogic, EqualRowsKeepTheirSourceOrderInBothDirections)
{
    QList<DesktopLibraryTrack> tracks;
    // Each entry is a name and a year split at the colon. "d:" therefore yields an empty year and
    // "c:x" one that is not a number.
    for (const char* entry : {"a:0", "b:1990", "c:x", "d:", "e:1990", "f:0"}) {
        const QString s = QString::fromUtf8(entry);
        tracks << makeFileTrack(QStringLiteral("/m/") + s.section(u':', 0, 0), [&](DesktopLibraryTrackFields& f) {
            f.year = s.section(u':', 1);
        });
    }
    const LastPlayedMap none;
    // Empty and non-numeric years count as 0, before every real year.
    EXPECT_EQ(titlesInOrder(tracks, sortedTrackOrder(tracks, {QStringLiteral("year"), true}, none)),
              (QStringList{"a", "c", "d", "f", "b", "e"}));
    EXPECT_EQ(titlesInOrder(tracks, sortedTrackOrder(tracks, {QStringLiteral("year"), false}, none)),
              (QStringList{"b", "e", "a", "c", "d", "f"}));
}

// An empty result means that nothing changed, while nullopt means that the two lists cannot be
// described by a small set of edits. A caller has to keep these two apart.
TEST(TrackTableLogic, ChangedPositionsAreFoundUpToALimit)
{
    const QList<DesktopLibraryTrack> tracks{makeFileTrack(QStringLiteral("/m/a.mp3")), makeFileTrack(QStringLiteral("/m/b.mp3")),
                                            makeFileTrack(QStringLiteral("/m/c.mp3"))};
    // The copy shares its data with the original until the first write below detaches it, so the
    // next check sees two lists with the same storage.
    QList<DesktopLibraryTrack> edited = tracks;
    EXPECT_EQ(changedTrackPositions(tracks, edited, 0), std::vector<qsizetype>{}); // one shared list
    DesktopLibraryTrack::Changes rated;
    rated.rating = 3;
    edited[0] = tracks[0].copyWith(rated);
    edited[2] = tracks[2].copyWith(rated);
    // An equal track built anew is no change.
    edited[1] = makeFileTrack(QStringLiteral("/m/b.mp3"));
    // The limit is inclusive: two changes pass with a limit of 2 and give nullopt with a limit of
    // 1. Lists of different length give nullopt whatever the limit, since positions no longer
    // correspond.
    EXPECT_EQ(changedTrackPositions(tracks, edited, 2), (std::vector<qsizetype>{0, 2}));
    EXPECT_EQ(changedTrackPositions(tracks, edited, 1), std::nullopt);
    EXPECT_EQ(changedTrackPositions(tracks, edited.mid(1), 5), std::nullopt);
}

// Patching the index must leave it equal to a rebuild, whatever happens to the length of the
// edited text. The return value of applyEdits tells whether any searched text changed.
TEST(TrackTableLogic, AnIndexPatchedAfterAnEditEqualsOneBuiltAnew)
{
    const auto track = [](int i, const QString& title) {
        return makeFileTrack(QStringLiteral("/m/%1.mp3").arg(i), [&](DesktopLibraryTrackFields& f) {
            f.title = title;
            f.artist = QStringLiteral("Künstler %1").arg(i);
            f.album = QStringLiteral("Album");
            f.rating = i % 5;
        });
    };
    QList<DesktopLibraryTrack> tracks;
    for (int i = 0; i < 6; ++i)
        tracks.append(track(i, QStringLiteral("Lied %1").arg(i)));
    // Builds the edited track from the untouched list, so the cases do not build on one another.
    const auto titled = [&](qsizetype at, const QString& title) {
        DesktopLibraryTrack::Changes changes;
        changes.title = title;
        return tracks[at].copyWith(changes);
    };
    // Changes only the rating and the play count, which the index does not search, so a patch for
    // such an edit must report false.
    const auto rated = [&](qsizetype at) {
        DesktopLibraryTrack::Changes changes;
        changes.rating = 5;
        changes.playCount = 9;
        return tracks[at].copyWith(changes);
    };
    struct Case {
        const char* name;
        std::vector<std::pair<qsizetype, DesktopLibraryTrack>> edits;
        bool textChanged;
    };
    // The titles grow, shrink and become empty, because a change in length moves the text that
    // follows in any joined storage. "İ" is one code unit but lowers to two, an i and a combining
    // dot (U+0307), so the length before lowering cannot stand in for the length after it.
    const Case cases[] = {
        {"rating and count only", {{2, rated(2)}}, false},
        {"an equal track built anew", {{3, track(3, QStringLiteral("Lied 3"))}}, false},
        {"a longer title", {{0, titled(0, QStringLiteral("Ein viel längerer TITEL"))}}, true},
        {"a shorter title at the end", {{5, titled(5, QStringLiteral("X"))}}, true},
        {"an upper-case İ that grows when lowered", {{1, titled(1, QStringLiteral("İstanbul"))}}, true},
        {"several at once", {{1, rated(1)}, {3, titled(3, QString())}, {4, titled(4, QStringLiteral("Neu"))}}, true},
    };
    for (const Case& c : cases) {
        // Both field sets are tried because an index over title and artist holds different text
        // for each track than one over all the fields. Title edits change the text in both.
        for (const auto fields : {TrackSearchIndex::Fields::All, TrackSearchIndex::Fields::TitleAndArtist}) {
            TrackSearchIndex index(tracks, fields);
            QList<DesktopLibraryTrack> edited = tracks;
            std::vector<qsizetype> changed;
            // Collects the edited positions in ascending order, as the cases list them. The list
            // must already hold the new tracks when applyEdits is called, since it receives only
            // positions and reads the values from there.
            for (const auto& [at, t] : c.edits) {
                edited[at] = t;
                changed.push_back(at);
            }
            EXPECT_EQ(index.applyEdits(edited, changed), c.textChanged) << c.name;
            const TrackSearchIndex fresh(edited, fields);
            // Equality covers the index's contents, and the queries after it check that searching
            // agrees as well. They are written in lower case, with the combining dot spelled out
            // as UTF-8 bytes.
            EXPECT_TRUE(index == fresh) << c.name;
            for (const char* query : {"lied", "i\xcc\x87stanbul", "neu", "x", "längerer", "künstler 4", "album"})
                EXPECT_EQ(index.matches(QString::fromUtf8(query)), fresh.matches(QString::fromUtf8(query)))
                    << c.name << " " << query;
        }
    }
}

// Holds the direct scan to the same answers as the built index, so that callers can use either one
// without a difference in results.
TEST(TrackTableLogic, AScanOfTheTracksFindsWhatTheIndexFinds)
{
    // Texts that take each way of lower-casing, spread over several batches of the scan.
    const QString odd[] = {QStringLiteral("İstanbul"), QStringLiteral("\U00010400 Deseret"),
                           QStringLiteral("lone") + QChar(0xD800), QStringLiteral("DIE ÄRZTE"),
                           QStringLiteral("Zwei") + QChar(u'\0') + QStringLiteral("Teile"), QString(),
                           QStringLiteral("Ein sehr langer Titel, der über die ersten acht Zeichen hinaus GEHT")};
    QList<DesktopLibraryTrack> tracks;
    for (int i = 0; i < 70; ++i) {
        tracks << makeFileTrack(QStringLiteral("/m/Datei %1.mp3").arg(i), [&](DesktopLibraryTrackFields& f) {
            // Seven texts over 70 tracks put each one into ten titles. Every third artist takes
            // one as well, shifted by two so that title and artist differ.
            f.title = odd[i % std::size(odd)];
            f.artist = i % 3 ? QStringLiteral("Künstler %1").arg(i) : odd[(i + 2) % std::size(odd)];
            f.album = QStringLiteral("Album %1").arg(i % 4);
            f.genre = QStringLiteral("Rock");
        });
    }
    // "iteil" would be found only if the null character between "Zwei" and "Teile" were dropped.
    // "hinaus geht" lies well past the start of its title, "e" hits very many tracks and "fehlt"
    // hits none.
    const QString queries[] = {QStringLiteral("i\u0307stanbul"), QStringLiteral("\U00010428"), QStringLiteral("lone"),
                               QStringLiteral("ärzte"), QStringLiteral("zwei") + QChar(u'\0') + QStringLiteral("teile"),
                               QStringLiteral("iteil"), QStringLiteral("künstler 1"), QStringLiteral("album 3"),
                               QStringLiteral("rock"), QStringLiteral("datei 6"), QStringLiteral("hinaus geht"),
                               QStringLiteral("e"), QStringLiteral("fehlt")};
    // A large list is scanned in pieces by two threads.
    QList<DesktopLibraryTrack> many;
    // Appends the 70 tracks 286 times, which gives 20020.
    while (many.size() < 20000)
        many << tracks;
    // Deliberately kept across all queries and lists without being cleared. Both calls that write
    // into it must replace what an earlier query left there.
    std::vector<qsizetype> reused;
    for (const QList<DesktopLibraryTrack>* list : {&tracks, &many}) {
        for (const auto fields : {TrackSearchIndex::Fields::All, TrackSearchIndex::Fields::TitleAndArtist}) {
            const TrackSearchIndex index(*list, fields);
            for (const QString& query : queries) {
                const std::vector<qsizetype> expected = index.matches(query);
                TrackSearchIndex::scan(*list, fields, query, reused);
                EXPECT_EQ(reused, expected) << qPrintable(query);
                index.matches(query, reused);
                EXPECT_EQ(reused, expected) << qPrintable(query);
            }
        }
    }
    // Only the artist field holds "künstler 1…"; the album and genre count only for All.
    const TrackSearchIndex titleAndArtist(tracks, TrackSearchIndex::Fields::TitleAndArtist);
    EXPECT_EQ(titleAndArtist.matches(QStringLiteral("künstler 1")).size(), 8u); // 1, 10 … 19, not 12, 15, 18
    EXPECT_TRUE(titleAndArtist.matches(QStringLiteral("rock")).empty());
    // An index built without naming its fields searches the genre too, so every one of the 70
    // tracks matches.
    EXPECT_EQ(TrackSearchIndex(tracks).matches(QStringLiteral("rock")).size(), 70u);
}

// Gives each test its own page state and a fresh support folder, and takes the page state down
// again afterwards.
class TrackTableStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Created before the assertion, because GoogleTest calls TearDown even when SetUp fails,
        // and TearDown dereferences page_.
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
    }
    void TearDown() override { testing_support::runTask(page_->dispose()); }
    LibraryState& lib() { return page_->library(); }

    // Declared before page_ so that it is constructed first and destroyed last. The folder
    // therefore outlasts the page state.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
};

// The searched fields are title, artist, album, genre and file name. A query has to fit inside a
// single one of them.
TEST_F(TrackTableStateTest, TheSearchFilterMatchesFiveFieldsOfTheSource)
{
    const DesktopLibraryTrack nena = makeFileTrack(QStringLiteral("/musik/pop/99.mp3"), [](auto& f) {
        f.title = QStringLiteral("99 Luftballons");
        f.artist = QStringLiteral("NENA");
        f.composer = QStringLiteral("Uwe Fahrenkrog");
    });
    const DesktopLibraryTrack other = makeFileTrack(QStringLiteral("/musik/rock/song.flac"), [](auto& f) {
        f.title = QStringLiteral("Song");
        f.album = QStringLiteral("Live");
        f.genre = QStringLiteral("Rock");
    });
    lib().replaceLibraryTracks({nena, other});

    struct Case {
        const char* search;
        QStringList titles;
    };
    // Blanks around the query are trimmed and case is ignored, so "  nEnA " finds NENA and a query
    // of blanks alone filters nothing. ".FLAC" matches through the file name.
    const Case cases[] = {
        {"", {"99 Luftballons", "Song"}},
        {"   ", {"99 Luftballons", "Song"}},
        {"  nEnA ", {"99 Luftballons"}},
        {"luftballons", {"99 Luftballons"}},
        {".FLAC", {"Song"}},
        {"rock", {"Song"}},       // the genre, not the folder
        {"pop", {}},              // only in the path
        {"fahrenkrog", {}},       // only the composer
        {"nena 99", {}},          // two fields are not joined
        {"live rock", {}},
    };
    for (const Case& c : cases) {
        // Written straight to the field with no call to announce it, so the filter has to notice
        // by itself that its cached result is out of date.
        lib().librarySearch = QString::fromUtf8(c.search);
        QStringList titles;
        for (const DesktopLibraryTrack& t : lib().filteredLibraryTracks())
            titles << t.title();
        EXPECT_EQ(titles, c.titles) << c.search;
    }

    // An opened list replaces the library as the source; the cache follows both changes.
    lib().librarySearch = QStringLiteral("song");
    // The opened list holds only the track that "song" does not match, so the result is empty
    // although the library still contains a match.
    lib().openedLibraryGroupTracks = QList<DesktopLibraryTrack>{nena};
    EXPECT_TRUE(lib().filteredLibraryTracks().isEmpty());
    lib().openedLibraryGroupTracks = std::nullopt;
    ASSERT_EQ(lib().filteredLibraryTracks().size(), 1);
    lib().replaceLibraryTracks({nena});
    EXPECT_TRUE(lib().filteredLibraryTracks().isEmpty());
}

// After each edit of a single track, the filtered list must equal what a plain search over the
// current tracks gives, whether or not an opened list is the source.
TEST_F(TrackTableStateTest, TheFilteredListFollowsOneTrackEditsAsAFreshFilterWould)
{
    QList<DesktopLibraryTrack> tracks;
    for (int i = 0; i < 8; ++i) {
        // Odd positions are titled "Rot" and even ones "Blau", so the query "rot" starts out
        // matching 1, 3, 5 and 7.
        tracks.append(makeFileTrack(QStringLiteral("/m/%1.mp3").arg(i), [&](DesktopLibraryTrackFields& f) {
            f.title = QStringLiteral("%1 %2").arg(i % 2 ? "Rot" : "Blau").arg(i);
        }));
    }
    // A null title leaves the title as it was, while the rating is written every time.
    const auto edit = [](const DesktopLibraryTrack& t, const char* title, qint64 rating) {
        DesktopLibraryTrack::Changes changes;
        if (title)
            changes.title = QString::fromUtf8(title);
        changes.rating = rating;
        return t.copyWith(changes);
    };
    // What the filter must give: the tracks whose searched fields contain the query.
    const auto expected = [](const QList<DesktopLibraryTrack>& source, const QString& query) {
        QList<DesktopLibraryTrack> found;
        for (const DesktopLibraryTrack& t : source) {
            // Lowers the field but not the query, so callers must pass a lower-case query.
            // Stopping at the first hit keeps a track from being added twice.
            for (const QString* field : {&t.title(), &t.artist(), &t.album(), &t.genre(), &t.fileName()}) {
                if (field->toLower().contains(query)) {
                    found.append(t);
                    break;
                }
            }
        }
        return found;
    };
    struct Case {
        const char* name;
        qsizetype at;
        const char* title; // null: unchanged
        qint64 rating;
    };
    // The edits add up within one pass. The matches go from 1, 3, 5, 7 to 1, 5, 7 when track 3 is
    // renamed, then to 1, 2, 5, 7 when track 2 becomes "Rot 2". Rating track 4 changes no match,
    // but the new value must show once the search is cleared.
    const Case cases[] = {
        {"a matching track rated", 1, nullptr, 4},
        {"a track that matches no more", 3, "Grün 3", 0},
        {"a track that matches now", 2, "Rot 2", 1},
        {"a track outside the matches rated", 4, nullptr, 5},
    };
    for (const bool opened : {false, true}) {
        // Resets the library and the opened list for each pass, since the edits of the previous
        // pass are still in them.
        lib().replaceLibraryTracks(tracks);
        lib().openedLibraryGroupTracks = opened ? std::optional(tracks) : std::nullopt;
        lib().librarySearch = QStringLiteral(" ROT ");
        lib().filteredLibraryTracks(); // builds the index
        QList<DesktopLibraryTrack> source = tracks;
        for (const Case& c : cases) {
            // An opened list keeps the tracks it was opened with and shows their current values.
            source[c.at] = edit(source[c.at], c.title, c.rating);
            // Only the library is told about the edit. In the second pass the opened list is not
            // assigned again, yet its tracks must show the new values.
            lib().replaceLibraryTrack(c.at, source[c.at]);
            EXPECT_EQ(lib().filteredLibraryTracks(), expected(source, QStringLiteral("rot"))) << c.name << opened;
        }
        // The search changes after the edits: the patched index answers it too.
        lib().librarySearch = QStringLiteral("grün");
        EXPECT_EQ(lib().filteredLibraryTracks(), expected(source, QStringLiteral("grün"))) << opened;
        lib().librarySearch.clear();
        // With no search the whole source comes back in order, including the rating of track 4
        // that the earlier queries left out.
        EXPECT_EQ(lib().filteredLibraryTracks(), source) << opened;
    }
}

// Choosing the current sort key again flips the direction, while choosing another key starts
// ascending, even after a descending sort.
TEST_F(TrackTableStateTest, SortingByAHeaderTogglesAndSaves)
{
    const int writesBefore = page_->desktopLibraryStore.writeCount();
    lib().setLibrarySort(QStringLiteral("artist"));
    EXPECT_EQ(lib().sortKey, QStringLiteral("artist"));
    EXPECT_TRUE(lib().sortAscending);
    lib().setLibrarySort(QStringLiteral("artist"));
    EXPECT_FALSE(lib().sortAscending);
    lib().setLibrarySort(QStringLiteral("year"));
    EXPECT_EQ(lib().sortKey, QStringLiteral("year"));
    EXPECT_TRUE(lib().sortAscending);
    // The write may come after the call returns, so the test waits for the count to rise. It
    // proves that at least one write happened, not one for each click.
    EXPECT_TRUE(testing_support::waitUntil([&] { return page_->desktopLibraryStore.writeCount() > writesBefore; }));
}

// Plays click sequences against the selection. The anchor is the row from which shift ranges are
// measured: plain and ctrl clicks set it, and shift clicks leave it alone.
TEST_F(TrackTableStateTest, ClicksSelectTogglesAndRangesFromTheAnchor)
{
    QList<DesktopLibraryTrack> tracks;
    for (int i = 0; i < 6; ++i)
        tracks << makeFileTrack(QStringLiteral("/m/T%1.mp3").arg(i));
    const DisplayedTracks rows(tracks);
    const DisplayedTracks firstThree(tracks.mid(0, 3));
    const auto key = [&](int i) { return tracks[i].normalizedPath(); };
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier,
                                meta = Qt::MetaModifier, ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

    // Describes one click. A null shown stands for the full six rows, and otherwise the click
    // happens while only the given rows are displayed.
    struct Click {
        int row;
        Qt::KeyboardModifiers modifiers;
        const DisplayedTracks* shown = nullptr;
    };
    struct Case {
        const char* label;
        std::vector<Click> clicks;
        std::vector<int> selected;
        std::optional<int> anchor;
    };
    // Traced for the replacing range: clicking 1 selects {1}, ctrl on 5 makes {1, 5} with the
    // anchor at 5, and shift on 3 drops row 1 and selects 3 to 5. In the last case the anchor, row
    // 4, is not among the three rows shown, so no range can be formed and the selection stays {4}.
    const Case cases[] = {
        {"plain click", {{2, none}}, {2}, 2},
        {"shift without anchor acts as a plain click and sets no anchor", {{3, shift}}, {3}, std::nullopt},
        {"ctrl+shift without anchor toggles", {{3, ctrlShift}, {3, ctrlShift}, {1, ctrlShift}}, {1}, std::nullopt},
        {"shift range replaces the selection", {{1, none}, {5, ctrl}, {3, shift}}, {3, 4, 5}, 5},
        {"successive shift clicks measure from one anchor", {{2, none}, {4, shift}, {0, shift}}, {0, 1, 2}, 2},
        {"ctrl+shift adds the range", {{0, none}, {4, ctrl}, {5, ctrlShift}}, {0, 4, 5}, 4},
        {"ctrl deselects and becomes the anchor", {{1, none}, {3, ctrl}, {3, ctrl}, {5, shift}}, {3, 4, 5}, 3},
        {"meta toggles like ctrl", {{1, none}, {2, meta}}, {1, 2}, 2},
        {"an anchor not shown changes only the selected track", {{4, none}, {1, shift, &firstThree}}, {4}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The library lives on between cases, so a selection or anchor left over would change the
        // meaning of the next shift click.
        lib().librarySelection.clear();
        lib().selectionAnchorPath.reset();
        for (const Click& click : c.clicks)
            lib().selectLibraryTrackForAction(tracks[click.row], click.shown ? *click.shown : rows, click.modifiers);
        QStringList expected;
        for (int i : c.selected)
            expected << key(i);
        QStringList actual = lib().librarySelection.items();
        // The order within the selection is not part of the rule. Sorting lines it up with the
        // expected keys, which are already ascending because the rows have single-digit names.
        actual.sort();
        EXPECT_EQ(actual, expected);
        EXPECT_EQ(lib().selectionAnchorPath, c.anchor ? std::optional(key(*c.anchor)) : std::nullopt);
        // The selected track follows the last click even where the selection does not, as in the
        // case whose anchor is not shown.
        EXPECT_EQ(lib().selectedTrack->path(), tracks[c.clicks.back().row].path());
    }
}

// Once the path index exists, each way of changing the library must keep it in step: replacing
// with the same or another path, appending, and removing.
TEST_F(TrackTableStateTest, PathLookupsFollowEveryKindOfChange)
{
    const auto titled = [](const char* path, const char* title) {
        return makeFileTrack(QString::fromUtf8(path), [&](DesktopLibraryTrackFields& f) { f.title = QString::fromUtf8(title); });
    };
    const auto titleAt = [&](const char* path) {
        // The result is null when no track has the path. It is read at once and not kept, as later
        // steps change the list it may point into.
        const DesktopLibraryTrack* t = lib().trackForPath(QString::fromUtf8(path));
        return t ? t->title() : QStringLiteral("(keiner)");
    };
    lib().replaceLibraryTracks({titled("/m/a.mp3", "A"), titled("/m/b.mp3", "B"), titled("/m/c.mp3", "C")});
    EXPECT_EQ(titleAt("/M/B.mp3"), QStringLiteral("B")); // builds the index

    lib().replaceLibraryTrack(1, titled("/m/b.mp3", "B2"));
    EXPECT_EQ(titleAt("/m/b.mp3"), QStringLiteral("B2"));
    // Replacing a track can change its path. The old path must stop resolving, and the new one
    // must lead to the same position.
    lib().replaceLibraryTrack(1, titled("/m/d.mp3", "D"));
    EXPECT_EQ(titleAt("/m/b.mp3"), QStringLiteral("(keiner)"));
    EXPECT_EQ(titleAt("/m/d.mp3"), QStringLiteral("D"));
    // This path equals that of the first track apart from case, so two tracks now share one key
    // and the earlier one has to keep it.
    lib().appendLibraryTrack(titled("/m/A.MP3", "A2"));
    EXPECT_EQ(titleAt("/m/a.mp3"), QStringLiteral("A")); // the first of two equal paths
    lib().appendLibraryTrack(titled("/m/e.mp3", "E"));
    EXPECT_EQ(titleAt("/m/e.mp3"), QStringLiteral("E"));
    // Leaves D, C, A2, E. The shared path must now pass to A2, and the tracks behind the removed
    // one must still be found although their positions have moved down by one.
    lib().removeLibraryTrack(0);
    EXPECT_EQ(titleAt("/m/a.mp3"), QStringLiteral("A2"));
    EXPECT_EQ(titleAt("/m/c.mp3"), QStringLiteral("C"));
    EXPECT_EQ(titleAt("/m/e.mp3"), QStringLiteral("E"));
    // Four tracks are left, so the position is 2, which is A2. With both holders of the path gone,
    // the lookup must find nothing.
    lib().removeLibraryTrack(lib().libraryTracks().size() - 2); // the second "a"
    EXPECT_EQ(titleAt("/m/a.mp3"), QStringLiteral("(keiner)"));
}

// The thumb's width is the visible share of the table applied to the bar, with 72 as the lower
// limit. Its left edge is the scrolled share of the room the thumb has to move.
TEST(TrackTableLogic, TheScrollThumbIsProportionalAndNeverNarrowerThan72)
{
    struct Case {
        double bar, table, maxOffset, offset;
        double width, left;
    };
    // For a table of 2000 the width is 500 * 500 / 2000 = 125, which leaves 375 to travel. For
    // 20000 the width would be 12.5 and is raised to 72, so half the scroll range puts the left
    // edge at (500 - 72) / 2 = 214. In the first case the largest offset is 0, which must not end
    // in a division by zero.
    const Case cases[] = {
        {500, 500, 0, 0, 500, 0},        // nothing to scroll
        {500, 2000, 1500, 0, 125, 0},    // a quarter visible
        {500, 2000, 1500, 1500, 125, 375},
        {500, 2000, 1500, 3000, 125, 375}, // clamped offset
        {500, 20000, 19500, 9750, 72, 214},
    };
    for (const Case& c : cases) {
        const ScrollThumb t = horizontalScrollThumb(c.bar, c.table, c.maxOffset, c.offset);
        EXPECT_DOUBLE_EQ(t.width, c.width) << c.table;
        EXPECT_DOUBLE_EQ(t.left, c.left) << c.table;
    }
    // The way back, from a position on the bar to a scroll offset: the ends give 0 and the
    // maximum, and the middle gives half. When the thumb fills the bar there is nothing to scroll,
    // and the result must be 0.
    EXPECT_DOUBLE_EQ(horizontalScrollOffsetAt(500, 500, 125, 1500), 1500); // the far right end
    EXPECT_DOUBLE_EQ(horizontalScrollOffsetAt(0, 500, 125, 1500), 0);
    EXPECT_DOUBLE_EQ(horizontalScrollOffsetAt(250, 500, 125, 1500), 750);
    EXPECT_DOUBLE_EQ(horizontalScrollOffsetAt(250, 500, 500, 0), 0);
}
