#pragma once

#include "app_export.h"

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
    QCoro::Task<> loadUpdateState();
    QCoro::Task<> loadBackupState();
    QCoro::Task<> applyPendingDataMigration();
    QCoro::Task<> checkForUpdates(bool showNoUpdate);

private:
    [[maybe_unused]] SyncPageState& page_;
};

} // namespace app
