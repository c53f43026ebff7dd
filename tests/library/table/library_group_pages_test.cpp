/*
 * Checks how library tracks are grouped for the group pages, how the audit page counts missing
 * details, and what a click on a row does to the library state. The plain tests call the grouping
 * and key functions directly. The fixture tests put tracks into the state, build the page with
 * show(), click its list, and then read the opened group, the view key and the store's write
 * count. A group is formed by its exact key, but its layout is stored under a trimmed, lower-cased
 * one, so two groups can share a layout.
 */
#include "library/library_state.h"
#include "library/table/library_group_pages.h"
#include "library/table/library_tracks_page.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace app;
using testing_support::waitUntil;

namespace {

using testing_support::makeFileTrack;

using Fill = std::function<void(DesktopLibraryTrackFields&)>;


// Groups as "key: file names" lines, in the page's order.
QStringList describe(const LibraryGrouping& grouping, const QList<DesktopLibraryTrack>& tracks)
{
    QStringList lines;
    for (qsizetype g = 0; g < qsizetype(grouping.groups.size()); ++g) {
        QStringList names;
        // The grouping holds positions, not tracks, so it must be given the same list it was made
        // from.
        for (const DesktopLibraryTrack& t : grouping.tracksOf(g, tracks))
            names << t.fileName();
        // The key is printed as it is, blanks included: a key of two blanks gives a line that
        // starts with them, such as "  : 2".
        lines << grouping.groups[size_t(g)].key + QStringLiteral(": ") + names.join(u',');
    }
    return lines;
}

// Writes each row as "title = count Titel", so a whole model can be compared with one list of
// strings.
QStringList modelTexts(const LibraryGroupListModel& model)
{
    QStringList texts;
    for (const LibraryGroupListModel::Row& row : model.rows())
        texts << row.title + QStringLiteral(" = ") + QString::number(row.count) + QStringLiteral(" Titel");
    return texts;
}

// Clicks the middle of a row in the viewport, which is where a list view receives its mouse
// events.
void clickRow(QListView& list, int row)
{
    const QRect rect = list.visualRect(list.model()->index(row, 0));
    // A row scrolled out of view would turn the click into a miss without notice. The ASSERT
    // leaves only this helper; the test itself goes on.
    ASSERT_TRUE(list.viewport()->rect().contains(rect.center())) << row;
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// Keeps one page state and at most one shown page widget. The widget works on the state and must
// go first, both in TearDown and by the order of the members.
class LibraryGroupPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
    }
    void TearDown() override
    {
        shown_.reset();
        testing_support::runTask(page_->dispose());
    }
    LibraryState& lib() { return page_->library(); }

    // Builds the page for an id, takes ownership of it and shows it. The returned reference is
    // valid until the next show() or TearDown, as both delete the widget.
    template<typename Page>
    Page& show(PageId pageId)
    {
        shown_.reset(libraryPage(*page_, pageId));
        auto* page = qobject_cast<Page*>(shown_.get());
        EXPECT_NE(page, nullptr) << pageNumber(pageId);
        // Large enough for the rows the tests click to lie inside the viewport without scrolling.
        shown_->resize(1100, 900);
        shown_->show();
        // Lets pending show and layout events run, so that row positions and visibility are
        // settled before a test reads them.
        QCoreApplication::processEvents();
        return *page;
    }

    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<QWidget> shown_;
};

} // namespace

TEST(LibraryGroupPages, GroupsByExactKeysAndSortsTheGroupsByLowerCase)
{
    // Each of these helpers returns a setter for one field. The setter keeps only the pointer to
    // the text, which is fine for the string literals used here.
    const auto artist = [](const char* a) { return [a](DesktopLibraryTrackFields& f) { f.artist = QString::fromUtf8(a); }; };
    const auto genre = [](const char* g) { return [g](DesktopLibraryTrackFields& f) { f.genre = QString::fromUtf8(g); }; };
    const auto composer = [](const char* c) { return [c](DesktopLibraryTrackFields& f) { f.composer = QString::fromUtf8(c); }; };
    const auto year = [](const char* y) { return [y](DesktopLibraryTrackFields& f) { f.year = QString::fromUtf8(y); }; };
    const auto publisher = [](const char* p) { return [p](DesktopLibraryTrackFields& f) { f.publisher = QString::fromUtf8(p); }; };
    const auto rating = [](qint64 r) { return [r](DesktopLibraryTrackFields& f) { f.rating = r; }; };
    // An empty function: the track keeps what makeFileTrack gives it for the path alone.
    const Fill none;

    // The last piece of the path is the file name that describe() prints, so "/m/1" appears as 1
    // in the expected lines.
    struct Track {
        const char* path;
        Fill fill;
    };
    // An empty groups list means that no fixed lines are expected; the general checks at the end
    // of the loop still run.
    struct Case {
        const char* label;
        PageId pageId;
        std::vector<Track> tracks;
        QStringList groups;
    };
    // Groups are ordered by lower-cased key, compared by code units. In the first case "" comes
    // before two blanks, then "abba", "zebra" and last "émile", because é has a higher code than
    // z. Artist keys are not trimmed, so track 6 without an artist and track 2 with blanks stay
    // apart. Composers, years and publishers put blank values under an "Ohne ..." name, yet "
    // Bach" and "Bach" remain two groups. Ratings 0 and -1 both count as unrated.
    const Case cases[] = {
        {"artists: blanks are a group of their own, order by code units, not by locale", PageId::Artists,
         {{"/m/1", artist("Zebra")}, {"/m/2", artist("  ")}, {"/m/3", artist("Émile")}, {"/m/4", artist("abba")},
          {"/m/5", artist("Zebra")}, {"/m/6", none}},
         {": 6", "  : 2", "abba: 4", "Zebra: 1,5", "Émile: 3"}},
        {"genres that differ only in case stay apart", PageId::Genres,
         {{"/m/1", genre("Rock")}, {"/m/2", genre("Pop")}, {"/m/3", genre("rock")}, {"/m/4", genre("Rock")}},
         {"Pop: 2", "Rock: 1,4", "rock: 3"}},
        {"albums keep library order inside a group", PageId::Albums,
         {{"/m/b", [](auto& f) { f.album = QStringLiteral("Live"); }},
          {"/m/a", [](auto& f) { f.album = QStringLiteral("Live"); }}},
         {"Live: b,a"}},
        {"folders by their last piece, wherever they stand in the library", PageId::Folders,
         {{"/m/a/x.mp3", none}, {"/m/a/y.mp3", none}, {"/m/b/x.mp3", none}, {"/n/a/z.mp3", none}, {"/m/a/w.mp3", none}},
         {"a: x.mp3,y.mp3,z.mp3,w.mp3", "b: x.mp3"}},
        {"folders of odd paths as the track names them (lines depend on the platform)", PageId::Folders,
         {{"/m//a//x.mp3", none}, {"/m/a/y.mp3", none}, {"x.mp3", none}, {"/x.mp3", none}, {"D:\\Musik\\b.mp3", none},
          {"D:\\Musik/c.mp3", none}, {"D:\\c.mp3", none}, {"/m/a//", none}},
         {}},
        {"composers of blanks fall under the stand-in", PageId::Composers,
         {{"/m/1", composer("   ")}, {"/m/2", composer("Bach")}, {"/m/3", none}, {"/m/4", composer(" Bach")}},
         {" Bach: 4", "Bach: 2", "Ohne Komponist: 1,3"}},
        {"years", PageId::Years, {{"/m/1", year("1999")}, {"/m/2", year(" ")}, {"/m/3", year("1987")}},
         {"1987: 3", "1999: 1", "Ohne Jahr: 2"}},
        {"publishers", PageId::Publishers, {{"/m/1", publisher("\t")}, {"/m/2", publisher("Sony")}}, {"Ohne Verlag: 1", "Sony: 2"}},
        {"ratings from 1 to 5 stars, then the unrated", PageId::Ratings,
         {{"/m/1", rating(5)}, {"/m/2", rating(0)}, {"/m/3", rating(1)}, {"/m/4", rating(3)}, {"/m/5", rating(-1)},
          {"/m/6", rating(2)}, {"/m/7", rating(4)}, {"/m/8", rating(1)}},
         {"1 Sterne: 3,8", "2 Sterne: 6", "3 Sterne: 4", "4 Sterne: 7", "5 Sterne: 1", "Ohne Bewertung: 2,5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QList<DesktopLibraryTrack> tracks;
        for (const Track& t : c.tracks)
            tracks << makeFileTrack(QString::fromUtf8(t.path), t.fill);
        const LibraryGrouping grouping = groupLibraryTracks(c.pageId, tracks);
        // The remaining checks hold on every platform, so they also cover the case whose lines are
        // not fixed.
        if (!c.groups.isEmpty()) {
            EXPECT_EQ(describe(grouping, tracks), c.groups);
        }
        // Every track stands once, in the group of its own key.
        EXPECT_EQ(grouping.members.size(), size_t(tracks.size()));
        // libraryGroupKey and the grouping have to agree on every track, or a track would be
        // listed under a key that is not its own.
        for (qsizetype g = 0; g < qsizetype(grouping.groups.size()); ++g) {
            for (const DesktopLibraryTrack& t : grouping.tracksOf(g, tracks))
                EXPECT_EQ(libraryGroupKey(c.pageId, t), grouping.groups[size_t(g)].key) << t.path().toStdString();
        }
        // Sorting a copy brings equal positions next to each other. As the number of members
        // already equals the number of tracks, finding no pair means that no track is listed
        // twice.
        std::vector<qsizetype> members = grouping.members;
        std::sort(members.begin(), members.end());
        EXPECT_EQ(std::adjacent_find(members.begin(), members.end()), members.end());
    }
}

TEST(LibraryGroupPages, MissingMetadataAndGroupViewKeys)
{
    // Surrounding blanks and case are ignored, but the rest must match a placeholder in full: "
    // UNBEKANNTER INTERPRET " counts as missing, while "Unbekanntes" and "Unbekannte Interpretin"
    // do not.
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"  \t ", true},
        {"Unbekanntes Genre", true},
        {"  UNBEKANNTER INTERPRET ", true},
        {"unbekanntes album", true},
        {"Unbe\u212Aanntes Album", true}, // the Kelvin sign lower-cases to k
        {"Unbekanntes", false},
        {"unbekanntes genres", false},
        {"Unbekannte Interpretin", false},
        {"Rock", false},
    };
    for (const auto& [value, missing] : cases)
        EXPECT_EQ(metadataIsMissing(QString::fromUtf8(value)), missing) << value;

    // The key is made of "group:", the page's number and the trimmed, lower-cased name: "  Die
    // ÄRZTE " on page 8 gives "group:8:die ärzte".
    EXPECT_EQ(libraryViewKeyForGroup(PageId::Artists, QStringLiteral("  Die ÄRZTE ")), QStringLiteral("group:8:die ärzte"));
    // A name of blanks leaves nothing after the last colon, but still gives a usable key.
    EXPECT_EQ(libraryViewKeyForGroup(PageId::Composers, QStringLiteral("   ")), QStringLiteral("group:17:"));
}

TEST_F(LibraryGroupPagesTest, TheAuditListsEveryTrackWithAMissingDetail)
{
    // A track with nothing missing. The others start from it and spoil single fields, so each
    // expected count can be traced to particular tracks.
    const auto full = [](DesktopLibraryTrackFields& f) {
        f.title = QStringLiteral("Titel");
        f.artist = QStringLiteral("Nena");
        f.producer = QStringLiteral("Reinhold Heil");
        f.composer = QStringLiteral("Uwe Fahrenkrog");
        f.album = QStringLiteral("Nena");
        f.genre = QStringLiteral("Pop");
        f.year = QStringLiteral("1983");
        f.rating = 1;
        f.coverPath = QStringLiteral("/c/1.jpg");
    };
    // A placeholder counts as missing in whichever field it stands: "unbekannter interpret" as an
    // album adds to "Ohne Album". That row thus finds /m/album and /m/bare, and "Ohne Bewertung"
    // finds the same two because of the rating 0. "Ohne Titel" finds only /m/blanks, since the
    // bare track has its file name as title.
    lib().replaceLibraryTracks({
        makeFileTrack(QStringLiteral("/m/full"), full),
        makeFileTrack(QStringLiteral("/m/genre"),
                  [&](auto& f) { full(f); f.genre = QStringLiteral("Unbekanntes Genre"); }),
        makeFileTrack(QStringLiteral("/m/album"),
                  [&](auto& f) { full(f); f.album = QStringLiteral("unbekannter interpret"); f.rating = 0; }),
        makeFileTrack(QStringLiteral("/m/blanks"), [&](auto& f) {
            // Has to come first, as it would overwrite the fields set after it.
            full(f);
            f.title = f.producer = f.composer = f.year = f.coverPath = QStringLiteral("  ");
            f.artist = QStringLiteral(" unbekanntes album");
        }),
        makeFileTrack(QStringLiteral("/m/bare")), // title is the file name
    });
    auto& audit = show<LibraryAuditPage>(PageId::Audit);
    EXPECT_EQ(modelTexts(*audit.model()),
              (QStringList{"Ohne Titel = 1 Titel", "Ohne Interpret = 2 Titel", "Ohne Produzent = 2 Titel",
                           "Ohne Komponist = 2 Titel", "Ohne Album = 2 Titel", "Ohne Genre = 2 Titel",
                           "Ohne Jahr = 2 Titel", "Ohne Bewertung = 2 Titel", "Ohne Bild = 2 Titel"}));

    // "Ohne Genre" opens its matches, fixed as found, under the row's own layout.
    lib().librarySearch = lib().librarySearchController = QStringLiteral("nena");
    const int writesBefore = page_->desktopLibraryStore.writeCount();
    // Rows count from 0 in the order listed above, so 5 is "Ohne Genre".
    clickRow(*audit.listView(), 5);
    EXPECT_EQ(page_->pageId, PageId::AllTracks);
    EXPECT_EQ(lib().openedLibraryGroupName, QStringLiteral("Ohne Genre"));
    EXPECT_EQ(lib().openedLibraryGroupOrigin, PageId::Audit);
    // The member wraps an optional, which is why the check goes through the arrow and the loop
    // below needs two dereferences.
    ASSERT_TRUE(lib().openedLibraryGroupTracks->has_value());
    QStringList paths;
    for (const DesktopLibraryTrack& t : **lib().openedLibraryGroupTracks)
        paths << t.path();
    // The matches are in library order: one has the placeholder, the other no genre at all.
    EXPECT_EQ(paths, (QStringList{"/m/genre", "/m/bare"}));
    // Audit rows have keys of their own, "audit:" and the lower-cased title, so they never share a
    // layout with a group.
    EXPECT_EQ(lib().activeLibraryViewKey, QStringLiteral("audit:ohne genre"));
    // The search was filled in before the click to show that opening a row clears it.
    EXPECT_TRUE(lib().librarySearch.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return page_->desktopLibraryStore.writeCount() > writesBefore; }));
}

TEST_F(LibraryGroupPagesTest, AnEmptyLibraryShowsTheHintsAndRowsThatDoNotReact)
{
    for (const PageId pageId : {PageId::Artists, PageId::Albums, PageId::Genres, PageId::Folders, PageId::Composers,
                                PageId::Years, PageId::Publishers, PageId::Ratings}) {
        SCOPED_TRACE(pageNumber(pageId));
        auto& groups = show<LibraryGroupPage>(pageId);
        EXPECT_EQ(groups.subtitleLabel()->text(), QStringLiteral("Füge zuerst unter Einstellungen mindestens einen Musikordner hinzu."));
        EXPECT_TRUE(groups.emptyLabel()->isVisible());
        EXPECT_EQ(groups.emptyLabel()->text(), QStringLiteral("Deine Mediathek ist noch leer."));
        EXPECT_FALSE(groups.listView()->isVisible());
    }

    // Makes Audit the current page, so that a click that did react would show up as a change of
    // pageId.
    page_->pageId = PageId::Audit;
    auto& audit = show<LibraryAuditPage>(PageId::Audit);
    // The audit lists its nine details even when the library is empty, each with a count of 0.
    ASSERT_EQ(audit.model()->rowCount(), 9);
    for (const LibraryGroupListModel::Row& row : audit.model()->rows())
        EXPECT_EQ(row.count, 0) << row.title.toStdString();
    const int writesBefore = page_->desktopLibraryStore.writeCount();
    // The first and the last row stand for both ends of the list; a row without matches must not
    // open anything.
    clickRow(*audit.listView(), 0);
    clickRow(*audit.listView(), 8);
    // Anything the clicks had queued gets its turn here, before the checks that nothing happened.
    QCoreApplication::processEvents();
    EXPECT_EQ(page_->pageId, PageId::Audit);
    EXPECT_FALSE(lib().openedLibraryGroupName.has_value());
    EXPECT_EQ(page_->desktopLibraryStore.writeCount(), writesBefore);
}

TEST_F(LibraryGroupPagesTest, ThePageRegroupsOnlyWhenTheLibraryChanged)
{
    auto& artists = show<LibraryGroupPage>(PageId::Artists);
    // Attached after the page was built for the empty library, so it counts only the resets that
    // come later.
    QSignalSpy resets(artists.model(), &QAbstractItemModel::modelReset);
    lib().replaceLibraryTracks({makeFileTrack(QStringLiteral("/m/1"), [](auto& f) { f.artist = QStringLiteral("Nena"); }),
                                makeFileTrack(QStringLiteral("/m/2"), [](auto& f) { f.artist = QStringLiteral("Kraftwerk"); }),
                                makeFileTrack(QStringLiteral("/m/3"), [](auto& f) { f.artist = QStringLiteral("Nena"); })});
    // The page is refreshed by hand here; the one reset that follows is the regrouping for the new
    // tracks.
    artists.refresh();
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(artists.subtitleLabel()->text(), QStringLiteral("2 interpreten aus 3 Titeln."));
    EXPECT_EQ(modelTexts(*artists.model()), (QStringList{"Kraftwerk = 1 Titel", "Nena = 2 Titel"}));
    EXPECT_TRUE(artists.listView()->isVisible());
    EXPECT_FALSE(artists.emptyLabel()->isVisible());

    // A change elsewhere in the state costs no regrouping.
    page_->setState([&] { lib().librarySearch = QStringLiteral("x"); });
    // The refresh still takes place, but the tracks are the same, so the model is not reset and
    // the count stays at 1.
    artists.refresh();
    EXPECT_EQ(resets.size(), 1);
}

TEST_F(LibraryGroupPagesTest, ClickingAGroupOpensItAsTheSubListUnderItsSharedLayout)
{
    const auto by = [](const char* artist) {
        return [artist](DesktopLibraryTrackFields& f) { f.artist = QString::fromUtf8(artist); };
    };
    // "Nena" and "nena " differ in case and in a trailing blank. They are two groups with one view
    // key, which the second half of the test relies on.
    lib().replaceLibraryTracks({makeFileTrack(QStringLiteral("/m/1"), by("Nena")), makeFileTrack(QStringLiteral("/m/2"), by("nena ")),
                                makeFileTrack(QStringLiteral("/m/3"), by("Kraftwerk")), makeFileTrack(QStringLiteral("/m/4"), by("Nena"))});
    // Sets up a search in the middle of typing: the field is ahead of the applied text and the
    // delay timer is running. Opening a group must clear all three, since a timer left running
    // could act on the old input later.
    lib().librarySearchController = QStringLiteral("nen");
    lib().librarySearch = QStringLiteral("ne");
    lib().librarySearchDebounce.start();
    page_->pageId = PageId::Artists;

    auto& artists = show<LibraryGroupPage>(PageId::Artists);
    // In lower case "nena" sorts before "nena ", which fixes the row numbers clicked below: 1 for
    // "Nena" and 2 for "nena ".
    ASSERT_EQ(modelTexts(*artists.model()), (QStringList{"Kraftwerk = 1 Titel", "Nena = 2 Titel", "nena  = 1 Titel"}));
    const int writesBefore = page_->desktopLibraryStore.writeCount();
    clickRow(*artists.listView(), 1);
    EXPECT_EQ(page_->pageId, PageId::AllTracks);
    EXPECT_EQ(lib().openedLibraryGroupName, QStringLiteral("Nena"));
    EXPECT_EQ(lib().openedLibraryGroupOrigin, PageId::Artists);
    ASSERT_TRUE(lib().openedLibraryGroupTracks->has_value());
    QStringList paths;
    for (const DesktopLibraryTrack& t : **lib().openedLibraryGroupTracks)
        paths << t.path();
    // Only the exact key counts: /m/2 with "nena " is left out although it shares the view key.
    EXPECT_EQ(paths, (QStringList{"/m/1", "/m/4"}));
    EXPECT_EQ(lib().activeLibraryViewKey, QStringLiteral("group:8:nena"));
    EXPECT_TRUE(lib().librarySearch.isEmpty());
    EXPECT_TRUE(lib().librarySearchController.isEmpty());
    EXPECT_FALSE(lib().librarySearchDebounce.isActive());
    EXPECT_TRUE(waitUntil([&] { return page_->desktopLibraryStore.writeCount() > writesBefore; }));

    // The group "nena " opens with the layout chosen for "Nena".
    lib().sortKey = QStringLiteral("year");
    // Switching to another view brings back that view's own sort, "title". The "year" set above
    // therefore belongs to the group's layout and not to the whole library.
    lib().applyLibraryView(QStringLiteral("library:all"));
    EXPECT_EQ(lib().sortKey, QStringLiteral("title"));
    page_->pageId = PageId::Artists;
    // This deletes the page behind "artists", so only the new reference may be used from here on.
    auto& again = show<LibraryGroupPage>(PageId::Artists);
    clickRow(*again.listView(), 2);
    EXPECT_EQ(lib().openedLibraryGroupName, QStringLiteral("nena "));
    EXPECT_EQ(lib().activeLibraryViewKey, QStringLiteral("group:8:nena"));
    // The sort was chosen while "Nena" was open and is found again through the shared key
    // "group:8:nena".
    EXPECT_EQ(lib().sortKey, QStringLiteral("year"));
}
