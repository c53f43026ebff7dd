#pragma once

#include "app_export.h"

#include "sync/records/sync_profile.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QUrl>

namespace app {

class PageContext;
class SyncState;

// Which side owns the play counts of a profile, and their reconciliation before a run.
class APP_EXPORT PlayCountReconciliation {
public:
    // Only this many detail lines of one reconciliation reach the log.
    static constexpr qsizetype maxDetailLines = 120;

    PlayCountReconciliation(PageContext& page, SyncState& sync);

    // A new master starts from its own counts: the baselines of the old one are dropped.
    QCoro::Task<> setPlayCountMaster(SyncProfile profile, bool phone);

    // Brings the play counts of the selected songs on both sides together before any file
    // is sent; the number of songs whose counts changed. Fails with the error of a request
    // or a save.
    QCoro::Task<qint64> syncPlayCountsBeforeTransfer(QUrl base, QString pin);

    // Under a PC master: the first-time marks (below 0) of the active profile become 0.
    QCoro::Task<> markPcMasterBaselineTransferred();

    // Writes baselines into the active profile (the others of its baselines stay) and
    // saves the profiles; a failed save throws. Nothing without an active profile.
    QCoro::Task<> saveBaselines(QHash<QString, qint64> changed);

private:
    PageContext& page_;
    SyncState& sync_;
};

} // namespace app
