#include "sync/sync_state.h"

namespace app {

SyncState::SyncState(SyncPageState& page) : deviceProfiles(page, *this), page_(page)
{
    trustedDiscoveryTimer.setInterval(35000);
}

QCoro::Task<> SyncState::loadProfiles() { return deviceProfiles.loadProfiles(); }

QCoro::Task<> SyncState::refreshStatus()
{
    co_return; // not built yet
}

QCoro::Task<> SyncState::disconnectPhone()
{
    co_return; // not built yet
}

QCoro::Task<> SyncState::abortScheduledWindowsShutdown()
{
    co_return; // not built yet
}

} // namespace app
