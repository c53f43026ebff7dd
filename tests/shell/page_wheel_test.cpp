// The wheel over every slider, spin box and combo box of every page, as the window system
// delivers it: the page scrolls, no value changes and nothing is sent.
#include "library/library_state.h"
#include "shell/main_frame.h"
#include "shell/sync_page.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "sync/sync_state.h"
#include "ui/wheel_guard.h"

#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QJsonObject>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>

#include <memory>

using app::PageId;
using app::SyncPageState;
using testing_support::runTask;

namespace {

// Delivers one wheel event to the middle of target. An angle delta of 120 is one notch, so -3
// notches become -360.
void turnWheel(QWidget* target, int notches)
{
    const QPointF local(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Qt marks events from the window system as spontaneous, and its wheel focus handling looks at
    // that mark. The event therefore goes straight to notify(): sendEvent() would clear the mark
    // again.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QCoreApplication::instance()->notify(target, &wheel);
}

// Reduces a control to a string that can be compared before and after the wheel. Spin boxes give
// their text, because QAbstractSpinBox has no common value(). A new kind of guarded control needs
// its own branch, as the empty string at the end is the same both times.
QString valueOf(const QWidget* control)
{
    if (const auto* slider = qobject_cast<const QAbstractSlider*>(control))
        return QString::number(slider->value());
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(control))
        return spin->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(control))
        return QString::number(combo->currentIndex());
    return {};
}

QString nameOf(const QWidget* control)
{
    return QString::fromLatin1(control->metaObject()->className()) + u' ' + control->objectName();
}

// Runs a complete page with its state in a fresh support folder. The folder is the first member,
// so it is set up before the state and destroyed after it.
class PageWheelTest : public ::testing::Test {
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
        // The state is disposed while the widgets still exist. Then the page goes before the state
        // it was constructed with.
        runTask(page_->dispose());
        root_.reset();
        page_.reset();
    }
    void settle() { QCoreApplication::processEvents(); }

    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<app::SyncPage> root_;
};

} // namespace

TEST_F(PageWheelTest, TheWheelOverEveryControlOfEveryPageChangesNothing)
{
    QList<app::DesktopLibraryTrack> tracks;
    for (int i = 0; i < 4; ++i) {
        tracks.append(testing_support::makeTrack(QStringLiteral("/Musik/%1.mp3").arg(i), [&](auto& f) {
            f.title = QStringLiteral("Titel %1").arg(i);
            f.artist = QStringLiteral("Interpret");
        }));
    }
    page_->library().replaceLibraryTracks(tracks);
    // The phone remote's volume shows once the phone reported its state.
    page_->sync().phoneRemote.phoneRemoteState = QJsonObject{{QStringLiteral("volume"), 0.5}};

    struct View {
        PageId page;
        int settingsSection;
    };
    // Section 0 goes with each page number from 0 up to kPageCount, then Settings comes again with
    // sections 1 to 7. The cast relies on the page numbers having no gaps.
    QList<View> views;
    for (int number = 0; number < app::kPageCount; ++number)
        views.append({static_cast<PageId>(number), 0});
    for (int section = 1; section <= 7; ++section)
        views.append({PageId::Settings, section});

    int walked = 0;
    QStringList names;
    for (const View& view : views) {
        // Page and section change in one setState, and settle() handles the pending events before
        // the current widget is looked up.
        page_->setState([&] {
            page_->pageId = view.page;
            page_->settingsSection = view.settingsSection;
        });
        settle();
        QWidget* shown = root_->frame()->pageArea()->currentWidget();
        ASSERT_NE(shown, nullptr) << app::pageNumber(view.page);
        for (QWidget* control : shown->findChildren<QWidget*>()) {
            // findChildren also returns deeply nested and hidden widgets; only guarded ones that
            // are visible in this view are turned.
            if (!app::isWheelGuarded(control) || !control->isVisible())
                continue;
            SCOPED_TRACE(testing::Message() << "page " << app::pageNumber(view.page) << " section "
                                            << view.settingsSection << ": " << nameOf(control).toStdString());
            const QString before = valueOf(control);
            for (const int notches : {-1, 1, 3, -3})
                turnWheel(control, notches);
            // Pending events run before the second reading, so a change made through a queued call
            // counts too.
            settle();
            EXPECT_EQ(valueOf(control), before);
            EXPECT_FALSE(control->hasFocus()) << "the wheel gave it focus";
            ++walked;
            names.append(control->objectName());
        }
    }
    // Among them the ones that once moved under a scrolling page.
    for (const char* name : {"phoneRemoteVolume", "converterFormat", "converterQuality", "minimumShareSlider",
                             "crossfadeChoice"})
        EXPECT_TRUE(names.contains(QLatin1String(name))) << name << " was not walked";
    // Puts the number of walked controls into the test report. A control that shows in several
    // views counts once per view.
    RecordProperty("controls", walked);
}
