/*
 * Checks how the remote control's code and port are read from JSON, written back, created anew and
 * kept on disk. The first tests work on values alone: fromJson trims and clamps what it can use,
 * gives created settings for a code it can't use and throws on a port of the wrong type. The store
 * tests then run load and save in a fresh application support folder, where an unusable file is
 * put aside and replaced. Load reports a failed save and the name of the kept file through two
 * optional out parameters.
 */
#include "network/remote/remote_control_settings.h"

#include "core/app_identity.h"
#include "core/app_support_writes.h"
#include "core/json/json_read.h"

#include "support/test_support.h"
#include "support/ui_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>

using app::RemoteControlSettings;
using app::RemoteControlSettingsStore;
using testing_support::runTask;

namespace {

// Text that is not valid JSON gives a null document and so comes back as an empty array, which
// fromJson sees as a non-object.
QJsonValue parse(const char* json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

// Recognises settings made by the program instead of read from input: full code length, default
// port, and only symbols of the code alphabet. Test inputs with a port of 2000 therefore also show
// that no part of the rejected input survives.
bool isCreated(const RemoteControlSettings& settings)
{
    if (settings.token.size() != RemoteControlSettings::kCodeLength || settings.port != 48243)
        return false;
    for (QChar symbol : settings.token) {
        if (!RemoteControlSettings::kCodeAlphabet.contains(symbol))
            return false;
    }
    return true;
}

// A missing file and an empty one both give an empty array.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(RemoteControlSettingsTest, ReadsTheCodeTrimmedAndThePortClamped)
{
    struct Case {
        const char* json;
        QString token;
        int port;
    };
    // The port is kept within 1024 to 65535 and loses its fraction: 50000.7 gives 50000, and 1.9
    // ends at the lower bound. A missing or null port means the default 48243. A numeric token is
    // taken as its digits.
    const Case cases[] = {
        {R"({"token": " ABCDEFGHJKLM ", "port": 80})", "ABCDEFGHJKLM", 1024},
        {R"({"token": "ABCDEFGHJKLM", "port": 70000})", "ABCDEFGHJKLM", 65535},
        {R"({"token": "ABCDEFGHJKLM", "port": 1.9})", "ABCDEFGHJKLM", 1024},
        {R"({"token": "ABCDEFGHJKLM", "port": 50000.7})", "ABCDEFGHJKLM", 50000},
        {R"({"token": "ABCDEFGHJKLM"})", "ABCDEFGHJKLM", 48243},
        {R"({"token": "ABCDEFGHJKLM", "port": null})", "ABCDEFGHJKLM", 48243},
        {R"({"token": 123456789012, "port": 2000})", "123456789012", 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const RemoteControlSettings settings = RemoteControlSettings::fromJson(parse(c.json));
        EXPECT_EQ(settings.token, c.token);
        EXPECT_EQ(settings.port, c.port);
    }
}

TEST(RemoteControlSettingsTest, ShortCodesAndNonObjectsGiveCreatedSettings)
{
    // A code needs 12 characters, counted after trimming: the second text has 16 with its spaces
    // but only 10 without them. A valid port beside a bad code is dropped too.
    for (const char* json : {R"({"token": "ABCDEFGHJKL", "port": 2000})", R"({"token": "   ABCDEFGHJK   "})",
                             R"({"port": 2000})", R"({"token": null})", R"(["ABCDEFGHJKLMNP"])"}) {
        SCOPED_TRACE(json);
        EXPECT_TRUE(isCreated(RemoteControlSettings::fromJson(parse(json))));
    }
    EXPECT_TRUE(isCreated(RemoteControlSettings::fromJson(QJsonValue(QStringLiteral("ABCDEFGHJKLMNP")))));
}

TEST(RemoteControlSettingsTest, APortOfAnotherTypeFailsTheRead)
{
    // Unlike a short code, a port of the wrong type is not repaired here; the exception reaches
    // the caller, and the store's load turns it into created settings.
    for (const char* json : {R"({"token": "ABCDEFGHJKLM", "port": "48243"})",
                             R"({"token": "ABCDEFGHJKLM", "port": true})",
                             R"({"token": "ABCDEFGHJKLM", "port": [1]})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(RemoteControlSettings::fromJson(parse(json)), app::json::JsonTypeError);
    }
}

TEST(RemoteControlSettingsTest, WritesCompactlyTokenFirst)
{
    const RemoteControlSettings settings{QStringLiteral("ABCDEFGHJKLM"), 1024};
    // Compared as bytes, since the order of the keys and the missing spaces would be lost in a
    // parsed object.
    EXPECT_EQ(settings.toJson(), QByteArray(R"({"token":"ABCDEFGHJKLM","port":1024})"));
    EXPECT_EQ(RemoteControlSettings::fromJson(parse(settings.toJson().constData())), settings);
}

TEST(RemoteControlSettingsTest, CreatedCodesUseTheWholeAlphabetAndNeverRepeat)
{
    QSet<QString> codes;
    QSet<QChar> symbols;
    // A thousand codes of 18 symbols are enough to meet each of the 32 symbols, and a repeated
    // code would make the set smaller than 1000.
    for (int i = 0; i < 1000; ++i) {
        const RemoteControlSettings settings = RemoteControlSettings::create();
        ASSERT_TRUE(isCreated(settings)) << settings.token.toStdString();
        codes.insert(settings.token);
        for (QChar symbol : settings.token)
            symbols.insert(symbol);
    }
    EXPECT_EQ(codes.size(), 1000);
    // 18,000 draws: a symbol the generator can never draw would be missing here.
    EXPECT_EQ(symbols.size(), 32);
}

TEST(RemoteControlSettingsStoreTest, AFirstLoadCreatesAndWritesTheSettingsAndARestartKeepsThem)
{
    testing_support::FreshAppSupportFolder folder;
    QDir(folder.path()).removeRecursively(); // the store makes the folder itself
    const RemoteControlSettingsStore store;
    EXPECT_EQ(RemoteControlSettingsStore::file(), folder.path() + QStringLiteral("/remote_control.json"));
    // Starts with a text so that the check below shows that load clears it on success.
    QString saveError = QStringLiteral("untouched");
    const RemoteControlSettings first = runTask(store.load(&saveError));
    EXPECT_TRUE(isCreated(first));
    EXPECT_TRUE(saveError.isEmpty());
    EXPECT_EQ(readFile(RemoteControlSettingsStore::file()), first.toJson());
    // The access code is for the user alone.
    EXPECT_EQ(QFile::permissions(RemoteControlSettingsStore::file()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Without the out parameters load must work as well, and it must find the same code instead of
    // creating another.
    EXPECT_EQ(runTask(store.load()), first);
}

TEST(RemoteControlSettingsStoreTest, AnUnusableFileIsKeptAsideAndReplacedByCreatedSettings)
{
    // The bytes come from a formula, so they look random but are the same in each run and a
    // failure can be repeated.
    QByteArray random(4096, '\0');
    for (int i = 0; i < random.size(); ++i)
        random[i] = char((i * 197) ^ (i >> 2));
    // Valid settings followed by 200 KiB of spaces still parse as JSON, so it is the size alone
    // that makes this file unusable.
    QByteArray large(200 * 1024, ' ');
    large.prepend(R"({"token":"ABCDEFGHJKLM","port":48243})");
    for (const QByteArray& content : {QByteArray(R"({"token":"ABCDEFGHJKL","port":2000})"),
                                      QByteArray(R"({"token":"ABCDEFGHJKLM","port":"48243"})"),
                                      QByteArray(R"({"token":"ABCDEF)"), QByteArray("not json"), QByteArray(), random, large}) {
        SCOPED_TRACE(content.left(40).toStdString());
        // A new folder for each content keeps the plain .unreadable name free; in a shared folder
        // the second file would get a numbered name.
        testing_support::FreshAppSupportFolder folder;
        testing_support::writeFile(RemoteControlSettingsStore::file(), content);
        QString kept;
        QString saveError;
        const RemoteControlSettings loaded = runTask(RemoteControlSettingsStore().load(&saveError, &kept));
        EXPECT_TRUE(isCreated(loaded));
        // Putting the damaged file aside is not a failed save, so the error stays empty and only
        // kept tells of it.
        EXPECT_TRUE(saveError.isEmpty());
        EXPECT_EQ(readFile(RemoteControlSettingsStore::file()), loaded.toJson());
        // The damaged bytes stay, whole, beside it.
        EXPECT_EQ(kept, RemoteControlSettingsStore::file() + QStringLiteral(".unreadable"));
        EXPECT_EQ(readFile(kept), content);
    }
    // A missing file is no damage: nothing is put aside.
    testing_support::FreshAppSupportFolder folder;
    QString kept;
    runTask(RemoteControlSettingsStore().load(nullptr, &kept));
    EXPECT_TRUE(kept.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(RemoteControlSettingsStore::file() + QStringLiteral(".unreadable")));
}

TEST(RemoteControlSettingsStoreTest, EachDamagedFileIsKeptUnderItsOwnName)
{
    testing_support::FreshAppSupportFolder folder;
    const QString file = RemoteControlSettingsStore::file();
    QStringList kept;
    // Each load leaves valid created settings behind, so the damaged content is written anew
    // before the next one. The first copy has no number and the second one ends in .2.
    for (const QByteArray& content : {QByteArray("erste kaputt"), QByteArray("zweite kaputt"), QByteArray("dritte kaputt")}) {
        testing_support::writeFile(file, content);
        QString aside;
        runTask(RemoteControlSettingsStore().load(nullptr, &aside));
        kept.append(aside);
    }
    EXPECT_EQ(kept, (QStringList{file + QStringLiteral(".unreadable"), file + QStringLiteral(".unreadable.2"),
                                 file + QStringLiteral(".unreadable.3")}));
    EXPECT_EQ(readFile(kept[0]), QByteArray("erste kaputt"));
    EXPECT_EQ(readFile(kept[1]), QByteArray("zweite kaputt"));
    EXPECT_EQ(readFile(kept[2]), QByteArray("dritte kaputt"));
}

TEST(RemoteControlSettingsStoreTest, AValidFileIsReadAndLeftAsItIs)
{
    testing_support::FreshAppSupportFolder folder;
    const QByteArray content = "{ \"token\": \" ABCDEFGHJKLM \", \"port\": 80 }";
    testing_support::writeFile(RemoteControlSettingsStore::file(), content);
    const RemoteControlSettings loaded = runTask(RemoteControlSettingsStore().load());
    // Trimming and clamping happen in memory only: the port 80 is used as 1024 while the file
    // still says 80.
    EXPECT_EQ(loaded, (RemoteControlSettings{QStringLiteral("ABCDEFGHJKLM"), 1024}));
    EXPECT_EQ(readFile(RemoteControlSettingsStore::file()), content);
}

TEST(RemoteControlSettingsStoreTest, AFailedSaveStillGivesSettingsAndTellsWhy)
{
    testing_support::FreshAppSupportFolder folder;
    // The folder's place is taken by a file: nothing can be written below it.
    const QString blocked = folder.path() + QStringLiteral("/blocked");
    testing_support::writeFile(blocked, "x");
    // The new folder would lie below a regular file, so creating it must fail even for a user with
    // full rights.
    app::setAppSupportFolderOverride(blocked + QStringLiteral("/inner"));
    QString saveError;
    const RemoteControlSettings loaded = runTask(RemoteControlSettingsStore().load(&saveError));
    EXPECT_TRUE(isCreated(loaded));
    EXPECT_FALSE(saveError.isEmpty());
    // Save returns its error as text, and an empty text means success.
    EXPECT_FALSE(runTask(RemoteControlSettingsStore().save(loaded)).isEmpty());
}

TEST(RemoteControlSettingsStoreTest, ASaveWaitsWhileTheApplicationSupportWritesAreHeld)
{
    testing_support::FreshAppSupportFolder folder;
    const QByteArray before = R"({"token":"ABCDEFGHJKLM","port":48243})";
    testing_support::writeFile(RemoteControlSettingsStore::file(), before);
    // Opens the gate again even when an ASSERT leaves the test early; otherwise later saves in
    // this process would keep waiting. On the normal path open runs twice.
    struct Reopen {
        ~Reopen() { app::appSupportWrites().open(); }
    } reopen;
    runTask(app::appSupportWrites().close());

    const RemoteControlSettings changed{QStringLiteral("MNPQRSTUVWXY"), 50000};
    // Three states can be told apart: no value while the save still waits, an empty text after
    // success and a message after a failure. The shared pointer keeps the slot alive for a
    // coroutine that outlasts the test body.
    auto saved = std::make_shared<std::optional<QString>>();
    // Captures nothing and takes its arguments by value, because a coroutine keeps copies of its
    // parameters but not of a lambda's captures.
    auto saving = [](RemoteControlSettings settings, std::shared_ptr<std::optional<QString>> out) -> QCoro::Task<> {
        auto save = RemoteControlSettingsStore().save(settings);
        *out = co_await save;
    };
    auto done = testing_support::startTask(saving(changed, saved));
    // Several rounds of the event loop let a save that ignores the gate reach the file before the
    // checks.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(*done);
    EXPECT_EQ(readFile(RemoteControlSettingsStore::file()), before);

    app::appSupportWrites().open();
    ASSERT_TRUE(testing_support::waitUntil([&] { return *done; }));
    EXPECT_EQ(*saved, std::optional<QString>(QString()));
    EXPECT_EQ(readFile(RemoteControlSettingsStore::file()), changed.toJson());
}
