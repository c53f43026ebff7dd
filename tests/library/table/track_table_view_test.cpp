/*
 * Drives a library track table with synthesized mouse, menu and resize events and checks its
 * columns, sort order, selection, scrolling and sorting in the pool. The tests write settings into
 * the state behind lib(), then call refresh() or setTracks() so that the table takes them up, and
 * read the outcome from the view, the model, the header or that same state. sortRuns() counts
 * sorts, which lets a test tell a mere repaint from a new sort. Many effects arrive through the
 * event loop, so checks on them follow processEvents() or waitUntil().
 */
#include "core/run_in_pool.h"
#include "library/library_state.h"
#include "library/table/library_track_table.h"
#include "library/table/library_tracks_page.h"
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
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace app;
using testing_support::audioFixtures;
using testing_support::waitUntil;

namespace {

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class TrackTableViewTest : public testing_support::TrackTableFixture {};

} // namespace

TEST_F(TrackTableViewTest, ColumnsFollowTheActiveLayout)
{
    using D = LibraryDetail;
    // Visibility and order are separate settings. Album has a place in the order but is not
    // visible, so the expected columns are the title, then year, rating and artist.
    lib().visibleDetails = {D::rating, D::year, D::artist};
    lib().columnOrder = {D::year, D::album, D::rating, D::artist};
    // Completes the order with the details not named above, so that it holds each detail once and
    // the named ones stay in front.
    for (const D d : allLibraryDetails()) {
        if (!lib().columnOrder.contains(d))
            lib().columnOrder.append(d);
    }
    lib().columnWidths.insert(QStringLiteral("artist"), 300);
    lib().titleColumnWidth = 250;
    LibraryTrackTable& t = table(tracks_);
    QHeaderView* header = t.view()->horizontalHeader();
    LibraryTrackModel* model = t.model();

    QStringList labels;
    QList<int> widths;
    // The last model column is left out because it carries no detail: it is the filler that takes
    // up the width the other columns leave free. That is why the count is still 2 below, with only
    // the title showing.
    for (int column = 0; column < model->columnCount() - 1; ++column) {
        labels << model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        widths << header->sectionSize(column);
    }
    EXPECT_EQ(labels, (QStringList{"Titel", "Jahr", "Bewertung", "Interpret"}));
    EXPECT_EQ(widths, (QList<int>{250, 165, 145, 300}));
    EXPECT_EQ(header->height(), 38);
    EXPECT_EQ(t.view()->rowHeight(0), 40);
    EXPECT_EQ(t.view()->rowHeight(5), 40);
    EXPECT_EQ(model->data(model->index(0, 2), Qt::AccessibleTextRole).toString(), QStringLiteral("5 von 5 Sternen"));
    EXPECT_EQ(model->data(model->index(1, 3), Qt::DisplayRole).toString(), QStringLiteral("Interpret Bravo"));

    // With every optional column hidden the title remains and the rows still span the width.
    lib().visibleDetails = {};
    t.refresh();
    EXPECT_EQ(model->columnCount(), 2);
    EXPECT_EQ(header->length(), t.view()->viewport()->width());

    t.setTracks({});
    EXPECT_TRUE(t.showsEmptyText());
    t.setTracks(tracks_);
    EXPECT_FALSE(t.showsEmptyText());
}

TEST_F(TrackTableViewTest, HeaderClicksSortAndOnlyTableInputsSortAgain)
{
    LibraryTrackTable& t = table(tracks_);
    EXPECT_EQ(shownTitles(), (QStringList{"alpha", "Bravo", "charlie", "Delta", "Echo", "Foxtrot"}));
    QHeaderView* header = t.view()->horizontalHeader();
    // Clicks 20 pixels inside the left edge of the section, away from the resize grip at its right
    // edge, which would take the press as a drag. The click changes the sort settings in lib();
    // refresh() then makes the table follow them before the test reads its rows.
    const auto clickHeader = [&](int column) {
        const QPoint at(header->sectionViewportPosition(column) + 20, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        settle();
        t.refresh();
    };
    // details() leaves out the title, which is column 0, so a detail's column is its index plus
    // one. A detail that is not shown gives -1 + 1 = 0, which the assertion below rejects.
    const int ratingColumn = int(t.model()->details().indexOf(LibraryDetail::rating)) + 1;
    ASSERT_GT(ratingColumn, 0);

    clickHeader(ratingColumn);
    EXPECT_EQ(lib().sortKey, QStringLiteral("rating"));
    EXPECT_EQ(shownTitles().mid(4), (QStringList{"Delta", "alpha"}));
    // A second click on the same header reverses the direction, which brings alpha from last place
    // to first. Clicking another header starts ascending again, as the title click below shows.
    clickHeader(ratingColumn);
    EXPECT_FALSE(lib().sortAscending);
    EXPECT_EQ(shownTitles().first(), QStringLiteral("alpha"));
    clickHeader(0);
    EXPECT_EQ(lib().sortKey, QStringLiteral("title"));
    EXPECT_TRUE(lib().sortAscending);

    // Selection, search of another page, last-played times under a title sort: repaint only.
    const quint64 sorts = t.sortRuns();
    click(2);
    lib().lastPlayedAtIso.edit().insert(tracks_.at(4).normalizedPath(), QStringLiteral("2026-01-01T00:00:00Z"));
    t.setTracks(tracks_);
    EXPECT_EQ(t.sortRuns(), sorts);
    // A new list, or the times under their own sort, sort again.
    lib().sortKey = QStringLiteral("lastPlayedAt");
    t.refresh();
    // The sort is ascending here and tracks without a time come before those with one. Bravo, the
    // only track played, is therefore last, until Delta gets a later time and takes that place.
    EXPECT_EQ(t.sortRuns(), sorts + 1);
    EXPECT_EQ(shownTitles().last(), QStringLiteral("Bravo"));
    lib().lastPlayedAtIso.edit().insert(tracks_.at(0).normalizedPath(), QStringLiteral("2026-02-01T00:00:00Z"));
    t.refresh();
    EXPECT_EQ(t.sortRuns(), sorts + 2);
    EXPECT_EQ(shownTitles().last(), QStringLiteral("Delta"));
    t.setTracks(tracks_.mid(1));
    EXPECT_EQ(t.sortRuns(), sorts + 3);

    // The menu is opened by an event sent straight to the header's viewport. Escape must close it
    // before the test ends, since an open popup would grab the mouse input of whatever runs next.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(30, 10), header->mapToGlobal(QPoint(30, 10)));
    QApplication::sendEvent(header->viewport(), &menu);
    ASSERT_TRUE(waitUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
}

TEST_F(TrackTableViewTest, AnEditThatKeepsTheSortValueKeepsTheRowsAndShowsTheNewValues)
{
    LibraryTrackTable& t = table(tracks_);
    // Builds a copy of the list with one track replaced and leaves tracks_ alone, so each case
    // starts from the same data.
    const auto edited = [&](qsizetype at, const DesktopLibraryTrack::Changes& changes) {
        QList<DesktopLibraryTrack> list = tracks_;
        list[at] = tracks_[at].copyWith(changes);
        return list;
    };
    DesktopLibraryTrack::Changes rated;
    rated.rating = 1;
    DesktopLibraryTrack::Changes renamed;
    renamed.title = QStringLiteral("zulu");
    DesktopLibraryTrack::Changes recased; // another text, the same lower case
    recased.title = QStringLiteral("ECHO");
    struct Case {
        const char* name;
        QString sortKey;
        QList<DesktopLibraryTrack> tracks;
        bool sorts;
    };
    // A new sort is due only if the value under the active sort key changes or the list itself
    // does. Titles compare without regard to case, so "ECHO" for "Echo" keeps its place, while
    // "zulu" does not. A rating edit matters under the rating sort and not under the title sort.
    const Case cases[] = {
        {"rating under the title sort", QStringLiteral("title"), edited(0, rated), false},
        {"title in another case", QStringLiteral("title"), edited(2, recased), false},
        {"title under the title sort", QStringLiteral("title"), edited(1, renamed), true},
        {"rating under the rating sort", QStringLiteral("rating"), edited(1, rated), true},
        {"title under the rating sort", QStringLiteral("rating"), edited(1, renamed), false},
        {"one track fewer", QStringLiteral("title"), tracks_.mid(1), true},
    };
    for (const Case& c : cases) {
        lib().sortKey = c.sortKey;
        // Setting the original list first lets the table settle under the case's sort key. The
        // counter is read after that, so a sort caused by the new key is not charged to the edit.
        t.setTracks(tracks_);
        const quint64 sorts = t.sortRuns();
        t.setTracks(c.tracks);
        EXPECT_EQ(t.sortRuns(), sorts + (c.sorts ? 1 : 0)) << c.name;
        // The rows are those a fresh sort of the new list gives, with the new tracks in them.
        LibraryTrackTable fresh(*page_, c.tracks);
        // The count alone would miss a table that skips the sort and keeps the old track objects.
        // Comparing with a new table on the same page and settings checks both the order and the
        // edited values.
        EXPECT_EQ(t.displayedRows().toList(), fresh.displayedRows().toList()) << c.name;
    }
}

TEST_F(TrackTableViewTest, PressesDragsAndTapsSelectOnce)
{
    table(tracks_);
    // The press selects; its tap is consumed.
    mouse(QEvent::MouseButtonPress, rowPoint(1), Qt::LeftButton, Qt::LeftButton);
    // The press sets both flags and the release clears them. The pending flag tells the click
    // completed by the release that its selection has already been made; without it a Ctrl-click
    // would toggle its row twice and end where it began.
    EXPECT_TRUE(lib().libraryMouseSelecting);
    EXPECT_TRUE(lib().libraryMouseSelectionPending);
    EXPECT_EQ(selectedTitles(), QStringList{"Bravo"});
    mouse(QEvent::MouseButtonRelease, rowPoint(1), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(lib().libraryMouseSelecting);
    EXPECT_FALSE(lib().libraryMouseSelectionPending);

    // A Ctrl-click toggles once, not twice.
    click(3, Qt::ControlModifier);
    EXPECT_EQ(selectedTitles(), (QStringList{"Bravo", "Delta"}));
    click(1, Qt::ControlModifier);
    EXPECT_EQ(selectedTitles(), QStringList{"Delta"});
    // The plain click replaces the selection and sets the anchor at row 0, from which the
    // Shift-click spans to row 2. Delta, selected before, drops out.
    click(0);
    click(2, Qt::ShiftModifier);
    EXPECT_EQ(selectedTitles(), (QStringList{"alpha", "Bravo", "charlie"}));

    // Down over five rows and back over three: all five stay selected.
    mouse(QEvent::MouseButtonPress, rowPoint(0), Qt::LeftButton, Qt::LeftButton);
    for (int row : {1, 2, 3, 4, 3, 2})
        mouse(QEvent::MouseMove, rowPoint(row), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, rowPoint(2), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(selectedTitles(), (QStringList{"alpha", "Bravo", "charlie", "Delta", "Echo"}));
    // The selected track is the last one the drag added, Echo in row 4, and not the row under the
    // pointer at release, which is row 2.
    EXPECT_EQ(lib().selectedTrack->title(), QStringLiteral("Echo"));
    // Moving with the button up adds nothing.
    mouse(QEvent::MouseMove, rowPoint(5), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(selectedTitles().size(), 5);

    // Touch does not take part in the press; its tap alone selects.
    const auto touch = Qt::MouseEventSynthesizedBySystem;
    // The event source marks this as touch. The press must leave the five selected rows alone,
    // because a finger going down may be the start of a scroll; the release then replaces them and
    // moves the anchor.
    mouse(QEvent::MouseButtonPress, rowPoint(5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, touch);
    EXPECT_EQ(selectedTitles().size(), 5);
    mouse(QEvent::MouseButtonRelease, rowPoint(5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier, touch);
    EXPECT_EQ(selectedTitles(), QStringList{"Foxtrot"});
    EXPECT_EQ(lib().selectionAnchorPath, tracks_.at(5).normalizedPath());
}

TEST_F(TrackTableViewTest, HeaderGripsResizeWithinTheirClampsAndSaveAtTheEnd)
{
    LibraryTrackTable& t = table(tracks_);
    auto* header = static_cast<LibraryTrackHeader*>(t.view()->horizontalHeader());
    QWidget* grips = header->viewport();
    // Presses 3 pixels inside the right edge of the section, where the grip is, and then applies
    // the moves one after another from the last pointer position. The start is taken from the
    // current section size, so the refresh at the end is needed before the next drag.
    const auto drag = [&](int column, std::initializer_list<int> moves) {
        const int y = header->height() / 2;
        int x = header->sectionViewportPosition(column) + header->sectionSize(column) - 3;
        QMouseEvent press(QEvent::MouseButtonPress, QPoint(x, y), grips->mapToGlobal(QPoint(x, y)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grips, &press);
        for (int dx : moves) {
            x += dx;
            QMouseEvent move(QEvent::MouseMove, QPoint(x, y), grips->mapToGlobal(QPoint(x, y)), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(grips, &move);
        }
        // Read after the last move and before the release, so the wait below can be met only by a
        // write that comes after this point.
        const int writes = page_->desktopLibraryStore.writeCount();
        QMouseEvent release(QEvent::MouseButtonRelease, QPoint(x, y), grips->mapToGlobal(QPoint(x, y)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(grips, &release);
        EXPECT_TRUE(waitUntil([&] { return page_->desktopLibraryStore.writeCount() > writes; }));
        t.refresh();
    };
    EXPECT_EQ(header->gripAt(QPoint(header->sectionSize(0) - 3, 10)), 0);
    EXPECT_EQ(header->gripAt(QPoint(header->sectionSize(0) / 2, 10)), -1);

    // The two moves add up to 100 and give 325, so the title starts at 225. In the next drag 325 +
    // 300 is held at the upper limit and the -100 counts from there: 480 - 100 = 380. Clamping
    // only the final sum, 525, would give 480 instead.
    drag(0, {40, 60});
    EXPECT_EQ(lib().titleColumnWidth, 325);
    EXPECT_EQ(header->sectionSize(0), 325);
    drag(0, {300, -100});
    EXPECT_EQ(lib().titleColumnWidth, 380) << "the clamp holds at each step";
    drag(0, {-400});
    EXPECT_EQ(lib().titleColumnWidth, 150);
    drag(1, {-200});
    EXPECT_EQ(lib().columnWidths.value(QStringLiteral("artist")), 80);
    drag(1, {500});
    EXPECT_EQ(lib().columnWidths.value(QStringLiteral("artist")), 360);
    EXPECT_EQ(header->sectionSize(1), 360);
    EXPECT_EQ(lib().sortKey, QStringLiteral("title")) << "a grip drag is no click";
}

TEST_F(TrackTableViewTest, AHeldColumnHeaderMovesOntoAnotherAndAQuickClickSorts)
{
    LibraryTrackTable& t = table(tracks_);
    auto* header = static_cast<LibraryTrackHeader*>(t.view()->horizontalHeader());
    QWidget* area = header->viewport();
    const auto columnOf = [&](LibraryDetail d) { return int(t.model()->details().indexOf(d)) + 1; };
    const auto centre = [&](int column) {
        return QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    };
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, area->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(area, &event);
    };
    // With hold set, startMoving() is called directly, so the test need not wait for the timer. It
    // has to come between the press and the first move, since the press names the column to be
    // moved.
    const auto dragOnto = [&](int from, int onto, bool hold) {
        send(QEvent::MouseButtonPress, centre(from), Qt::LeftButton, Qt::LeftButton);
        if (hold)
            header->startMoving(); // what the 500 ms hold does
        send(QEvent::MouseMove, centre(onto), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, centre(onto), Qt::LeftButton, Qt::NoButton);
        QCoreApplication::processEvents();
        t.refresh();
    };
    using D = LibraryDetail;
    const QList<D> before = lib().columnOrder;

    dragOnto(columnOf(D::album), columnOf(D::album), true);
    EXPECT_EQ(lib().columnOrder, before) << "dropped on itself";
    dragOnto(columnOf(D::artist), 0, true);
    EXPECT_EQ(lib().columnOrder, before) << "the title column takes no drop";

    // The first column onto the third lands after it; back leftwards lands before the target.
    dragOnto(columnOf(D::artist), columnOf(D::genre), true);
    // The dragged column takes the place of its target, and the others close up. From artist,
    // album, genre, dropping artist on genre puts it third; dropping it on album, by then first,
    // restores the starting order.
    EXPECT_EQ(lib().columnOrder.mid(0, 3), (QList<D>{D::album, D::genre, D::artist}));
    EXPECT_EQ(t.model()->details().mid(0, 3), (QList<D>{D::album, D::genre, D::artist}));
    dragOnto(columnOf(D::artist), columnOf(D::album), true);
    EXPECT_EQ(lib().columnOrder.mid(0, 3), (QList<D>{D::artist, D::album, D::genre}));
    EXPECT_EQ(lib().sortKey, QStringLiteral("title"));

    // Without the hold a press and release on one header is a click.
    dragOnto(columnOf(D::genre), columnOf(D::genre), false);
    EXPECT_EQ(lib().sortKey, QStringLiteral("genre"));
}

TEST_F(TrackTableViewTest, TheScrollbarScrollsHeaderAndRowsTogether)
{
    LibraryTrackTable& t = table(tracks_);
    t.resize(600, 400);
    QCoreApplication::processEvents();
    LibraryHorizontalScrollbar* bar = t.scrollbar();
    QScrollBar* offset = t.view()->horizontalScrollBar();
    // The scrolling below means something only if the columns are wider than the view. The view's
    // own scrollbar stays hidden but still holds the offset, which the separate bar reads and
    // sets.
    ASSERT_GT(offset->maximum(), 0);
    EXPECT_FALSE(offset->isVisible());
    EXPECT_EQ(bar->height(), 30);
    EXPECT_EQ(bar->toolTip(), QStringLiteral("Seitlich scrollen – klicken oder ziehen"));
    EXPECT_GE(bar->thumb().width, 72);
    EXPECT_LT(bar->thumb().width, bar->width());

    // A click at either end of the bar jumps to that end of the range. Rows and header must report
    // the same offset, or titles would stand over the wrong columns.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() - 1, 15));
    EXPECT_EQ(offset->value(), offset->maximum());
    EXPECT_EQ(t.view()->horizontalHeader()->offset(), offset->maximum());
    EXPECT_DOUBLE_EQ(bar->thumb().left, bar->width() - bar->thumb().width);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(0, 15));
    EXPECT_EQ(offset->value(), 0);
}

TEST_F(TrackTableViewTest, TheHorizontalOffsetStaysInsideTheColumnsAtEveryResizeAndColumnChange)
{
    using D = app::LibraryDetail;
    LibraryTrackTable& t = table(tracks_);
    QScrollBar* offset = t.view()->horizontalScrollBar();
    QHeaderView* header = t.view()->horizontalHeader();
    // Works out the expected width from the settings and not from the header under test. The
    // widths are added as doubles and rounded once, so that rounding errors do not pile up per
    // column.
    const auto columnsWidth = [&] {
        double width = lib().titleColumnWidth;
        for (const D detail : lib().visibleDetails)
            width += lib().libraryDetailWidth(detail);
        return int(std::lround(width));
    };
    struct Step {
        const char* what;
        int width;
        QList<D> columns; // empty: unchanged
        bool scrollToEnd;
    };
    const Step steps[] = {
        {"narrow, scrolled to the end", 600, {D::artist, D::album, D::genre, D::year, D::bpm}, true},
        {"wider than the columns", 1500, {}, false},
        {"narrow again, scrolled to the end", 600, {}, true},
        {"wider, still narrower than the columns", 1000, {}, false},
        {"narrow, scrolled to the end once more", 600, {}, true},
        {"columns hidden", 600, {D::artist, D::album}, false},
    };
    int before = 0;
    for (const Step& step : steps) {
        if (!step.columns.isEmpty()) {
            lib().visibleDetails = {};
            for (const D detail : step.columns)
                lib().visibleDetails.insert(detail);
            t.refresh();
        }
        t.resize(step.width, 400);
        QCoreApplication::processEvents();
        // With 1100 pixels of columns a viewport of 600 allows an offset of 500, one of 1000 only
        // 100, and a wider one than the columns none.
        const int largest = std::max(0, columnsWidth() - t.view()->viewport()->width());
        // The table is as wide as the larger of the view and its columns: nothing to scroll past.
        EXPECT_EQ(offset->maximum(), largest) << step.what;
        EXPECT_EQ(header->length(), std::max(columnsWidth(), t.view()->viewport()->width())) << step.what;
        // The offset carries over from the step before and is cut down only when the new range is
        // smaller. It does not grow back by itself: after the wide step has forced it to 0, the
        // next narrow step still starts at 0.
        EXPECT_EQ(offset->value(), std::min(before, largest)) << step.what;
        EXPECT_EQ(header->offset(), offset->value()) << step.what;
        EXPECT_EQ(lib().libraryHorizontalScrollController, offset->value()) << step.what;
        if (step.scrollToEnd)
            offset->setValue(offset->maximum());
        before = offset->value();
    }
    // With room for every column the title starts at the left edge again.
    t.resize(1500, 400);
    QCoreApplication::processEvents();
    EXPECT_EQ(header->sectionViewportPosition(0), 0);
}

namespace {
// Equal titles (kept in list order), umlauts, case and empty titles.
QList<DesktopLibraryTrack> awkwardTitles()
{
    const QStringList titles = {QStringLiteral("Über"),  QStringLiteral("ober"), QString(),
                                QStringLiteral("Zebra"), QStringLiteral("über"), QStringLiteral("Ober"),
                                QString(),               QStringLiteral("Äpfel"), QStringLiteral("apfel"),
                                QStringLiteral("Zebra"), QStringLiteral("ä"),     QStringLiteral("Über")};
    QList<DesktopLibraryTrack> tracks;
    // The path carries the list index, so tracks with equal titles can still be told apart when
    // two orders are compared.
    for (qsizetype i = 0; i < titles.size(); ++i)
        tracks.append(testing_support::tableTrack(QStringLiteral("/nirgends/%1.mp3").arg(i), titles[i]));
    return tracks;
}

std::vector<QString> shownPaths(const LibraryTrackTable& t)
{
    std::vector<QString> paths;
    for (qsizetype row = 0; row < t.displayedRows().size(); ++row)
        paths.push_back(t.displayedRows().at(row).normalizedPath());
    return paths;
}
} // namespace

TEST_F(TrackTableViewTest, OrderSortedInThePoolEqualsTheOneSortedOnTheUiThread)
{
    const QList<DesktopLibraryTrack> tracks = awkwardTitles();
    lib().replaceLibraryTracks(tracks);
    const struct {
        const char* key;
        bool ascending;
    } sorts[] = {{"title", true}, {"title", false}, {"artist", true}, {"playCount", false}};
    for (const auto& s : sorts) {
        lib().sortKey = QString::fromLatin1(s.key);
        lib().sortAscending = s.ascending;
        // Built with the default threshold, at which this short list is sorted at once; the
        // assertion guards that, as the table serves as the reference order.
        LibraryTrackTable onUiThread(*page_, tracks);
        ASSERT_FALSE(onUiThread.isSorting());

        LibraryTrackTable& pooled = table({});
        // A threshold of 0 sends even this short list to the pool. It must be set before
        // setTracks(), which is where the sort starts.
        pooled.setPoolSortFrom(0);
        const quint64 sortsBefore = pooled.sortRuns();
        pooled.setTracks(tracks);
        // Until the order arrives the table shows its previous (empty) rows, not "no matches".
        EXPECT_TRUE(pooled.isSorting()) << s.key;
        EXPECT_EQ(pooled.displayedRows().size(), 0) << s.key;
        EXPECT_FALSE(pooled.showsEmptyText()) << s.key;
        ASSERT_TRUE(waitUntil([&] { return !pooled.isSorting(); })) << s.key;
        EXPECT_EQ(shownPaths(pooled), shownPaths(onUiThread)) << s.key << (s.ascending ? " auf" : " ab");
        EXPECT_EQ(pooled.sortRuns(), sortsBefore + 1) << s.key;
    }
}

TEST_F(TrackTableViewTest, PoolSortOfAnOlderListNeverReplacesANewerOne)
{
    const QList<DesktopLibraryTrack> tracks = awkwardTitles();
    lib().replaceLibraryTracks(tracks);
    LibraryTrackTable& t = table({});
    t.setPoolSortFrom(0);
    t.setTracks(tracks);
    const QList<DesktopLibraryTrack> fewer = tracks.mid(0, 5);
    // isSorting() stays true until the order for this newer list is in, so the wait below does not
    // end on the older job's result.
    t.setTracks(fewer); // while the first order is under way
    ASSERT_TRUE(waitUntil([&] { return !t.isSorting(); }));
    LibraryTrackTable onUiThread(*page_, fewer);
    EXPECT_EQ(shownPaths(t), shownPaths(onUiThread));
    // The first job's result, arriving late, is dropped.
    QCoreApplication::processEvents();
    // Waiting for the pool makes sure that both jobs have finished, and the event loop run after
    // it delivers whatever they posted to this thread. Without that second run a late result would
    // go unnoticed.
    workPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownPaths(t), shownPaths(onUiThread));

    // A table gone before its order arrives is not touched by it.
    t.setTracks(tracks);
    EXPECT_TRUE(t.isSorting());
    // Replaces the table that t refers to while its sort is still under way, so t must not be used
    // from here on. The steps below let the job finish and deliver its result with its receiver
    // gone.
    table({});
    workPool().waitForDone();
    QCoreApplication::processEvents();
}
