#include "maintenance/maintenance_state.h"

namespace app {

MaintenanceState::MaintenanceState(SyncPageState& page) : page_(page) {}

QCoro::Task<> MaintenanceState::installStagedUpdater()
{
    co_return; // not built yet
}

QCoro::Task<> MaintenanceState::loadUpdateState()
{
    co_return; // not built yet
}

QCoro::Task<> MaintenanceState::loadBackupState()
{
    co_return; // not built yet
}

QCoro::Task<> MaintenanceState::applyPendingDataMigration()
{
    co_return; // not built yet
}

QCoro::Task<> MaintenanceState::checkForUpdates(bool showNoUpdate)
{
    Q_UNUSED(showNoUpdate);
    co_return; // not built yet
}

} // namespace app
