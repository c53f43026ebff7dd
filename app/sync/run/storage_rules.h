#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "sync/records/sync_profile.h"
#include "sync/records/sync_song.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace app {

// The needed songs that fit on the phone under a profile's storage rules.
struct APP_EXPORT StorageChoice {
    QSet<QString> chosen;
    qsizetype deferred = 0;
};

using PlaylistTracks = std::function<QList<DesktopLibraryTrack>(const QString& key)>;

// Without a profile or a reported free storage every needed id is chosen. Otherwise the
// candidates (the selection's songs the phone needs) are ordered by the profile's priority
// and taken first fit, without backtracking, into free storage less the reserve.
APP_EXPORT StorageChoice applyStorageRules(const std::optional<SyncProfile>& profile, const QSet<QString>& needed,
                                           std::optional<qint64> freeStorageBytes, const QList<SyncSong>& songs,
                                           const PlaylistTracks& playlistTracks);

class PageContext;
struct PriorityPlaylistChoice;

// The rule values to change; an absent one stays.
struct APP_EXPORT StorageRulesChange {
    std::optional<qint64> minimumFreeStorageBytes;
    std::optional<SyncPriority> priority;
    std::optional<QStringList> priorityPlaylistIds;
};

// Stores the values in the profile with the same profile id, in one state change, and saves
// the profiles; an unknown profile changes nothing.
APP_EXPORT QCoro::Task<> setStorageRules(PageContext& page, SyncProfile profile, StorageRulesChange change);

// The own playlists, then the auto playlists, with the number of their tracks in the library.
APP_EXPORT QList<PriorityPlaylistChoice> priorityPlaylistChoices(const PageContext& page);

// Shows the dialog of the playlists to prefer; a confirmed choice is stored in tick order.
APP_EXPORT QCoro::Task<> choosePriorityPlaylists(PageContext& page, SyncProfile profile);

} // namespace app
