/*
 * Drives the column context menu and the column layout dialog against a started page state, as a
 * user would. A test starts the menu or dialog as a task, waits for its window, sends keys, clicks
 * or slider values, and then waits for the task's done flag. The results are read from the library
 * state, which changes at once, and from the desktop store's write counter, which follows later.
 * That is why the counter is read before an action and polled after it. Each test gets its own
 * page state and application support folder, while the cases inside one test often build on each
 * other.
 */
#include "core/task.h"
#include "library/library_state.h"
#include "library/table/column_layout.h"
#include "library/table/library_track_table.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <memory>

using namespace app;
using testing_support::actionWithData;
using testing_support::waitForMenu;
using testing_support::waitUntil;

namespace {

enum class Choose { Keyboard, TriggerThenHide };

// Keyboard and mouse activation hide the menu before the entry triggers; a trigger from
// elsewhere comes first. Both orders must give the same result.
void choose(QMenu* menu, QAction* action, Choose how)
{
    // Return triggers the menu's active entry, so the wanted one has to be made active first.
    if (how == Choose::Keyboard) {
        menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
    } else {
        action->trigger();
        menu->hide();
    }
}

// Commas inside bare braces would split a macro argument; inside the parentheses of this call they
// do not, so lists can be written straight into EXPECT_EQ.
QList<LibraryDetail> details(std::initializer_list<LibraryDetail> list) { return QList<LibraryDetail>(list); }

// Holds one page state per test. Both windows under test work on that state, so whatever a test
// leaves open has to be closed before the state is disposed.
class ColumnLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early and can leave its menu or dialog open. Both are
        // closed here while the page they work on still exists.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<ColumnLayoutDialog*>(widget))
                dialog->close();
        }
        // Runs the event loop briefly so that events posted by the closing are handled before the
        // page goes away.
        QTest::qWait(10);
        // One test disposes the page itself, so this can be the second dispose() on the same state
        // and has to remain possible.
        testing_support::runTask(page_->dispose());
    }
    LibraryState& lib() { return page_->library(); }
    int writes() const { return page_->desktopLibraryStore.writeCount(); }
    // The count passed in must be taken before the action; read afterwards, it could already
    // include the write and the wait would run out. More than one write also satisfies it.
    bool waitForWriteAfter(int before)
    {
        return waitUntil([&] { return writes() > before; });
    }
    // Runs one menu round choosing the entry with the given value.
    void chooseFromMenu(const QString& data, Choose how = Choose::Keyboard)
    {
        // The task stays pending while the menu is open, so it is started without waiting and its
        // flag is checked at the end of the round.
        const auto done = testing_support::startTask(showColumnContextMenu(*page_, QPoint(40, 40)));
        QMenu* menu = waitForMenu();
        // An ASSERT in this helper returns only from the helper. The calling test is marked as
        // failed but carries on with its next line.
        ASSERT_TRUE(menu);
        QAction* action = actionWithData(menu, data);
        ASSERT_TRUE(action) << data.toStdString();
        choose(menu, action, how);
        // When the flag is set the choice has been applied to the state. The save may still be
        // under way, so callers that care about it use waitForWriteAfter as well.
        ASSERT_TRUE(waitUntil([&] { return *done; }));
    }

    // Declared before page_ and therefore destroyed after it, so the folder outlives the state
    // that uses it.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
};

TEST_F(ColumnLayoutTest, MenuListsEveryColumnInCanonicalOrderAndEscapeChangesNothing)
{
    // The menu ignores the current column order.
    QList<LibraryDetail> reversed = allLibraryDetails();
    // Reversing gives an order that differs from the canonical one, so a menu built from
    // columnOrder would fail the comparisons below.
    std::reverse(reversed.begin(), reversed.end());
    lib().columnOrder = reversed;
    lib().visibleDetails = {LibraryDetail::rating, LibraryDetail::artist};
    const int before = writes();

    const auto done = testing_support::startTask(showColumnContextMenu(*page_, QPoint(40, 40)));
    QMenu* menu = waitForMenu();
    ASSERT_TRUE(menu);
    const QList<QAction*> actions = menu->actions();
    // One layout entry, one separator and 18 details make 20 actions.
    ASSERT_EQ(actions.size(), 20);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Spalten anpassen …"));
    EXPECT_EQ(actions[0]->data().toString(), QStringLiteral("layout"));
    EXPECT_FALSE(actions[0]->isCheckable());
    EXPECT_TRUE(actions[1]->isSeparator());
    for (qsizetype i = 0; i < allLibraryDetails().size(); ++i) {
        const LibraryDetail detail = allLibraryDetails()[i];
        // The first two actions are the layout entry and the separator, so detail i stands at i +
        // 2 and the last one, i = 17, at 19.
        QAction* action = actions[i + 2];
        EXPECT_EQ(action->text(), libraryDetailLabel(detail));
        EXPECT_EQ(action->data().toString(), QStringLiteral("toggle_") + libraryDetailName(detail));
        EXPECT_TRUE(action->isCheckable());
        EXPECT_EQ(action->isChecked(), detail == LibraryDetail::rating || detail == LibraryDetail::artist)
            << action->text().toStdString();
    }
    // The loop takes its expected texts from the same functions as the code. These two literals
    // tie both ends of the list to fixed words.
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Interpret"));
    EXPECT_EQ(actions[19]->text(), QStringLiteral("Größe"));

    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    // Without a save in progress the unchanged write count below is final, and not merely read too
    // early.
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    EXPECT_EQ(lib().visibleDetails, (OrderedSet<LibraryDetail>{LibraryDetail::rating, LibraryDetail::artist}));
    EXPECT_EQ(lib().columnOrder, reversed);
    EXPECT_EQ(writes(), before);
}

TEST_F(ColumnLayoutTest, ToggleShowsOrHidesOneColumnAndSaves)
{
    // The cases run in order on one state and undo each other: bpm starts hidden, is shown and
    // hidden again; artist starts visible, is hidden and shown again. A case moved or removed
    // changes what shownAfter must be for the next one.
    struct Case {
        const char* entry;
        Choose how;
        LibraryDetail detail;
        bool shownAfter;
    };
    const Case cases[] = {
        {"toggle_bpm", Choose::Keyboard, LibraryDetail::bpm, true},
        {"toggle_bpm", Choose::TriggerThenHide, LibraryDetail::bpm, false},
        {"toggle_artist", Choose::TriggerThenHide, LibraryDetail::artist, false},
        {"toggle_artist", Choose::Keyboard, LibraryDetail::artist, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // The visible set without the toggled column, taken before the click. Removing the same
        // column again afterwards leaves two sets that must be equal, which shows that no other
        // column was touched.
        const OrderedSet<LibraryDetail> others = [&] {
            OrderedSet<LibraryDetail> rest = lib().visibleDetails;
            rest.remove(c.detail);
            return rest;
        }();
        const int before = writes();
        chooseFromMenu(QString::fromLatin1(c.entry), c.how);
        EXPECT_EQ(lib().visibleDetails.contains(c.detail), c.shownAfter);
        OrderedSet<LibraryDetail> restAfter = lib().visibleDetails;
        restAfter.remove(c.detail);
        EXPECT_EQ(restAfter, others);
        EXPECT_TRUE(waitForWriteAfter(before));
    }
    // Four toggles have changed visibility only; the order is still the default one.
    EXPECT_EQ(lib().columnOrder, allLibraryDetails());
}

TEST_F(ColumnLayoutTest, UncheckingEveryColumnLeavesTheTitleAlone)
{
    // A toggle on a hidden column would show it, so all of them have to be visible before the loop
    // that unchecks them.
    for (LibraryDetail detail : allLibraryDetails())
        lib().visibleDetails.insert(detail);
    // Each pass opens a new menu, so its check marks come from the state the previous pass left
    // behind.
    for (LibraryDetail detail : allLibraryDetails())
        chooseFromMenu(QStringLiteral("toggle_") + libraryDetailName(detail));
    EXPECT_TRUE(lib().visibleDetails.isEmpty());

    const DesktopLibraryTrack track = testing_support::makeFileTrack(
        QStringLiteral("/musik/a.mp3"), [](DesktopLibraryTrackFields& f) { f.title = QStringLiteral("A"); });
    // The title is not a LibraryDetail and so cannot be hidden by the menu. With no details left
    // it is still column 0, and the one track keeps the empty text away.
    LibraryTrackTable table(*page_, {track});
    EXPECT_TRUE(table.model()->details().isEmpty());
    EXPECT_EQ(table.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Titel"));
    EXPECT_FALSE(table.showsEmptyText());
}

TEST_F(ColumnLayoutTest, AChoiceAfterThePageIsGoneIsDropped)
{
    const OrderedSet<LibraryDetail> visible = lib().visibleDetails;
    const auto done = testing_support::startTask(showColumnContextMenu(*page_, QPoint(40, 40)));
    QMenu* menu = waitForMenu();
    ASSERT_TRUE(menu);
    // Disposes the state under the open menu. The object itself lives on in page_, so lib() can
    // still be read below.
    testing_support::runTask(page_->dispose());
    choose(menu, actionWithData(menu, QStringLiteral("toggle_bpm")), Choose::Keyboard);
    // The task has to finish even though its choice is dropped; otherwise it would wait forever on
    // a page that is gone.
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    EXPECT_EQ(lib().visibleDetails, visible);
}

TEST_F(ColumnLayoutTest, TheMenuAndTheSettingsPageOpenTheDialog)
{
    const auto done = testing_support::startTask(showColumnContextMenu(*page_, QPoint(40, 40)));
    QMenu* menu = waitForMenu();
    ASSERT_TRUE(menu);
    choose(menu, actionWithData(menu, QStringLiteral("layout")), Choose::Keyboard);
    ColumnLayoutDialog* dialog = testing_support::waitForDialog<ColumnLayoutDialog>();
    ASSERT_TRUE(dialog);
    // The raw pointer says nothing about the dialog's lifetime. The QPointer turns null on
    // destruction, which the wait after the click uses to see that the dialog was really deleted.
    const QPointer<ColumnLayoutDialog> opened(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Spalten dieser Musikliste anpassen"));
    EXPECT_EQ(dialog->size(), QSize(680, 520));
    QStringList texts;
    // The texts are collected from all child labels, so the checks do not depend on where a label
    // sits in the dialog.
    for (QLabel* label : dialog->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Die Auswahl, Reihenfolge und Breite gelten nur für die gerade geöffnete Musikliste.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Reihenfolge und Breite der sichtbaren Details")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Titelbreite: 225 px")));
    EXPECT_EQ(dialog->resetButton()->text(), QStringLiteral("Standard wiederherstellen"));
    EXPECT_EQ(dialog->doneButton()->text(), QStringLiteral("Fertig"));
    // The menu's task includes the dialog it opened and ends only when that is closed.
    EXPECT_FALSE(*done);
    QTest::mouseClick(dialog->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    EXPECT_TRUE(waitUntil([&] { return opened.isNull(); }));

    // Opens the dialog directly, without a menu. There is no done flag this time, so the checks
    // look at the dialog and the state alone.
    detach(showColumnLayoutDialog(*page_, QApplication::activeWindow()));
    dialog = testing_support::waitForDialog<ColumnLayoutDialog>();
    ASSERT_TRUE(dialog);
    // Closing any other way keeps what was changed.
    dialog->titleSlider()->setValue(30);
    // The slider counts in steps of 10 px, so the value 30 set above is the 300 checked below.
    // Escape must not take it back.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(lib().titleColumnWidth, 300);
}

TEST_F(ColumnLayoutTest, SlidersSetWidthsAtOnceAndReleasingSaves)
{
    // A stored width takes precedence over the column's default. Artist and rating have none
    // stored and show their defaults of 165 and 145.
    lib().columnWidths.insert(QStringLiteral("album"), 200);
    const auto done = testing_support::startTask(showColumnLayoutDialog(*page_, QApplication::activeWindow()));
    ColumnLayoutDialog* dialog = testing_support::waitForDialog<ColumnLayoutDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->widthLabel(LibraryDetail::artist)->text(), QStringLiteral("165 px"));
    EXPECT_EQ(dialog->widthLabel(LibraryDetail::rating)->text(), QStringLiteral("145 px"));
    EXPECT_EQ(dialog->widthLabel(LibraryDetail::album)->text(), QStringLiteral("200 px"));
    // bpm is not visible by default, and only visible columns have a row with a slider.
    EXPECT_EQ(dialog->widthSlider(LibraryDetail::bpm), nullptr);

    // One step is 10 px, and the slider ranges limit the result: 150 to 480 for the title, 80 to
    // 360 for a detail. So 0 steps give 150 and 80, 99 steps give 480 and 360, and 16 steps give
    // 160 for both. Neighbouring cases must differ in both widths, because a slider set to the
    // value it already has emits no change and no write would follow.
    struct Case {
        int steps;
        double title;
        double column;
    };
    const Case cases[] = {{30, 300, 300}, {0, 150, 80}, {99, 480, 360}, {16, 160, 160}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        // A change without a drag saves at once.
        int before = writes();
        dialog->titleSlider()->setValue(c.steps);
        EXPECT_EQ(lib().titleColumnWidth, c.title);
        EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("Titelbreite: %1 px").arg(c.title));
        EXPECT_TRUE(waitForWriteAfter(before));

        // The title change has already raised the counter, so it is read again to make the next
        // wait prove the genre's own save.
        before = writes();
        QSlider* slider = dialog->widthSlider(LibraryDetail::genre);
        slider->setValue(c.steps);
        // Checks the stored entry and the lookup separately, since the lookup could also answer
        // with a default.
        EXPECT_EQ(lib().columnWidths.value(QStringLiteral("genre")), c.column);
        EXPECT_EQ(lib().libraryDetailWidth(LibraryDetail::genre), c.column);
        EXPECT_EQ(dialog->widthLabel(LibraryDetail::genre)->text(), QStringLiteral("%1 px").arg(c.column));
        EXPECT_EQ(dialog->widthSlider(LibraryDetail::genre), slider); // the row was not rebuilt
        EXPECT_TRUE(waitForWriteAfter(before));
    }

    // While dragging, the state follows but only the release saves.
    QSlider* slider = dialog->widthSlider(LibraryDetail::artist);
    // Marks the slider as held, as a mouse press would, so the following values count as parts of
    // a drag.
    slider->setSliderDown(true);
    const int before = writes();
    slider->setValue(25);
    slider->setValue(27);
    EXPECT_EQ(lib().libraryDetailWidth(LibraryDetail::artist), 270);
    // Looks for a save in progress as well as a finished one; the counter alone would miss a write
    // that had merely not completed yet.
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    EXPECT_EQ(writes(), before);
    // The value stays at 27, so the write that follows can come only from letting go.
    slider->setSliderDown(false);
    EXPECT_TRUE(waitForWriteAfter(before));

    dialog->doneButton()->click();
    EXPECT_TRUE(waitUntil([&] { return *done; }));
}

TEST_F(ColumnLayoutTest, ReorderingPutsHiddenColumnsBehindTheVisibleOnes)
{
    using D = LibraryDetail;
    // Hidden columns stand between the visible ones before the move.
    const QList<D> start = details({D::bpm, D::artist, D::fileSize, D::album, D::year, D::genre, D::addedAt,
                                    D::lastPlayedAt, D::playCount, D::rating, D::bitrate, D::duration,
                                    D::sourceFolder, D::fileName, D::composer, D::publisher, D::producer,
                                    D::fileType});
    // A row lands in front of the one that stood at "to" before the move. Moving row 0 to 2 in
    // artist, album, genre puts artist before genre: album, artist, genre. Moving it to 3, the row
    // count, puts it at the end.
    struct Case {
        const char* name;
        int from;
        int to; // counted before the removal
        QList<D> visibleAfter;
    };
    const Case cases[] = {
        {"down", 0, 2, details({D::album, D::artist, D::genre})},
        {"up", 2, 0, details({D::genre, D::artist, D::album})},
        {"to the end", 0, 3, details({D::album, D::genre, D::artist})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Order and visibility are set anew for each case, so unlike the toggle cases these do not
        // depend on each other.
        lib().columnOrder = start;
        lib().visibleDetails = {D::artist, D::album, D::genre};
        const auto done = ::testing_support::startTask(showColumnLayoutDialog(*page_, QApplication::activeWindow()));
        ColumnLayoutDialog* dialog = testing_support::waitForDialog<ColumnLayoutDialog>();
        ASSERT_TRUE(dialog);
        ASSERT_EQ(dialog->shownColumns(), details({D::artist, D::album, D::genre}));

        const int before = writes();
        // Moves the row through the list's own model, so the dialog learns of it by the model's
        // signals, without any mouse events.
        ASSERT_TRUE(dialog->columnList()->model()->moveRow(QModelIndex(), c.from, QModelIndex(), c.to));
        // Builds the full order: the visible columns as moved, then the hidden ones in the order
        // they had before. For "down" it begins album, artist, genre, bpm, fileSize, year.
        QList<D> expected = c.visibleAfter;
        for (D detail : start) {
            if (!expected.contains(detail))
                expected.append(detail);
        }
        EXPECT_EQ(lib().columnOrder, expected);
        // The first four hidden columns, written out so that the rule is also checked without the
        // loop above.
        EXPECT_EQ(lib().columnOrder.mid(3, 4), details({D::bpm, D::fileSize, D::year, D::addedAt}));
        EXPECT_EQ(dialog->shownColumns(), c.visibleAfter);
        // The row widget carries the drag handle, so a moved item that had lost its widget could
        // not be dragged again.
        for (int row = 0; row < dialog->columnList()->count(); ++row)
            EXPECT_NE(dialog->columnList()->itemWidget(dialog->columnList()->item(row)), nullptr);
        EXPECT_TRUE(waitForWriteAfter(before));

        dialog->doneButton()->click();
        // The dialog has to be finished before the next case, which waits for a dialog of the same
        // type and could otherwise pick up this one.
        ASSERT_TRUE(waitUntil([&] { return *done; }));
    }
}

TEST_F(ColumnLayoutTest, DraggingAHandleMovesItsEntryAtOnce)
{
    using D = LibraryDetail;
    const auto done = testing_support::startTask(showColumnLayoutDialog(*page_, QApplication::activeWindow()));
    ColumnLayoutDialog* dialog = testing_support::waitForDialog<ColumnLayoutDialog>();
    ASSERT_TRUE(dialog);
    QListWidget* list = dialog->columnList();
    ASSERT_EQ(dialog->shownColumns(),
              details({D::artist, D::album, D::genre, D::year, D::lastPlayedAt, D::playCount, D::rating}));
    // Looked up anew for each case, because the widget in a given row changes with every move.
    const auto handleOf = [&](int row) {
        return list->itemWidget(list->item(row))->findChild<QWidget*>(QStringLiteral("dragHandle"));
    };
    // Mouse positions are sent relative to the handle, while the row's rectangle is relative to
    // the list's viewport. The point is therefore converted by way of global coordinates.
    const auto rowCentre = [&](QWidget* handle, int row) {
        const QPoint global = list->viewport()->mapToGlobal(list->visualItemRect(list->item(row)).center());
        return handle->mapFromGlobal(global);
    };

    // Each case starts from the order the previous one left. Dragging row 0 onto 3 puts artist
    // behind year; dragging row 6 onto 0 then brings rating to the front; dropping row 2 on itself
    // changes nothing.
    struct Case {
        int from;
        int onto;
        QList<D> after;
    };
    const Case cases[] = {
        {0, 3, details({D::album, D::genre, D::year, D::artist, D::lastPlayedAt, D::playCount, D::rating})},
        {6, 0, details({D::rating, D::album, D::genre, D::year, D::artist, D::lastPlayedAt, D::playCount})},
        {2, 2, details({D::rating, D::album, D::genre, D::year, D::artist, D::lastPlayedAt, D::playCount})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        QWidget* handle = handleOf(c.from);
        ASSERT_TRUE(handle);
        const QPoint press = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, press);
        // Built by hand so that the left button is reported as held during the move. The button
        // argument is NoButton, since a move is not caused by a press.
        QMouseEvent move(QEvent::MouseMove, rowCentre(handle, c.onto), handle->mapToGlobal(rowCentre(handle, c.onto)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        // Checked before the release: the entry already follows the pointer during the drag.
        EXPECT_EQ(list->currentRow(), c.onto);
        // The handle has moved with its row, so its local position is worked out again here.
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, rowCentre(handle, c.onto));
        EXPECT_EQ(dialog->shownColumns(), c.after);
        QList<D> expected = c.after;
        // The order was the default before the first drag, so the hidden columns follow in
        // canonical order after every case.
        for (D detail : allLibraryDetails()) {
            if (!expected.contains(detail))
                expected.append(detail);
        }
        EXPECT_EQ(lib().columnOrder, expected);
    }
    dialog->doneButton()->click();
    EXPECT_TRUE(waitUntil([&] { return *done; }));
}

TEST_F(ColumnLayoutTest, RestoringDefaultsKeepsTheVisibleColumnsAndTheSort)
{
    using D = LibraryDetail;
    // The reversed order puts bpm before artist, whereas the default has artist first. The reset
    // therefore shows up in the dialog as a swap of these two rows.
    QList<D> order = allLibraryDetails();
    std::reverse(order.begin(), order.end());
    lib().columnOrder = order;
    lib().visibleDetails = {D::bpm, D::artist};
    lib().columnWidths.insert(QStringLiteral("artist"), 300);
    lib().titleColumnWidth = 400;
    lib().sortKey = QStringLiteral("year");
    lib().sortAscending = false;

    const auto done = testing_support::startTask(showColumnLayoutDialog(*page_, QApplication::activeWindow()));
    ColumnLayoutDialog* dialog = testing_support::waitForDialog<ColumnLayoutDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->shownColumns(), details({D::bpm, D::artist}));
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("Titelbreite: 400 px"));
    const int before = writes();
    // The reset takes effect within the click, so the state is checked without waiting; only the
    // save needs a wait.
    QTest::mouseClick(dialog->resetButton(), Qt::LeftButton);

    EXPECT_EQ(lib().titleColumnWidth, 225);
    // The reset clears the stored widths and does not write defaults into the map. The artist
    // label then falls back from 300 to 165 px.
    EXPECT_TRUE(lib().columnWidths.isEmpty());
    EXPECT_EQ(lib().columnOrder, allLibraryDetails());
    EXPECT_EQ(lib().visibleDetails, (OrderedSet<D>{D::bpm, D::artist}));
    EXPECT_EQ(lib().sortKey, QStringLiteral("year"));
    EXPECT_FALSE(lib().sortAscending);
    // The dialog that is still open has to rebuild its rows and labels from the reset state.
    EXPECT_EQ(dialog->shownColumns(), details({D::artist, D::bpm}));
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("Titelbreite: 225 px"));
    EXPECT_EQ(dialog->widthLabel(D::artist)->text(), QStringLiteral("165 px"));
    EXPECT_TRUE(waitForWriteAfter(before));
    EXPECT_TRUE(dialog->isVisible());

    dialog->doneButton()->click();
    EXPECT_TRUE(waitUntil([&] { return *done; }));
}

} // namespace
