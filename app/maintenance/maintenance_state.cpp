#include "maintenance/maintenance_state.h"

#include "core/app_identity.h"
#include "core/platform_files.h"
#include "core/platform_path.h"
#include "core/platform_process.h"
#include "core/run_in_pool.h"
#include "maintenance/maintenance_error.h"
#include "maintenance/update_service.h"
#include "maintenance/update_storage.h"
#include "shell/sync_page_state.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <exception>

using namespace Qt::StringLiterals;

namespace app {

MaintenanceState::MaintenanceState(SyncPageState& page) : page_(page) {}

void MaintenanceState::installStagedUpdaterNow(const QString& programFolder)
{
    const QString next = joinPath(programFolder, QString::fromUtf8(ZORVIK_UPDATER_NEXT_FILE_NAME));
    if (!QFileInfo::exists(next))
        return;
    const QString updater = joinPath(programFolder, QString::fromUtf8(ZORVIK_UPDATER_FILE_NAME));
    const QString copy = updater + u".tmp"_s;
    QFile::remove(copy);
    if (!QFile::copy(next, copy))
        return;
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                    | QFileDevice::ExeOther | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!replaceFile(copy, updater).isEmpty()) {
        QFile::remove(copy);
        return;
    }
    QFile::remove(next);
}

QCoro::Task<> MaintenanceState::installStagedUpdater()
{
    auto swap = [folder = hostProgramFolder()] { installStagedUpdaterNow(folder); };
    co_await runInPool(std::move(swap));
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
    auto applying = UpdateStorage::applyPendingMigration(page_.clock().nowUtc());
    co_await applying;
}

QCoro::Task<> MaintenanceState::installUpdate(UpdateManifest manifest, QString packagePath)
{
    const QPointer<SyncPageState> page(&page_);
    auto preparing = page_.prepareImmediateExit(true);
    co_await preparing;
    if (!page)
        co_return;
    auto recording = UpdateStorage::savePendingMigration(manifest);
    co_await recording;
    if (!page)
        co_return;
    auto launching = UpdateService::launchUpdater(packagePath, page->clock().nowMicroseconds());
    co_await launching;
    // The updater waits for this process to end before it installs.
    endProcessNow(0);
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
