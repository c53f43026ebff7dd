#pragma once

#include "app_export.h"

#include "sync/records/sync_profile.h"
#include "sync/records/sync_song.h"
#include "sync/run/cleanup_dialogs.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>

namespace app {

class PageContext;
class SyncState;

// Removes songs the PC once sent from the phone once the profile no longer selects them,
// after the user picked them and confirmed. The phone decides which songs qualify; only its
// own ids go back to it, and nothing on the PC is deleted.
class APP_EXPORT PhoneCleanup {
public:
    PhoneCleanup(PageContext& page, SyncState& sync);

    QCoro::Task<> previewAndCleanPhone(SyncProfile profile);

    // The selection's source ids, once each, in selection order.
    static QStringList keepList(const QList<SyncSong>& songs);
    // The object elements of a preview reply's `tracks`; a wrong type throws.
    static QList<CleanupCandidate> candidates(const QJsonObject& reply);
    // What the profile keeps: the keep list's ids and every path the selection names (its
    // songs, and its playlists' entries, dead ones included).
    struct Kept {
        QSet<QString> ids;
        QSet<QString> normalizedPaths;
    };
    // Removes the candidates the profile keeps (id or source id kept, source path named),
    // whatever the phone listed; returns how many it removed.
    static qsizetype dropKept(QList<CleanupCandidate>& found, const Kept& kept);
    // The chosen ids that were offered and are not kept, in the chosen order.
    static QStringList sendableIds(const QStringList& chosen, const QSet<QString>& offered, const Kept& kept);
    // Why the clean-up may not run for this profile now (not the connected phone's own
    // profile, an empty library); empty when it may. The button's tooltip shows it.
    QString cleanupRefusal(const SyncProfile& profile) const;

    // The dialog open at the moment, for tests that drive it.
    QPointer<CleanupSelectionDialog> selectionDialog;
    QPointer<QDialog> confirmationDialog;

private:
    void refuse(const QString& reason);

    PageContext& page_;
    SyncState& sync_;
};

} // namespace app
