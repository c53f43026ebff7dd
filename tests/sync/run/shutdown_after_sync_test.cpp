// The shutdown after a clean sync: the countdown dialog, the start through a fake logind on
// a private bus, the failure, the abort from the card "Nach dem Sync", and no countdown
// after a run with errors.
#include "phone_link_fixture.h"

#include "core/platform/platform_shutdown.h"
#include "support/fake_logind.h"
#include "support/private_session_bus.h"
#include "support/required_tool.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "sync/run/shutdown_countdown_dialog.h"
#include "sync/screens/after_sync_card.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>

using namespace app;
using namespace phone_link;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

// Runs the countdown as a background task against a fake logind and answers its dialog by ticks,
// clicks or reject(). Results are read from four places: the power-off calls the fake recorded,
// the log lines, the snack bars and the shutdownScheduled flag. The bus, the fake service and the
// address override have to be in place before a test schedules anything. The later tests take
// other ways in: the abort call, the card's button, a bus that cannot be reached, and a whole sync
// run with one failing upload.
const QString kPrepared = u"Automatisches Herunterfahren vorbereitet."_s;
const QString kStarted = u"Windows wird heruntergefahren."_s;
const QString kCancelled = u"Automatisches Herunterfahren abgebrochen."_s;

class ShutdownAfterSyncTest : public PhoneLinkTest {
protected:
    void SetUp() override
    {
        // Asked before the base fixture is built, because nothing in this suite can run without a
        // private bus.
        if (!PrivateSessionBus::available())
            ZORVIK_MISSING_TOOL("dbus-daemon is not installed");
        PhoneLinkTest::SetUp();
        // The order matters: the bus has an address once it runs, the fake logind needs that
        // address to register, and the shutdown code is pointed there last.
        ASSERT_TRUE(bus_.start());
        ASSERT_TRUE(logind_.start(bus_.address()));
        // From here a confirmed countdown reaches logind_ and not the login service of the machine
        // that runs the tests.
        setShutdownBusAddressOverride(bus_.address());
        // The page is also the context object, so the connection ends with it and the lambda
        // cannot run once the page is gone.
        QObject::connect(page.get(), &SyncPageState::snackBarRequested, page.get(),
                         [this](const QString& text) { snacks_ << text; });
        // The test takes every step of the countdown itself.
        api().timeouts.shutdownCountdownTick = std::chrono::hours(1);
        // Switched on for the whole suite. A test that expects no countdown therefore has to name
        // another reason for it or switch this off itself.
        page->setState([this] { sync().shutdownAfterSync = true; });
    }
    void TearDown() override
    {
        // The override is set through a free function and would outlast the fixture. A socket path
        // nobody serves replaces the private bus before the page is torn down, so late calls find
        // no service.
        setShutdownBusAddressOverride(u"unix:path="_s + QDir::tempPath() + u"/no-bus"_s);
        PhoneLinkTest::TearDown();
    }

    // Declared before logind_ because members are destroyed in reverse order: the fake service
    // goes first, while its bus still exists.
    PrivateSessionBus bus_;
    FakeLogind logind_;
    QStringList snacks_;
};

TEST_F(ShutdownAfterSyncTest, TheCountdownsAnswersDecideTheShutdown)
{
    enum class Way { TickOut, Cancel, Confirm, Escape };
    // powerOffs is the number of calls this answer adds, not the running total. scheduledAfter is
    // the flag once the task has ended: it stays true when a shutdown was started.
    struct Case {
        Way way;
        qsizetype powerOffs;
        QString line;
        bool scheduledAfter;
    };
    const Case cases[] = {
        {Way::TickOut, 1, kStarted, true},
        {Way::Cancel, 0, kCancelled, false},
        {Way::Confirm, 1, kStarted, true},
        {Way::Escape, 0, kCancelled, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.way));
        // logind_ lives through the whole loop and its calls add up, so each case compares with
        // the count at its own start.
        const qsizetype before = logind_.powerOffCalls().size();
        // TickOut and Confirm leave the flag true. Without the reset the check below that the
        // countdown sets it would pass on the value of the case before.
        page->setState([this] { sync().shutdownScheduled = false; });
        // Started without waiting, because the task stays open until the dialog is answered. The
        // returned flag turns true when it ends.
        const auto done = startTask(sync().scheduleShutdownAfterSuccessfulSync());
        auto* dialog = waitForDialog<ShutdownCountdownDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(sync().shutdownScheduled);
        EXPECT_TRUE(logged(kPrepared));
        EXPECT_TRUE(dialog->textLabel()->text().contains(u" in 60 Sekunden "_s));
        switch (c.way) {
        case Way::TickOut:
            // The countdown starts at 60, so 59 ticks bring it to 1 with the dialog still open and
            // no call made. The 60th tick below is the one that triggers the power-off.
            for (int i = 0; i < 59; ++i)
                dialog->tick();
            EXPECT_TRUE(dialog->textLabel()->text().contains(u" in 1 Sekunden "_s));
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_TRUE(logind_.powerOffCalls().size() == before);
            dialog->tick();
            break;
        case Way::Cancel:
            dialog->cancelButton()->click();
            break;
        case Way::Confirm:
            dialog->shutdownButton()->click();
            break;
        case Way::Escape:
            // QDialog turns the Escape key into reject(), so this takes the same path without
            // sending a key event.
            dialog->reject();
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
        EXPECT_EQ(logind_.powerOffCalls().size() - before, c.powerOffs);
        EXPECT_EQ(logTexts().last(), c.line);
        EXPECT_EQ(sync().shutdownScheduled, c.scheduledAfter);
    }
    // One entry from TickOut and one from Confirm, both made with the argument false; the two
    // cancelled cases add none.
    EXPECT_EQ(logind_.powerOffCalls(), (QList<bool>{false, false}));
    EXPECT_TRUE(snacks_.isEmpty());
}

TEST_F(ShutdownAfterSyncTest, ARefusedPowerOffIsLoggedShownAndUnscheduled)
{
    // The message text is what the user has to see: it comes back in the log line and in the snack
    // bar, each behind its own German prefix. The D-Bus error name appears in neither.
    logind_.refusePowerOff(u"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"_s,
                           u"Interactive authentication required."_s);
    const auto done = startTask(sync().scheduleShutdownAfterSuccessfulSync());
    auto* dialog = waitForDialog<ShutdownCountdownDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->shutdownButton()->click();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
    EXPECT_TRUE(logged(u"Herunterfahren konnte nicht gestartet werden: Interactive authentication required."_s));
    EXPECT_FALSE(logged(kStarted));
    EXPECT_EQ(snacks_, QStringList{u"Herunterfahren fehlgeschlagen: Interactive authentication required."_s});
    // The flag also decides whether the card offers its abort button, so a refused shutdown must
    // not leave it set.
    EXPECT_FALSE(sync().shutdownScheduled);
}

TEST_F(ShutdownAfterSyncTest, WithTheSwitchOffNothingIsOffered)
{
    page->setState([this] { sync().shutdownAfterSync = false; });
    // runTask waits for the end, and nobody answers a dialog here, so returning at all shows that
    // the task did not stop at a countdown.
    runTask(sync().scheduleShutdownAfterSuccessfulSync());
    EXPECT_FALSE(sync().shutdownScheduled);
    EXPECT_FALSE(logged(kPrepared));
}

TEST_F(ShutdownAfterSyncTest, AnAbortDuringTheCountdownEndsItWithoutShutdown)
{
    const auto done = startTask(sync().scheduleShutdownAfterSuccessfulSync());
    auto* dialog = waitForDialog<ShutdownCountdownDialog>();
    ASSERT_NE(dialog, nullptr);
    runTask(sync().abortScheduledWindowsShutdown(), 30000);
    EXPECT_FALSE(sync().shutdownScheduled);
    // The button is pressed after the abort has cleared the flag. The waiting task must end
    // without turning this late answer into a power-off.
    dialog->shutdownButton()->click();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
    EXPECT_TRUE(logind_.powerOffCalls().isEmpty());
    EXPECT_FALSE(logged(kStarted));
}

TEST_F(ShutdownAfterSyncTest, TheCardsAbortButtonCancelsAndHidesItself)
{
    // The card adds its update functions to this list. The test calls them by hand after each
    // state change to bring the button up to date.
    SettingsRefreshers refreshers;
    std::unique_ptr<QWidget> card(afterSyncCard(*page, refreshers));
    const auto refresh = [&] {
        for (const auto& r : refreshers)
            r();
    };
    auto* abort = card->findChild<QPushButton*>(u"abortShutdownButton"_s);
    ASSERT_NE(abort, nullptr);
    refresh();
    // The card is never shown on screen, so isVisible() would be false throughout. isHidden()
    // tells whether the button itself was hidden.
    EXPECT_TRUE(abort->isHidden());
    // Set directly, with no countdown running, so the click below tests the abort of an already
    // scheduled shutdown: one cancel call to logind.
    page->setState([this] { sync().shutdownScheduled = true; });
    refresh();
    ASSERT_FALSE(abort->isHidden());
    abort->click();
    ASSERT_TRUE(waitLogged(u"Geplantes Herunterfahren abgebrochen."_s));
    EXPECT_EQ(logind_.cancelCalls(), 1);
    EXPECT_FALSE(sync().shutdownScheduled);
    refresh();
    EXPECT_TRUE(abort->isHidden());
}

TEST_F(ShutdownAfterSyncTest, AnAbortWithoutBusKeepsTheStateAndSaysWhy)
{
    setShutdownBusAddressOverride(u"unix:path="_s + QDir::tempPath() + u"/no-bus"_s);
    page->setState([this] { sync().shutdownScheduled = true; });
    runTask(sync().abortScheduledWindowsShutdown(), 30000);
    // With no bus the cancel cannot be delivered and a shutdown may still be pending. The flag
    // stays true, which keeps the abort on offer.
    EXPECT_TRUE(sync().shutdownScheduled);
    ASSERT_FALSE(logTexts().isEmpty());
    EXPECT_TRUE(logTexts().last().startsWith(u"Herunterfahren konnte nicht abgebrochen werden: "_s));
    EXPECT_FALSE(logged(u"Geplantes Herunterfahren abgebrochen."_s));
}

TEST_F(ShutdownAfterSyncTest, ARunWithAnErrorOffersNoCountdown)
{
    connectWith(u"4711"_s);
    ASSERT_TRUE(sync().phoneConnected);
    // Waits until the pairing request has run out, so that its log lines and requests do not mix
    // with those of the run.
    ASSERT_TRUE(waitLogged(u"Freigabe am Handy wurde nicht rechtzeitig bestätigt."_s));
    const QString folder = makeTempFolder();
    QList<SyncSong> songs;
    for (int i = 0; i < 2; ++i) {
        const QString path = writeFile(QDir(folder).filePath(u"lied %1.mp3"_s.arg(i)), QByteArray(1000, char('a' + i)));
        const DesktopLibraryTrack track = makeTrack(path, [&](DesktopLibraryTrackFields& f) {
            f.title = u"Lied %1"_s.arg(i);
        });
        songs.append(runTask(SyncSong::fromFile(path, std::nullopt, track, 0, 0), 30000));
    }
    page->setState([&] {
        sync().selection.syncSongs = songs;
        sync().discardPreparedSession();
    });
    // The first of the two uploads is answered with a failure. The switch is still on from SetUp,
    // so the error alone has to hold back the countdown.
    phone.inject("/sync/track", fakephone::FakeFault::of(fakephone::FakeFault::Kind::OkFalse), 1);
    runTask(sync().startSync(), 60000);
    ASSERT_EQ(sync().syncStatus, "Sync mit Fehlern beendet"_L1);
    EXPECT_FALSE(sync().shutdownScheduled);
    EXPECT_FALSE(logged(kPrepared));
    EXPECT_TRUE(logind_.powerOffCalls().isEmpty());
}

} // namespace
