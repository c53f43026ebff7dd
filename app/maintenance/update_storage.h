#pragma once

#include "app_export.h"

#include "maintenance/update_manifest.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

namespace app {

// The files of updates in the application-support folder.
class APP_EXPORT UpdateStorage {
public:
    // The file of that name directly in the application-support folder.
    static QString file(const QString& name);

    // Writes update_state.json with the time (UTC) and gives its ISO text; throws when the
    // file cannot be written, which leaves an older file whole.
    static QCoro::Task<QString> markUpdateCheck(QDateTime nowUtc);
    // The stored time of the last check; "" for a missing, unreadable or malformed file.
    static QCoro::Task<QString> lastUpdateCheck();

    // Blocking forms of the two, free of application state.
    static QString writeUpdateState(const QString& path, const QString& checkedAt);
    static QString readUpdateState(const QString& path);

    // Throws unless the version can name a file: no path separator, drive colon, character
    // Windows forbids in names, control character or "..".
    static void checkVersionForFileName(const QString& version);
    // The package's file in the updates folder, which is created; throws for a version that
    // cannot name a file.
    static QCoro::Task<QString> updatePackageFile(UpdateManifest manifest);
    static QString packageFileName(const UpdateManifest& manifest);
    // Where a package is downloaded to until its check passes.
    static QString unverifiedPackageFile(const QString& packageFile);
    // At the start: removes every package in the updates folder that did not pass its check
    // (a download cut short by a kill or a power cut). Never fails.
    static QCoro::Task<> removeUnverifiedPackages();
    static void removeUnverifiedPackagesNow(const QString& updatesFolder);

    // Copies the application-support folder, without its top-level updates and backups
    // folders, into backups/before_update_<UTC stamp>; gives that folder.
    static QCoro::Task<QString> createBackup(qint64 nowMicroseconds);
    // Blocking: the same below `root`; a failed snapshot leaves no folder.
    static QString createSnapshotNow(const QString& root, qint64 nowMicroseconds);
    static QString snapshotFolder(const QString& root, qint64 nowMicroseconds);
    // "2026-03-05T14-07-12-345678Z" for that instant.
    static QString snapshotStamp(qint64 microseconds);
    // Blocking: copies the files below `root` into the snapshot, links skipped; a folder
    // that cannot be listed and the first failed copy throw.
    static void copyImportantData(const QString& root, const QString& snapshot);

    // Records the accepted manifest in pending_update_migration.json.
    static QCoro::Task<> savePendingMigration(UpdateManifest manifest);
    // The start-up bookkeeping after an update: raises local_data_schema.json to the
    // installed manifest's schema and removes the pending file. Throws for unreadable files.
    static QCoro::Task<> applyPendingMigration(QDateTime nowUtc);
    static void applyPendingMigrationNow(const QString& folder, const QDateTime& nowUtc);
};

} // namespace app
