// The key of the trust tokens in the Secret Service: a private session bus with its own
// gnome-keyring, started and ended by the test.
#include "core/platform_secrets.h"
#include "support/test_support.h"
#include "sync/sync_profile_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace app;
using namespace testing_support;

namespace {

// Runs the trust token storage against a Secret Service of its own. PrivateKeyring starts a
// session bus, points this process at it through DBUS_SESSION_BUS_ADDRESS and then starts the
// keyring, which inherits that address; its destructor ends both and puts the address back. The
// test saves a profile with a token and loads it again, first with the keyring and then without
// it.
class PrivateKeyring {
public:
    bool start()
    {
        const QString bus = QStandardPaths::findExecutable("dbus-daemon");
        const QString keyring = QStandardPaths::findExecutable("gnome-keyring-daemon");
        if (bus.isEmpty() || keyring.isEmpty())
            return false;
        // Must be read before the address is overwritten below. Empty stands for unset here, so
        // the destructor then removes the variable.
        previousAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        bus_.start(bus, {"--session", "--nofork", "--print-address=1"});
        // Waiting for a whole line keeps readLine from returning half an address.
        if (!bus_.waitForStarted() || !waitUntil([&] { return bus_.canReadLine(); }, 20000))
            return false;
        address_ = bus_.readLine().trimmed();
        // Has to come before the keyring and dbus-send start, since child processes take over the
        // environment as it is at their start.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
        keyring_.start(keyring, {"--foreground", "--unlock", "--components=secrets"});
        if (!keyring_.waitForStarted())
            return false;
        keyring_.write("test-password");
        // The daemon reads the password up to the end of its input, so the channel has to be
        // closed.
        keyring_.closeWriteChannel();
        // A running process has not necessarily claimed its bus name yet, so the name is polled.
        return waitUntil([&] { return secretsOwned(); }, 20000);
    }

    ~PrivateKeyring()
    {
        // The keyring goes first, while its bus is still running.
        for (QProcess* process : {&keyring_, &bus_}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
        if (previousAddress_.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_);
    }

private:
    bool secretsOwned() const
    {
        QProcess ask;
        ask.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
        return ask.waitForFinished() && ask.readAllStandardOutput().contains("boolean true");
    }

    QProcess bus_;
    QProcess keyring_;
    QByteArray address_;
    QByteArray previousAddress_;
};

TEST(SecretService, KeepsTheKeyInTheKeyring)
{
    FreshAppSupportFolder folder;
    const QString keyFolder = makeTempFolder() + "/keys";
    PrivateKeyring keyring;
    if (!keyring.start())
        GTEST_SKIP() << "no private Secret Service could be started";
    setSecretKeyStorage(keyFolder, true);

    SyncProfileFields f;
    f.profileId = "p";
    f.deviceId = "d";
    f.trustedClientId = "c";
    f.trustedToken = "im-schluesselbund";
    SyncProfileStore store;
    runTask(store.save({SyncProfile(f)}), 30000);
    EXPECT_FALSE(QFile::exists(keyFolder + "/trust-token.key"));

    // A new run reads the key from the keyring again.
    setSecretKeyStorage(keyFolder, true);
    EXPECT_EQ(runTask(store.load(), 30000).first().trustedToken(), "im-schluesselbund");
    EXPECT_TRUE(secretKeyProblem().isEmpty());

    // Without the keyring the token cannot be opened.
    setSecretKeyStorage(keyFolder, false);
    // first() needs an entry, so the profile itself must still load; just its token comes back
    // empty.
    EXPECT_EQ(runTask(store.load(), 30000).first().trustedToken(), "");
}

} // namespace
