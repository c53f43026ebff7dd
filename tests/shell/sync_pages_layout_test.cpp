// The sync pages in the window at its start size, 1280 px wide, with the queue sidebar open:
// every text fits where it stands, wrapped or cut with an ellipsis, never clipped.
#include "playback/playback_state.h"
#include "shell/main_frame.h"
#include "shell/sync_page.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "sync/sync_state.h"
#include "ui/elided_label.h"
#include "ui/page_frame.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>

using namespace app;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

// Profiles made here differ only in id and active flag. They share the device id, name and address
// that the test also gives to the connected phone, so both belong to that phone.
SyncProfile phoneProfile(const QString& id, bool active)
{
    SyncProfileFields f;
    f.profileId = id;
    f.deviceId = u"pixel-1"_s;
    f.name = u"Zorviks Pocket Studio"_s;
    f.lastAddress = u"http://192.168.178.44:48242"_s;
    f.isActive = active;
    f.trustedClientId = u"0123456789abcdef0123456789abcdef"_s;
    f.trustedToken = u"token"_s;
    f.syncPriority = SyncPriority::playlists;
    f.sources = {ProfileSource::libraryGroup(ProfileSourceType::libraryArtist, u"Anna"_s)};
    SyncHistoryEntry entry;
    entry.id = u"e1"_s;
    entry.startedAtIso = u"2026-03-05T08:00:00.000Z"_s;
    entry.finishedAtIso = u"2026-03-05T08:00:50.000Z"_s;
    entry.result = u"connectionLost"_s;
    entry.errorDetails = {u"lied.mp3: Verbindung verloren"_s};
    f.syncHistory = {entry};
    return SyncProfile(f);
}

// Where a widget's text does not fit into it: a label shorter than its one line, a wrapped
// label lower than its lines, a button narrower than its text, or anything reaching past the
// right edge of the page's view. Empty when everything fits.
QStringList clippedTexts(PageFrame& frame)
{
    QStringList clipped;
    QWidget* viewport = frame.scrollArea()->viewport();
    for (QWidget* widget : frame.content()->findChildren<QWidget*>()) {
        // Visibility is judged up to the frame, so a widget inside a hidden section is skipped;
        // its geometry may never have been laid out.
        if (!widget->isVisibleTo(&frame))
            continue;
        // Lists and drop-downs scroll and elide their own rows.
        bool inOwnScroller = false;
        // The walk starts at the parent and stops at the page's content, so the page's own scroll
        // area, which lies further out, does not exclude everything. A nested scroll area is
        // itself still visited, but it has no text to check and is passed over below.
        for (QWidget* up = widget->parentWidget(); up && up != frame.content(); up = up->parentWidget())
            inOwnScroller = inOwnScroller || qobject_cast<QAbstractScrollArea*>(up) != nullptr;
        if (inOwnScroller)
            continue;
        QString text;
        bool fits = true;
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
            text = label->text();
            // A wrapped label is checked by height: if its text needs 48 px at the present width
            // and the label is 32 px high, lines are cut off. An unwrapped label is checked by
            // width, since its text stays on its own lines.
            fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                     : label->minimumSizeHint().width() <= label->width();
        } else if (auto* elided = qobject_cast<ElidedLabel*>(widget); elided && !elided->text().isEmpty()) {
            // Cut with "…" is for names of any length; these fixtures hold none.
            text = elided->text();
            fits = !elided->elided();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().isEmpty()) {
            text = button->text();
            fits = button->sizeHint().width() <= button->width();
        } else {
            continue;
        }
        const QRect place(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        // Only the horizontal position counts, as the page may scroll downwards. The right edge is
        // the last pixel inside: in a view 900 px wide, a widget at 700 with width 200 ends at 899
        // and fits, while one with width 201 ends at 900 and does not.
        if (place.left() < 0 || place.right() >= viewport->width())
            fits = false;
        if (!fits)
            clipped << widget->metaObject()->className() + u" „"_s + text + u"“ "_s + QString::number(widget->width())
                    + u" px at "_s + QString::number(place.left());
    }
    return clipped;
}

class SyncPagesLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>();
        root_ = std::make_unique<SyncPage>(*page_);
        root_->resize(1280, 720);
        root_->show();
        ASSERT_TRUE(startPageState(*page_));
        // The periodic refresh could otherwise change the state between setting up a case and
        // measuring it.
        page_->statusRefreshTimer.stop();
        page_->playback().enqueueTracks({makeTrack(u"/m/a.mp3"_s), makeTrack(u"/m/b.mp3"_s)}, false);
        settle();
        // The sidebar takes its width from the page area. If it were missing, the pages would be
        // measured with more room than the test is about.
        ASSERT_TRUE(root_->frame()->queueSidebar() && root_->frame()->queueSidebar()->isVisible());
    }
    void TearDown() override
    {
        // The connection is just a flag set by the test with no phone behind it, so it is cleared
        // before disposal begins.
        page_->setState([&] { page_->sync().phoneConnected = false; });
        runTask(page_->dispose(), 30000);
        // The window holds on to the state it was built with, so it is destroyed first, and the
        // state only after its disposal has finished.
        root_.reset();
        page_.reset();
    }
    // One layout pass can set off another, for example when a label gets a new width, wraps
    // differently and needs another height. Several rounds let such changes reach the outer
    // layouts before anything is measured.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    }
    // Gives null when the current widget is not a page frame, which the test checks before using
    // it.
    PageFrame* shownPage()
    {
        return qobject_cast<PageFrame*>(root_->frame()->pageArea()->currentWidget());
    }

    FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<SyncPage> root_;
};

TEST_F(SyncPagesLayoutTest, NoTextOfTheDevicesAndSyncPagesIsClippedAt1280WithTheQueueOpen)
{
    const struct {
        const char* what;
        PageId pageId;
        bool connected;
    } cases[] = {
        {"devices page, no phone, manual row open", PageId::Devices, false},
        {"devices page, phone connected", PageId::Devices, true},
        {"sync page, no phone", PageId::Sync, false},
        {"sync page, phone connected", PageId::Sync, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets all of these fields again, so its result does not depend on what the case
        // before it left behind.
        page_->setState([&] {
            SyncState& sync = page_->sync();
            sync.deviceProfiles.syncProfiles = {phoneProfile(u"p1"_s, true), phoneProfile(u"p2"_s, false)};
            sync.phoneDeviceId = u"pixel-1"_s;
            sync.phoneAppName = u"Zorviks Pocket Studio"_s;
            sync.syncAddressController = u"http://192.168.178.44:48242"_s;
            sync.showManualConnection = true;
            sync.phoneConnected = c.connected;
            sync.syncStatus = u"Sync unterbrochen"_s;
            // This long closing message does not fit on one line at the page's width, so it tests
            // whether wrapped text gets the height it needs.
            sync.lastRunEnd = SyncState::RunEnd{
                u"Sync unterbrochen"_s, u"Der Sync wurde wegen Verbindungsverlust beendet. Bereits bestaetigte Songs "
                                        u"bleiben gespeichert. Verbinde das Handy erneut und starte den Sync noch einmal."_s};
        });
        // The state is complete before the page is shown, and the layout is settled before its
        // widgets are measured.
        page_->showPage(c.pageId);
        settle();
        // Content with too large a minimum width can push a window wider than asked. Everything
        // might then fit, but at a width other than 1280, so the case stops here.
        ASSERT_EQ(root_->width(), 1280);
        PageFrame* frame = shownPage();
        ASSERT_NE(frame, nullptr);
        const QStringList clipped = clippedTexts(*frame);
        EXPECT_TRUE(clipped.isEmpty()) << clipped.join(u'\n').toStdString();
        // Nothing needs a sideways scroll.
        EXPECT_LE(frame->content()->minimumSizeHint().width(), frame->scrollArea()->viewport()->width());
    }
}

} // namespace
