/*
 * Changes which side's play counts lead for a profile: a changed copy replaces the active profile
 * in the shared sync state, and the page then logs the choice.
 */
#include "sync/play_count_reconciliation.h"

#include "shell/sync_page_state.h"
#include "sync/sync_state.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace app {

PlayCountReconciliation::PlayCountReconciliation(SyncPageState& page, SyncState& sync) : page_(page), sync_(sync) {}

QCoro::Task<> PlayCountReconciliation::setPlayCountMaster(SyncProfile profile, bool phone)
{
    if (profile.phoneIsPlayCountMaster() == phone)
        co_return;
    // The page may be destroyed while the coroutine is suspended, so a QPointer is taken before
    // the await and tested before page_ is used.
    const QPointer<SyncPageState> page(&page_);
    SyncProfile::Changes changes;
    changes.phoneIsPlayCountMaster = phone;
    // Set but empty: copyWith skips only unset fields, so this clears the table.
    changes.playCountBaselines = QHash<QString, qint64>();
    co_await sync_.deviceProfiles.replaceActiveProfile(profile.copyWith(changes));
    if (stillShown(page))
        page_.log(u"Sync-Master für "_s + profile.name() + u": "_s + (phone ? u"Handy"_s : u"PC"_s)
                  + u". Beim nächsten Sync wird dessen Stand als Grundlage gesetzt."_s);
}

} // namespace app
