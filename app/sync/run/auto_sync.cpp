/*
 * Decides what follows once a phone was connected on its own, and stores the user's choice of it.
 * handleAutomaticSync reads the active profile, has SyncState prepare the session and then, by the
 * profile's mode, leaves the preview standing, asks, or starts the sync. setAutoSyncMode writes
 * the mode into the stored profile list and may start the search for the phone. Both are
 * coroutines: they hold a QPointer to the page and check it after a wait before they touch page or
 * sync state again.
 */
#include "sync/run/auto_sync.h"

#include "context/page_context.h"
#include "sync/phone/phone_discovery.h"
#include "sync/sync_state.h"
#include "ui/dialog_actions.h"
#include "ui/icons.h"
#include "ui/question_dialog.h"
#include "ui/theme.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace app {

AutoSync::AutoSync(PageContext& page, SyncState& sync) : page_(page), sync_(sync) {}

QList<AutoSyncMode> AutoSync::modes()
{
    return {AutoSyncMode::off, AutoSyncMode::preview, AutoSyncMode::ask, AutoSyncMode::automatic};
}

QString AutoSync::modeLabel(AutoSyncMode mode)
{
    switch (mode) {
    case AutoSyncMode::off:
        return QStringLiteral("Aus – nur manuell verbinden");
    case AutoSyncMode::preview:
        return QStringLiteral("Vorschau vorbereiten");
    case AutoSyncMode::ask:
        return QStringLiteral("Bei jedem Fund nachfragen");
    case AutoSyncMode::automatic:
        return QStringLiteral("Direkt im Hintergrund synchronisieren");
    }
    // A value that matches no case gives a null string.
    return {};
}

QString AutoSync::summary(qsizetype needed, qsizetype present, qsizetype conflicts)
{
    QString text = QString::number(needed) + u" neue, "_s + QString::number(present) + u" vorhandene Titel"_s;
    // The conflict part appears from one conflict on: 3, 10 and 0 give "3 neue, 10 vorhandene
    // Titel."
    if (conflicts >= 1)
        text += u", "_s + QString::number(conflicts) + u" Konflikt(e)"_s;
    return text + u'.';
}

QCoro::Task<> AutoSync::handleAutomaticSync()
{
    // Taken before the first wait: the page can be destroyed while the coroutine is suspended, and
    // the plain reference could not tell.
    const QPointer<PageContext> page(&page_);
    // A copy, so a mode changed during the preparation does not alter this run.
    const std::optional<SyncProfile> profile = sync_.deviceProfiles.activeProfile();
    if (!profile || profile->autoSyncMode() == AutoSyncMode::off)
        co_return;
    const QString name = profile->name();
    if (profile->sources().isEmpty()) {
        page_.log(u"Automatischer Sync übersprungen: Für "_s + name + u" sind noch keine Quellen gespeichert."_s);
        co_return;
    }
    co_await sync_.prepareSession();
    // The preparation reports through SyncState and not by a return value; without a connection or
    // a session id there is nothing to show or start.
    if (!stillShown(page) || !sync_.phoneConnected || sync_.syncSessionId.isEmpty())
        co_return;
    const QString text = summary(sync_.neededSongCount, sync_.skipCount, sync_.conflictCount);
    switch (profile->autoSyncMode()) {
    case AutoSyncMode::off:
        co_return;
    case AutoSyncMode::preview:
        page_.setState([this] { sync_.syncStatus = QStringLiteral("Sync-Vorschau bereit"); });
        page_.log(u"Automatische Sync-Vorschau für "_s + name + u": "_s + text);
        co_return;
    case AutoSyncMode::ask: {
        // Nothing new for the phone: no question that interrupts the user.
        if (sync_.neededSongCount == 0) {
            page_.log(u"Automatischer Sync für "_s + name + u": Keine neuen Titel, nichts zu fragen. "_s + text);
            co_return;
        }
        auto* dialog = new QuestionDialog(
            name + u" ist bereit"_s,
            u"Das vertraute Handy wurde automatisch im WLAN gefunden. "_s + text + u"\n\nJetzt synchronisieren?"_s,
            QStringLiteral("Später"), QStringLiteral("Jetzt synchronisieren"), QString(), dialogParentWindow());
        dialog->setObjectName(QStringLiteral("automaticSyncQuestion"));
        dialog->setWindowIcon(icon(QStringLiteral("sync_problem"), 24, themeColors().primary));
        auto asking = openDialogOnce(dialog);
        const std::optional<bool> answer = co_await asking;
        // The dialog may stay open for long, so the page is checked again even after a yes.
        if (!isConfirmed(answer) || !stillShown(page))
            co_return;
        co_await sync_.startSync();
        co_return;
    }
    case AutoSyncMode::automatic:
        page_.log(u"Automatischer Sync für "_s + name + u" startet: "_s + text);
        co_await sync_.startSync();
        co_return;
    }
}

QCoro::Task<> AutoSync::setAutoSyncMode(SyncProfile profile, AutoSyncMode mode)
{
    const QPointer<PageContext> page(&page_);
    const qsizetype index = sync_.deviceProfiles.profileIndex(profile);
    // A profile no longer in the list is not stored again. The index serves only up to the save,
    // as the list may change during that wait.
    if (index < 0)
        co_return;
    // From the stored profile: the caller's copy may predate a sync's history entry.
    SyncProfile::Changes changes;
    changes.autoSyncMode = mode;
    const SyncProfile changed = sync_.deviceProfiles.syncProfiles[index].copyWith(changes);
    page_.setState([this, index, &changed] { sync_.deviceProfiles.syncProfiles[index] = changed; });
    co_await sync_.deviceProfiles.saveProfiles();
    if (!stillShown(page))
        co_return;
    if (PhoneDiscovery::canDiscoverProfileAutomatically(changed))
        sync_.discovery.startTrustedDiscovery();
}

} // namespace app
