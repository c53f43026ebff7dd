/*
 * Runs the track table against the live page state, the player and the main frame. Mouse and key
 * events go to the real widgets, and the outcome is read from the playback queue, the library, the
 * opened menus or the painted pixels. Playback, menus and the search react with a delay, so the
 * tests wait with waitUntil, waitForMenu or settle before they compare. Rows are addressed as
 * shown, which is not the order of tracks_: "Echo" is tracks_.at(2) but stands in row 4.
 */
#include "library/library_state.h"
#include "library/table/library_track_table.h"
#include "library/table/library_tracks_page.h"
#include "playback/playback_state.h"
#include "shell/main_frame.h"
#include "shell/sync_page.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_table_fixture.h"
#include "support/ui_test_support.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>
#include <QMouseEvent>
#include <QTest>

// The track table together with the player and the frame around it.

using namespace app;
using testing_support::audioFixtures;
using testing_support::waitUntil;

namespace {

class TrackTablePlaybackTest : public testing_support::TrackTableFixture {};

} // namespace

TEST_F(TrackTablePlaybackTest, DoubleClickPlaysWithTheShownQueueAndMenusOpenForTheRow)
{
    table(tracks_);
    // Sends the four events that Qt delivers for a real double click: press, release, double
    // click, release.
    mouse(QEvent::MouseButtonPress, rowPoint(0), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, rowPoint(0), Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseButtonDblClick, rowPoint(0), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, rowPoint(0), Qt::LeftButton, Qt::NoButton);
    PlaybackState& play = page_->playback();
    // Playback starts in the background, and its log line tells when it has begun; the queue is
    // read only after that.
    ASSERT_TRUE(waitUntil([&] { return !page_->logLines().isEmpty()
                                    && page_->logLines().last().endsWith(QStringLiteral("Wiedergabe gestartet: alpha")); },
                          20000));
    QStringList queue;
    for (const DesktopLibraryTrack& t : play.playbackQueue)
        queue << t.title();
    // The queue has to follow the rows as displayed, which differ in order from tracks_.
    EXPECT_EQ(queue, shownTitles());
    EXPECT_EQ(play.currentQueueIndex, 0);
    EXPECT_EQ(selectedTitles(), QStringList{"alpha"});

    QContextMenuEvent menu(QContextMenuEvent::Mouse, rowPoint(2), viewport()->mapToGlobal(rowPoint(2)));
    QApplication::sendEvent(viewport(), &menu);
    // The right click opens the track menu and leaves the selection alone.
    QMenu* trackMenu = testing_support::waitForMenu();
    ASSERT_NE(trackMenu, nullptr);
    EXPECT_EQ(trackMenu->objectName(), QStringLiteral("trackContextMenu"));
    // The first menu has to be gone before the stars are clicked, or the next waitForMenu could
    // pick it up again.
    trackMenu->hide();
    EXPECT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_EQ(selectedTitles(), QStringList{"alpha"});

    // The stars are a button of their own.
    const int ratingColumn = int(table_->model()->details().indexOf(LibraryDetail::rating)) + 1;
    // Row 4 is "Echo". The table has one column ahead of the detail columns, hence the 1 added to
    // the index above.
    const QRect cell = table_->view()->visualRect(table_->model()->index(4, ratingColumn));
    // The point comes from the delegate's own geometry, so the click meets the stars however wide
    // the column is.
    const QPoint star = LibraryTrackDelegate::ratingStarsRect(cell).center();
    mouse(QEvent::MouseButtonPress, star, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, star, Qt::LeftButton, Qt::NoButton);
    QMenu* ratings = testing_support::waitForMenu();
    ASSERT_NE(ratings, nullptr);
    QStringList captions;
    for (QAction* action : ratings->actions())
        captions << action->text();
    EXPECT_EQ(captions, (QStringList{"Bewertung löschen", "1 Stern", "2 Sterne", "3 Sterne", "4 Sterne", "5 Sterne"}));
    // The entry is found by the data it carries, not by its caption, and triggered directly; the
    // menu is therefore hidden by hand afterwards.
    testing_support::actionWithData(ratings, QStringLiteral("4"))->trigger();
    ratings->hide();
    // "Echo" is a FLAC file: only the library holds its rating.
    EXPECT_TRUE(waitUntil([&] { return lib().trackForPath(tracks_.at(2).path())->rating() == 4; }));
}

TEST_F(TrackTablePlaybackTest, RowBackgroundsMarkPlayingSelectedAndOddRows)
{
    LibraryTrackTable& t = table(tracks_);
    page_->playback().playbackSessionTrack = tracks_.at(2); // "Echo", row 4
    lib().librarySelection.insert(tracks_.at(3).normalizedPath()); // "charlie", row 2
    lib().librarySelection.insert(tracks_.at(2).normalizedPath()); // playing wins
    // Session track and selection were set directly, without setState, so the table has to be told
    // to take them up before the picture is grabbed.
    t.refresh();
    const QImage image = viewport()->grab().toImage();
    // Takes one pixel per row, 5 in from the right edge, as the row's background color.
    const auto at = [&](int row) { return image.pixelColor(rowPoint(row, viewport()->width() - 5)); };
    const QColor even = at(0);
    // Gives the color expected when top lies over the plain even row with opacity alpha, channel
    // by channel. For example, a channel of 0.10 under white at 0.025 becomes 0.0975 + 0.025 =
    // 0.1225.
    const auto over = [&](const QColor& top, qreal alpha) {
        return QColor::fromRgbF(float(even.redF() * (1 - alpha) + top.redF() * alpha),
                                float(even.greenF() * (1 - alpha) + top.greenF() * alpha),
                                float(even.blueF() * (1 - alpha) + top.blueF() * alpha));
    };
    // Allows a difference of 2 steps out of 255 per channel, which leaves room for rounding.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
            && std::abs(a.blue() - b.blue()) <= 2;
    };
    EXPECT_TRUE(near(at(1), over(Qt::white, 0.025))) << at(1).name().toStdString();
    EXPECT_TRUE(near(at(2), over(themeColors().primary, 0.16))) << at(2).name().toStdString();
    EXPECT_TRUE(near(at(3), over(Qt::white, 0.025)));
    // "Echo" is playing and selected at once. The tint of 0.20 replaces the 0.16 of a selected
    // row; laid over each other, the two would come out stronger.
    EXPECT_TRUE(near(at(4), over(themeColors().primary, 0.20))) << at(4).name().toStdString();
    EXPECT_TRUE(near(at(5), over(Qt::white, 0.025)));
}

TEST_F(TrackTablePlaybackTest, TheAllTracksPageSearchesAfterTypingAndGoesBackFromASubList)
{
    SyncPage root(*page_);
    root.resize(1280, 720);
    root.show();
    // The page is switched through setState so that the frame hears of it; the current widget is
    // read only after settle, when the new page is in place.
    page_->setState([&] { page_->pageId = PageId::AllTracks; });
    settle();
    auto* shown = qobject_cast<LibraryTracksPage*>(root.frame()->pageArea()->currentWidget());
    ASSERT_NE(shown, nullptr);
    LibraryTrackTable& t = *shown->table();
    EXPECT_EQ(t.displayedRows().size(), tracks_.size());
    // isVisibleTo asks whether the button would show inside its page, whatever the state of the
    // windows above it.
    EXPECT_FALSE(shown->backButton()->isVisibleTo(shown));
    EXPECT_FALSE(shown->clearSearchAction()->isVisible());

    // Typing reaches the filter only after the pause.
    QTest::keyClicks(shown->searchField(), QStringLiteral(" ECHO "));
    EXPECT_TRUE(lib().librarySearch.isEmpty());
    // The search is stored as typed, with its blanks and capitals. The single hit below shows that
    // the filter itself disregards both.
    ASSERT_TRUE(waitUntil([&] { return lib().librarySearch == QStringLiteral(" ECHO "); }, 2000));
    settle();
    ASSERT_EQ(t.displayedRows().size(), 1);
    EXPECT_EQ(t.displayedRows().at(0).title(), QStringLiteral("Echo"));
    EXPECT_TRUE(shown->clearSearchAction()->isVisible());
    EXPECT_TRUE(root.frame()->topBar()->subtitle().contains(QStringLiteral(" · 1 Titel")))
        << root.frame()->topBar()->subtitle().toStdString();

    // These keys are added to the text already in the field, so the search becomes " ECHO nichts"
    // and only its ending is checked.
    QTest::keyClicks(shown->searchField(), QStringLiteral("nichts"));
    ASSERT_TRUE(waitUntil([&] { return lib().librarySearch.endsWith(QStringLiteral("nichts")); }, 2000));
    settle();
    EXPECT_TRUE(t.showsEmptyText());

    // Clearing has to reset both the stored search and the text in the field, or the two would no
    // longer match.
    shown->clearSearchAction()->trigger();
    settle();
    EXPECT_TRUE(lib().librarySearch.isEmpty());
    EXPECT_TRUE(shown->searchField()->text().isEmpty());
    EXPECT_EQ(t.displayedRows().size(), tracks_.size());

    // An opened sub-list shows the back button, which returns to where it came from.
    page_->setState([&] {
        // Name, tracks and origin describe one opened list and are set in a single setState call,
        // so the frame meets them complete.
        lib().openedLibraryGroupName = QStringLiteral("Echo");
        lib().openedLibraryGroupTracks = QList<DesktopLibraryTrack>{tracks_.at(2)};
        lib().openedLibraryGroupOrigin = PageId::Artists;
    });
    settle();
    // Another list is another page.
    shown = qobject_cast<LibraryTracksPage*>(root.frame()->pageArea()->currentWidget());
    // The page had to be fetched again, since the earlier pointer belongs to the list of all
    // tracks.
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->table()->displayedRows().size(), 1);
    ASSERT_TRUE(shown->backButton()->isVisibleTo(shown));
    shown->backButton()->click();
    settle();
    // Going back leads to the stored origin and drops all three values; if one stayed behind, the
    // sub-list would still count as partly open.
    EXPECT_EQ(page_->pageId, PageId::Artists);
    EXPECT_FALSE(lib().openedLibraryGroupName);
    EXPECT_FALSE(lib().openedLibraryGroupTracks->has_value());
    EXPECT_FALSE(lib().openedLibraryGroupOrigin);
}

