#pragma once

#include "app_export.h"

#include "maintenance/backup_info.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace app {

// Backup archives of the application-support folder: made, checked and restored. Nothing
// is held between calls; all file work runs in the pool.
class APP_EXPORT BackupService {
public:
    // Writes the archive to the target (replaced only by a complete one) and
    // backup_state.json; gives the new record. A whole archive is a made backup: a state
    // file that cannot be written only fills `stateError`.
    static QCoro::Task<BackupInfo> createBackup(QString target, QDateTime nowUtc,
                                                std::shared_ptr<QString> stateError = {});
    // Checks the archive; its record (with the data files counted), or a failure with the
    // reason: also an archive whose count differs from its manifest's, one without a library
    // document, one too large unpacked, and one with an entry that is no plain file.
    static QCoro::Task<BackupInfo> inspect(QString file);
    // Puts the archive's data in place of the application's, after a snapshot of the
    // current data; updates and backups stay.
    static QCoro::Task<> restore(QString file, qint64 nowMicroseconds);
    // The last backup this PC made, while its archive still exists.
    static QCoro::Task<std::optional<BackupInfo>> lastBackup();
    static QString stateFile();
    // A stored path (without "data/") that stays inside the folder it is written to.
    static bool isSafeStoredPath(const QString& path);

    // Blocking forms, free of application state.
    static BackupInfo createBackupNow(const QString& folder, const QString& target, const QDateTime& nowUtc,
                                      QString* stateError = nullptr);
    // The record of a backup being written (its temporary file beside the chosen one), and
    // the start-up step that removes what a killed backup left there.
    static QString pendingRecordFile(const QString& folder);
    static void removeStaleTemporary(const QString& folder);
    static BackupInfo inspectNow(const QString& file);
    // Stages the archive's data beside the folder, snapshots the folder's data, and swaps the
    // staged data in by renames; a failure leaves the data as it was (RestoreSwap).
    static void restoreNow(const QString& file, const QString& folder, qint64 nowMicroseconds);
    static std::optional<BackupInfo> lastBackupNow(const QString& stateFile);
};

} // namespace app
