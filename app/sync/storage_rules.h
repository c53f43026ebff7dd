#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "sync/sync_profile.h"
#include "sync/sync_song.h"

#include <QList>
#include <QSet>
#include <QString>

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

} // namespace app
