/*
 * Drives the main window from Google Test by changing the page state behind it or signalling its
 * widgets, then reading back titles, badges, sizes and the saved library document. A change made
 * through setState reaches the widgets by a coalesced refresh, so tests let the event loop run
 * once before they look at them. Window and page state are built as a pair: the window holds a
 * reference to the state, so the state is built first, disposed before either is destroyed, and
 * destroyed last. The fixture wraps this for a window built at once, while the stepped tests
 * assemble the pair themselves to observe the moments between the steps. Visible texts are German,
 * so sidebar rows are found by their German labels.
 */
#include "core/app_identity.h"
#include "core/json/json_writer.h"
#include "library/library_state.h"
#include "library/table/library_group_pages.h"
#include "maintenance/data_notice_banner.h"
#include "playback/playback_state.h"
#include "playback/screens/mini_player_footer.h"
#include "playback/screens/player_controls.h"
#include "playback/screens/player_page.h"
#include "shell/main_frame.h"
#include "shell/player_error_surface.h"
#include "shell/sync_page.h"
#include "shell/sync_page_state.h"
#include "shell/ui_error_log.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "sync/screens/sync_sidebar.h"
#include "sync/sync_state.h"
#include "ui/group_header.h"
#include "ui/nav_item.h"
#include "ui/question_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

#include <stdexcept>

using app::PageId;
using app::SyncPageState;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// Takes UTF-8 bytes and converts them itself, so literals and qPrintable results can be passed
// directly; the QString made here is a copy, and the argument need not outlive the call.
app::DesktopLibraryTrack track(const char* path) { return testing_support::makeTrack(QString::fromUtf8(path)); }

// A page state with its document applied and a window frame around it.
class FrameTest : public ::testing::Test {
protected:
    // A failed ASSERT in here makes Google Test skip the test body but still run TearDown, so the
    // bodies may rely on a started page state.
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>();
        // The window refers to *page_, so it can't be built before the state exists.
        root_ = std::make_unique<app::SyncPage>(*page_);
        // The size tests compare against this 1280 × 720, so changing it here changes what they
        // measure.
        root_->resize(1280, 720);
        root_->show();
        ASSERT_TRUE(testing_support::startPageState(*page_));
    }
    void TearDown() override
    {
        // Disposal is run to its end while both objects still exist; only then does the window go,
        // and after it the state the window refers to.
        runTask(page_->dispose());
        root_.reset();
        page_.reset();
    }

    // Runs the coalesced refresh.
    void settle() { QCoreApplication::processEvents(); }
    // The reference lasts until TearDown resets root_.
    app::MainFrame& frame() { return *root_->frame(); }
    // Finds a row by the text the user sees and gives null when the sidebar has no such row, which
    // is how tests check for hidden or collapsed entries.
    app::NavItem* item(const char* label) { return frame().sidebar()->item(QString::fromUtf8(label)); }
    // Reads the document back from disk, so a test sees what was really saved and not what is in
    // memory. Saving may finish later than the action that caused it, so tests wait for an
    // expected value with waitUntil, and each poll reads the file afresh.
    static app::DesktopLibraryData fileDocument()
    {
        QFile f(app::desktopLibraryFile());
        f.open(QIODevice::ReadOnly);
        return app::DesktopLibraryData::fromJson(QJsonDocument::fromJson(f.readAll()).object());
    }

    // Declared before the state and the window: members are destroyed in reverse order, so the
    // folder is ready before either is built and outlasts both.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<app::SyncPage> root_;
};

} // namespace

// Built in steps, the window paints its frame before any part and then gains every part the
// frame built at once has, in the same places; the page state's changes reach each part once
// it is there.
TEST(SteppedFrame, PaintsFirstThenHasEveryPartInItsPlace)
{
    // Comes first among the locals for the same reason as in the fixture: the state and both
    // windows are destroyed before the folder is.
    testing_support::FreshAppSupportFolder appSupport;
    SyncPageState page;
    app::SyncPage stepped(page, app::FrameBuild::inSteps);
    // Both windows share one page state, so a single change must bring the stepped frame and the
    // frame built at once to the same result.
    app::SyncPage whole(page);
    app::MainFrame& frame = *stepped.frame();
    // Right after construction no step has run yet, so the parts' accessors still give null.
    EXPECT_EQ(frame.sidebar(), nullptr);
    EXPECT_EQ(frame.footer(), nullptr);
    stepped.resize(1280, 720);
    stepped.show();
    // Without a restore the page comes at the end of its wait.
    ASSERT_TRUE(waitUntil([&] { return frame.restoreWait().isActive(); }, 20000));
    // While the wait for the restore runs, the footer is already there and the page area is still
    // held back.
    EXPECT_NE(frame.footer(), nullptr);
    EXPECT_EQ(frame.pageArea(), nullptr);
    // Ends the wait at once instead of letting its real time pass.
    testing_support::fireTimer(frame.restoreWait());
    ASSERT_TRUE(waitUntil([&] { return frame.pageArea() != nullptr; }, 20000));
    // Starts the state only now, so applying the document has to reach parts that were added in
    // steps.
    ASSERT_TRUE(testing_support::startPageState(page));

    // Describes each part by its class, whether it sits directly in the frame or in a column
    // inside it, and its index in that layout. Comparing these texts shows a part in the wrong
    // place as well as one in the wrong order.
    const auto placesOf = [](app::MainFrame& built) {
        QStringList places;
        const QList<QWidget*> parts{built.sidebar(), built.topBar(), built.dataNotices(), built.pageArea(),
                                    built.footer()};
        for (QWidget* part : parts) {
            // EXPECT records the failure without leaving the lambda, since ASSERT can't be used in
            // a function that returns a value; the early return then avoids the null pointer.
            EXPECT_NE(part, nullptr);
            if (!part)
                return places;
            QWidget* column = part->parentWidget();
            places << QStringLiteral("%1 in %2 at %3")
                          .arg(QString::fromLatin1(part->metaObject()->className()),
                               column == &built ? QStringLiteral("frame") : QStringLiteral("column"))
                          .arg(column->layout()->indexOf(part));
        }
        return places;
    };
    EXPECT_EQ(placesOf(frame), placesOf(*whole.frame()));

    // A change made after all steps are done must still switch the page in the stepped frame.
    page.setState([&] { page.pageId = PageId::AllTracks; });
    QCoreApplication::processEvents();
    ASSERT_NE(frame.pageArea()->currentWidget(), nullptr);
    // The two windows own different page objects, so the classes are compared. These are char
    // pointers and EXPECT_EQ compares their addresses, which works because objects of one class
    // share one meta-object.
    EXPECT_EQ(frame.pageArea()->currentWidget()->metaObject()->className(),
              whole.frame()->pageArea()->currentWidget()->metaObject()->className());
    runTask(page.dispose());
}

// Built in steps, the frame waits with its page for the library's restore: the first page the
// window shows is the one the user left, not the home page replaced a moment later.
TEST(SteppedFrame, ShowsTheRestoredPageAsItsFirstPage)
{
    testing_support::FreshAppSupportFolder appSupport;
    {
        // The inner block closes the file at its end, so the document is completely written before
        // the page state reads it.
        app::DesktopLibraryData document;
        document.tracks.append(track("/m/a.mp3"));
        // Any page other than the home page would do; it lets the last check tell a restored page
        // from the default one.
        document.lastPageIndex = app::pageNumber(PageId::Playlists);
        app::JsonWriter writer;
        document.toJson(writer);
        QFile file(app::desktopLibraryFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(writer.take());
    }
    SyncPageState page;
    app::SyncPage stepped(page, app::FrameBuild::inSteps);
    app::MainFrame& frame = *stepped.frame();
    stepped.resize(1280, 720);
    stepped.show();
    ASSERT_TRUE(waitUntil([&] { return frame.restoreWait().isActive(); }, 20000));
    frame.restoreWait().stop(); // the test holds the wait: only the restore lets the page come
    testing_support::prepareRemoteControlSettings();
    // The load is started but not waited for, because the test has to watch the window while the
    // restore is still under way.
    page.initialize();
    const auto classOf = [](const QWidget* widget) {
        return widget ? QString::fromLatin1(widget->metaObject()->className()) : QString();
    };
    QString firstPage;
    ASSERT_TRUE(waitUntil([&] {
        // The class is noted in the very poll that first finds a page area. Reading it after the
        // wait could miss a first page that had already been replaced.
        if (frame.pageArea())
            firstPage = classOf(frame.pageArea()->currentWidget());
        return frame.pageArea() != nullptr;
    }, 20000));
    // With the timer stopped, the page may come only once the document has been applied.
    EXPECT_TRUE(page.desktopLibraryApplied());

    // Built after the restore, this window opens directly on the restored page and serves as the
    // reference for the first page seen above.
    app::SyncPage whole(page);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.pageId, PageId::Playlists);
    EXPECT_EQ(firstPage, classOf(whole.frame()->pageArea()->currentWidget()));
    runTask(page.dispose());
}

TEST_F(FrameTest, TitlesAndSubtitlesFollowThePageTable)
{
    const std::pair<PageId, const char*> titles[] = {
        {PageId::SyncOverview, "Übersicht"},  {PageId::SyncActivity, "Aktivität"},
        {PageId::Settings, "Einstellungen"},  {PageId::Playlists, "Playlists"},
        {PageId::Home, "Startseite"},         {PageId::Audit, "Zu bearbeiten"},
        {PageId::RemoteControl, "WLAN-Fernbedienung"},
        // A number that names no page: the home page under the program's name.
        {static_cast<PageId>(40), "Zorvik's Music Player"}, {static_cast<PageId>(-1), "Zorvik's Music Player"},
    };
    for (const auto& [pageId, title] : titles) {
        // A plain copy for the lambda below, since a structured binding can't be captured before
        // C++20.
        const PageId id = pageId;
        page_->setState([&] { page_->pageId = id; });
        settle();
        // The page number in the message tells which row of the table failed.
        EXPECT_EQ(frame().topBar()->title(), QString::fromUtf8(title)) << app::pageNumber(id);
    }
    // Goes through every number from 0 to kPageCount - 1, so a page added to the range without a
    // title or subtitle fails here.
    for (int number = 0; number < app::kPageCount; ++number) {
        const PageId id = static_cast<PageId>(number);
        EXPECT_FALSE(app::pageTitle(id).isEmpty()) << number;
        EXPECT_FALSE(app::pageSubtitle(id).isEmpty()) << number;
    }
}

TEST_F(FrameTest, AnOpenedGroupNamesItsOriginAndKeepsItsRowMarked)
{
    // Three tracks in the library but two in the opened group: the subtitle's "2 Titel" must
    // therefore count the group and not the library.
    page_->library().replaceLibraryTracks({track("/m/a.mp3"), track("/m/b.mp3"), track("/m/c.mp3")});
    page_->setState([&] {
        page_->pageId = PageId::AllTracks;
        page_->library().openedLibraryGroupName = QStringLiteral("Nena");
        page_->library().openedLibraryGroupTracks = QList{track("/m/a.mp3"), track("/m/b.mp3")};
        page_->library().openedLibraryGroupOrigin = PageId::Artists;
    });
    settle();
    EXPECT_EQ(frame().topBar()->title(), QStringLiteral("Interpreten · Nena"));
    EXPECT_TRUE(frame().topBar()->subtitle().startsWith(QStringLiteral("Interpreten · 2 Titel · Doppelklick")));
    // Two rows are marked at once: the page that shows the list and the page the group was opened
    // from. "Alben" is checked to show that the marking goes no further.
    EXPECT_TRUE(item("Alle Titel")->highlighted());
    EXPECT_TRUE(item("Interpreten")->highlighted());
    EXPECT_FALSE(item("Alben")->highlighted());

    // Without an origin the title starts with "Musikliste" and the subtitle with "Alle Titel",
    // while the group itself stays open.
    page_->setState([&] { page_->library().openedLibraryGroupOrigin.reset(); });
    settle();
    EXPECT_EQ(frame().topBar()->title(), QStringLiteral("Musikliste · Nena"));
    EXPECT_TRUE(frame().topBar()->subtitle().startsWith(QStringLiteral("Alle Titel · 2 Titel")));
}

TEST_F(FrameTest, SidebarHidesEntriesKeepsTheirOrderAndShowsBadges)
{
    page_->setState([&] { page_->library().hiddenLibraryMenuItems = {PageId::Albums}; });
    settle();
    EXPECT_EQ(item("Alben"), nullptr);
    // Hiding takes the row away but leaves the page in the stored order, so its place isn't lost.
    EXPECT_TRUE(page_->library().libraryMenuOrder.contains(PageId::Albums));
    ASSERT_NE(item("Aktivität"), nullptr);
    EXPECT_EQ(item("Aktivität")->badge(), 0); // drawn only above 0

    // 505 calls must lead to a badge of 501, so the badge isn't a plain count of the calls.
    for (int i = 0; i < 505; ++i)
        page_->log(QStringLiteral("Zeile"));
    page_->setState([&] { page_->playback().playbackQueue = {track("/m/a.mp3"), track("/m/b.mp3")}; });
    settle();
    EXPECT_EQ(item("Aktivität")->badge(), 501);
    EXPECT_EQ(item("Warteschlange")->badge(), 2);
    // A row without anything to count stays at 0 while its neighbours change.
    EXPECT_EQ(item("Quellen")->badge(), 0);
}

TEST_F(FrameTest, GroupTogglesChangeTheFlagsWithoutSaving)
{
    // Taken as a baseline, because starting the page state may already have saved; only writes
    // after this point matter.
    const int writes = page_->desktopLibraryStore.writeCount();
    auto headers = frame().sidebar()->findChildren<app::GroupHeader*>();
    ASSERT_EQ(headers.size(), 3);
    // One click on each of the three headers. The flags are expected to be false afterwards, and
    // the rows of a collapsed group are gone from the sidebar, not just marked.
    for (app::GroupHeader* header : headers)
        emit header->clicked();
    settle();
    EXPECT_FALSE(page_->libraryMenuExpanded);
    EXPECT_FALSE(page_->playlistsMenuExpanded);
    EXPECT_FALSE(page_->syncMenuExpanded);
    EXPECT_EQ(item("Alle Titel"), nullptr);
    EXPECT_EQ(item("Geräte"), nullptr);
    // Gives a save that was merely queued the chance to run before the write count is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(page_->desktopLibraryStore.writeCount(), writes);
}

TEST_F(FrameTest, NavigationClosesAnOpenedListAppliesTheViewAndSaves)
{
    page_->library().replaceLibraryTracks({track("/m/a.mp3")});
    // The view key is built from the list's name in lower case: "Mix" becomes "playlist:mix".
    page_->library().openPlaylistTracks(QStringLiteral("Mix"), page_->library().libraryTracks());
    // Waits until the opened list is on disk. Otherwise its absence further down could simply mean
    // that it was never saved.
    ASSERT_TRUE(waitUntil([&] { return fileDocument().openedLibraryGroupName == QStringLiteral("Mix"); }));
    EXPECT_EQ(page_->library().activeLibraryViewKey, QStringLiteral("playlist:mix"));
    settle();

    emit item("Alle Titel")->clicked();
    // Checked without settling first: the click handler must change the state directly, and only
    // the display and the file may follow later.
    EXPECT_FALSE(page_->library().openedLibraryGroupName);
    EXPECT_EQ(page_->library().activeLibraryViewKey, QStringLiteral("library:all"));
    ASSERT_TRUE(waitUntil([&] { return !fileDocument().openedLibraryGroupName; }));
    // The same save carries the page the click led to, stored as its number.
    EXPECT_EQ(fileDocument().lastPageIndex, 7);

    // The same tap on the page already shown repeats the effect.
    page_->library().openPlaylistTracks(QStringLiteral("Mix"), page_->library().libraryTracks());
    settle();
    emit item("Alle Titel")->clicked();
    EXPECT_FALSE(page_->library().openedLibraryGroupTracks->has_value());
    EXPECT_EQ(page_->library().activeLibraryViewKey, QStringLiteral("library:all"));
}

TEST_F(FrameTest, QueueToggleOnlyWithAQueue)
{
    page_->setState([&] { page_->playback().queueSidebarVisible = true; });
    settle();
    // isVisibleTo asks whether the button itself is hidden within the top bar, independent of the
    // window around it. The flag is already true here, so the empty queue alone keeps the button
    // away.
    EXPECT_FALSE(frame().topBar()->queueToggle()->isVisibleTo(frame().topBar()));
    page_->setState([&] { page_->playback().playbackQueue = {track("/m/a.mp3")}; });
    settle();
    ASSERT_TRUE(frame().topBar()->queueToggle()->isVisibleTo(frame().topBar()));
    // The tooltip names what a click will do, so it says "ausblenden" while the queue is shown and
    // "einblenden" once it is hidden.
    EXPECT_EQ(frame().topBar()->queueToggle()->toolTip(), QStringLiteral("Warteschlange ausblenden"));
    frame().topBar()->queueToggle()->click();
    settle();
    EXPECT_FALSE(page_->playback().queueSidebarVisible);
    EXPECT_EQ(frame().topBar()->queueToggle()->toolTip(), QStringLiteral("Warteschlange einblenden"));
    EXPECT_EQ(frame().topBar()->connection()->text(), QStringLiteral("Kein Handy verbunden"));
}

// The phone names itself: however long the name, and with a line break in it, the pill stays
// one line cut with "…", and neither the top bar nor the window grows.
TEST_F(FrameTest, TheConnectionPillIsOneLineCutWithAnEllipsis)
{
    app::ConnectionIndicator* pill = frame().topBar()->connection();
    const auto showName = [&](const QString& name) {
        page_->setState([&] {
            page_->sync().phoneConnected = true;
            page_->sync().phoneAppName = name;
        });
        settle();
        // A new text only posts a layout request. Sending it now makes the pill's height and width
        // below those of the new text, not of the previous one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    };
    showName(QStringLiteral("Pixel"));
    EXPECT_EQ(pill->shownText(), QStringLiteral("Verbunden mit Pixel"));
    // The short name gives the reference: the long one must keep this height and may only grow in
    // width.
    const int oneLine = pill->height();
    const int shortWidth = pill->width();

    const QString longName = QStringLiteral("Zorviks Pocket Studio\nauf dem Handy von ") + QString(300, u'M');
    showName(longName);
    // text() keeps the full name including its line break; shownText() is what is drawn, with the
    // break turned into a space and the end cut.
    EXPECT_EQ(pill->text(), QStringLiteral("Verbunden mit ") + longName);
    const QString shown = pill->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Verbunden mit Zorviks Pocket Studio auf"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(pill->height(), oneLine);
    EXPECT_GT(pill->width(), shortWidth);
    // The limit applies to the text alone, so 80 pixels are allowed for the rest of the pill.
    EXPECT_LE(pill->width(), app::ConnectionIndicator::kMaxTextWidth + 80);
    EXPECT_EQ(root_->width(), 1280);
    // The actual width could stay at 1280 while the minimum grows unnoticed, so both are checked.
    EXPECT_LE(root_->minimumSizeHint().width(), 1280);

    // The long name stays in the state; the connected flag alone must decide that it is no longer
    // shown.
    page_->setState([&] { page_->sync().phoneConnected = false; });
    settle();
    EXPECT_EQ(pill->shownText(), QStringLiteral("Kein Handy verbunden"));
}

TEST_F(FrameTest, DeletingAPlaylistFromItsMenuRemovesItAndSurvivesALoad)
{
    app::MusicPlaylist playlist;
    playlist.id = QStringLiteral("7");
    playlist.name = QStringLiteral("Sommer");
    page_->setState([&] { page_->library().musicPlaylists = {playlist}; });
    settle();
    app::NavItem* row = item("Sommer");
    ASSERT_NE(row, nullptr);
    // Emits the row's signal directly, so no real mouse event is needed; the menu is then found as
    // a child of the row.
    emit row->contextMenuRequested(QPoint(100, 100));
    auto* menu = row->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Bearbeiten / umbenennen"));
    // The actions are addressed by position, 0 for editing and 1 for deleting, so a new entry in
    // the menu means adapting the size check and these indexes.
    menu->actions()[1]->trigger();
    // The deletion asks first; only the yes deletes.
    auto* question = testing_support::waitForDialog<app::QuestionDialog>();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Playlist „Sommer“ mit 0 Titeln löschen?"));
    // With the question still open, the playlist must be untouched.
    EXPECT_EQ(page_->library().musicPlaylists.size(), 1);
    question->yesButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page_->library().musicPlaylists.isEmpty(); }));
    // Both conditions are tested in one wait, since the deletion and the page number must both
    // have reached the file; the second guards against accepting an empty playlist list alone.
    ASSERT_TRUE(waitUntil([&] { return fileDocument().playlists.isEmpty() && fileDocument().lastPageIndex == 16; }));
    settle();
    EXPECT_EQ(item("Sommer"), nullptr);
}

TEST_F(FrameTest, APageThatThrowsShowsTheErrorSurfaceAndTheSidebarStillWorks)
{
    // The exception must be caught inside the page area: the error surface is already the current
    // widget when this call returns.
    frame().pageArea()->setPageFactory([]() -> QWidget* { throw std::runtime_error("Seite defekt"); });
    auto* surface = qobject_cast<app::PlayerErrorSurface*>(frame().pageArea()->currentWidget());
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->errorText(), QStringLiteral("Seite defekt"));
    // The text shown to the user must also be in the error log.
    QFile log(app::uiErrorLogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Seite defekt"));

    // Taking the failing factory away brings back the normal pages, so the navigation below can
    // succeed.
    frame().pageArea()->setPageFactory(nullptr);
    emit item("Einstellungen")->clicked();
    settle();
    EXPECT_EQ(page_->pageId, PageId::Settings);
    EXPECT_EQ(frame().topBar()->title(), QStringLiteral("Einstellungen"));
    EXPECT_EQ(qobject_cast<app::PlayerErrorSurface*>(frame().pageArea()->currentWidget()), nullptr);
}

TEST_F(FrameTest, ThinThemedScrollBarsLeaveTheSidebarLabelsTheirWidth)
{
    // Every scroll bar: thin, without arrow buttons, its handle inside it.
    QStyle* style = QApplication::style();
    const int extent = style->pixelMetric(QStyle::PM_ScrollBarExtent);
    EXPECT_LE(extent, 10);
    for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
        QScrollBar bar(orientation);
        bar.setRange(0, 900);
        // Value 450 is the middle of 0 to 900, so on a bar 300 pixels long the handle's centre
        // must be at 150; the tolerance of 2 allows for rounding.
        bar.setPageStep(100);
        bar.setValue(450);
        bar.resize(orientation == Qt::Vertical ? QSize(extent, 300) : QSize(300, extent));
        // The option is filled by hand because the style is asked directly and QScrollBar's own
        // initStyleOption is protected.
        QStyleOptionSlider option;
        option.initFrom(&bar);
        option.orientation = orientation;
        option.minimum = bar.minimum();
        option.maximum = bar.maximum();
        option.pageStep = bar.pageStep();
        option.sliderPosition = option.sliderValue = bar.value();
        // An empty rectangle means that the style gives the arrow button no space at all.
        for (const QStyle::SubControl button : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
            EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &option, button, &bar).isEmpty()) << orientation;
        const QRect handle = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
        EXPECT_TRUE(bar.rect().contains(handle)) << orientation;
        EXPECT_NEAR(orientation == Qt::Vertical ? handle.center().y() : handle.center().x(), 150, 2) << orientation;
    }

    // A queue of 300 gives "Warteschlange" a three-digit badge; at 1280 × 720 the sidebar scrolls.
    QList<app::DesktopLibraryTrack> queue;
    for (int i = 0; i < 300; ++i)
        queue.append(track(qPrintable(QStringLiteral("/m/%1.mp3").arg(i))));
    page_->setState([&] { page_->playback().playbackQueue = queue; });
    settle();
    app::Sidebar* sidebar = frame().sidebar();
    auto* scroll = sidebar->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Without overflow there would be no scroll bar to take width away, and the checks below would
    // prove nothing.
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    // The bar takes no width from the rows: they are as wide as the fixed rows below.
    EXPECT_EQ(scroll->viewport()->width(), item("Einstellungen")->width());
    for (const char* label : {"Warteschlange", "Synchronisieren"}) {
        app::NavItem* row = item(label);
        ASSERT_NE(row, nullptr) << label;
        // Compares the label's width in its own font with the space left beside the badge, so a
        // cut label is noticed without looking at pixels.
        const int needed = QFontMetrics(row->labelFont()).horizontalAdvance(row->label());
        EXPECT_GE(row->labelRect().width(), needed) << label;
    }
    EXPECT_EQ(item("Warteschlange")->badge(), 300);

    // The version label is recognised by the start of its text, so the number after it may change
    // freely.
    QLabel* version = nullptr;
    for (QLabel* label : sidebar->findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("Windows Player · Version ")))
            version = label;
    }
    ASSERT_NE(version, nullptr);
    EXPECT_FALSE(version->wordWrap());
    EXPECT_LE(version->fontMetrics().horizontalAdvance(version->text()), version->contentsRect().width());
    // Less than two line heights proves that the text stands on one line.
    EXPECT_LT(version->height(), 2 * version->fontMetrics().lineSpacing());
}

namespace {

// Every widget whose minimum width takes more than the limit, for the failure message.
std::string widestMinimums(QWidget* root, int limit)
{
    std::string found;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // Skips widgets hidden within root, as they don't press on its layout, and those at or
        // below the limit, so the result is empty when nothing is too wide.
        if (!w->isVisibleTo(root) || w->minimumSizeHint().width() <= limit)
            continue;
        found += w->metaObject()->className();
        found += ' ' + w->objectName().toStdString() + ' ' + std::to_string(w->minimumSizeHint().width());
        if (auto* label = qobject_cast<QLabel*>(w))
            found += " \"" + label->text().left(40).toStdString() + '"';
        // Appends the chain of parents up to but not including root, so the message shows which
        // container passes the width on.
        for (QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget())
            found += std::string(" < ") + p->metaObject()->className();
        found += '\n';
    }
    return found;
}

} // namespace

TEST_F(FrameTest, ALongAlbumNameElidesAndTheWindowKeepsItsSize)
{
    const QString album = QString(200, u'A');
    QList<app::DesktopLibraryTrack> tracks;
    for (int i = 0; i < 3; ++i)
        tracks.append(testing_support::makeTrack(QStringLiteral("/m/%1.mp3").arg(i), [&](app::DesktopLibraryTrackFields& f) {
            f.album = album;
            f.artist = QString(120, u'B');
            f.title = QString(150, u'C');
        }));
    page_->library().replaceLibraryTracks(tracks);
    // Fills the queue so that its sidebar opens and takes width from the page, which makes this
    // the tight case.
    page_->playback().enqueueTracks(tracks, false);
    page_->setState([&] { page_->library().selectedTrack = tracks.first(); });
    settle();
    ASSERT_TRUE(frame().queueSidebar() && frame().queueSidebar()->isVisible());
    const QSize before = root_->size();

    // AllTracks stands for the opened album list here: it is reached through openLibrarySubList,
    // which puts the 200-character name into the title. The other pages are opened directly.
    for (PageId pageId : {PageId::Albums, PageId::AllTracks, PageId::Player, PageId::Home, PageId::Queue}) {
        if (pageId == PageId::AllTracks)
            page_->library().openLibrarySubList(app::libraryViewKeyForGroup(PageId::Albums, album), album, tracks,
                                                PageId::Albums);
        else
            page_->showPage(pageId);
        settle();
        QCoreApplication::processEvents();
        EXPECT_EQ(root_->size(), before) << app::pageNumber(pageId);
        // The bound is well below the 1280 of the window, so a page that nearly forces it wider
        // fails too; the message lists widgets needing more than 400.
        EXPECT_LE(root_->minimumSizeHint().width(), 1000)
            << app::pageNumber(pageId) << '\n' << widestMinimums(root_.get(), 400);
        if (pageId == PageId::AllTracks) {
            // title() still holds the whole name; shortening belongs to the drawing.
            EXPECT_TRUE(frame().topBar()->title().endsWith(album));
        }
    }
}

TEST_F(FrameTest, AtTheDefaultSizeTheFooterTitleAndThePlayerControlsFit)
{
    QList<app::DesktopLibraryTrack> tracks;
    for (int i = 0; i < 3; ++i)
        tracks.append(testing_support::makeTrack(QStringLiteral("/m/%1.mp3").arg(i), [&](app::DesktopLibraryTrackFields& f) {
            f.title = QStringLiteral("Ein recht langer Titel Nummer %1").arg(i);
            f.artist = QStringLiteral("Interpret");
            f.album = QStringLiteral("Album");
            f.genre = QStringLiteral("Pop");
            f.year = QStringLiteral("2001");
            f.bpm = 120;
        }));
    page_->library().replaceLibraryTracks(tracks);
    page_->playback().enqueueTracks(tracks, false);
    page_->setState([&] { page_->library().selectedTrack = tracks.first(); });
    page_->showPage(PageId::Player);
    settle();
    QCoreApplication::processEvents();
    // The measurements below hold for this size only, so another size ends the test at once.
    ASSERT_EQ(root_->size(), QSize(1280, 720));
    ASSERT_TRUE(frame().queueSidebar() && frame().queueSidebar()->isVisible());

    auto* footer = root_->findChild<app::MiniPlayerFooter*>();
    ASSERT_NE(footer, nullptr);
    EXPECT_GE(footer->titleBlock()->width(), app::MiniPlayerFooter::kTitleMinWidth);
    // The casts give the list a single element type, which the range loop needs to deduce it.
    for (QWidget* control : {static_cast<QWidget*>(footer->stopButton()), static_cast<QWidget*>(footer->shuffleButton()),
                             static_cast<QWidget*>(footer->repeatButton())})
        EXPECT_TRUE(control->isVisible()) << "the footer keeps stop, shuffle and repeat with the queue open";

    auto* player = root_->findChild<app::PlayerPage*>();
    ASSERT_NE(player, nullptr);
    QWidget* viewport = player->scrollArea()->viewport();
    // Maps the control into the viewport's coordinates, so the comparison covers what is visible
    // and not the position within the scrolled content.
    const QRect play(player->playControl()->mapTo(viewport, QPoint(0, 0)), player->playControl()->size());
    // QRect::bottom() is top + height - 1, so a control ending exactly at the edge still passes
    // with "<".
    EXPECT_TRUE(play.top() >= 0 && play.bottom() < viewport->height())
        << play.y() << " + " << play.height() << " in " << viewport->height();
    // The control must be visible without any scrolling, so the position has to be at the very
    // top.
    EXPECT_EQ(player->scrollArea()->verticalScrollBar()->value(), 0);

    // A status line changes no height above the footer.
    const int pageHeight = viewport->height();
    // Logging a line brings up a status text; the page's height from before must survive it.
    page_->log(QStringLiteral("Eine Meldung"));
    settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(viewport->height(), pageHeight);
}

// The player page follows the window both ways: after a maximise and back, its controls sit
// inside the page again, without reopening it.
TEST_F(FrameTest, ThePlayerPageFitsAfterAMaximiseAndBack)
{
    QList<app::DesktopLibraryTrack> tracks;
    for (int i = 0; i < 3; ++i)
        tracks.append(testing_support::makeTrack(QStringLiteral("/m/%1.mp3").arg(i), [&](app::DesktopLibraryTrackFields& f) {
            f.title = QStringLiteral("Titel %1").arg(i);
            f.genre = QStringLiteral("Pop");
        }));
    page_->library().replaceLibraryTracks(tracks);
    page_->playback().enqueueTracks(tracks, false);
    page_->setState([&] { page_->library().selectedTrack = tracks.first(); });
    page_->showPage(PageId::Player);
    settle();
    // Grows, shrinks and grows again, so a width kept from the larger size shows up in the third
    // pass.
    for (const QSize size : {QSize(1280, 720), QSize(1920, 1080), QSize(1280, 720), QSize(1920, 1080)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        root_->resize(size);
        settle();
        QCoreApplication::processEvents();
        // Looked up again in each pass, so no pointer from before the resize is used.
        auto* player = root_->findChild<app::PlayerPage*>();
        ASSERT_NE(player, nullptr);
        QWidget* viewport = player->scrollArea()->viewport();
        EXPECT_LE(player->content()->width(), viewport->width()) << "no part of the page lies beside the window";
        const QRect play(player->playControl()->mapTo(viewport, QPoint(0, 0)), player->playControl()->size());
        // Horizontal counterpart of the vertical check above: right() is left + width - 1, hence
        // "<" against the viewport's width.
        EXPECT_TRUE(play.left() >= 0 && play.right() < viewport->width())
            << play.x() << " + " << play.width() << " in " << viewport->width();
    }
}
