#pragma once

#include "app_export.h"

#include "maintenance/backup_info.h"
#include "maintenance/update_manifest.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

namespace app {

class HttpCancel;
class PageContext;

// Fields and operations of updates and backups.
class APP_EXPORT MaintenanceState {
public:
    explicit MaintenanceState(PageContext& page);

    // The update check as the card "Programmupdates" shows it.
    bool checkingForUpdates = false;
    QString lastUpdateCheckAt; // ISO time, empty = never checked
    // The last check of this run, silent ones included, as the card shows it: when it ran,
    // why it failed (empty when it reached the server) and the newer version it found.
    struct UpdateCheckOutcome {
        QString at; // ISO time
        QString failure;
        QString newerVersion;
    };
    std::optional<UpdateCheckOutcome> lastUpdateCheckOutcome;
    // The longest a check may wait for the server, however slowly its bytes come.
    QTimer updateCheckDeadline;

    // The card "Sicherung & Wiederherstellung".
    bool backupBusy = false;
    QString backupStatusText;
    std::optional<BackupInfo> lastBackupInfo;
    // The pause between a finished restore and the restart.
    QTimer restartDelay;
    // Lasting notices on the data folder (it cannot be written, a damaged file was kept
    // aside), shown above every page until the program ends.
    QStringList dataNotices;
    void addDataNotice(const QString& notice);
    // Why nothing can be written into the folder; empty when a file can be.
    static QString writeProbeFailure(const QString& folder);

    // Copies the last backup into lastBackupInfo; never fails.
    QCoro::Task<> loadBackupState();
    // Saves a backup to a file the user chooses.
    QCoro::Task<> createUserBackup();
    // Restores a backup the user chooses, after a check and a question, and restarts.
    QCoro::Task<> restoreUserBackup();
    // "Zorviks_Music_Player_Backup_2026-03-05T14-07-12-345678.zip" for that instant, local.
    static QString suggestedBackupName(qint64 microseconds);

    // The first step of the start, before anything reads the data: finishes or undoes a
    // restore a kill cut short, and says which; removes what a killed backup left and probes,
    // in the pool, whether the folder can be written (a lasting notice when not).
    void recoverAtStart();
    // Has the updater finish or undo an update a kill cut short in the program folder, and
    // says which; then puts an updater that a package delivered in the place of the
    // installed one, every failure of that dropped.
    QCoro::Task<> installStagedUpdater();
    static void installStagedUpdaterNow(const QString& programFolder);
    // Finishes the bookkeeping of an installed update; throws for unreadable files.
    QCoro::Task<> applyPendingDataMigration();
    // Prepares the end, records the manifest, starts the installer or updater and ends the
    // program; a failure reaches the caller and the program goes on.
    QCoro::Task<> installUpdate(UpdateManifest manifest, QString packagePath);

    // Copies the stored time of the last check into lastUpdateCheckAt.
    QCoro::Task<> loadUpdateState();
    // Asks the update server for a newer version and offers it; with showNoUpdate the user
    // also hears of no newer version and of failures, without it nothing is reported.
    QCoro::Task<> checkForUpdates(bool showNoUpdate);
    // Ends a check that still waits for the server, quietly; an open offer stays.
    void stopUpdateCheck();
    // Whether a check waits for the server (not for its offer).
    bool updateCheckWaiting() const { return updateCheckCancel_ != nullptr; }
    // Offers the newer version; completes when the offer is closed.
    QCoro::Task<> showUpdateDialog(UpdateManifest manifest);

private:
    QCoro::Task<> probeFolder(QString folder);

    PageContext& page_;
    std::shared_ptr<HttpCancel> updateCheckCancel_;
};

} // namespace app
