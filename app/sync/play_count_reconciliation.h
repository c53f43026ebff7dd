#pragma once

#include "app_export.h"

#include "sync/sync_profile.h"

#include <QCoro/QCoroTask>

namespace app {

class SyncPageState;
class SyncState;

// Which side owns the play counts of a profile, and their reconciliation before a run.
class APP_EXPORT PlayCountReconciliation {
public:
    PlayCountReconciliation(SyncPageState& page, SyncState& sync);

    // A new master starts from its own counts: the baselines of the old one are dropped.
    QCoro::Task<> setPlayCountMaster(SyncProfile profile, bool phone);

private:
    SyncPageState& page_;
    SyncState& sync_;
};

} // namespace app
