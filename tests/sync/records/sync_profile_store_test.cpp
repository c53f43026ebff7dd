// The device-profile file: load, save, damaged content and the protected trust token.
#include "core/platform/platform_secrets.h"
#include "support/test_support.h"
#include "sync/records/sync_profile_store.h"
#include "sync/sync_error.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace app;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Client id and token go together: makeProfile("a", "t") is paired as "client-a", while without a
// token both stay empty and the profile counts as unpaired.
SyncProfile makeProfile(const QString& id, const QString& token = {})
{
    SyncProfileFields f;
    f.profileId = id;
    f.deviceId = "device-" + id;
    f.name = "Handy " + id;
    f.trustedClientId = token.isEmpty() ? QString() : "client-" + id;
    f.trustedToken = token;
    f.sources = {ProfileSource::folder("/music")};
    return SyncProfile(f);
}

// Each test gets its own application-support folder and its own key.
class SyncProfileStoreTest : public ::testing::Test {
protected:
    // With false the key lives in a file below keys_ and no keyring is asked. Naming the folder
    // again also stands for a new run, in which the key has to be read afresh.
    void SetUp() override { setSecretKeyStorage(keys_ + "/keys", false); }
    void TearDown() override { setSecretKeyStorage(keys_ + "/keys", false); }

    QString file() const { return SyncProfileStore::file(); }
    QList<SyncProfile> load() { return runTask(store_.load()); }
    void save(const QList<SyncProfile>& profiles) { runTask(store_.save(profiles)); }
    QJsonArray fileArray() { return QJsonDocument::fromJson(readAll(file())).array(); }

    FreshAppSupportFolder folder_;
    QString keys_ = makeTempFolder();
    SyncProfileStore store_;
};

TEST_F(SyncProfileStoreTest, MissingFileAndNonArrayGiveNoProfiles)
{
    EXPECT_TRUE(load().isEmpty());
    // Valid JSON, but an object at the top where a list belongs: this reads as no profiles and
    // does not throw, unlike the damaged contents further down.
    writeFile(file(), R"({"deviceId":"d"})");
    EXPECT_TRUE(load().isEmpty());
}

TEST_F(SyncProfileStoreTest, SaveCreatesTheFolderAndRoundTripsLessDroppedElements)
{
    // Takes away the folder itself, so the save has to make it before it can write.
    QDir(folder_.path()).removeRecursively();
    const QList<SyncProfile> profiles = {makeProfile("a"), makeProfile("b")};
    save(profiles);
    EXPECT_EQ(file(), QDir::toNativeSeparators(folder_.path()) + "/device_profiles.json");
    EXPECT_EQ(load(), profiles);
    EXPECT_FALSE(readAll(file()).contains('\n'));

    // Elements the reader drops are gone; the others keep their order.
    QJsonArray array = fileArray();
    // The two inserts turn [a, b] into [a, blank, b] and then [5, a, blank, b]. A blank device id
    // and an element that is no object are both dropped without failing the load.
    array.insert(1, QJsonObject{{"deviceId", "  "}});
    array.insert(0, 5);
    writeFile(file(), QJsonDocument(array).toJson());
    EXPECT_EQ(load(), profiles);
}

TEST_F(SyncProfileStoreTest, BadContentFailsTheLoadAndKeepsACopy)
{
    // In order: JSON cut off in the middle, bytes that are not UTF-8, and three well-formed texts
    // with a value of the wrong type. A wrong type inside one profile fails the whole load; it is
    // not dropped like the elements in the test above.
    const QByteArray cases[] = {
        R"([{"deviceId":"d","name":"x")",
        "[{\"deviceId\":\"d\",\"name\":\"\xff\xfe\"}]",
        R"([{"deviceId":"d","parallelTransfers":"4"}])",
        R"([{"deviceId":"d","playCountBaselines":{"s":"x"}}])",
        R"([{"deviceId":"d","syncHistory":{}}])",
    };
    for (const QByteArray& content : cases) {
        SCOPED_TRACE(content.constData());
        writeFile(file(), content);
        try {
            load();
            ADD_FAILURE() << "load did not fail";
        } catch (const UnreadableProfilesError& error) {
            EXPECT_TRUE(error.keptCopy());
            EXPECT_FALSE(QString::fromUtf8(error.what()).isEmpty());
        }
        // The load leaves the damaged file as it was and puts the copy beside it. From the second
        // case on a copy already exists, so this also shows that a newer one replaces it.
        EXPECT_EQ(readAll(file()), content);
        EXPECT_EQ(readAll(file() + ".unreadable"), content);
    }
}

TEST_F(SyncProfileStoreTest, AFailedWriteLeavesTheOldFileWhole)
{
    save({makeProfile("a")});
    const QByteArray before = readAll(file());
    // The temporary file cannot be made where a folder of its name stands.
    QDir().mkpath(file() + ".tmp");
    EXPECT_THROW(save({makeProfile("b")}), std::runtime_error);
    // The write goes to the temporary name first, so a failure there never touches the real file.
    EXPECT_EQ(readAll(file()), before);
}

TEST_F(SyncProfileStoreTest, SavesRunInCallOrderWithTheListAsGiven)
{
    QList<SyncProfile> list = {makeProfile("a")};
    // The first save gets [a] and the second [a, b]; "c" is appended after both calls and must
    // reach neither. Two profiles at the end prove that each save kept the list of its call and
    // that the second was written last.
    auto first = store_.save(list);
    list.append(makeProfile("b"));
    auto second = store_.save(list);
    list.append(makeProfile("c"));
    EXPECT_FALSE(store_.idle());
    // Waited for in reverse, since the order of the writes must come from the calls and not from
    // who waits first.
    runTask(std::move(second));
    runTask(std::move(first));
    runTask(store_.waitForSaves());
    EXPECT_TRUE(store_.idle());
    EXPECT_EQ(load().size(), 2);
}

TEST_F(SyncProfileStoreTest, TheTokenIsNeverInTheFileAsPlainText)
{
    save({makeProfile("a", "geheimes-token-123"), makeProfile("b")});
    const QByteArray bytes = readAll(file());
    EXPECT_FALSE(bytes.contains("geheimes-token-123"));
    EXPECT_TRUE(isProtectedSecret(fileArray()[0].toObject().value("trustedToken"_L1).toString()));
    // An empty token is stored as empty text rather than sealed, so the file shows which profiles
    // have none.
    EXPECT_EQ(fileArray()[1].toObject().value("trustedToken"_L1).toString(), "");
    const QList<SyncProfile> back = load();
    EXPECT_EQ(back[0].trustedToken(), "geheimes-token-123");
    EXPECT_EQ(back[0].trustedClientId(), "client-a");
}

TEST_F(SyncProfileStoreTest, APlainTokenFromAnOlderFileIsMigrated)
{
    writeFile(file(), R"([{"deviceId":"d","trustedClientId":"c","trustedToken":"alt-und-offen"}])");
    QList<SyncProfile> profiles = load();
    EXPECT_EQ(profiles[0].trustedToken(), "alt-und-offen");
    // Loading accepts the plain token as it stands; it is this save that replaces it with a sealed
    // one.
    save(profiles);
    EXPECT_FALSE(readAll(file()).contains("alt-und-offen"));
    EXPECT_EQ(load()[0].trustedToken(), "alt-und-offen");
}

TEST_F(SyncProfileStoreTest, ATokenThatCannotBeOpenedReadsEmpty)
{
    // Sealed under another user's key.
    setSecretKeyStorage(makeTempFolder(), false);
    // Has to be sealed while the other folder's key is in use; the switch back comes before the
    // test's own token is sealed.
    const QString foreign = protectSecret("fremd").value;
    setSecretKeyStorage(keys_ + "/keys", false);
    ASSERT_TRUE(isProtectedSecret(foreign));
    save({makeProfile("own", "eigen")});
    const QString own = fileArray()[0].toObject().value("trustedToken"_L1).toString();

    // Swaps the last four characters and keeps the length. If they are "AAAA" already, "BBBB" is
    // used, so the text is sure to differ.
    const QString damaged = own.left(own.size() - 4) + (own.endsWith("AAAA") ? "BBBB" : "AAAA");
    const QString cases[] = {foreign, damaged, "sealed1:", "sealed1:AAAA", "sealed1:%%%", own.left(own.size() / 2)};
    for (const QString& stored : cases) {
        SCOPED_TRACE(stored.toStdString());
        // The second profile has no token and must still load: one token that cannot be opened
        // costs neither its own profile nor its neighbours.
        QJsonArray array{QJsonObject{{"deviceId", "d"}, {"trustedToken", stored}}, QJsonObject{{"deviceId", "e"}}};
        writeFile(file(), QJsonDocument(array).toJson());
        const QList<SyncProfile> profiles = load();
        ASSERT_EQ(profiles.size(), 2);
        EXPECT_EQ(profiles[0].trustedToken(), "");
    }
}

TEST_F(SyncProfileStoreTest, AnUnreadableKeyFailsTheSaveAndKeepsTheSealedTokens)
{
    save({makeProfile("a", "token-a")});
    const QByteArray before = readAll(file());
    // The key file is there but damaged.
    writeFile(keys_ + "/keys/trust-token.key", "kurz");
    // Needed after the key file is overwritten: the save above has already used the good key, and
    // only a new run reads the damaged one.
    setSecretKeyStorage(keys_ + "/keys", false);

    EXPECT_EQ(load()[0].trustedToken(), "");
    // Each list needs the key for another reason. The first has no token for "a" although the file
    // holds a sealed one, which would be lost; the second brings a new token that must be sealed.
    // Both have to fail before anything is written.
    const struct {
        const char* name;
        QList<SyncProfile> list;
    } saves[] = {{"would drop the sealed token", {makeProfile("a")}}, {"must seal", {makeProfile("b", "token-b")}}};
    for (const auto& attempt : saves) {
        SCOPED_TRACE(attempt.name);
        try {
            save(attempt.list);
            ADD_FAILURE() << "save did not fail";
        } catch (const SyncError& error) {
            const QString text = describeError(error);
            EXPECT_TRUE(text.startsWith("Exception: Der Schlüssel für die Handy-Freigaben ist nicht lesbar: ")) << text.toStdString();
            // Both tokens of this test begin with "token-", so this one check shows that the
            // message gives neither away.
            EXPECT_FALSE(text.contains("token-"));
        }
        EXPECT_EQ(readAll(file()), before);
    }
}

TEST_F(SyncProfileStoreTest, TheKeyFileIsTheUsersAlone)
{
    save({makeProfile("a", "t")});
    const QFileInfo key(keys_ + "/keys/trust-token.key");
    ASSERT_TRUE(key.isFile());
    EXPECT_EQ(key.size(), 32);
    // The six permission bits of group and others, 0077 in octal; one of them set on the key or
    // its folder fails the test.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_TRUE(key.permissions() & QFileDevice::ReadOwner);
    EXPECT_FALSE(key.permissions() & others);
    EXPECT_FALSE(QFileInfo(keys_ + "/keys").permissions() & others);
}

} // namespace
