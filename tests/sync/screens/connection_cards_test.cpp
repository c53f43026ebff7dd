// The connection card of the devices page and the not-connected card of the sync page.
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "sync/screens/connection_cards.h"
#include "sync/screens/sync_sidebar.h"
#include "sync/screens/sync_widgets.h"
#include "sync/sync_state.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

using namespace app;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

// Builds each card from a live page state, changes that state and checks what the widgets inside
// show, or clicks a widget and checks what became of the state. The fixture owns both, and since a
// card is built from the page, it has to go before the page does. A change made through setState()
// shows on the card only after a turn of the event loop, which settle() gives. Stopping and
// starting are methods of their own, so that a test can restart the page halfway.
class ConnectionCardsTest : public ::testing::Test {
protected:
    void SetUp() override { startPage(); }
    void TearDown() override { stopPage(); }

    // Also called in the middle of a test for a restart. With the timer stopped, no timed status
    // refresh runs between a test's change and its checks.
    void startPage()
    {
        page = std::make_unique<SyncPageState>();
        ASSERT_TRUE(startPageState(*page));
        page->statusRefreshTimer.stop();
    }
    // The card goes first, since it was built from the page; dispose() then has to run to its end
    // before the page is destroyed.
    void stopPage()
    {
        card.reset();
        runTask(page->dispose(), 30000);
        page.reset();
    }
    SyncState& sync() { return page->sync(); }
    // Lets the coalesced change reach the card.
    void settle() { QCoreApplication::processEvents(); }
    // A widget must match both the name and the type. If none does, the name is reported and null
    // is returned, because ASSERT cannot be used in a method that returns a value.
    template<typename T>
    T* child(const char* name)
    {
        T* found = card->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // One folder for the whole test, kept across stopPage() and startPage(), so that a restarted
    // page finds what was saved. As the first member it is destroyed last.
    FreshAppSupportFolder appSupport;
    std::unique_ptr<SyncPageState> page;
    std::unique_ptr<QWidget> card;
};

TEST_F(ConnectionCardsTest, TheButtonsFollowTheConnectionAndTheRun)
{
    page->setState([&] { sync().showManualConnection = true; });
    card.reset(connectionCard(*page));
    // isVisible() is true only when the parents are shown too, so the card itself has to be on
    // screen.
    card->show();
    // Three inputs, then six expected results; rows that leave out the wait get none. Connected
    // and busy without a wait shows the disconnect button disabled, while the last row has the
    // same three inputs with a waiting request, and only disconnectEnabled turns to true.
    const struct {
        bool connected, busy, running;
        bool disconnectShown, disconnectEnabled, discoverEnabled, manualEnabled, fieldsEnabled, connectEnabled;
        SyncState::PhoneWait wait = SyncState::PhoneWait::none;
    } cases[] = {
        {false, false, false, false, true, true, true, true, true},
        {true, false, false, true, true, true, true, true, true},
        {true, true, false, true, false, false, true, true, false},
        {true, false, true, true, true, false, false, false, false},
        {false, true, true, false, false, false, false, false, false},
        // A connect or a request that waits on the phone: the user may leave it.
        {false, true, false, true, true, false, true, true, false, SyncState::PhoneWait::connect},
        {true, true, false, true, true, false, true, true, false, SyncState::PhoneWait::request},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.connected << c.busy << c.running << int(c.wait));
        // Each case sets all four fields, so nothing is left over from the case before it.
        page->setState([&] {
            sync().phoneConnected = c.connected;
            sync().phoneBusy = c.busy;
            sync().syncRunning = c.running;
            sync().phoneWait = c.wait;
        });
        settle();
        EXPECT_EQ(child<QPushButton>("disconnectPhoneButton")->isVisible(), c.disconnectShown);
        EXPECT_EQ(child<QPushButton>("disconnectPhoneButton")->isEnabled(), c.disconnectEnabled);
        EXPECT_EQ(child<QPushButton>("discoverButton")->isEnabled(), c.discoverEnabled);
        EXPECT_EQ(child<QPushButton>("manualConnectionButton")->isEnabled(), c.manualEnabled);
        EXPECT_EQ(child<QLineEdit>("phoneAddressField")->isEnabled(), c.fieldsEnabled);
        EXPECT_EQ(child<QLineEdit>("phonePinField")->isEnabled(), c.fieldsEnabled);
        EXPECT_EQ(child<QPushButton>("connectButton")->isEnabled(), c.connectEnabled);
    }
}

TEST_F(ConnectionCardsTest, TheTilesShowThePhoneAndItsTextLiterally)
{
    card.reset(connectionCard(*page));
    EXPECT_EQ(child<MetricTile>("deviceMetric")->value(), "Kein Handy verbunden"_L1);
    page->setState([&] {
        sync().phoneConnected = true;
        // The name holds tags, so text that was escaped or stripped on its way to the tile would
        // no longer compare equal.
        sync().phoneAppName = u"<b>X</b>"_s;
        sync().phoneTrackCount = 1234;
        sync().phonePlaylistCount = 5;
    });
    settle();
    EXPECT_EQ(child<MetricTile>("deviceMetric")->value(), "<b>X</b>"_L1);
    EXPECT_EQ(child<MetricTile>("phoneTracksMetric")->value(), "1234"_L1);
    EXPECT_EQ(child<MetricTile>("phonePlaylistsMetric")->value(), "5"_L1);
    const auto* indicator = card->findChild<ConnectionIndicator*>();
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->text(), "Verbunden mit <b>X</b>"_L1);
}

TEST_F(ConnectionCardsTest, TheManualRowOpensBindsItsFieldsAndStaysOpenAfterARestart)
{
    card.reset(connectionCard(*page));
    card->show();
    auto* manual = child<QPushButton>("manualConnectionButton");
    EXPECT_EQ(manual->text(), "Manuell verbinden"_L1);
    EXPECT_FALSE(child<QLineEdit>("phoneAddressField")->isVisible());
    manual->click();
    settle();
    EXPECT_TRUE(sync().showManualConnection);
    EXPECT_EQ(manual->text(), u"Manuelle Eingabe schließen"_s);
    auto* address = child<QLineEdit>("phoneAddressField");
    auto* pin = child<QLineEdit>("phonePinField");
    EXPECT_TRUE(address->isVisible());
    EXPECT_EQ(pin->echoMode(), QLineEdit::Password);

    // insert() adds to what the field already holds, so the address is cleared first.
    address->clear();
    address->insert(u"http://192.168.0.9:48242"_s);
    pin->insert(u"4711"_s);
    EXPECT_EQ(sync().syncAddressController, "http://192.168.0.9:48242"_L1);
    EXPECT_EQ(sync().pinController, "4711"_L1);

    ASSERT_TRUE(runTask(page->saveDesktopLibrary(), 30000).isEmpty());
    // This destroys the card, and the pointers manual, address and pin with it; the widgets are
    // looked up again below.
    stopPage();
    startPage();
    EXPECT_TRUE(sync().showManualConnection);
    // The PIN is never saved.
    EXPECT_TRUE(sync().pinController.isEmpty());
    card.reset(connectionCard(*page));
    card->show();
    EXPECT_TRUE(child<QLineEdit>("phonePinField")->isVisible());
    child<QPushButton>("manualConnectionButton")->click();
    settle();
    EXPECT_FALSE(sync().showManualConnection);
    EXPECT_FALSE(child<QLineEdit>("phonePinField")->isVisible());
}

TEST_F(ConnectionCardsTest, TheNotConnectedCardLeadsToTheDevicesPage)
{
    card.reset(notConnectedCard(*page));
    auto* button = child<QPushButton>("connectDeviceButton");
    ASSERT_NE(button, nullptr);
    // click() runs the button's handler before it returns, so the page can be checked without
    // settle().
    button->click();
    EXPECT_EQ(page->pageId, PageId::Devices);
}

} // namespace
