/*
 * Checks the three ways to change the library menu in the sidebar: the context menu, the dialog
 * and dragging an entry held in the sidebar itself. All of them work on the same two fields of the
 * library state, the order of the entries and the set of hidden ones, and the sidebar and the
 * saved document have to follow. The tests act through real menus, clicks and mouse events, then
 * compare the state, the widgets and the number of saves. Menu and dialog run as tasks, so a test
 * starts one, waits for its window, acts, and waits for the task to end.
 */
#include "core/app_identity.h"
#include "core/task.h"
#include "document/desktop_library_data.h"
#include "library/library_state.h"
#include "library/table/library_menu.h"
#include "library/table/library_sidebar.h"
#include "shell/main_frame.h"
#include "shell/sync_page.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/ui_test_support.h"
#include "ui/group_header.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace app;
using testing_support::actionWithData;
using testing_support::waitForMenu;
using testing_support::waitUntil;

namespace {

// Written out here, so a change to the built-in order fails the tests until this list is changed
// too. The tests count on its 13 entries, with "Alle Titel" first and the radio last.
const QList<PageId> kDefaultOrder = {PageId::AllTracks, PageId::Artists,  PageId::Albums,         PageId::Genres,
                                     PageId::Folders,   PageId::Composers, PageId::Years,          PageId::Publishers,
                                     PageId::Ratings,   PageId::Audit,     PageId::RecentlyPlayed, PageId::Queue,
                                     PageId::InternetRadio};

// The saved document holds the order as numbers; this gives the state's order the same form for
// comparing.
QList<int> pageNumbers(const QList<PageId>& pages)
{
    QList<int> numbers;
    for (const PageId page : pages)
        numbers.append(pageNumber(page));
    return numbers;
}

// A page state with its document applied inside a window frame, so the sidebar is real.
class LibraryMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>();
        root_ = std::make_unique<SyncPage>(*page_);
        root_->resize(1280, 900);
        root_->show();
        ASSERT_TRUE(testing_support::startPageState(*page_));
        // Connected after the start, so messages from the start itself are not collected.
        QObject::connect(page_.get(), &SyncPageState::snackBarRequested, page_.get(),
                         [this](const QString& text) { snackBars_.append(text); });
    }
    void TearDown() override
    {
        // A failed assertion can leave a menu open, and one test leaves its dialog open on
        // purpose. They are closed and the events run for a moment, so that the waiting tasks can
        // end while the state they use still exists.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<LibraryMenuDialog*>(widget))
                dialog->close();
        }
        QTest::qWait(10);
        testing_support::runTask(page_->dispose());
        // The window shows the state and has to go before it.
        root_.reset();
        page_.reset();
    }
    LibraryState& lib() { return page_->library(); }
    int writes() const { return page_->desktopLibraryStore.writeCount(); }
    bool waitForWriteAfter(int before)
    {
        // The count in before must be read ahead of the change: taken afterwards, it could already
        // include the save, and the wait would run out.
        return waitUntil([&] { return writes() > before; });
    }
    void settle() { QCoreApplication::processEvents(); }
    static DesktopLibraryData savedDocument()
    {
        // Reads what is really on disk. A file that cannot be opened gives a default document, so
        // a caller can poll this until the save has arrived.
        QFile f(desktopLibraryFile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return DesktopLibraryData::fromJson(QJsonDocument::fromJson(f.readAll()).object());
    }
    DraggableLibraryNavItem* entry(const char* label)
    {
        // Found by its visible label, null when the entry is hidden. Look it up again after a
        // change, because the sidebar may have been rebuilt.
        return qobject_cast<DraggableLibraryNavItem*>(root_->frame()->sidebar()->item(QString::fromUtf8(label)));
    }
    // Runs one menu round choosing the entry with the given value.
    void chooseFromMenu(const QString& data)
    {
        // The menu appears only once the task runs, so it is waited for, and the task must end
        // before the next round begins. A failed ASSERT leaves only this helper, not the test that
        // called it.
        const auto done = testing_support::startTask(showLibraryMenuContextMenu(*page_, QPoint(40, 40)));
        QMenu* menu = waitForMenu();
        ASSERT_TRUE(menu);
        QAction* action = actionWithData(menu, data);
        ASSERT_TRUE(action) << data.toStdString();
        menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return *done; }));
    }

    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<SyncPage> root_;
    QStringList snackBars_;
};

TEST_F(LibraryMenuTest, MenuListsTheOrderWithChecksAndEscapeChangesNothing)
{
    // Differs from the default order, so the menu can only pass by following the state.
    const QList<PageId> order = {PageId::InternetRadio, PageId::AllTracks, PageId::Audit, PageId::Artists, PageId::Albums, PageId::Genres, PageId::Folders, PageId::Composers, PageId::Years, PageId::Publishers, PageId::Ratings, PageId::RecentlyPlayed, PageId::Queue};
    lib().libraryMenuOrder = order;
    lib().hiddenLibraryMenuItems = {PageId::Audit, PageId::Queue};
    const int before = writes();

    const auto done = testing_support::startTask(showLibraryMenuContextMenu(*page_, QPoint(40, 40)));
    QMenu* menu = waitForMenu();
    ASSERT_TRUE(menu);
    const QList<QAction*> actions = menu->actions();
    // One entry for the dialog, a separator and the 13 pages, so page i of the order sits at i +
    // 2. The audit page, third in the order, is therefore action 4.
    ASSERT_EQ(actions.size(), 15);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Mediathek-Menü anpassen …"));
    EXPECT_EQ(actions[0]->data().toString(), QStringLiteral("customize"));
    EXPECT_FALSE(actions[0]->isCheckable());
    EXPECT_TRUE(actions[1]->isSeparator());
    for (qsizetype i = 0; i < order.size(); ++i) {
        QAction* action = actions[i + 2];
        EXPECT_EQ(action->text(), libraryMenuCaption(order[i]));
        EXPECT_EQ(action->data().toString(), QStringLiteral("toggle_%1").arg(pageNumber(order[i])));
        EXPECT_TRUE(action->isCheckable());
        EXPECT_EQ(action->isChecked(), order[i] != PageId::Audit && order[i] != PageId::Queue) << pageNumber(order[i]);
    }
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Radio"));
    EXPECT_EQ(actions[4]->text(), QStringLiteral("Zu bearbeiten"));

    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    // Together with the unchanged count below this shows that no save was made and none is still
    // waiting.
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    EXPECT_EQ(lib().libraryMenuOrder, order);
    EXPECT_EQ(lib().hiddenLibraryMenuItems, (OrderedSet<PageId>{PageId::Audit, PageId::Queue}));
    EXPECT_EQ(writes(), before);
    EXPECT_TRUE(snackBars_.isEmpty());
}

TEST_F(LibraryMenuTest, TogglingHidesAndShowsButNeverTheLastVisibleEntry)
{
    // Hide every entry but the last of the order one by one; the sidebar follows.
    for (PageId id : kDefaultOrder.mid(0, 12)) {
        SCOPED_TRACE(pageNumber(id));
        // Each round waits for its own save, so the count is read anew every time.
        const int before = writes();
        chooseFromMenu(QStringLiteral("toggle_%1").arg(pageNumber(id)));
        EXPECT_TRUE(lib().hiddenLibraryMenuItems.contains(id));
        EXPECT_TRUE(waitForWriteAfter(before));
    }
    settle();
    EXPECT_EQ(entry("Alle Titel"), nullptr);
    ASSERT_NE(entry("Radio"), nullptr);
    EXPECT_EQ(lib().libraryMenuOrder, kDefaultOrder);
    EXPECT_TRUE(snackBars_.isEmpty());

    // The only visible one stays, with a message and without a save.
    const int before = writes();
    // The number belongs to the radio page, the one entry the loop left visible. The toggle is
    // refused.
    chooseFromMenu(QStringLiteral("toggle_15"));
    EXPECT_FALSE(lib().hiddenLibraryMenuItems.contains(PageId::InternetRadio));
    EXPECT_EQ(snackBars_, QStringList{QStringLiteral("Mindestens eine Musikliste bleibt sichtbar.")});
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    EXPECT_EQ(writes(), before);

    // A hidden entry comes back, even while only one is visible.
    chooseFromMenu(QStringLiteral("toggle_9"));
    EXPECT_FALSE(lib().hiddenLibraryMenuItems.contains(PageId::Albums));
    // Twelve were hidden, and showing the albums again leaves eleven.
    EXPECT_EQ(lib().hiddenLibraryMenuItems.size(), 11);
    // The count from before the refused toggle still serves, as that toggle saved nothing.
    EXPECT_TRUE(waitForWriteAfter(before));
    settle();
    EXPECT_NE(entry("Alben"), nullptr);
    EXPECT_EQ(snackBars_.size(), 1);
}

TEST_F(LibraryMenuTest, TheMenuAndTheSettingsChipOpenTheDialog)
{
    lib().hiddenLibraryMenuItems = {PageId::Artists};
    const auto done = testing_support::startTask(showLibraryMenuContextMenu(*page_, QPoint(40, 40)));
    QMenu* menu = waitForMenu();
    ASSERT_TRUE(menu);
    // Choosing this entry does not end the menu's task: it goes on until the dialog is closed,
    // which the check of done further down relies on.
    menu->setActiveAction(actionWithData(menu, QStringLiteral("customize")));
    QTest::keyClick(menu, Qt::Key_Return);
    LibraryMenuDialog* dialog = testing_support::waitForDialog<LibraryMenuDialog>();
    ASSERT_TRUE(dialog);
    // Turns null once the dialog is deleted, so the last wait shows that closing also destroys it.
    const QPointer<LibraryMenuDialog> opened(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Mediathek-Menü anpassen"));
    EXPECT_EQ(dialog->entryList()->size(), QSize(470, 410));
    EXPECT_EQ(dialog->shownIds(), kDefaultOrder);
    // Holds the subtitles too, hence the search for each caption instead of a comparison of the
    // whole list.
    QStringList captions;
    for (QLabel* label : dialog->entryList()->findChildren<QLabel*>())
        captions.append(label->text());
    for (PageId id : kDefaultOrder)
        EXPECT_TRUE(captions.contains(libraryMenuCaption(id))) << pageNumber(id);
    EXPECT_FALSE(dialog->checkBox(PageId::Artists)->isChecked());
    EXPECT_EQ(dialog->subtitle(PageId::Artists)->text(), QStringLiteral("Im Hauptmenü ausgeblendet"));
    EXPECT_TRUE(dialog->checkBox(PageId::InternetRadio)->isChecked());
    EXPECT_EQ(dialog->subtitle(PageId::InternetRadio)->text(), QStringLiteral("Im Hauptmenü sichtbar"));
    EXPECT_EQ(dialog->resetButton()->text(), QStringLiteral("Standard wiederherstellen"));
    EXPECT_EQ(dialog->doneButton()->text(), QStringLiteral("Fertig"));
    EXPECT_FALSE(*done);
    QTest::mouseClick(dialog->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    EXPECT_TRUE(waitUntil([&] { return opened.isNull(); }));

    // Left open without waiting for its task; TearDown() closes it.
    detach(showLibraryMenuDialog(*page_, QApplication::activeWindow()));
    dialog = testing_support::waitForDialog<LibraryMenuDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->shownIds(), kDefaultOrder);
}

TEST_F(LibraryMenuTest, DialogChecksBoxesButKeepsTheLastVisibleEntry)
{
    const auto done = testing_support::startTask(showLibraryMenuDialog(*page_, QApplication::activeWindow()));
    LibraryMenuDialog* dialog = testing_support::waitForDialog<LibraryMenuDialog>();
    ASSERT_TRUE(dialog);

    // Hides everything but "Alle Titel", one click at a time, and each click must reach the state,
    // the row's subtitle and the saved document.
    for (PageId id : kDefaultOrder.mid(1)) {
        const int before = writes();
        QTest::mouseClick(dialog->checkBox(id), Qt::LeftButton);
        ASSERT_TRUE(lib().hiddenLibraryMenuItems.contains(id)) << pageNumber(id);
        EXPECT_EQ(dialog->subtitle(id)->text(), QStringLiteral("Im Hauptmenü ausgeblendet"));
        EXPECT_TRUE(waitForWriteAfter(before));
    }
    settle();
    EXPECT_EQ(entry("Radio"), nullptr);

    // "Alle Titel" is the only visible entry: its box stays on and nothing is saved.
    QCheckBox* last = dialog->checkBox(PageId::AllTracks);
    int before = writes();
    // A check box unchecks itself on a click, so the dialog has to refuse the change and also set
    // the box back. Unlike the menu it shows no message.
    QTest::mouseClick(last, Qt::LeftButton);
    EXPECT_TRUE(last->isChecked());
    EXPECT_FALSE(lib().hiddenLibraryMenuItems.contains(PageId::AllTracks));
    EXPECT_EQ(dialog->subtitle(PageId::AllTracks)->text(), QStringLiteral("Im Hauptmenü sichtbar"));
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    EXPECT_EQ(writes(), before);
    EXPECT_TRUE(snackBars_.isEmpty());

    QTest::mouseClick(dialog->checkBox(PageId::InternetRadio), Qt::LeftButton);
    EXPECT_FALSE(lib().hiddenLibraryMenuItems.contains(PageId::InternetRadio));
    EXPECT_EQ(dialog->subtitle(PageId::InternetRadio)->text(), QStringLiteral("Im Hauptmenü sichtbar"));
    EXPECT_TRUE(waitForWriteAfter(before));
    EXPECT_EQ(dialog->checkBox(PageId::AllTracks), last); // rows are updated in place

    dialog->doneButton()->click();
    ASSERT_TRUE(waitUntil([&] { return *done; }));
}

TEST_F(LibraryMenuTest, DialogReordersAndRestoresTheDefaults)
{
    lib().hiddenLibraryMenuItems = {PageId::Albums, PageId::Queue};
    const auto done = testing_support::startTask(showLibraryMenuDialog(*page_, QApplication::activeWindow()));
    LibraryMenuDialog* dialog = testing_support::waitForDialog<LibraryMenuDialog>();
    ASSERT_TRUE(dialog);

    struct Case {
        const char* name;
        int from;
        int to; // counted before the removal
        QList<PageId> after;
    };
    // The cases build on each other. As the target row is counted before the removal, moving row 0
    // to 3 puts "Alle Titel" at index 2, behind artists and albums, and 13, the number of rows,
    // means the end.
    const Case cases[] = {
        {"down", 0, 3, {PageId::Artists, PageId::Albums, PageId::AllTracks, PageId::Genres, PageId::Folders, PageId::Composers, PageId::Years, PageId::Publishers, PageId::Ratings, PageId::Audit, PageId::RecentlyPlayed, PageId::Queue, PageId::InternetRadio}},
        {"up across a hidden one", 11, 0, {PageId::Queue, PageId::Artists, PageId::Albums, PageId::AllTracks, PageId::Genres, PageId::Folders, PageId::Composers, PageId::Years, PageId::Publishers, PageId::Ratings, PageId::Audit, PageId::RecentlyPlayed, PageId::InternetRadio}},
        {"to the end", 0, 13, {PageId::Artists, PageId::Albums, PageId::AllTracks, PageId::Genres, PageId::Folders, PageId::Composers, PageId::Years, PageId::Publishers, PageId::Ratings, PageId::Audit, PageId::RecentlyPlayed, PageId::InternetRadio, PageId::Queue}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = writes();
        // Moves the row in the list's model; the dialog must notice this by itself and pass the
        // new order on to the state.
        ASSERT_TRUE(dialog->entryList()->model()->moveRow(QModelIndex(), c.from, QModelIndex(), c.to));
        EXPECT_EQ(lib().libraryMenuOrder, c.after);
        EXPECT_EQ(dialog->shownIds(), c.after);
        // Each row has to keep its widgets after a move, not only its place.
        for (PageId id : c.after)
            ASSERT_NE(dialog->checkBox(id), nullptr) << pageNumber(id);
        EXPECT_EQ(dialog->checkBox(PageId::Queue)->isChecked(), false);
        EXPECT_TRUE(waitForWriteAfter(before));
    }
    EXPECT_EQ(lib().hiddenLibraryMenuItems, (OrderedSet<PageId>{PageId::Albums, PageId::Queue}));

    // Dragging a handle onto the first row puts its entry there.
    QListWidget* list = dialog->entryList();
    // After the three moves row 11 is the radio, with the queue behind it.
    QWidget* handle = list->itemWidget(list->item(11))->findChild<QWidget*>(QStringLiteral("dragHandle"));
    ASSERT_TRUE(handle);
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, handle->rect().center());
    // The press may scroll the list to the pressed row.
    const QPoint firstRow = list->viewport()->mapToGlobal(list->visualItemRect(list->item(0)).center());
    // Built by hand so that it carries the held left button and both positions. It goes to the
    // handle, which received the press, although the pointer is over another row.
    QMouseEvent move(QEvent::MouseMove, handle->mapFromGlobal(firstRow), firstRow, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, handle->mapFromGlobal(firstRow));
    EXPECT_EQ(lib().libraryMenuOrder, (QList<PageId>{PageId::InternetRadio, PageId::Artists, PageId::Albums, PageId::AllTracks, PageId::Genres, PageId::Folders, PageId::Composers, PageId::Years, PageId::Publishers, PageId::Ratings, PageId::Audit, PageId::RecentlyPlayed, PageId::Queue}));

    const int before = writes();
    QTest::mouseClick(dialog->resetButton(), Qt::LeftButton);
    // Resetting restores the order and shows the hidden entries again, in the state and in the
    // open rows alike, and the dialog stays open.
    EXPECT_EQ(lib().libraryMenuOrder, kDefaultOrder);
    EXPECT_TRUE(lib().hiddenLibraryMenuItems.isEmpty());
    EXPECT_EQ(dialog->shownIds(), kDefaultOrder);
    for (PageId id : kDefaultOrder) {
        EXPECT_TRUE(dialog->checkBox(id)->isChecked()) << pageNumber(id);
        EXPECT_EQ(dialog->subtitle(id)->text(), QStringLiteral("Im Hauptmenü sichtbar"));
    }
    EXPECT_TRUE(waitForWriteAfter(before));
    EXPECT_TRUE(dialog->isVisible());
    settle();
    EXPECT_NE(entry("Alben"), nullptr);

    dialog->doneButton()->click();
    ASSERT_TRUE(waitUntil([&] { return *done; }));
}

// An entry held long enough becomes a drag, and a short click still opens its page. The drag is
// released once over itself, where nothing may happen, and once over another entry, which it is
// then placed in front of.
TEST_F(LibraryMenuTest, HeldSidebarEntryDropsOntoAnotherAndAClickStillNavigates)
{
    // Through a state change, so the sidebar is rebuilt now and not by a later change while
    // the entries below are held.
    page_->setState([&] { lib().hiddenLibraryMenuItems = {PageId::Albums}; });
    settle();
    DraggableLibraryNavItem* radio = entry("Radio");
    DraggableLibraryNavItem* allTracks = entry("Alle Titel");
    ASSERT_TRUE(radio && allTracks);
    // Read where the entries are when the pointer goes there: the window may still be
    // placing itself and its sidebar after the first turns of the event loop.
    const auto centre = [](QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); };
    // The moves go to the radio entry even when the pointer is elsewhere, since the widget that
    // was pressed keeps receiving them until the release.
    const auto moveTo = [&](const QPoint& global) {
        QMouseEvent move(QEvent::MouseMove, radio->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(radio, &move);
    };

    // Over itself the entry accepts nothing; the release there changes nothing and does not navigate.
    int before = writes();
    QTest::mousePress(radio, Qt::LeftButton, Qt::NoModifier, radio->rect().center());
    EXPECT_TRUE(radio->holdTimer().isActive());
    EXPECT_EQ(radio->holdTimer().interval(), 500);
    // Begins the drag directly instead of waiting out the 500 ms of the timer.
    radio->beginDrag();
    EXPECT_TRUE(radio->dragging());
    moveTo(centre(radio));
    EXPECT_FALSE(radio->dropIndicatorShown());
    QTest::mouseRelease(radio, Qt::LeftButton, Qt::NoModifier, radio->rect().center());
    EXPECT_FALSE(radio->dragging());
    EXPECT_EQ(lib().libraryMenuOrder, kDefaultOrder);
    EXPECT_EQ(page_->pageId, PageId::Home);
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    EXPECT_EQ(writes(), before);

    // Dragged onto "Alle Titel": faded in place, an image follows, the target marks its top.
    QTest::mousePress(radio, Qt::LeftButton, Qt::NoModifier, radio->rect().center());
    radio->beginDrag();
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(radio->graphicsEffect());
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->opacity(), 0.35);
    ASSERT_TRUE(radio->dragImage());
    EXPECT_EQ(radio->dragImage()->width(), 220);
    // Kept for the move, the check of the image and the release, so that all three use the same
    // point.
    const QPoint overAllTracks = centre(allTracks);
    moveTo(overAllTracks);
    EXPECT_TRUE(allTracks->dropIndicatorShown());
    // The image's geometry is relative to its parent, so the global point is mapped there first.
    EXPECT_TRUE(radio->dragImage()->geometry().contains(radio->dragImage()->parentWidget()->mapFromGlobal(overAllTracks)));
    QTest::mouseRelease(radio, Qt::LeftButton, Qt::NoModifier, radio->mapFromGlobal(overAllTracks));
    EXPECT_FALSE(allTracks->dropIndicatorShown());
    EXPECT_FALSE(radio->dragImage());
    EXPECT_EQ(radio->graphicsEffect(), nullptr);
    // Hidden ids keep their place in the order.
    EXPECT_EQ(lib().libraryMenuOrder, (QList<PageId>{PageId::InternetRadio, PageId::AllTracks, PageId::Artists, PageId::Albums, PageId::Genres, PageId::Folders, PageId::Composers, PageId::Years, PageId::Publishers, PageId::Ratings, PageId::Audit, PageId::RecentlyPlayed, PageId::Queue}));
    EXPECT_EQ(lib().hiddenLibraryMenuItems, (OrderedSet<PageId>{PageId::Albums}));
    EXPECT_EQ(page_->pageId, PageId::Home);
    // Saving runs in the background, so the file is read again until it shows the new order.
    EXPECT_TRUE(waitUntil([&] { return savedDocument().libraryMenuOrder == pageNumbers(lib().libraryMenuOrder); }));

    // A quick click navigates as before.
    settle();
    // Looked up only now, because the drop has changed the order and the sidebar may hold new
    // entries.
    DraggableLibraryNavItem* genres = entry("Genres");
    ASSERT_TRUE(genres);
    QTest::mouseClick(genres, Qt::LeftButton);
    EXPECT_EQ(page_->pageId, PageId::Genres);
    // The release has to stop the timer, or the click would still turn into a drag later.
    EXPECT_FALSE(genres->holdTimer().isActive());
}

} // namespace
