// What the start finds in the data folder before it reads it: a restore cut short, a folder
// that cannot be written, a damaged library, a killed backup's temporary file.
#include "core/app_identity.h"
#include "library/library_state.h"
#include "maintenance/backup_service.h"
#include "maintenance/data_notice_banner.h"
#include "maintenance/maintenance_state.h"
#include "maintenance/restore_swap.h"
#include "shell/main_frame.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

using testing_support::runTask;
using testing_support::waitUntil;
using testing_support::writeFile;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool logHas(const app::SyncPageState& page, const QString& text)
{
    for (const QString& line : page.logLines()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

} // namespace

TEST(DataFolderStart, ARestoreCutShortIsFinishedBeforeTheLibraryIsRead)
{
    testing_support::FreshAppSupportFolder folder;
    const QString archive = testing_support::makeTempFolder() + QStringLiteral("/b.zip");
    {
        // A library that names a music folder of its own.
        app::SyncPageState page;
        ASSERT_TRUE(testing_support::startPageState(page));
        page.library().sourceFolders = QStringList{QStringLiteral("/musik/aus/dem/backup")};
        page.saveDesktopLibraryInBackground();
        ASSERT_TRUE(waitUntil([&] { return testing_support::librarySaveIdle(page); }, 30000));
        runTask(page.dispose(), 30000);
    }
    runTask(app::BackupService::createBackup(archive, QDateTime::currentDateTimeUtc()), 30000);
    writeFile(folder.path() + QStringLiteral("/desktop_music_library.json"), "{}");

    // Killed in the swap, after the kept folders moved over to the staged data.
    app::RestoreSwap::setStepHook([](const QString& step) {
        if (step == QLatin1String("moved backups"))
            throw app::RestoreInterrupted();
    });
    EXPECT_THROW(app::BackupService::restoreNow(archive, folder.path(), 5), app::RestoreInterrupted);
    app::RestoreSwap::setStepHook({});
    ASSERT_TRUE(QFileInfo::exists(folder.path() + QStringLiteral(".restore-marker.json")));

    app::SyncPageState page;
    ASSERT_TRUE(testing_support::startPageState(page));
    EXPECT_EQ(page.library().sourceFolders, QStringList{QStringLiteral("/musik/aus/dem/backup")});
    EXPECT_TRUE(logHas(page, QStringLiteral("Eine unterbrochene Wiederherstellung wurde abgeschlossen")));
    EXPECT_FALSE(QFileInfo::exists(folder.path() + QStringLiteral(".restore-marker.json")));
    runTask(page.dispose(), 30000);
}

// What the start writes before the recovery runs (an error log line) makes the data folder
// again while its data lies aside: the folder is moved aside, never deleted, and the restore ends.
TEST(DataFolderStart, AFolderMadeAgainBeforeTheRecoveryIsMovedAsideAndNamed)
{
    testing_support::FreshAppSupportFolder folder;
    const QString archive = testing_support::makeTempFolder() + QStringLiteral("/b.zip");
    writeFile(folder.path() + QStringLiteral("/desktop_music_library.json"), "{}");
    writeFile(folder.path() + QStringLiteral("/device_profiles.json"), "[]");
    runTask(app::BackupService::createBackup(archive, QDateTime::currentDateTimeUtc()), 30000);
    writeFile(folder.path() + QStringLiteral("/device_profiles.json"), "[\"bisher\"]");
    app::RestoreSwap::setStepHook([](const QString& step) {
        if (step == QLatin1String("old aside"))
            throw app::RestoreInterrupted();
    });
    EXPECT_THROW(app::BackupService::restoreNow(archive, folder.path(), 5), app::RestoreInterrupted);
    app::RestoreSwap::setStepHook({});
    writeFile(folder.path() + QStringLiteral("/ui_error.log"), "eine Warnung");

    app::SyncPageState page;
    ASSERT_TRUE(testing_support::startPageState(page));
    EXPECT_EQ(readAll(folder.path() + QStringLiteral("/device_profiles.json")), QByteArray("[]"));
    const QFileInfo data(folder.path());
    const QStringList found = QDir(data.absolutePath()).entryList({data.fileName() + QStringLiteral(".im-weg-gefunden-*")}, QDir::Dirs);
    ASSERT_EQ(found.size(), 1);
    const QString aside = data.absolutePath() + QLatin1Char('/') + found[0];
    EXPECT_EQ(readAll(aside + QStringLiteral("/ui_error.log")), QByteArray("eine Warnung"));
    EXPECT_TRUE(logHas(page, QStringLiteral("Eine unterbrochene Wiederherstellung wurde abgeschlossen")));
    EXPECT_TRUE(logHas(page, QDir::toNativeSeparators(aside)));
    runTask(page.dispose(), 30000);
    QDir(aside).removeRecursively();
}

TEST(DataFolderStart, AFolderThatCannotBeWrittenIsSaidAtStartAndStaysSaid)
{
    testing_support::FreshAppSupportFolder folder;
    // A file holds the folder's place: nothing can be written below it, not even as root.
    writeFile(folder.path() + QStringLiteral("/blocked"), "x");
    app::setAppSupportFolderOverride(folder.path() + QStringLiteral("/blocked/data"));
    app::SyncPageState page;
    page.initialize(); // the usual start writes test settings into the folder first
    ASSERT_TRUE(testing_support::waitUntil([&] { return !page.maintenance().dataNotices.isEmpty(); }));
    ASSERT_EQ(page.maintenance().dataNotices.size(), 1);
    EXPECT_TRUE(page.maintenance().dataNotices[0].startsWith(QStringLiteral("Der Datenordner ")));
    EXPECT_TRUE(page.maintenance().dataNotices[0].endsWith(
        QStringLiteral("Änderungen an Mediathek, Profilen und Einstellungen werden nicht gespeichert.")));

    app::MainFrame frame(page);
    frame.resize(1280, 720);
    frame.show();
    frame.refresh();
    ASSERT_NE(frame.dataNotices(), nullptr);
    EXPECT_TRUE(frame.dataNotices()->isVisible());
    EXPECT_EQ(frame.dataNotices()->text()->text(), page.maintenance().dataNotices[0]);
    runTask(page.dispose(), 30000);
}

TEST(DataFolderStart, ADamagedLibraryWithoutACopyIsKeptAndNamedAndAKilledBackupLeavesNothing)
{
    testing_support::FreshAppSupportFolder folder;
    writeFile(folder.path() + QStringLiteral("/desktop_music_library.json"), "{\"tracks\": [ kaputt");
    // A backup killed while it wrote its archive beside the chosen file.
    const QString chosen = testing_support::makeTempFolder() + QStringLiteral("/Sicherung.zip");
    writeFile(chosen + QStringLiteral(".tmp"), "half an archive");
    writeFile(app::BackupService::pendingRecordFile(folder.path()),
              QByteArray(R"({"temporary":")") + QFile::encodeName(chosen + QStringLiteral(".tmp")) + "\"}");

    app::SyncPageState page;
    ASSERT_TRUE(testing_support::startPageState(page));
    ASSERT_TRUE(waitUntil([&] { return !page.maintenance().dataNotices.isEmpty(); }, 30000));
    const QString kept = folder.path() + QStringLiteral("/desktop_music_library.json.unreadable");
    EXPECT_TRUE(page.maintenance().dataNotices[0].contains(QDir::toNativeSeparators(kept)))
        << page.maintenance().dataNotices[0].toStdString();
    EXPECT_EQ(readAll(kept), QByteArray("{\"tracks\": [ kaputt"));
    EXPECT_FALSE(QFileInfo::exists(chosen + QStringLiteral(".tmp")));
    EXPECT_FALSE(QFileInfo::exists(app::BackupService::pendingRecordFile(folder.path())));
    runTask(page.dispose(), 30000);
}

// A document of no bytes, as a crash during a save can leave it, with no copy beside it: the
// library starts empty, and a lasting notice says so, as for a damaged one.
TEST(DataFolderStart, AnEmptyLibraryFileWithoutACopyGetsALastingNotice)
{
    testing_support::FreshAppSupportFolder folder;
    writeFile(folder.path() + QStringLiteral("/desktop_music_library.json"), "");

    app::SyncPageState page;
    ASSERT_TRUE(testing_support::startPageState(page));
    ASSERT_TRUE(waitUntil([&] { return !page.maintenance().dataNotices.isEmpty(); }, 30000));
    EXPECT_EQ(page.maintenance().dataNotices,
              QStringList{QStringLiteral("Die gespeicherte Mediathek war eine leere Datei (0 Byte, meist die Folge "
                                         "eines Absturzes) und ohne lesbare Kopie; sie beginnt leer.")});
    EXPECT_TRUE(page.library().libraryTracks().isEmpty());
    runTask(page.dispose(), 30000);
}
