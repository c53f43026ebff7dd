/*
 * Exercises the update path from naming the package file over download, checksum, backup and
 * schema migration to the hand-over to a separate updater program. Tasks are run to their end with
 * runTask, or folded into a text by outcome() so that tables can compare error messages directly.
 * PackageDownload pairs a fresh support folder with a local HTTP server; UpdateHandOver replaces
 * process identity, start and end by recorders. The app::set...Override hooks outlive a single
 * test, so the fixtures clear them in TearDown and the end-to-end test resets its own by hand.
 */
#include "core/http/http_error.h"
#include "core/own_error.h"
#include "core/platform/platform_process.h"
#include "core/zip_archive.h"
#include "maintenance/disk_space.h"
#include "maintenance/maintenance_state.h"
#include "maintenance/update_endpoint.h"
#include "maintenance/update_service.h"
#include "maintenance/update_storage.h"
#include "shell/sync_page_state.h"
#include "support/local_update_server.h"
#include "support/test_support.h"

#include "product_identity.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

using app::UpdateManifest;
using app::UpdateService;
using app::UpdateStorage;
using testing_support::LocalUpdateServer;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// The two texts keep two failures apart: a manifest that brings no checksum, and a file whose
// checksum differs from the manifest's.
const QString kUnverifiable = QStringLiteral("Die Prüfsumme konnte nicht geprüft werden.");
const QString kCorrupt = QStringLiteral("Die heruntergeladene Update-Datei ist beschädigt oder unvollständig.");

QString sha256Of(const QByteArray& bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()); }

// A file that cannot be opened gives a marker text instead of an empty array, which would compare
// equal to an existing but empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The default address points at a loopback port that no server of these tests is set up on, for
// cases that need no transfer. The default checksum is empty, and downloadPackage refuses such a
// manifest, so download tests have to pass one.
UpdateManifest manifest(const QString& version, const QString& url = QStringLiteral("http://127.0.0.1:1/p"),
                        const QString& sha256 = {})
{
    UpdateManifest m;
    m.version = version;
    m.packageUrl = url;
    m.sha256 = sha256;
    return m;
}

// The error text of a task, or "ok".
template<typename T>
QString outcome(QCoro::Task<T> task)
{
    // The task's value is dropped; only success or the message counts. The two types with a
    // QString message() are caught first, because a std::exception handler placed above them would
    // take whatever derives from it.
    try {
        runTask(std::move(task), 30000);
        return QStringLiteral("ok");
    } catch (const app::OwnError& e) {
        return e.message();
    } catch (const app::HttpError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Paths are relative and sorted, so they can be compared with fixed lists whatever order the file
// system returns. Only files are listed: an empty folder stays invisible here and needs a check of
// its own. Links to folders are not followed, as the iterator is not told to.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

} // namespace

// The package type decides both the name and the ending of the file, and asking for the path also
// creates the updates folder.
TEST(UpdatePackage, PackageFilesByTypeAndRefusedVersions)
{
    testing_support::FreshAppSupportFolder folder;
    UpdateManifest installer = manifest(QStringLiteral("1.6.0"));
    installer.packageType = QStringLiteral("installer");
    EXPECT_EQ(runTask(UpdateStorage::updatePackageFile(installer)),
              folder.path() + QStringLiteral("/updates/Zorviks_Music_Player_Setup_1.6.0.exe"));
    EXPECT_EQ(runTask(UpdateStorage::updatePackageFile(manifest(QStringLiteral("1.6.0")))),
              folder.path() + QStringLiteral("/updates/zorviks_sync_update_1.6.0.zip"));
    EXPECT_TRUE(QFileInfo(folder.path() + QStringLiteral("/updates")).isDir());

    // A second, empty support folder is needed because the accepted calls above have already
    // created "updates" in the first one.
    testing_support::FreshAppSupportFolder fresh;
    // The version becomes part of a file name, so path separators, "..", characters that Windows
    // reserves and control characters are refused. "1..6" holds nothing but the double dot and is
    // refused as well.
    for (const char* version : {"2.\\..\\..\\evil", "1.6/../x", "1:6", "1.6\x01", "1.6\x7f", "1.6*", "1..6", "a<b", "1|2",
                                "\"1\"", "1?"}) {
        EXPECT_EQ(outcome(UpdateStorage::updatePackageFile(manifest(QString::fromUtf8(version)))),
                  QStringLiteral("Die Update-Beschreibung enthält eine ungültige Versionsangabe."))
            << version;
        // Also before a download asks anything.
        EXPECT_EQ(outcome(UpdateService::downloadPackage(manifest(QString::fromUtf8(version)), {})),
                  QStringLiteral("Die Update-Beschreibung enthält eine ungültige Versionsangabe."))
            << version;
    }
    // The refusal has to come before any folder is created, both for the plain path and for the
    // download.
    EXPECT_FALSE(QFileInfo::exists(fresh.path() + QStringLiteral("/updates")));
}

// PowerShell accepts the typographic quotes U+2018 to U+201B as ends of a single-quoted string,
// just like the ASCII apostrophe, so each one is doubled with itself. Double quotes have no
// meaning inside such a string and stay as they are.
TEST(UpdatePackage, PowerShellQuotesAreDoubled)
{
    EXPECT_EQ(UpdateService::escapePowerShell(QStringLiteral("C:\\O'Brien\u2018\u2019\u201a\u201b\\x")),
              QStringLiteral("C:\\O''Brien\u2018\u2018\u2019\u2019\u201a\u201a\u201b\u201b\\x"));
    EXPECT_EQ(UpdateService::escapePowerShell(QStringLiteral("plain \"text\"")), QStringLiteral("plain \"text\""));
}

// The Windows bootstrap's unpacking, with a stand-in for PowerShell that records its
// arguments, may write an error and makes the updater file where the real one would copy it.
TEST(UpdatePackage, TheBootstrapHandsPowerShellOneCommandWithEveryPathQuoted)
{
    const QString folder = testing_support::makeTempFolder();
    const QString record = folder + QStringLiteral("/record");
    const QString powerShell = folder + QStringLiteral("/powershell");
    // Each argument is recorded with a NUL byte after it, so blanks and quotes inside an argument
    // survive. With FAKE_ERROR set the script writes it to stderr and ends with 1; with
    // FAKE_RESULT set it creates that file; with neither it ends with 0 and leaves nothing behind.
    testing_support::writeFile(powerShell, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$FAKE_RECORD\"\n"
                                           "[ -n \"$FAKE_ERROR\" ] && { printf '%s\\n' \"$FAKE_ERROR\" >&2; exit 1; }\n"
                                           "[ -n \"$FAKE_RESULT\" ] && printf x > \"$FAKE_RESULT\"\nexit 0\n");
    QFile::setPermissions(powerShell, QFile::permissions(powerShell) | QFileDevice::ExeOwner);
    // The name mixes an ASCII apostrophe, typographic quotes, blanks, an ampersand and a percent
    // sign, so a path put into the command without proper quoting would change the recorded text.
    const QString package = folder + QStringLiteral("/J\u00fcrgen's \u2019Musik\u2019 & 100%.zip");
    testing_support::writeFile(package, "zip");
    const QString bootstrap = folder + QStringLiteral("/updater bootstrap");
    const QString result = bootstrap + QStringLiteral("/zorviks_sync_updater_bootstrap");
    qputenv("FAKE_RECORD", QFile::encodeName(record));

    struct Case {
        QByteArray error, result;
        QString expected; // the file, else the error's message
    };
    // Success gives the file, an error gives the stderr text without its line end, and a run that
    // ends with 0 but leaves no file is still a failure. The literal is split after \xa4 because
    // the following "d" is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {{}, QFile::encodeName(result), result},
        {"Expand-Archive: Das Archiv ist besch\xc3\xa4""digt.", {}, QStringLiteral("Expand-Archive: Das Archiv ist beschädigt.")},
        {{}, {}, QStringLiteral("Die enthaltene Update-Anwendung konnte nicht entpackt werden.")},
    };
    for (const Case& c : cases) {
        qputenv("FAKE_ERROR", c.error);
        qputenv("FAKE_RESULT", c.result);
        // The first row leaves the file behind. If it stayed, the third row, which expects a
        // failure because no file appears, would find it and look like a success.
        QFile::remove(result);
        QString got;
        try {
            got = UpdateService::unpackBootstrapWithPowerShell(powerShell, package, bootstrap, 42);
        } catch (const app::OwnError& e) {
            got = e.message();
        }
        EXPECT_EQ(got, c.expected);
        // The number passed as the last argument names the extraction folder, here 42, and that
        // folder must not exist after success or failure.
        const QString extract = bootstrap + QStringLiteral("/extract_42");
        EXPECT_FALSE(QFileInfo::exists(extract));
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QList<QByteArray> arguments = file.readAll().split('\0');
        // The NUL after the last argument makes split() return one empty piece at the end: five
        // arguments give six pieces.
        arguments.removeLast();
        const QString e = UpdateService::escapePowerShell(extract);
        ASSERT_EQ(arguments.size(), 5);
        EXPECT_EQ(arguments.mid(0, 4), (QList<QByteArray>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
        // The whole script is a single argument. The package's name is spelled out with its
        // doubled quotes rather than passed through escapePowerShell, so this comparison does not
        // lean on that method alone. `folder` goes in unescaped, which holds as long as the
        // temporary path contains no quote.
        EXPECT_EQ(QString::fromUtf8(arguments[4]),
                  QStringLiteral("$ErrorActionPreference='Stop'; Expand-Archive -LiteralPath '") + folder
                      + QStringLiteral("/J\u00fcrgen''s \u2019\u2019Musik\u2019\u2019 & 100%.zip' -DestinationPath '") + e
                      + QStringLiteral("' -Force; Copy-Item -LiteralPath '") + e
                      + QStringLiteral("\\zorviks_sync_updater.next.exe' -Destination '")
                      + UpdateService::escapePowerShell(result) + QStringLiteral("' -Force; Remove-Item -LiteralPath '")
                      + e + QStringLiteral("' -Recurse -Force"));
    }
    qunsetenv("FAKE_ERROR");
    qunsetenv("FAKE_RESULT");
    qunsetenv("FAKE_RECORD");
    try {
        UpdateService::unpackBootstrapWithPowerShell(powerShell, folder + QStringLiteral("/nicht da.zip"), bootstrap, 42);
        // Without this line a call that returns normally would let the test pass, since the
        // message is only compared in the handler.
        ADD_FAILURE() << "a missing package unpacked";
    } catch (const app::OwnError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Die heruntergeladene Update-Datei wurde nicht gefunden."));
    }
}

TEST(UpdatePackage, SnapshotCopiesAllButTheTopLevelUpdatesAndBackups)
{
    testing_support::FreshAppSupportFolder folder;
    const QString root = folder.path();
    // The first file has to be copied. "updates" and "backups" are skipped only directly below the
    // root: a/updates/x and a/backups.json have to arrive. The snapshot itself is made below
    // "backups", so copying that folder would make it contain itself.
    testing_support::writeFile(root + QStringLiteral("/desktop_music_library.json"), "library");
    testing_support::writeFile(root + QStringLiteral("/updates/zorviks_sync_update_1.6.zip"), "package");
    testing_support::writeFile(root + QStringLiteral("/backups/before_update_old/x"), "old");
    testing_support::writeFile(root + QStringLiteral("/a/updates/x"), "nested");
    testing_support::writeFile(root + QStringLiteral("/a/backups.json"), "kept");
    QDir().mkpath(root + QStringLiteral("/empty"));
    const QString outside = testing_support::makeTempFolder();
    testing_support::writeFile(outside + QStringLiteral("/secret"), "outside");
    // One link leads to a folder outside and one to a file inside the root. Neither may appear in
    // the snapshot, so "secret" must not get there by way of "linked".
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/linked")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/desktop_music_library.json"), root + QStringLiteral("/file_link")));

    // The time is given in microseconds: whole milliseconds times 1000, plus 345678. The folder
    // name therefore ends in 14-07-12-345678Z, with dashes where a time normally has colons, which
    // Windows does not allow in file names.
    const qint64 micros = QDateTime(QDate(2026, 3, 5), QTime(14, 7, 12), Qt::UTC).toMSecsSinceEpoch() * 1000 + 345678;
    const QString snapshot = runTask(UpdateStorage::createBackup(micros), 30000);
    EXPECT_EQ(snapshot, root + QStringLiteral("/backups/before_update_2026-03-05T14-07-12-345678Z"));
    EXPECT_EQ(filesBelow(snapshot),
              (QStringList{QStringLiteral("a/backups.json"), QStringLiteral("a/updates/x"), QStringLiteral("desktop_music_library.json")}));
    // filesBelow lists files only, so an empty folder carried over would go unnoticed without this
    // check.
    EXPECT_FALSE(QFileInfo::exists(snapshot + QStringLiteral("/empty")));
    EXPECT_EQ(readAll(snapshot + QStringLiteral("/a/updates/x")), QByteArray("nested"));
}

TEST(UpdatePackage, PendingMigrationAtStart)
{
    struct Case {
        const char* name;
        QByteArray pending;   // empty: no file
        QByteArray schema;    // empty: no file
        bool pendingStays;
        QByteArray schemaAfter; // "keep": unchanged
    };
    // A record for 1.5.99 is applied at this start, while one for 1.6 is left to wait.
    const QByteArray same = R"({"version":"1.5.99","packageUrl":"u","dataMigration":{"schemaVersion":2}})";
    // A missing dataMigration means schema 1, for which the record is removed and no schema file
    // is made. A recorded 3 is not lowered to 2. A recorded 1.9 counts as older than 2, and the
    // file is written anew, which drops its "other" member. A record without a version yields no
    // manifest and stays where it is.
    const Case cases[] = {
        {"equal version, no schema file", same, {}, false, R"({"version":2,"updatedAt":"2026-03-05T14:07:12.000Z"})"},
        {"schema 1", R"({"version":"1.5.99","packageUrl":"u"})", {}, false, {}},
        {"recorded 3 vs 2", same, R"({"version":3})", false, "keep"},
        {"recorded 1.9 vs 2", same, R"({"version":1.9,"other":true})", false,
         R"({"version":2,"updatedAt":"2026-03-05T14:07:12.000Z"})"},
        {"newer pending", R"({"version":"1.6","packageUrl":"u","dataMigration":{"schemaVersion":5}})", {}, true, {}},
        {"no manifest", R"({"version":"","packageUrl":"u"})", {}, true, {}},
    };
    // The time is passed in, so updatedAt can be compared byte by byte, including its .000
    // milliseconds.
    const QDateTime now(QDate(2026, 3, 5), QTime(14, 7, 12), Qt::UTC);
    for (const Case& c : cases) {
        const QString folder = testing_support::makeTempFolder();
        const QString pending = folder + QStringLiteral("/pending_update_migration.json");
        const QString schema = folder + QStringLiteral("/local_data_schema.json");
        testing_support::writeFile(pending, c.pending);
        if (!c.schema.isEmpty())
            testing_support::writeFile(schema, c.schema);
        UpdateStorage::applyPendingMigrationNow(folder, now);
        EXPECT_EQ(QFileInfo::exists(pending), c.pendingStays) << c.name;
        // "keep" compares with the bytes written before the call, and an empty value demands that
        // no schema file exists afterwards.
        if (c.schemaAfter == "keep")
            EXPECT_EQ(readAll(schema), c.schema) << c.name;
        else if (c.schemaAfter.isEmpty())
            EXPECT_FALSE(QFileInfo::exists(schema)) << c.name;
        else
            EXPECT_EQ(readAll(schema), c.schemaAfter) << c.name;
    }
    // Unreadable files fail and stay as they were.
    for (const auto& [pendingBytes, schemaBytes] :
         std::vector<std::pair<QByteArray, QByteArray>>{{"not json", {}}, {same, R"({"version":"2"})"}, {same, "[1"}}) {
        // The three inputs are a record that is no JSON, a schema version given as a string and a
        // schema file that is cut off. The failure must come before either file is touched, so the
        // next start finds the same state again.
        const QString folder = testing_support::makeTempFolder();
        testing_support::writeFile(folder + QStringLiteral("/pending_update_migration.json"), pendingBytes);
        if (!schemaBytes.isEmpty())
            testing_support::writeFile(folder + QStringLiteral("/local_data_schema.json"), schemaBytes);
        EXPECT_ANY_THROW(UpdateStorage::applyPendingMigrationNow(folder, now)) << pendingBytes.constData();
        EXPECT_EQ(readAll(folder + QStringLiteral("/pending_update_migration.json")), pendingBytes);
        if (!schemaBytes.isEmpty())
            EXPECT_EQ(readAll(folder + QStringLiteral("/local_data_schema.json")), schemaBytes);
    }
}

TEST(UpdatePackage, StagedUpdaterIsSwappedIn)
{
    const QString folder = testing_support::makeTempFolder();
    const QString updater = folder + QStringLiteral("/") + QString::fromUtf8(ZORVIK_UPDATER_FILE_NAME);
    const QString next = folder + QStringLiteral("/") + QString::fromUtf8(ZORVIK_UPDATER_NEXT_FILE_NAME);
    // An old updater is put in place first, so the swap has to replace an existing file and not
    // merely move the new one to a free name.
    testing_support::writeFile(updater, "old");
    testing_support::writeFile(next, "new");
    app::MaintenanceState::installStagedUpdaterNow(folder);
    EXPECT_EQ(readAll(updater), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(next));
    // The updater is started as a program later, so its owner must be able to execute it after the
    // swap.
    EXPECT_TRUE(QFileInfo(updater).permissions() & QFileDevice::ExeOwner);
    // Nothing staged: nothing changes.
    app::MaintenanceState::installStagedUpdaterNow(folder);
    EXPECT_EQ(readAll(updater), QByteArray("new"));
}

#ifndef Q_OS_WIN
TEST(UpdatePackage, AFullDiskNamesItselfInsteadOfAnUnknownError)
{
    // On Linux each write to /dev/full fails with "no space left". Unbuffered passes the bytes
    // straight on, so the error belongs to the write itself and not to a later flush.
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    EXPECT_EQ(app::writeAllBytes(full, QByteArray(100000, 'x')), QStringLiteral("Nicht genug Speicherplatz auf dem Datenträger."));
    // A negative amount of free space is shown as 0 B, and sizes count in steps of 1024, so 2048
    // becomes 2.0 KB.
    EXPECT_EQ(app::notEnoughSpaceText(2048, -5), QStringLiteral("Nicht genug Speicherplatz: 2.0 KB benötigt, 0 B frei."));
}
#endif

// Downloads from a plain HTTP package server into a fresh application-support folder.
class PackageDownload : public ::testing::Test {
protected:
    // This also runs after an ASSERT has left a test early. Otherwise a stall limit of 300 ms, a
    // size bound of 1 MB or invented free space would carry over into the tests that follow.
    void TearDown() override
    {
        app::setUpdateStallTimeoutOverride(std::nullopt);
        app::setFreeDiskBytesOverride({});
        app::setMaxUpdatePackageBytesOverride(std::nullopt);
    }

    // Sets up the reply and returns the manifest that leads to it. The version is fixed at 1.6.0,
    // so every manifest made here ends up in the one file that packageFile() names, whatever its
    // path on the server.
    UpdateManifest served(LocalUpdateServer::Reply reply, const QString& sha256, const QString& path = QStringLiteral("/p.zip"))
    {
        server_.setReply(path, std::move(reply));
        return manifest(QStringLiteral("1.6.0"), server_.url(path), sha256);
    }
    QString packageFile() const { return folder_.path() + QStringLiteral("/updates/zorviks_sync_update_1.6.0.zip"); }

    // Members are destroyed in reverse order, so the server is gone before the folder object is.
    testing_support::FreshAppSupportFolder folder_;
    LocalUpdateServer server_{LocalUpdateServer::Transport::http};
};

TEST_F(PackageDownload, StreamsToTheFileWithProgressAndChecksTheHash)
{
    // The extra 17 bytes keep the length from being a multiple of a usual block size, so a
    // shortened last block has to be handled.
    const QByteArray body = LocalUpdateServer::generatedBody(3 * 1024 * 1024 + 17);
    for (const bool withLength : {true, false}) {
        LocalUpdateServer::Reply reply;
        reply.generatedLength = body.size();
        reply.contentLength = withLength;
        QList<std::pair<qint64, qint64>> progress;
        // The manifest is filled directly and not read through fromJson, so the upper-case hash
        // reaches the download as it is; the comparison must ignore case.
        const UpdateManifest m = served(reply, sha256Of(body).toUpper());
        auto report = [&progress](qint64 received, qint64 total) { progress.append({received, total}); };
        EXPECT_EQ(runTask(UpdateService::downloadPackage(m, report), 30000), packageFile());
        EXPECT_EQ(readAll(packageFile()), body);
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_GT(progress.size(), 1);
        EXPECT_EQ(progress.last().first, body.size());
        // The received count has to grow strictly from report to report and end at the body's
        // size. Without a Content-Length the total is reported as -1 from the first call to the
        // last.
        for (qsizetype i = 0; i < progress.size(); ++i) {
            EXPECT_EQ(progress[i].second, withLength ? body.size() : -1);
            if (i > 0)
                EXPECT_GT(progress[i].first, progress[i - 1].first);
        }
    }
}

TEST_F(PackageDownload, FaultsReachTheCaller)
{
    const QByteArray body = LocalUpdateServer::generatedBody(200 * 1024);
    const QString hash = sha256Of(body);
    LocalUpdateServer::Reply whole;
    whole.generatedLength = body.size();
    LocalUpdateServer::Reply cut = whole;
    // The connection closes after 1000 of 204800 bytes. The error text is left open in the table,
    // and only a failure is required.
    cut.closeAfterBytes = 1000;
    LocalUpdateServer::Reply stalled = whole;
    stalled.stallAfterHead = true;
    LocalUpdateServer::Reply endless = whole;
    endless.generatedLength = 3 * 1024 * 1024;
    endless.contentLength = false;
    LocalUpdateServer::Reply announced = whole;
    announced.generatedLength = 3 * 1024 * 1024;
    struct Case {
        const char* name;
        LocalUpdateServer::Reply reply;
        QString sha256;
        QString text; // empty: any failure
        bool shortStall = false;
        qint64 freeBytes = -1; // what the volume has, -1: as it is
    };
    const QString tooLarge = QStringLiteral("Die Update-Datei ist größer als 1.0 MB und wird nicht geladen.");
    // The bound and the free space are each met twice: once by an announced length and once by a
    // body that gives none and can only be measured as it arrives. In the last row 100 KB of free
    // space run out before the bound of 1 MB, so the space error has to win.
    const std::vector<Case> cases = {
        {"status 500", {500, "kaputt"}, hash, QStringLiteral("Download-Server antwortet mit 500.")},
        {"tampered", whole, sha256Of("other"), kCorrupt},
        {"no sha256", whole, {}, kUnverifiable},
        {"closed mid-body", cut, hash, {}},
        {"stalled", stalled, hash, QStringLiteral("Zeitüberschreitung: die Antwort vom Download-Server stockt seit 0,3 s"), true},
        {"beyond the bound without a length", endless, hash, tooLarge},
        {"announced beyond the bound", announced, hash, tooLarge},
        {"announced beyond the free space", whole, hash, QStringLiteral("Nicht genug Speicherplatz: 200.0 KB benötigt, 100.0 KB frei."), false, 100 * 1024},
        {"beyond the free space without a length", endless, hash, {}, false, 100 * 1024},
    };
    // With a bound of 1 MiB the 200 KiB bodies pass and the 3 MiB ones do not.
    app::setMaxUpdatePackageBytesOverride(1024 * 1024);
    for (const Case& c : cases) {
        QFile::remove(packageFile());
        // Only the stalled row gets the limit of 300 ms, which its message shows as 0,3 s. The
        // other rows run without the override, so a slow machine cannot turn them into timeouts.
        app::setUpdateStallTimeoutOverride(c.shortStall ? std::optional(std::chrono::milliseconds(300)) : std::nullopt);
        if (c.freeBytes >= 0)
            app::setFreeDiskBytesOverride([free = c.freeBytes](const QString&) { return free; });
        else
            app::setFreeDiskBytesOverride({});
        const QString text = outcome(UpdateService::downloadPackage(served(c.reply, c.sha256), {}));
        EXPECT_NE(text, QStringLiteral("ok")) << c.name;
        if (!c.text.isEmpty())
            EXPECT_EQ(text, c.text) << c.name;
        // Without a length, the amount needed depends on how much has arrived, so just the start
        // of the message can be compared.
        if (c.freeBytes >= 0 && c.text.isEmpty())
            EXPECT_TRUE(text.startsWith(QStringLiteral("Nicht genug Speicherplatz: "))) << c.name << " " << text.toStdString();
        // Nothing half-loaded or unverified is left to be taken for a package.
        EXPECT_FALSE(QFileInfo::exists(packageFile())) << c.name;
    }
    app::setFreeDiskBytesOverride({});
    app::setMaxUpdatePackageBytesOverride(std::nullopt);
    // A file that cannot be written.
    const QString unverified = UpdateStorage::unverifiedPackageFile(packageFile());
    // A folder under the name of the unverified file makes opening it for writing fail. It is
    // removed again below, because the next case needs that name free.
    ASSERT_TRUE(QDir().mkpath(unverified));
    EXPECT_TRUE(outcome(UpdateService::downloadPackage(served(whole, hash), {}))
                    .startsWith(QStringLiteral("Die Update-Datei konnte nicht angelegt werden: ")));
    ASSERT_TRUE(QDir(unverified).removeRecursively());
    // A checked file that cannot take the package's name: nothing is left.
    ASSERT_TRUE(QDir().mkpath(packageFile() + QStringLiteral("/in the way")));
    // This download passes its check and fails only when the file is to take its final name, which
    // a folder occupies. The unverified file must then be removed as well.
    EXPECT_TRUE(outcome(UpdateService::downloadPackage(served(whole, hash), {}))
                    .startsWith(QStringLiteral("Die Update-Datei konnte nicht gespeichert werden: ")));
    EXPECT_FALSE(QFileInfo::exists(unverified));
}

// Both manifests carry version 1.6.0 and thus share one target file, although they come from
// different addresses. The later download wins, and the earlier one has to end without writing
// into its result.
TEST_F(PackageDownload, ASecondDownloadOfOnePackageTakesOverTheFile)
{
    const QByteArray first = LocalUpdateServer::generatedBody(2 * 1024 * 1024);
    const QByteArray second = QByteArray(300 * 1024, 's');
    LocalUpdateServer::Reply slow;
    slow.generatedLength = first.size();
    // 2 MiB in pieces of 4096 bytes makes 512 pieces, so the first download is still under way
    // when the second one starts.
    slow.chunkBytes = 4096;
    const UpdateManifest one = served(slow, sha256Of(first), QStringLiteral("/first.zip"));
    const UpdateManifest two = served({200, second}, sha256Of(second), QStringLiteral("/second.zip"));

    QString firstOutcome;
    qint64 firstReceived = 0;
    // The manifest is taken by value, so the coroutine keeps its own copy while it is suspended.
    // The other two are references into the test body, which therefore waits for a result before
    // it ends.
    auto runFirst = [](UpdateManifest m, QString& result, qint64& received) -> QCoro::Task<> {
        try {
            auto report = [&received](qint64 got, qint64) { received = got; };
            auto downloading = UpdateService::downloadPackage(m, report);
            co_await downloading;
            result = QStringLiteral("ok");
        } catch (const app::OwnError& e) {
            result = e.message();
        }
    };
    // The task starts running at once and is suspended at its first wait. It is kept in a variable
    // while the test goes on with the second download.
    auto running = runFirst(one, firstOutcome, firstReceived);
    // The second download may only start once bytes of the first have arrived; otherwise there
    // might be nothing yet to take over.
    ASSERT_TRUE(waitUntil([&] { return firstReceived > 0; }, 30000));
    EXPECT_EQ(runTask(UpdateService::downloadPackage(two, {}), 30000), packageFile());
    ASSERT_TRUE(waitUntil([&] { return !firstOutcome.isEmpty(); }, 30000));
    EXPECT_EQ(firstOutcome, QStringLiteral("Der Download wurde abgebrochen."));
    // The file must hold the second body alone, 300 KiB of "s", with no bytes of the first mixed
    // in.
    EXPECT_EQ(readAll(packageFile()), second);
}

TEST_F(PackageDownload, CancelEndsTheDownloadAndRemovesThePartialFile)
{
    LocalUpdateServer::Reply slow;
    slow.generatedLength = 4 * 1024 * 1024;
    slow.chunkBytes = 4096;
    // "00" cannot be the hash of any body. Had the download run to its end, the result would be
    // the checksum error and not the message about the abort.
    const UpdateManifest m = served(slow, QStringLiteral("00"));
    // The test and the coroutine share the object, so it stays alive whichever of them lets go
    // first.
    auto cancel = std::make_shared<app::DownloadCancel>();
    qint64 received = 0;
    QString result;
    auto run = [](UpdateManifest m, std::shared_ptr<app::DownloadCancel> cancel, qint64& received,
                  QString& result) -> QCoro::Task<> {
        try {
            auto report = [&received](qint64 got, qint64) { received = got; };
            auto downloading = UpdateService::downloadPackage(m, report, cancel);
            co_await downloading;
            result = QStringLiteral("ok");
        } catch (const app::OwnError& e) {
            result = e.message();
        }
    };
    auto running = run(m, cancel, received, result);
    ASSERT_TRUE(waitUntil([&] { return received > 0; }, 30000));
    cancel->cancel();
    ASSERT_TRUE(waitUntil([&] { return !result.isEmpty(); }, 30000));
    EXPECT_EQ(result, QStringLiteral("Der Download wurde abgebrochen."));
    EXPECT_FALSE(QFileInfo::exists(packageFile()));
    // The transfer has to be dropped, not just ignored: the server must see its connection close.
    // That can take a moment after the result is there, so it is waited for.
    EXPECT_TRUE(waitUntil([&] { return server_.openConnections() == 0; }, 30000));
}

// A package that did not pass its check (a download killed with the program) is removed by
// the next start; checked packages and the bootstrap updater stay.
TEST_F(PackageDownload, TheStartRemovesPackagesThatDidNotPassTheirCheck)
{
    const QString updates = folder_.path() + QStringLiteral("/updates");
    testing_support::writeFile(updates + QStringLiteral("/zorviks_sync_update_1.6.0.zip.unverified"), "partial");
    testing_support::writeFile(updates + QStringLiteral("/Zorviks_Music_Player_Setup_1.6.0.exe.unverified"), "partial");
    testing_support::writeFile(updates + QStringLiteral("/zorviks_sync_update_1.5.0.zip"), "checked");
    testing_support::writeFile(updates + QStringLiteral("/Zorviks_Music_Player_Setup_1.4.0.exe"), "checked");
    testing_support::writeFile(updates + QStringLiteral("/updater_bootstrap/zorviks_sync_updater_bootstrap"), "u");
    {
        // The inner block destroys the page before the final comparison, so the list is read when
        // nothing of it is running any more.
        app::SyncPageState page;
        ASSERT_TRUE(testing_support::startPageState(page));
        // The removal may finish after the start has returned, so the count is polled until the
        // five files have become three.
        EXPECT_TRUE(waitUntil([&] { return filesBelow(updates).size() == 3; }, 30000));
        runTask(page.dispose(), 30000);
    }
    // The sort goes by character code, which puts the upper-case "Zorviks" before "updater" and
    // "zorviks".
    EXPECT_EQ(filesBelow(updates), (QStringList{QStringLiteral("Zorviks_Music_Player_Setup_1.4.0.exe"),
                                                QStringLiteral("updater_bootstrap/zorviks_sync_updater_bootstrap"),
                                                QStringLiteral("zorviks_sync_update_1.5.0.zip")}));
}

// The hand-over with a temporary program folder; starts and the end are recorded.
class UpdateHandOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        programFolder_ = testing_support::makeTempFolder();
        host_ = programFolder_ + QStringLiteral("/tolvane");
        testing_support::writeFile(host_, "host");
        // The hand-over passes on the process id and the program's path. Fixed values make its
        // arguments predictable and keep the test process itself out of them.
        app::setProcessIdentityOverride(4242, host_);
        // Ending is only recorded; a real end would take the test program down with it.
        app::setEndProcessOverride([this](int code) { ended_.append(code); });
        // Each start is kept as one list with the program first and its arguments after it. The
        // returned text is the error: empty means started, and a test sets startError_ to make the
        // start fail.
        app::setStartDetachedOverride([this](const QString& program, const QStringList& arguments) {
            started_.append(QStringList{program} + arguments);
            return startError_;
        });
    }
    void TearDown() override
    {
        // The recorders hold a pointer to this fixture, so they must be taken out before it is
        // destroyed.
        app::setProcessIdentityOverride(std::nullopt, {});
        app::setEndProcessOverride({});
        app::setStartDetachedOverride({});
    }

    // The path is the same for each call, so a second package overwrites the first, and a path
    // kept from an earlier call then leads to the new content.
    QString package(const QList<std::pair<QString, QByteArray>>& entries)
    {
        app::ZipWriter writer;
        for (const auto& [name, content] : entries)
            writer.addFile(name, content, 1700000000);
        return testing_support::writeFile(folder_.path() + QStringLiteral("/updates/zorviks_sync_update_1.6.0.zip"),
                                          writer.finish());
    }
    // Nine strings: the program first, then four pairs of option and value, in the order the
    // updater is started with.
    QStringList expectedArguments(const QString& updater, const QString& zip) const
    {
        return {updater, QStringLiteral("--pid"), QStringLiteral("4242"), QStringLiteral("--zip"), zip,
                QStringLiteral("--target"), programFolder_, QStringLiteral("--app"), host_};
    }

    testing_support::FreshAppSupportFolder folder_;
    QString programFolder_;
    QString host_;
    QList<int> ended_;
    QList<QStringList> started_;
    QString startError_;
};

TEST_F(UpdateHandOver, TheInstalledUpdaterGetsItsEightArguments)
{
    const QString updater = testing_support::writeFile(programFolder_ + QStringLiteral("/") + QString::fromUtf8(ZORVIK_UPDATER_FILE_NAME), "u");
    const QString zip = package({{QStringLiteral("a.txt"), "a"}});
    runTask(UpdateService::launchUpdater(zip, 1));
    EXPECT_EQ(started_, QList<QStringList>{expectedArguments(updater, zip)});
    // The ending is recognised in upper case too, and the refusal comes although the file does not
    // exist. The count of starts below stays at 1.
    EXPECT_EQ(outcome(UpdateService::launchUpdater(folder_.path() + QStringLiteral("/updates/Setup_1.6.EXE"), 1)),
              QStringLiteral("Installationsprogramme lassen sich nur unter Windows ausführen."));
    EXPECT_EQ(started_.size(), 1);
}

TEST_F(UpdateHandOver, WithoutAnUpdaterThePackagesCopyIsUnpackedAndStarted)
{
    const QByteArray program = "#!/bin/sh\nexit 0\n";
    // The entry in "sub/" has the same file name and comes first. Only the one at the top of the
    // archive may be unpacked, so reading "wrong" below would show a match by file name alone.
    const QString zip = package({{QStringLiteral("sub/") + QString::fromUtf8(ZORVIK_UPDATER_NEXT_FILE_NAME), "wrong"},
                                 {QString::fromUtf8(ZORVIK_UPDATER_NEXT_FILE_NAME), program}});
    runTask(UpdateService::launchUpdater(zip, 777), 30000);
    const QString bootstrap = folder_.path() + QStringLiteral("/updates/updater_bootstrap/zorviks_sync_updater_bootstrap");
    EXPECT_EQ(started_, QList<QStringList>{expectedArguments(bootstrap, zip)});
    EXPECT_EQ(readAll(bootstrap), program);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(bootstrap).constData(), &status), 0);
    // The unpacked copy must be executable to be started, so its permission bits are compared
    // exactly.
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    // The working folder used for unpacking must be gone, leaving only the program itself.
    EXPECT_EQ(QDir(folder_.path() + QStringLiteral("/updates/updater_bootstrap")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList());

    // A package without it, a missing package and bytes that are no ZIP.
    started_.clear();
    // The copy from the successful run has to go, or it could hide that the following packages do
    // not deliver one.
    QFile::remove(bootstrap);
    const QString without = package({{QStringLiteral("a.txt"), "a"}});
    EXPECT_EQ(outcome(UpdateService::launchUpdater(without, 778)),
              QStringLiteral("Die enthaltene Update-Anwendung konnte nicht entpackt werden."));
    EXPECT_EQ(outcome(UpdateService::launchUpdater(folder_.path() + QStringLiteral("/updates/gone.zip"), 779)),
              QStringLiteral("Die heruntergeladene Update-Datei wurde nicht gefunden."));
    testing_support::writeFile(without, "no zip at all");
    EXPECT_EQ(outcome(UpdateService::launchUpdater(without, 780)), QStringLiteral("Die Datei ist kein ZIP-Archiv."));
    // None of the three failures may reach the point where a program is started.
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_EQ(QDir(folder_.path() + QStringLiteral("/updates/updater_bootstrap")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList());
}

TEST_F(UpdateHandOver, InstallUpdateSavesRecordsStartsAndEnds)
{
    testing_support::writeFile(programFolder_ + QStringLiteral("/") + QString::fromUtf8(ZORVIK_UPDATER_FILE_NAME), "u");
    const QString zip = package({{QStringLiteral("a.txt"), "a"}});
    app::SyncPageState page;
    ASSERT_TRUE(testing_support::startPageState(page));
    const int writes = page.desktopLibraryStore.writeCount();
    // This leaves a save waiting on its timer. The hand-over has to carry it out before the
    // program ends: afterwards the timer is idle and the write count has grown.
    page.scheduleDesktopLibrarySave();
    const UpdateManifest m = manifest(QStringLiteral("1.6.0"));
    runTask(page.maintenance().installUpdate(m, zip), 30000);
    EXPECT_FALSE(page.librarySaveDebounce.isActive());
    EXPECT_GT(page.desktopLibraryStore.writeCount(), writes);
    // This is the file applyPendingMigrationNow reads, so it must hold the manifest in the same
    // form that fromJson accepts.
    EXPECT_EQ(readAll(folder_.path() + QStringLiteral("/pending_update_migration.json")), m.toJson());
    EXPECT_EQ(started_.size(), 1);
    EXPECT_EQ(ended_, QList<int>{0});

    // A start that fails: the error reaches the caller, nothing ends and nothing of the
    // program was stopped for the hand-over.
    started_.clear();
    ended_.clear();
    startError_ = QStringLiteral("kaputt");
    // Another save is left waiting. After the failed start its timer must still run and nothing
    // may have been written, so the start has to be tried before the save is carried out.
    page.scheduleDesktopLibrarySave();
    const int writesBefore = page.desktopLibraryStore.writeCount();
    EXPECT_EQ(outcome(page.maintenance().installUpdate(m, zip)), QStringLiteral("kaputt"));
    EXPECT_TRUE(ended_.isEmpty());
    EXPECT_TRUE(page.librarySaveDebounce.isActive());
    EXPECT_EQ(page.desktopLibraryStore.writeCount(), writesBefore);
    EXPECT_TRUE(QFileInfo::exists(folder_.path() + QStringLiteral("/pending_update_migration.json")));
}

#ifdef UPDATER_TEST_DRIVER
// Download, check and hand-over with the real updater run (scripted answers) installed in
// the program folder: the folder gets the package's files once this "application" is gone.
TEST(UpdateEndToEnd, TheUpdaterInstallsTheDownloadedPackage)
{
    testing_support::FreshAppSupportFolder folder;
    const QString programFolder = testing_support::makeTempFolder();
    const QString updater = programFolder + QStringLiteral("/") + QString::fromUtf8(ZORVIK_UPDATER_FILE_NAME);
    // The installed updater is a small script that replaces itself with the test driver through
    // exec and passes its arguments on unchanged.
    testing_support::writeFile(updater, "#!/bin/sh\nexec '" + QByteArray(UPDATER_TEST_DRIVER) + "' \"$@\"\n");
    QFile::setPermissions(updater, QFile::permissions(updater) | QFileDevice::ExeOwner);
    testing_support::writeFile(programFolder + QStringLiteral("/tolvane"), "old host");
    // The record lies beside the program folder and not inside it, so it is no part of the folder
    // that the updater fills.
    const QString record = programFolder + QStringLiteral("/../boxes_") + QFileInfo(programFolder).fileName();
    qputenv("ZORVIK_UPDATER_RECORD", QFile::encodeName(record));
    qputenv("ZORVIK_UPDATER_ANSWER", "no");

    // An "application" that has already ended.
    QProcess shortLived;
    shortLived.start(QStringLiteral("true"), {});
    ASSERT_TRUE(shortLived.waitForFinished(30000));
    app::setProcessIdentityOverride(shortLived.processId(), programFolder + QStringLiteral("/tolvane"));

    app::ZipWriter writer;
    writer.addFile(QStringLiteral("tolvane"), "new host", 1700000000);
    writer.addFile(QStringLiteral("docs/README.txt"), "liesmich", 1700000000);
    const QByteArray zip = writer.finish();
    LocalUpdateServer server(LocalUpdateServer::Transport::http);
    server.setReply(QStringLiteral("/p.zip"), {200, zip});
    // The manifest carries the real hash of the archive, so the package passes the same check as
    // in the download tests before it is handed over.
    const QString package = runTask(
        UpdateService::downloadPackage(manifest(QStringLiteral("1.6.0"), server.url(QStringLiteral("/p.zip")), sha256Of(zip)), {}),
        30000);
    runTask(UpdateService::launchUpdater(package, 1), 30000);
    // The updater deletes the package once it has installed it.
    const bool installed = waitUntil([&] { return !QFileInfo::exists(package); }, 60000);
    // The override and the variables are reset before the ASSERT, which would leave the test at
    // once and keep them set for whatever runs next.
    app::setProcessIdentityOverride(std::nullopt, {});
    qunsetenv("ZORVIK_UPDATER_RECORD");
    qunsetenv("ZORVIK_UPDATER_ANSWER");
    // If the package is still there after a minute, the updater's record is printed with the
    // failure.
    ASSERT_TRUE(installed) << readAll(record).toStdString();
    // The old host file must be replaced, and the "docs" folder, which did not exist before, must
    // have been created.
    EXPECT_EQ(readAll(programFolder + QStringLiteral("/tolvane")), QByteArray("new host"));
    EXPECT_EQ(readAll(programFolder + QStringLiteral("/docs/README.txt")), QByteArray("liesmich"));
}
#endif
