#include "maintenance/maintenance_state.h"

#include "maintenance/maintenance_error.h"
#include "maintenance/update_service.h"
#include "maintenance/update_storage.h"
#include "shell/sync_page_state.h"

#include <QPointer>

#include <exception>

using namespace Qt::StringLiterals;

namespace app {

MaintenanceState::MaintenanceState(SyncPageState& page) : page_(page) {}

QCoro::Task<> MaintenanceState::installStagedUpdater()
{
    co_return; // not built yet
}

QCoro::Task<> MaintenanceState::loadUpdateState()
{
    const QPointer<SyncPageState> page(&page_);
    auto reading = UpdateStorage::lastUpdateCheck();
    const QString checkedAt = co_await reading;
    if (!stillShown(page))
        co_return;
    page->setState([&] { page->maintenance().lastUpdateCheckAt = checkedAt; });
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
    if (checkingForUpdates)
        co_return;
    const QPointer<SyncPageState> page(&page_);
    page->setState([this] { checkingForUpdates = true; });

    std::exception_ptr failure;
    try {
        auto fetching = UpdateService::fetchManifest();
        const std::optional<UpdateManifest> manifest = co_await fetching;
        if (!stillShown(page))
            co_return;
        auto marking = UpdateStorage::markUpdateCheck(page->clock().nowUtc());
        const QString checkedAt = co_await marking;
        if (!stillShown(page))
            co_return;
        page->setState([&] { page->maintenance().lastUpdateCheckAt = checkedAt; });
        if (manifest && UpdateService::isNewer(manifest->version)) {
            auto offering = page->maintenance().showUpdateDialog(*manifest);
            co_await offering;
        } else if (showNoUpdate) {
            page->showSnackBar(u"Zorvik's Music Player ist auf dem neuesten Stand."_s);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillShown(page))
        co_return;
    if (failure && showNoUpdate)
        page->showSnackBar(u"Nach Updates konnte nicht gesucht werden: "_s + maintenanceErrorText(failure));
    page->setState([&] { page->maintenance().checkingForUpdates = false; });
}

QCoro::Task<> MaintenanceState::showUpdateDialog(UpdateManifest manifest)
{
    Q_UNUSED(manifest);
    co_return; // not built yet
}

} // namespace app
