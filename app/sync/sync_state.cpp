/*
 * Builds the parts of the sync around one shared state, forwards some calls to them and resets the
 * prepared session.
 */
#include "sync/sync_state.h"

#include "context/page_context.h"
#include "core/release_in_pool.h"

#include <utility>

namespace app {

// Members are built in the order the class declares them, not in this list's order, so a part's
// constructor must not use parts declared after it through the reference it gets.
SyncState::SyncState(PageContext& page)
    : selection(page, *this), deviceProfiles(page, *this), phoneRemote(page, *this), phoneLink(page, *this),
      history(page, *this), run(page, *this), steps(page, *this), playCounts(page, *this),
      phoneChanges(page, *this), phoneCleanup(page, *this), discovery(page, *this), autoSync(page, *this),
      page_(page)
{
    trustedDiscoveryTimer.setInterval(35000);
}

void SyncState::discardPreparedSession()
{
    // Freeing tens of thousands of ids would hold the window.
    releaseInPool(std::exchange(neededSourceIds, {}));
    releaseInPool(std::exchange(existingSourceIds, {}));
    syncSessionId.clear();
    // Zero makes syncSongTotal fall back to the size of the whole selection.
    neededSongCount = 0;
    skipCount = 0;
    conflictCount = 0;
}

QCoro::Task<> SyncState::loadProfiles() { return deviceProfiles.loadProfiles(); }

QCoro::Task<> SyncState::handleAutomaticSync() { return autoSync.handleAutomaticSync(); }

QCoro::Task<> SyncState::discover() { return discovery.discover(); }

QCoro::Task<> SyncState::setAutoSyncMode(SyncProfile profile, AutoSyncMode mode)
{
    return autoSync.setAutoSyncMode(std::move(profile), mode);
}

} // namespace app
