// The Linux shutdown through logind on a private bus with a fake logind; the machine's own
// system bus is never reached.
#include "core/platform/platform_shutdown.h"
#include "support/fake_logind.h"
#include "support/private_session_bus.h"
#include "support/required_tool.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace app;
using namespace testing_support;

namespace {

class PlatformShutdownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivateSessionBus::available())
            ZORVIK_MISSING_TOOL("dbus-daemon is not installed");
        ASSERT_TRUE(bus_.start());
        setShutdownBusAddressOverride(bus_.address());
    }
    void TearDown() override
    {
        // Back to a bus that does not exist, as the test main leaves it.
        setShutdownBusAddressOverride(QStringLiteral("unix:path=") + QDir::tempPath() + QStringLiteral("/no-bus"));
    }

    PrivateSessionBus bus_;
};

TEST_F(PlatformShutdownTest, PowerOffIsAskedWithoutInteractionAndItsReplyAwaited)
{
    FakeLogind logind;
    ASSERT_TRUE(logind.start(bus_.address()));
    EXPECT_EQ(runTask(startSystemShutdown()), QString());
    EXPECT_EQ(logind.powerOffCalls(), QList<bool>{false});
    EXPECT_EQ(logind.cancelCalls(), 0);
}

TEST_F(PlatformShutdownTest, ARefusalIsTheFailureText)
{
    FakeLogind logind;
    ASSERT_TRUE(logind.start(bus_.address()));
    logind.refusePowerOff(QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"),
                          QStringLiteral("Interactive authentication required."));
    EXPECT_EQ(runTask(startSystemShutdown()), QStringLiteral("Interactive authentication required."));
    EXPECT_EQ(logind.powerOffCalls().size(), 1);
}

TEST_F(PlatformShutdownTest, NoLogindOnTheBusFailsTheStart)
{
    EXPECT_FALSE(runTask(startSystemShutdown(), 40000).isEmpty());
}

TEST_F(PlatformShutdownTest, TheAbortIgnoresLogindsAnswer)
{
    FakeLogind logind;
    ASSERT_TRUE(logind.start(bus_.address()));
    // The fake answers "nothing scheduled", as logind does after PowerOff.
    EXPECT_EQ(runTask(abortSystemShutdown()), QString());
    EXPECT_EQ(logind.cancelCalls(), 1);
    EXPECT_TRUE(logind.powerOffCalls().isEmpty());
}

} // namespace

// Without the fixture: the test main's bus address leads nowhere.
TEST(PlatformShutdownWithoutBus, StartAndAbortFailWhenNoBusAnswers)
{
    EXPECT_FALSE(runTask(startSystemShutdown()).isEmpty());
    EXPECT_FALSE(runTask(abortSystemShutdown()).isEmpty());
}
