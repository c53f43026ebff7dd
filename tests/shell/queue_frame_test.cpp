/*
 * Checks how the main frame shows, sizes, hides and brings back the queue sidebar as the queue
 * fills and empties. The test changes the playback state or clicks the real buttons, lets pending
 * events run with settle(), and then reads the widgets. Each check builds on the state the
 * previous steps left, so their order matters.
 */
#include "playback/playback_state.h"
#include "playback/queue/queue_list_model.h"
#include "playback/queue/queue_page.h"
#include "playback/queue/queue_sidebar.h"
#include "shell/main_frame.h"
#include "shell/sync_page.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QToolButton>

using app::PageId;
using app::SyncPageState;
using testing_support::runTask;

namespace {

// The page is constructed with the state, so TearDown disposes the state first, then drops the
// page and only then the state.
class QueueFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>();
        root_ = std::make_unique<app::SyncPage>(*page_);
        root_->resize(1280, 720);
        root_->show();
        ASSERT_TRUE(testing_support::startPageState(*page_));
    }
    void TearDown() override
    {
        runTask(page_->dispose());
        root_.reset();
        page_.reset();
    }
    void settle() { QCoreApplication::processEvents(); }
    app::MainFrame& frame() { return *root_->frame(); }

    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<app::SyncPage> root_;
};

} // namespace

TEST_F(QueueFrameTest, TheFrameShowsTheSidebarWhileTheQueueHasEntriesAndItIsSwitchedOn)
{
    EXPECT_EQ(frame().queueSidebar(), nullptr);
    page_->playback().enqueueTracks({testing_support::makeTrack(QStringLiteral("/m/a.mp3")),
                                     testing_support::makeTrack(QStringLiteral("/m/b.mp3"))},
                                    false);
    settle();
    QWidget* sidebar = frame().queueSidebar();
    ASSERT_NE(sidebar, nullptr);
    EXPECT_TRUE(sidebar->isVisible());
    // The stored width need not be a whole number, while a widget's width is, hence the rounding.
    EXPECT_EQ(sidebar->width(), qRound(page_->playback().queueSidebarWidth));

    auto* queue = qobject_cast<app::QueueSidebar*>(sidebar);
    ASSERT_NE(queue, nullptr);
    queue->button(QStringLiteral("Warteschlange breiter"))->click();
    settle();
    EXPECT_EQ(sidebar->width(), qRound(page_->playback().queueSidebarWidth));

    // The sidebar opens page 13, whose button clears the queue and shows the player page.
    queue->button(QStringLiteral("Warteschlange öffnen"))->click();
    settle();
    // The cast gives null for any other page, so the assertion also proves that the button opened
    // the queue page.
    auto* queuePage = qobject_cast<app::QueuePage*>(frame().pageArea()->currentWidget());
    ASSERT_NE(queuePage, nullptr);
    queuePage->clearButton()->click();
    settle();
    EXPECT_EQ(page_->pageId, PageId::Player);
    EXPECT_FALSE(sidebar->isVisible());
    // isVisibleTo() asks whether the toggle itself is hidden, whether or not the bar is on the
    // screen.
    EXPECT_FALSE(frame().topBar()->queueToggle()->isVisibleTo(frame().topBar()));

    // Filled again and switched on, the same sidebar comes back.
    page_->playback().enqueueTracks({testing_support::makeTrack(QStringLiteral("/m/c.mp3"))}, true);
    settle();
    // Entries alone are not enough here: after the clearing, the sidebar stays hidden until it is
    // switched on.
    EXPECT_FALSE(sidebar->isVisible());
    page_->toggleQueueSidebar();
    settle();
    // The same pointer as before: the sidebar was hidden and not rebuilt, so queue is still valid
    // below.
    EXPECT_EQ(frame().queueSidebar(), sidebar);
    EXPECT_TRUE(sidebar->isVisible());
    EXPECT_EQ(queue->model()->queue().size(), 1);
}
