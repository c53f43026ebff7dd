#pragma once

#include "app_export.h"

#include "maintenance/update_manifest.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace app {

class SyncPageState;

// Fields and operations of updates and backups.
class APP_EXPORT MaintenanceState {
public:
    explicit MaintenanceState(SyncPageState& page);

    // The update check as the card "Programmupdates" shows it.
    bool checkingForUpdates = false;
    QString lastUpdateCheckAt; // ISO time, empty = never checked

    // Not built yet: none of these has anything to do before updates and backups exist.
    QCoro::Task<> installStagedUpdater();
    QCoro::Task<> loadBackupState();
    QCoro::Task<> applyPendingDataMigration();

    // Copies the stored time of the last check into lastUpdateCheckAt.
    QCoro::Task<> loadUpdateState();
    // Asks the update server for a newer version and offers it; with showNoUpdate the user
    // also hears of no newer version and of failures, without it nothing is reported.
    QCoro::Task<> checkForUpdates(bool showNoUpdate);
    // Offers the newer version; completes when the offer is closed.
    QCoro::Task<> showUpdateDialog(UpdateManifest manifest);

private:
    SyncPageState& page_;
};

} // namespace app
