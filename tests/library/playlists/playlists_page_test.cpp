/*
 * Drives the playlists page, its row tiles and the dialogs around them against a started
 * SyncPageState over a fresh app support folder. A test fills LibraryState with a few tracks and
 * lists, opens the page or a dialog, and acts through clicks, keys or field setters. Dialogs run
 * as tasks: the test starts the task, waits for the window to appear, answers it, and then waits
 * for the done flag before it looks at the result. Results are compared in memory and, where
 * saving matters, with the document that a new store loads from disk.
 */
#include "library/library_state.h"
#include "library/playlists/add_to_playlist.h"
#include "library/playlists/auto_playlist_dialog.h"
#include "library/playlists/manual_playlist_dialog.h"
#include "library/playlists/playlists_page.h"
#include "library/playlists/playlists_page_tile.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "ui/question_dialog.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

using namespace app;
using testing_support::makeFileTrack;
using testing_support::runTask;

namespace {

// Ids are taken as given and not checked for duplicates, which the tests on records with one id
// rely on. The creation time is fixed so that an edit can be seen to keep it instead of stamping a
// new one.
MusicPlaylist ownList(const QString& id, const QString& name, QStringList paths = {})
{
    MusicPlaylist p;
    p.id = id;
    p.name = name;
    p.trackPaths = std::move(paths);
    p.createdAtIso = QStringLiteral("2020-01-01T00:00:00.000Z");
    return p;
}

// Looks through the whole widget tree below root, not just its direct children. The text must
// match in full, so a label that merely contains it does not count.
bool hasLabel(QWidget* root, const QString& text)
{
    const QList<QLabel*> labels = root->findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == text; });
}

// Lays the page out at a window's size, so its rows have their places.
void layOut(QWidget& page)
{
    page.resize(900, 700);
    page.show();
    // Delivers the posted layout requests now. Without this the tiles could still have their old
    // geometry, and a click aimed at a button's rectangle would miss it.
    QCoreApplication::sendPostedEvents();
}

// Clicks the nth row button with that tooltip as the mouse does; false when there is none.
bool clickTileButton(QWidget& page, const QString& tooltip, int nth)
{
    // Done on every call, because a test may click again after the page has built other rows.
    layOut(page);
    int seen = 0;
    for (PlaylistTile* tile : page.findChildren<PlaylistTile*>()) {
        for (int b = 0; b < tile->buttonCount(); ++b) {
            // The count goes up only when the tooltip matches, since && stops before seen++
            // otherwise. nth starts at 0: for nth 1 the first match compares 0 with 1 and goes on,
            // the second compares 1 with 1 and is clicked.
            if (tile->buttonToolTip(b) == tooltip && seen++ == nth) {
                // The buttons are areas of the tile addressed by index, so the click goes to the
                // tile itself at the middle of that area.
                QTest::mouseClick(tile, Qt::LeftButton, {}, tile->buttonRect(b).center());
                // Leaves the loop right after the click, as the click may change the rows that the
                // loop is walking over.
                return true;
            }
        }
    }
    return false;
}

// Gives each test its own page state on an empty app support folder. Tests set the lists of lib()
// directly, which writes nothing by itself, so a document found on disk comes from the code under
// test.
class PlaylistScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
    }
    // Runs the disposal to its end while page_ is still alive; the members are destroyed only
    // after this.
    void TearDown() override { runTask(page_->dispose()); }
    LibraryState& lib() { return page_->library(); }
    // Loads through a new store, so the answer is what was written and not what the page state
    // holds. While nothing has been saved the playlists in it are empty.
    DesktopLibraryData reloaded()
    {
        DesktopLibraryStore store;
        return runTask(store.load()).document;
    }
    // Three tracks chosen so that rules can tell them apart: two share the year 1983 and one is
    // from 1978, one genre is in lower case and one track has none. File names have capitals, so
    // tests can name the same path in another case.
    void library()
    {
        lib().replaceLibraryTracks({
            makeFileTrack(QStringLiteral("/m/Eins.mp3"), [](DesktopLibraryTrackFields& f) {
                f.title = QStringLiteral("Erster Song");
                f.artist = QStringLiteral("Nena");
                f.genre = QStringLiteral("Rock");
                f.year = QStringLiteral("1983");
            }),
            makeFileTrack(QStringLiteral("/m/Zwei.mp3"), [](DesktopLibraryTrackFields& f) {
                f.title = QStringLiteral("Zweiter");
                f.artist = QStringLiteral("Kraftwerk");
                f.genre = QStringLiteral("pop");
                f.year = QStringLiteral("1978");
            }),
            makeFileTrack(QStringLiteral("/m/Drei.mp3"), [](DesktopLibraryTrackFields& f) {
                f.title = QStringLiteral("Dritter");
                f.artist = QStringLiteral("Die Ärzte");
                f.genre = QString();
                f.year = QStringLiteral("1983");
            }),
        });
    }

    // Declared before page_ and therefore destroyed after it, so the folder is there for as long
    // as the page state is.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
};

} // namespace

TEST_F(PlaylistScreensTest, AnEmptyLibraryLeavesOnlyTheRefreshAndShowsTheHints)
{
    PlaylistsPage page(*page_);
    EXPECT_FALSE(page.createButton()->isEnabled());
    EXPECT_FALSE(page.createAutoButton()->isEnabled());
    EXPECT_FALSE(page.importButton()->isEnabled());
    EXPECT_TRUE(page.refreshButton()->isEnabled());
    EXPECT_TRUE(hasLabel(&page, QStringLiteral("Noch keine Eigene Playlists angelegt.")));
    EXPECT_TRUE(hasLabel(&page, QStringLiteral("Über die Schaltflächen oben kannst du eine neue Playlist anlegen.")));

    library();
    // The page was built while the library was empty. refresh() makes it look at the library
    // again, and the button must follow.
    page.refresh();
    EXPECT_TRUE(page.createButton()->isEnabled());
}

// Checks the subtitle as text first, then in a row on the page. The parts come in a fixed order
// after the count: genres, years, artist, rating. A rule that is not set leaves no gap, so the
// list without rules shows only its count.
TEST_F(PlaylistScreensTest, AutoPlaylistSubtitlesNameTheirRules)
{
    AutoPlaylist all;
    AutoPlaylist rules;
    // Inserted as Rock, then Pop, and expected in that order; sorting by name would give Pop
    // first.
    rules.genres.insert(QStringLiteral("Rock"));
    rules.genres.insert(QStringLiteral("Pop"));
    rules.yearFrom = 1980;
    rules.artistContains = QStringLiteral("ab");
    rules.minimumRating = 4;
    AutoPlaylist file;
    // A list that has a source file shows that fact in place of rules.
    file.sourcePlaylistPath = QStringLiteral("/l/x.m3u");
    AutoPlaylist upTo;
    upTo.yearTo = 1999;
    EXPECT_EQ(autoPlaylistSubtitle(rules, 3), QStringLiteral("3 Titel · Rock, Pop · 1980–… · Interpret: ab · ab 4 ★"));
    EXPECT_EQ(autoPlaylistSubtitle(file, 0), QStringLiteral("0 Titel · Datei-Auto-Playlist"));
    EXPECT_EQ(autoPlaylistSubtitle(upTo, 1), QStringLiteral("1 Titel · …–1999"));
    EXPECT_EQ(autoPlaylistSubtitle(all, 2), QStringLiteral("2 Titel"));

    // The count is of the paths that name library tracks.
    library();
    all.id = QStringLiteral("a");
    all.name = QStringLiteral("Alle");
    // One of the two paths counts: "/m/eins.mp3" finds the track "/m/Eins.mp3" in spite of the
    // case, and "/weg.mp3" names no track. The subtitle must therefore say 1, not 2.
    all.trackPaths = {QStringLiteral("/m/eins.mp3"), QStringLiteral("/weg.mp3")};
    lib().autoPlaylists = {all};
    PlaylistsPage page(*page_);
    EXPECT_TRUE(hasLabel(&page, QStringLiteral("1 vorhanden.")));
    const QList<PlaylistTile*> tiles = page.findChildren<PlaylistTile*>();
    // Stops here if the number is wrong, because tiles[0] below would be out of range on an empty
    // list.
    ASSERT_EQ(tiles.size(), 1);
    EXPECT_EQ(tiles[0]->subtitle(), QStringLiteral("1 Titel"));
}

// Both records carry the id "7", so removing by id alone would take the first or both. The record
// whose row was clicked has to go.
TEST_F(PlaylistScreensTest, DeletingTheSecondOfTwoRecordsWithOneIdKeepsTheFirst)
{
    library();
    lib().musicPlaylists = {ownList(QStringLiteral("7"), QStringLiteral("Erste")), ownList(QStringLiteral("7"), QStringLiteral("Zweite"))};
    lib().replaceLibraryTracks({makeFileTrack(QStringLiteral("/m/a.mp3")), makeFileTrack(QStringLiteral("/m/b.mp3"))});
    // Two of the three paths name library tracks, "/m/B.mp3" by ignoring case, and the third names
    // none. That is where the 2 in the question's title comes from.
    lib().musicPlaylists[1].trackPaths = {QStringLiteral("/m/a.mp3"), QStringLiteral("/m/B.mp3"), QStringLiteral("/weg.mp3")};
    PlaylistsPage page(*page_);
    // The trash icon asks first, naming the list and its titles; Enter and Escape keep it.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        ASSERT_TRUE(clickTileButton(page, QStringLiteral("Playlist löschen"), 1));
        auto* question = testing_support::waitForDialog<QuestionDialog>();
        ASSERT_TRUE(question);
        EXPECT_EQ(question->windowTitle(), QStringLiteral("Playlist „Zweite“ mit 2 Titeln löschen?"));
        QTest::keyClick(question, key);
        // Lets the answer take effect before the size is checked; otherwise a wrong deletion could
        // come after the check and go unseen.
        QCoreApplication::processEvents();
        ASSERT_EQ(lib().musicPlaylists.size(), 2);
    }
    ASSERT_TRUE(clickTileButton(page, QStringLiteral("Playlist löschen"), 1));
    auto* question = testing_support::waitForDialog<QuestionDialog>();
    ASSERT_TRUE(question);
    question->yesButton()->click();
    // The click only answers the question. The removal follows when the waiting task goes on, so
    // the test has to wait for it.
    ASSERT_TRUE(testing_support::waitUntil([&] { return lib().musicPlaylists.size() == 1; }));
    EXPECT_EQ(lib().musicPlaylists[0].name, QStringLiteral("Erste"));
    // The list changes in memory before the document is written. Reading the file before the save
    // is idle could find the old state.
    ASSERT_TRUE(testing_support::waitUntil([&] { return testing_support::librarySaveIdle(*page_); }));
    EXPECT_EQ(reloaded().playlists, lib().musicPlaylists);
}

// Tests a tile on its own, without a page. Each callback adds its name to done, so a case can tell
// which one ran, that it ran once, and that no other ran.
TEST_F(PlaylistScreensTest, ARowClicksTooltipsAndFocusesItsOwnButtons)
{
    QStringList done;
    // The returned callback holds done by reference and the name as a pointer. Both outlive it:
    // done is a local declared before the row, and the names are string literals.
    const auto log = [&](const char* what) { return [&done, what] { done << QString::fromLatin1(what); }; };
    // The callbacks are passed as edit, open, play, remove, while the buttons stand as open, play,
    // edit, delete. A mix-up between the two orders shows in the first four cases.
    std::unique_ptr<QWidget> row(playlistTile(QStringLiteral("Liste"), QStringLiteral("3 Titel"), log("edit"),
                                              log("open"), log("play"), log("remove")));
    auto* tile = qobject_cast<PlaylistTile*>(row.get());
    ASSERT_NE(tile, nullptr);
    // No layout manages this widget, so its height has to be asked for and set by hand before
    // button rectangles mean anything.
    tile->resize(600, tile->heightForWidth(600));
    tile->show();
    tile->activateWindow();
    // Keyboard focus needs an active window; the two focus cases below would fail without it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(tile));
    ASSERT_EQ(tile->buttonCount(), 4);
    // A point near the left edge at half height lies on the text, away from the buttons.
    const QPoint text(20, tile->height() / 2);
    const auto at = [&](int button) { return tile->buttonRect(button).center(); };

    struct Case {
        const char* name;
        std::function<void()> act;
        QStringList expected;
    };
    const Case cases[] = {
        {"open button", [&] { QTest::mouseClick(tile, Qt::LeftButton, {}, at(0)); }, {QStringLiteral("open")}},
        {"play button", [&] { QTest::mouseClick(tile, Qt::LeftButton, {}, at(1)); }, {QStringLiteral("play")}},
        {"edit button", [&] { QTest::mouseClick(tile, Qt::LeftButton, {}, at(2)); }, {QStringLiteral("edit")}},
        {"delete button", [&] { QTest::mouseClick(tile, Qt::LeftButton, {}, at(3)); }, {QStringLiteral("remove")}},
        {"the row itself", [&] { QTest::mouseClick(tile, Qt::LeftButton, {}, text); }, {QStringLiteral("open")}},
        {"right button", [&] { QTest::mouseClick(tile, Qt::RightButton, {}, at(3)); }, {}},
        {"pressed on one button, released on another",
         [&] {
             // Pressing on delete and releasing on edit must run neither, so a tile may not decide
             // by the place of the release alone.
             QTest::mousePress(tile, Qt::LeftButton, {}, at(3));
             QTest::mouseRelease(tile, Qt::LeftButton, {}, at(2));
         },
         {}},
        {"pressed on a button, released on the text",
         [&] {
             // A press that began on a button must not turn into a click on the row, which would
             // open the list.
             QTest::mousePress(tile, Qt::LeftButton, {}, at(3));
             QTest::mouseRelease(tile, Qt::LeftButton, {}, text);
         },
         {}},
        {"pressed on the row, released outside it",
         [&] {
             // The point is left of and above the tile. Leaving the row before the release calls
             // the click off.
             QTest::mousePress(tile, Qt::LeftButton, {}, text);
             QTest::mouseRelease(tile, Qt::LeftButton, {}, QPoint(-5, -5));
         },
         {}},
        {"tab to the second button, space",
         [&] {
             // Focus is dropped first because setFocus on a widget that already has it sends no
             // new focus event, and the reason would be lost. Focus by Tab starts at button 0, the
             // Tab key moves to button 1, and Space presses it: "play".
             tile->clearFocus();
             tile->setFocus(Qt::TabFocusReason);
             QTest::keyClick(tile, Qt::Key_Tab);
             QTest::keyClick(tile, Qt::Key_Space);
         },
         {QStringLiteral("play")}},
        {"back-tab to the last button, space",
         [&] {
             // Entering backwards starts at the last button, index 3, so Space runs "remove"
             // without any further key.
             tile->clearFocus();
             tile->setFocus(Qt::BacktabFocusReason);
             QTest::keyClick(tile, Qt::Key_Space);
         },
         {QStringLiteral("remove")}},
    };
    for (const Case& c : cases) {
        done.clear();
        c.act();
        EXPECT_EQ(done, c.expected) << c.name;
    }

    const QStringList tips{QStringLiteral("Playlist öffnen"), QStringLiteral("Wiedergeben"),
                           QStringLiteral("Playlist bearbeiten"), QStringLiteral("Playlist löschen")};
    for (int b = 0; b < tile->buttonCount(); ++b) {
        // The help event is sent straight to the tile, which avoids waiting for the pointer to
        // rest. It carries the button's centre in local and in global coordinates.
        QHelpEvent help(QEvent::ToolTip, at(b), tile->mapToGlobal(at(b)));
        QApplication::sendEvent(tile, &help);
        EXPECT_EQ(QToolTip::text(), tips[b]) << b;
    }
    // The tooltip belongs to the whole application, so it is hidden before another test starts.
    QToolTip::hideText();
}

// Compares heights with those of a row whose subtitle is short, at the same width. No pixel height
// is written down, so the test holds for other fonts and themes.
TEST_F(PlaylistScreensTest, ASubtitleTakesASecondLineOnlyWhereItDoesNotFit)
{
    // The callbacks are left empty, as no row is clicked here.
    const auto tile = [](const QString& subtitle) {
        return std::unique_ptr<QWidget>(playlistTile(QStringLiteral("Liste"), subtitle, {}, {}, {}, {}));
    };
    const std::unique_ptr<QWidget> shortOne = tile(QStringLiteral("3 Titel"));
    const QString rules = QStringLiteral("1234 Titel · Rock, Pop, Electronic, Klassik, Hip-Hop · 1980–1999 · "
                                         "Interpret: Die Ärzte · ab 4 ★");
    const std::unique_ptr<QWidget> longOne = tile(rules);
    int checked[2] = {0, 0};
    for (const int width : {2000, 900, 600, 450, 300}) {
        const int oneLine = shortOne->heightForWidth(width);
        const QFontMetrics metrics(themeFont(TextRole::BodyMedium));
        // The text's room is the width less the buttons: a long subtitle wraps once it is gone.
        const bool fits = metrics.horizontalAdvance(rules) + 400 < width;
        // Between the two conditions lies a range that is not checked, because the exact room left
        // by the buttons is not known here. With a text of 700 pixels, width 2000 must stay on one
        // line, 600 and below must wrap, and 900 is left open.
        const bool wraps = metrics.horizontalAdvance(rules) > width;
        if (fits)
            EXPECT_EQ(longOne->heightForWidth(width), oneLine) << width;
        if (wraps)
            EXPECT_GT(longOne->heightForWidth(width), oneLine) << width;
        // Adds 1 for each width that was checked. The two expectations after the loop fail if the
        // font made one of the conditions false at every width, since the test would then prove
        // nothing about it.
        checked[0] += fits;
        checked[1] += wraps;
    }
    EXPECT_GT(checked[0], 0);
    EXPECT_GT(checked[1], 0);
}

// A page shows counts that are kept between refreshes. Each case changes something a kept count
// depends on, and both a refreshed page and a new one must then agree with a count asked for list
// by list.
TEST_F(PlaylistScreensTest, KeptTrackCountsFollowEveryChangeOfTheLibraryAndTheLists)
{
    library();
    // Holds the tracks as they were at the start, since the cases below change the library but
    // still need the original records.
    const QList<DesktopLibraryTrack> tracks = lib().libraryTracks();
    lib().musicPlaylists = {ownList(QStringLiteral("7"), QStringLiteral("Eigene"),
                                    {QStringLiteral("/m/eins.mp3"), QStringLiteral("/M/ZWEI.mp3"), QStringLiteral("/weg.mp3")})};
    AutoPlaylist rules;
    rules.id = QStringLiteral("7"); // the same id as the own list: the counts stay apart
    rules.name = QStringLiteral("Auto");
    rules.trackPaths = {QStringLiteral("/m/Drei.mp3")};
    lib().autoPlaylists = {rules};
    PlaylistsPage shown(*page_);

    // Builds the same track under another path, which counts as a move or as a new file depending
    // on how it is put into the library.
    const auto moved = [](const DesktopLibraryTrack& track, const QString& path) {
        DesktopLibraryTrackFields fields = track.fields();
        fields.path = path;
        return DesktopLibraryTrack(fields);
    };
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The cases build on one another, so their order matters. The own list starts at 2 of 3 paths,
    // drops to 1 when Zwei moves, returns to 2 when "/WEG.mp3" appears, drops to 1 when Eins is
    // removed and rises to 2 when drei is appended.
    const Case cases[] = {
        {"nothing", [] {}},
        {"a rating, the path kept",
         [&] { lib().replaceLibraryTrack(0, lib().libraryTracks()[0].copyWith({.rating = 5})); }},
        {"a track moved away", [&] { lib().replaceLibraryTrack(1, moved(tracks[1], QStringLiteral("/n/Zwei.mp3"))); }},
        {"a missing path added", [&] { lib().appendLibraryTrack(moved(tracks[0], QStringLiteral("/WEG.mp3"))); }},
        {"a track removed", [&] { lib().removeLibraryTrack(0); }},
        {"the own list edited in place", [&] { lib().musicPlaylists[0].trackPaths.append(QStringLiteral("/m/drei.mp3")); }},
        {"another record with the id in front",
         [&] { lib().musicPlaylists.prepend(ownList(QStringLiteral("7"), QStringLiteral("Davor"), {QStringLiteral("/weg.mp3")})); }},
        {"the auto list refreshed", [&] { lib().autoPlaylists[0].trackPaths = {QStringLiteral("/weg.mp3"), QStringLiteral("/m/drei.mp3")}; }},
        {"the library replaced", [&] { lib().replaceLibraryTracks({tracks[2]}); }},
    };
    for (const Case& c : cases) {
        c.change();
        // Own lists come first and auto lists after them, the order in which the page is expected
        // to hold its tiles.
        QStringList expected;
        for (const MusicPlaylist& list : lib().musicPlaylists)
            expected << QString::number(lib().countTracksForPaths(list.trackPaths)) + QStringLiteral(" Titel");
        for (const AutoPlaylist& list : lib().autoPlaylists)
            expected << autoPlaylistSubtitle(list, lib().countTracksForPaths(list.trackPaths));
        // The page shown refreshes, a new one is built: both from the kept counts.
        shown.refresh();
        PlaylistsPage fresh(*page_);
        for (PlaylistsPage* page : {&shown, &fresh}) {
            QStringList subtitles;
            for (PlaylistTile* tile : page->findChildren<PlaylistTile*>())
                subtitles << tile->subtitle();
            EXPECT_EQ(subtitles, expected) << c.name;
        }
    }
}

// Walks one edit through the dialog: existing paths, ticks made under a search, a blank name, then
// a double save. The record must keep its id, creation time and place in the list.
TEST_F(PlaylistScreensTest, TheOwnDialogStoresNormalisedPathsInTickOrderUnderTheSameRecord)
{
    library();
    // Both paths need normalising: backslashes become slashes and capitals become small letters.
    // The second is in no library track and must still survive the edit.
    MusicPlaylist existing = ownList(QStringLiteral("42"), QStringLiteral("Alt"),
                                     {QStringLiteral("\\M\\ZWEI.mp3"), QStringLiteral("/weg/Fort.mp3")});
    // A record in front puts the edited one at index 1, so the checks below also show that it is
    // replaced in place.
    lib().musicPlaylists = {ownList(QStringLiteral("1"), QStringLiteral("Davor")), existing};
    const auto done = testing_support::startTask(showManualPlaylistDialog(*page_, existing));
    auto* dialog = testing_support::waitForDialog<ManualPlaylistDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Playlist bearbeiten"));
    PlaylistTrackChoiceModel* model = dialog->model();
    // Only the library's three tracks are rows; the path outside the library is kept without one.
    ASSERT_EQ(model->rowCount(), 3);
    // Row 1 is Zwei. It is ticked although the list spells its path with backslashes and capitals,
    // so ticks are matched by the normalised path.
    EXPECT_EQ(model->index(1).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);

    // Searches in another case find by title and by artist.
    dialog->searchField()->setText(QStringLiteral("ERSTER"));
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->trackAt(0).path(), QStringLiteral("/m/Eins.mp3"));
    dialog->searchField()->setText(QStringLiteral("ärzte"));
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0).data(PlaylistTrackChoiceModel::SubtitleRole).toString(),
              QStringLiteral("Die Ärzte · ") + model->trackAt(0).album());
    // The row number counts within the search result: row 0 is Drei here. After the search is
    // cleared, row 0 is Eins, so Drei is ticked before Eins.
    model->setData(model->index(0), Qt::Checked, Qt::CheckStateRole);
    dialog->searchField()->setText(QString());
    model->setData(model->index(0), Qt::Checked, Qt::CheckStateRole);

    dialog->nameField()->setText(QStringLiteral("   "));
    dialog->saveButton()->click();
    EXPECT_TRUE(dialog->isVisible()) << "a blank name saves nothing";
    dialog->nameField()->setText(QStringLiteral(" Neu "));
    dialog->saveButton()->click();
    // The second press comes while the first may still be saving. It must not store the record
    // twice.
    dialog->saveButton()->click();
    ASSERT_TRUE(testing_support::waitUntil([&] { return *done; }));
    ASSERT_EQ(lib().musicPlaylists.size(), 2);
    const MusicPlaylist& saved = lib().musicPlaylists[1];
    EXPECT_EQ(saved.id, QStringLiteral("42"));
    EXPECT_EQ(saved.name, QStringLiteral("Neu"));
    EXPECT_EQ(saved.createdAtIso, existing.createdAtIso);
    // The two paths the list already had come first in their old order, followed by the new ticks
    // in the order they were made, not in the order of the rows.
    EXPECT_EQ(saved.trackPaths, (QStringList{QStringLiteral("/m/zwei.mp3"), QStringLiteral("/weg/fort.mp3"),
                                             QStringLiteral("/m/drei.mp3"), QStringLiteral("/m/eins.mp3")}));
    // There is no wait for an idle save here, so the document has to be written by the time the
    // dialog's task ends.
    EXPECT_EQ(reloaded().playlists, lib().musicPlaylists);
}

// With std::nullopt the dialog creates a record instead of editing one. Nothing exists yet to be
// replaced, so a second accepted press would show up as a second list.
TEST_F(PlaylistScreensTest, ADoublePressCreatesOnePlaylist)
{
    library();
    const auto done = testing_support::startTask(showManualPlaylistDialog(*page_, std::nullopt));
    auto* dialog = testing_support::waitForDialog<ManualPlaylistDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->saveButton()->text(), QStringLiteral("Playlist speichern"));
    dialog->nameField()->setText(QStringLiteral("Neu"));
    dialog->saveButton()->click();
    dialog->saveButton()->click();
    ASSERT_TRUE(testing_support::waitUntil([&] { return *done; }));
    ASSERT_EQ(lib().musicPlaylists.size(), 1);
    EXPECT_FALSE(lib().musicPlaylists[0].id.isEmpty());
}

// The record holds values that the dialog has no control for: a genre no track has, seven stars
// and a source file. Saving after a mere rename must not lose them.
TEST_F(PlaylistScreensTest, TheAutoDialogOffersStoredGenresAndKeepsWhatItCannotShow)
{
    library();
    AutoPlaylist existing;
    existing.id = QStringLiteral("file_/l/x.m3u");
    existing.name = QStringLiteral("Datei");
    existing.genres.insert(QStringLiteral("Verschwunden"));
    existing.minimumRating = 7;
    existing.sourcePlaylistPath = QStringLiteral("/l/x.m3u");
    existing.trackPaths = {QStringLiteral("/m/Eins.mp3")};
    lib().autoPlaylists = {existing};

    const auto done = testing_support::startTask(showAutoPlaylistDialog(*page_, existing));
    auto* dialog = testing_support::waitForDialog<AutoPlaylistDialog>();
    ASSERT_NE(dialog, nullptr);
    QStringList chips;
    for (QToolButton* chip : dialog->genreChips())
        chips << chip->property("genre").toString();
    // The chip with an empty genre comes first, followed by the genres in the library's own
    // spelling, "pop" included. The genre that no track has gets no chip but stays selected.
    EXPECT_EQ(chips, (QStringList{QString(), QStringLiteral("Rock"), QStringLiteral("pop")}));
    EXPECT_TRUE(dialog->selectedGenres().contains(QStringLiteral("Verschwunden")));
    EXPECT_EQ(dialog->ratingBox()->currentText(), QStringLiteral("7 Sterne"));
    // "19x0" is no number and the other value is too large for a 32-bit int. Both years end up
    // unset, and neither keeps the dialog from saving.
    dialog->yearFromField()->setText(QStringLiteral("19x0"));
    dialog->yearToField()->setText(QStringLiteral("99999999999"));
    dialog->nameField()->setText(QStringLiteral(" Umbenannt "));
    dialog->saveButton()->click();
    ASSERT_TRUE(testing_support::waitUntil([&] { return *done; }));
    ASSERT_EQ(lib().autoPlaylists.size(), 1);
    const AutoPlaylist& saved = lib().autoPlaylists[0];
    EXPECT_EQ(saved.name, QStringLiteral("Umbenannt"));
    EXPECT_EQ(saved.sourcePlaylistPath, existing.sourcePlaylistPath) << "stays file-based";
    EXPECT_EQ(saved.minimumRating, 7);
    EXPECT_EQ(saved.yearFrom, std::nullopt);
    EXPECT_EQ(saved.yearTo, std::nullopt);
    EXPECT_EQ(saved.genres, existing.genres);
}

// A new auto list must be filled by its rules as part of saving, not at some later refresh, and
// the filled list must be in the document.
TEST_F(PlaylistScreensTest, SavingANewAutoPlaylistRefreshesItsTracksAndWritesTheDocument)
{
    library();
    const auto done = testing_support::startTask(showAutoPlaylistDialog(*page_, std::nullopt));
    auto* dialog = testing_support::waitForDialog<AutoPlaylistDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->ratingBox()->count(), 6);
    EXPECT_EQ(dialog->ratingBox()->itemText(1), QStringLiteral("1 Stern"));
    dialog->nameField()->setText(QStringLiteral("Achtziger"));
    // The spaces around the year are ignored, unlike the letter inside the year in the test
    // before.
    dialog->yearFromField()->setText(QStringLiteral(" 1980 "));
    dialog->yearToField()->setText(QStringLiteral("1989"));
    dialog->saveButton()->click();
    ASSERT_TRUE(testing_support::waitUntil([&] { return *done; }));
    ASSERT_EQ(lib().autoPlaylists.size(), 1);
    EXPECT_EQ(lib().autoPlaylists[0].yearFrom, 1980);
    // Eins and Drei are from 1983 and lie within 1980 to 1989; Zwei from 1978 does not. The paths
    // keep the library's order and spelling.
    EXPECT_EQ(lib().autoPlaylists[0].trackPaths, (QStringList{QStringLiteral("/m/Eins.mp3"), QStringLiteral("/m/Drei.mp3")}));
    EXPECT_EQ(reloaded().autoPlaylists, lib().autoPlaylists);
}

// Adds tracks to the second of two lists through the choice dialog. A path already in the list
// keeps the spelling it has there, and new ones are appended as the library spells them.
TEST_F(PlaylistScreensTest, AddingAppendsOnlyNewPathsInTheLibrarysSpelling)
{
    library();
    const QList<DesktopLibraryTrack> tracks = lib().libraryTracks();
    lib().musicPlaylists = {ownList(QStringLiteral("1"), QStringLiteral("Erste")),
                            ownList(QStringLiteral("2"), QStringLiteral("Zweite"), {QStringLiteral("\\M\\ZWEI.mp3")})};

    struct Case {
        const char* name;
        QList<DesktopLibraryTrack> given;
        QStringList paths; // of "Zweite" afterwards
        bool saved;
    };
    // The second case starts from what the first left behind, so the first must really change
    // nothing. The list's entry in the dialog then reads 1 Titel both times.
    const Case cases[] = {
        {"only known ones", {tracks[1], tracks[1]}, {QStringLiteral("\\M\\ZWEI.mp3")}, false},
        {"new ones in the given order, each once",
         {tracks[2], tracks[1], tracks[0], tracks[2]},
         {QStringLiteral("\\M\\ZWEI.mp3"), QStringLiteral("/m/Drei.mp3"), QStringLiteral("/m/Eins.mp3")},
         true},
    };
    for (const Case& c : cases) {
        const auto done = testing_support::startTask(addTracksToPlaylist(*page_, c.given));
        auto* dialog = testing_support::waitForDialog<PlaylistChoiceDialog>();
        ASSERT_NE(dialog, nullptr) << c.name;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Zu Playlist hinzufügen"));
        ASSERT_EQ(dialog->playlistList()->count(), 2);
        EXPECT_TRUE(dialog->playlistList()->item(1)->text().endsWith(QStringLiteral("1 Titel")))
            << dialog->playlistList()->item(1)->text().toStdString();
        QListWidget* list = dialog->playlistList();
        // Emits the list's signal directly, so the choice does not depend on where the row is
        // drawn.
        emit list->itemClicked(list->item(1));
        ASSERT_TRUE(testing_support::waitUntil([&] { return *done; })) << c.name;
        EXPECT_TRUE(lib().musicPlaylists[0].trackPaths.isEmpty()) << c.name;
        EXPECT_EQ(lib().musicPlaylists[1].trackPaths, c.paths) << c.name;
        // The lists were set in memory only, so the document has none until a save happens. Adding
        // known tracks must not save, hence 0; the second case saves and both lists appear.
        EXPECT_EQ(reloaded().playlists.size(), c.saved ? 2 : 0) << c.name;
    }

    // Cancelling changes nothing.
    const auto done = testing_support::startTask(addTracksToPlaylist(*page_, {tracks[0]}));
    auto* dialog = testing_support::waitForDialog<PlaylistChoiceDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->cancelButton()->click();
    // Cancelling has to end the task as well; otherwise its caller would wait forever.
    ASSERT_TRUE(testing_support::waitUntil([&] { return *done; }));
    EXPECT_TRUE(lib().musicPlaylists[0].trackPaths.isEmpty());
}

// When there is no own list to choose from, the name dialog appears instead of the choice dialog.
TEST_F(PlaylistScreensTest, WithoutOwnPlaylistsAddingCreatesOneFromTheName)
{
    library();
    const QList<DesktopLibraryTrack> tracks = lib().libraryTracks();
    // The blank name goes first on purpose. If it created a list, the second round would get the
    // choice dialog, and the wait for NewPlaylistDialog would fail.
    for (const QString& typed : {QStringLiteral("   "), QStringLiteral(" Neu ")}) {
        const auto done = testing_support::startTask(addTracksToPlaylist(*page_, {tracks[2], tracks[0]}));
        auto* dialog = testing_support::waitForDialog<NewPlaylistDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Neue Playlist erstellen"));
        EXPECT_EQ(dialog->nameField()->placeholderText(), QStringLiteral("Name der Playlist"));
        dialog->nameField()->setText(typed);
        dialog->createButton()->click();
        ASSERT_TRUE(testing_support::waitUntil([&] { return *done; }));
    }
    ASSERT_EQ(lib().musicPlaylists.size(), 1) << "a blank name creates nothing";
    const MusicPlaylist& created = lib().musicPlaylists[0];
    EXPECT_EQ(created.name, QStringLiteral("Neu"));
    EXPECT_FALSE(created.id.isEmpty());
    // The paths follow the order in which the tracks were handed over, Drei before Eins, and not
    // the order of the library.
    EXPECT_EQ(created.trackPaths, (QStringList{QStringLiteral("/m/Drei.mp3"), QStringLiteral("/m/Eins.mp3")}));
    EXPECT_EQ(reloaded().playlists, lib().musicPlaylists);

    // With no tracks the task has to finish without any answer, and the loop afterwards makes sure
    // that no dialog was left open.
    runTask(addTracksToPlaylist(*page_, {}));
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QDialog*>(widget) && widget->isVisible()) << "no tracks: no dialog";
}

TEST_F(PlaylistScreensTest, AClickAnywhereOnARowTicksItAndTheCountFollows)
{
    library();
    MusicPlaylist existing = ownList(QStringLiteral("7"), QStringLiteral("Alt"), {QStringLiteral("/weg/Fort.mp3")});
    lib().musicPlaylists = {existing};
    const auto done = testing_support::startTask(showManualPlaylistDialog(*page_, existing));
    auto* dialog = testing_support::waitForDialog<ManualPlaylistDialog>();
    ASSERT_NE(dialog, nullptr);
    // The path outside the library counts too.
    EXPECT_EQ(dialog->selectedCount()->text(), QStringLiteral("1 ausgewählt"));
    QListView* list = dialog->trackList();
    // Lets the list lay out its rows first; visualRect gives an empty rectangle for a row that has
    // no place yet.
    QCoreApplication::processEvents();
    const QRect row = list->visualRect(dialog->model()->index(0));
    ASSERT_FALSE(row.isEmpty());
    // Far right of the row, away from the box: ticks; a second click unticks.
    const QPoint onText(row.right() - 20, row.center().y());
    // The click is sent to the viewport because visualRect answers in its coordinates. One click
    // must flip the box exactly once: handled twice, it would end where it began.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, onText);
    EXPECT_EQ(dialog->model()->index(0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    EXPECT_EQ(dialog->selectedCount()->text(), QStringLiteral("2 ausgewählt"));
    // The second click lands at the other end of the row and takes the tick away again, leaving
    // the path outside the library as the one that is counted.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(row.left() + 20, row.center().y()));
    EXPECT_EQ(dialog->model()->index(0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    EXPECT_EQ(dialog->selectedCount()->text(), QStringLiteral("1 ausgewählt"));
    // Closes the dialog and waits for its task, so that nothing is still using the page state when
    // TearDown disposes it.
    dialog->cancelButton()->click();
    ASSERT_TRUE(testing_support::waitUntil([&] { return *done; }));
}
