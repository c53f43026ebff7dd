// The key of the trust tokens in the Secret Service: a private session bus with its own
// gnome-keyring, started and ended by the test.
#include "core/platform/platform_secrets.h"
#include "support/required_tool.h"
#include "support/test_support.h"
#include "sync/records/sync_profile_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <initializer_list>
#include <optional>
#include <vector>

#include <sys/stat.h>

using namespace app;
using namespace testing_support;

namespace {

// Sets the named variables back to what they were (set or unset) when it goes.
class RestoredEnvironment {
public:
    explicit RestoredEnvironment(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    }
    ~RestoredEnvironment()
    {
        for (const Saved& s : saved_) {
            if (s.wasSet)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }
    RestoredEnvironment(const RestoredEnvironment&) = delete;
    RestoredEnvironment& operator=(const RestoredEnvironment&) = delete;

private:
    struct Saved {
        const char* name;
        bool wasSet;
        QByteArray value;
    };
    std::vector<Saved> saved_;
};

class PrivateKeyring {
public:
    bool start()
    {
        const QString bus = QStandardPaths::findExecutable("dbus-daemon");
        const QString keyring = QStandardPaths::findExecutable("gnome-keyring-daemon");
        if (bus.isEmpty() || keyring.isEmpty())
            return false;
        previousAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // No service files: nothing is started on demand, so a stopped keyring stays away.
        config_ = makeTempFolder() + "/session.conf";
        writeFile(config_, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                           "<listen>unix:tmpdir=" + QDir::tempPath().toUtf8() + "</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        bus_.start(bus, {"--config-file=" + config_, "--nofork", "--print-address=1"});
        if (!bus_.waitForStarted() || !waitUntil([&] { return bus_.canReadLine(); }, 20000))
            return false;
        address_ = bus_.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
        return startKeyring();
    }

    // The keyring daemon alone, which unlocks its collection with the password as it starts.
    bool startKeyring()
    {
        const QString keyring = QStandardPaths::findExecutable("gnome-keyring-daemon");
        keyring_.start(keyring, {"--foreground", "--unlock", "--components=secrets"});
        if (!keyring_.waitForStarted())
            return false;
        keyring_.write("test-password");
        keyring_.closeWriteChannel();
        // A keyring kept from before is unlocked by the password a little after the name is taken.
        return waitUntil([&] { return secretsOwned() && !defaultCollectionLocked(); }, 20000);
    }

    // No Secret Service on the bus any more.
    bool stopKeyring()
    {
        keyring_.kill();
        keyring_.waitForFinished();
        return waitUntil([&] { return !secretsOwned(); }, 20000);
    }

    bool lockDefaultCollection()
    {
        QProcess ask;
        ask.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                "org.freedesktop.Secret.Service.Lock",
                                "array:objpath:/org/freedesktop/secrets/aliases/default"});
        return ask.waitForFinished() && ask.exitCode() == 0;
    }

    ~PrivateKeyring()
    {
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
    bool defaultCollectionLocked() const
    {
        QProcess ask;
        ask.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                "/org/freedesktop/secrets/aliases/default", "org.freedesktop.DBus.Properties.Get",
                                "string:org.freedesktop.Secret.Collection", "string:Locked"});
        return ask.waitForFinished() && ask.exitCode() == 0 && ask.readAllStandardOutput().contains("boolean true");
    }

    bool secretsOwned() const
    {
        QProcess ask;
        ask.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
        return ask.waitForFinished() && ask.readAllStandardOutput().contains("boolean true");
    }

    QString config_;
    QProcess bus_;
    QProcess keyring_;
    QByteArray address_;
    QByteArray previousAddress_;
};

QByteArray readAll(const QString& file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

QString storedToken(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(in.readAll()).array().first().toObject().value("trustedToken").toString();
}

// A key the keyring holds but cannot give this run (locked, or no Secret Service at all) is
// no reason to forget the token: it reads as none, and saves keep its sealed bytes.
void tokenSurvivesALockedOrMissingKeyring(PrivateKeyring& keyring)
{
    FreshAppSupportFolder folder;
    const QString keyFolder = makeTempFolder() + "/keys";
    setSecretKeyStorage(keyFolder, true);
    SyncProfileFields f;
    f.profileId = "p";
    f.deviceId = "d";
    f.trustedClientId = "c";
    f.trustedToken = "bleibt";
    SyncProfileStore store;
    runTask(store.save({SyncProfile(f)}), 30000);
    const QString file = SyncProfileStore::file();
    const QString sealed = storedToken(file);
    ASSERT_TRUE(isProtectedSecret(sealed));
    ASSERT_FALSE(QFile::exists(keyFolder + "/trust-token.key"));
    {
        QFile marker(file + ".keyplace");
        ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
        EXPECT_EQ(marker.readAll(), "secret-service");
    }

    const auto unreachable = [&](const char* what) {
        SCOPED_TRACE(what);
        setSecretKeyStorage(keyFolder, true); // a new run
        const QList<SyncProfile> loaded = runTask(store.load(), 60000);
        ASSERT_EQ(loaded.size(), 1);
        EXPECT_EQ(loaded.first().trustedToken(), "");
        EXPECT_EQ(secretKeyStatus(), SecretKeyStatus::Unavailable);
        EXPECT_TRUE(store.takeKeyNotice().startsWith("Die Handy-Freigaben bleiben gespeichert"));
        EXPECT_TRUE(store.takeKeyNotice().isEmpty()); // said once
        // The connect names the reason rather than asking for a PIN it would not need.
        EXPECT_FALSE(store.trustOutOfReach("p").isEmpty());
        EXPECT_EQ(store.trustOutOfReach("p"), secretKeyProblem());
        EXPECT_TRUE(store.trustOutOfReach("anders").isEmpty());
        const QByteArray original = readAll(file);
        // A save of what was read keeps the sealed bytes.
        runTask(store.save(loaded), 60000);
        EXPECT_EQ(storedToken(file), sealed);
        // A trust reset is the user's newer word: the old token does not come back.
        runTask(store.save({loaded.first().copyWith({.trustedClientId = QString(), .trustedToken = QString()})}), 60000);
        EXPECT_EQ(storedToken(file), "");
        writeFile(file, original);
        // A new pairing cannot be sealed now: it holds for this run, the user is told so
        // once, and the file keeps the old pairing until the new one can be sealed.
        const SyncProfile paired = loaded.first().copyWith({.trustedClientId = QString("c2"), .trustedToken = QString("neu")});
        runTask(store.save({paired}), 60000);
        EXPECT_EQ(storedToken(file), sealed);
        EXPECT_EQ(QJsonDocument::fromJson(readAll(file)).array().first().toObject().value("trustedClientId").toString(),
                  "c");
        EXPECT_TRUE(store.takeKeyNotice().startsWith("Die neue Freigabe für")) << what;
        runTask(store.save({paired}), 60000);
        EXPECT_TRUE(store.takeKeyNotice().isEmpty());
        writeFile(file, original);
        EXPECT_FALSE(QFile::exists(keyFolder + "/trust-token.key")); // no second key made
    };

    ASSERT_TRUE(keyring.lockDefaultCollection());
    unreachable("locked");
    ASSERT_TRUE(keyring.stopKeyring());
    unreachable("no Secret Service");

    // Unlocked in the next run: the token is there and works.
    ASSERT_TRUE(keyring.startKeyring());
    setSecretKeyStorage(keyFolder, true);
    EXPECT_EQ(runTask(store.load(), 60000).first().trustedToken(), "bleibt");
    EXPECT_EQ(secretKeyStatus(), SecretKeyStatus::Usable);
}

TEST(SecretService, KeepsTheKeyInTheKeyring)
{
    FreshAppSupportFolder folder;
    const QString keyFolder = makeTempFolder() + "/keys";
    PrivateKeyring keyring;
    if (!keyring.start())
        ZORVIK_MISSING_TOOL("no private Secret Service could be started");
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
    EXPECT_EQ(runTask(store.load(), 30000).first().trustedToken(), "");

    // One bus for the run, as in a real session: libsecret keeps its first connection.
    tokenSurvivesALockedOrMissingKeyring(keyring);
}

// Without a session bus, or without a way to start one, there is no Secret Service: the key
// goes to the key file, and the pairing outlives the run.
TEST(SecretKeyFile, NoSessionBusMeansTheKeyFile)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> address; // none: unset
        QByteArray display;
        QByteArray path;
    };
    const QString empty = makeTempFolder();
    const Case cases[] = {
        {"a bus address pointing nowhere", QByteArray("unix:path=") + QFile::encodeName(empty) + "/no-bus", "", qgetenv("PATH")},
        {"no bus and no dbus-launch to start one", std::nullopt, ":99", QFile::encodeName(empty)},
    };
    // A failed assertion leaves the loop early; the suite's other tests share this process.
    const RestoredEnvironment restored({"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "PATH"});
    struct KeyStorageReset {
        ~KeyStorageReset() { setSecretKeyStorage(QString(), false); }
    } keyStorageReset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshAppSupportFolder folder;
        const QString keyFolder = makeTempFolder() + "/keys";
        if (c.address)
            qputenv("DBUS_SESSION_BUS_ADDRESS", *c.address);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.display.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", c.display);
        qputenv("PATH", c.path);
        setSecretKeyStorage(keyFolder, true);
        SyncProfileFields f;
        f.profileId = "p";
        f.deviceId = "d";
        f.trustedClientId = "c";
        f.trustedToken = "ohne-bus";
        f.sources = QList<ProfileSource>{ProfileSource::folder("/musik")};
        SyncProfileStore store;
        runTask(store.save({SyncProfile(f)}), 30000);
        EXPECT_EQ(secretKeyStatus(), SecretKeyStatus::Usable);
        EXPECT_TRUE(isProtectedSecret(storedToken(SyncProfileStore::file())));
        EXPECT_TRUE(QFile::exists(keyFolder + "/trust-token.key"));
        // The next save (a source added) works too.
        f.sources.append(ProfileSource::folder("/mehr"));
        EXPECT_NO_THROW(runTask(store.save({SyncProfile(f)}), 30000));

        // After a restart the pairing and the sources are there.
        setSecretKeyStorage(keyFolder, true);
        const QList<SyncProfile> loaded = runTask(store.load(), 30000);
        ASSERT_EQ(loaded.size(), 1);
        EXPECT_EQ(loaded.first().trustedToken(), "ohne-bus");
        EXPECT_EQ(loaded.first().sources().size(), 2);
        EXPECT_TRUE(store.takeKeyNotice().isEmpty());
    }
}

// A key file others could read is narrowed to the user before it is used.
TEST(SecretKeyFile, AWideKeyFileIsTightened)
{
    FreshAppSupportFolder folder;
    const QString keyFolder = makeTempFolder() + "/keys";
    setSecretKeyStorage(keyFolder, false);
    SyncProfileFields f;
    f.profileId = "p";
    f.deviceId = "d";
    f.trustedClientId = "c";
    f.trustedToken = "datei";
    SyncProfileStore store;
    runTask(store.save({SyncProfile(f)}), 30000);
    const QString key = keyFolder + "/trust-token.key";
    ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(keyFolder).constData(), 0755), 0);

    setSecretKeyStorage(keyFolder, false);
    EXPECT_EQ(runTask(store.load(), 30000).first().trustedToken(), "datei");
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(keyFolder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

} // namespace
