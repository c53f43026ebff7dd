#pragma once

#include "app_export.h"

#include "sync/records/sync_enums.h"
#include "sync/records/sync_profile.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace app {

class PageContext;
class SyncState;

// What follows when a trusted phone was found and connected on its own, and the profile's
// choice of it.
class APP_EXPORT AutoSync {
public:
    AutoSync(PageContext& page, SyncState& sync);

    // The drop-down's choices in their order, and their labels.
    static QList<AutoSyncMode> modes();
    static QString modeLabel(AutoSyncMode mode);
    // "3 neue, 10 vorhandene Titel." with ", 2 Konflikt(e)" before the stop when there are.
    static QString summary(qsizetype needed, qsizetype present, qsizetype conflicts);

    // After an automatic connect: by the active profile's mode nothing, a prepared preview,
    // a question, or the sync itself.
    QCoro::Task<> handleAutomaticSync();
    // Stores the mode; a mode that lets the phone be found starts the automatic search.
    QCoro::Task<> setAutoSyncMode(SyncProfile profile, AutoSyncMode mode);

private:
    PageContext& page_;
    SyncState& sync_;
};

} // namespace app
