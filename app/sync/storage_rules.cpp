/*
 * Picks which of the songs the phone needs go into this sync: free storage less the profile's
 * reserve gives a budget, the profile's priority orders the candidates, and a single pass takes
 * what still fits.
 */
#include "sync/storage_rules.h"

#include <algorithm>

namespace app {

StorageChoice applyStorageRules(const std::optional<SyncProfile>& profile, const QSet<QString>& needed,
                                std::optional<qint64> freeStorageBytes, const QList<SyncSong>& songs,
                                const PlaylistTracks& playlistTracks)
{
    StorageChoice choice;
    if (!profile || !freeStorageBytes) {
        choice.chosen = needed;
        return choice;
    }
    const qint64 reserve = std::max<qint64>(0, profile->minimumFreeStorageBytes());
    const qint64 budget = *freeStorageBytes - reserve;
    // A reserve that uses up the free space defers everything, even songs of zero bytes.
    if (budget < 1) {
        choice.deferred = needed.size();
        return choice;
    }
    QList<const SyncSong*> candidates;
    for (const SyncSong& song : songs) {
        if (needed.contains(song.sourceId))
            candidates.append(&song);
    }
    switch (profile->syncPriority()) {
    case SyncPriority::sourceOrder:
        break;
    case SyncPriority::rating:
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const SyncSong* a, const SyncSong* b) { return a->rating > b->rating; });
        break;
    case SyncPriority::recentlyPlayed:
        // The dates compare as text, so newest first relies on one common ISO format; songs
        // without a date count as empty and go last.
        std::stable_sort(candidates.begin(), candidates.end(), [](const SyncSong* a, const SyncSong* b) {
            return a->lastPlayedIso.value_or(QString()) > b->lastPlayedIso.value_or(QString());
        });
        break;
    case SyncPriority::playlists: {
        QSet<QString> preferred;
        for (const QString& key : profile->priorityPlaylistIds()) {
            for (const DesktopLibraryTrack& track : playlistTracks(key))
                preferred.insert(normalize(track.path()));
        }
        // Both sides are normalised so the paths can match; within each half the selection's order
        // stays.
        std::stable_partition(candidates.begin(), candidates.end(),
                              [&](const SyncSong* song) { return preferred.contains(normalize(song->sourcePath)); });
        break;
    }
    }
    qint64 total = 0;
    for (const SyncSong* song : std::as_const(candidates)) {
        // Sizes come from the files; a negative one cannot make room.
        const qint64 size = std::max<qint64>(0, song->sizeBytes);
        // Comparing with the remainder avoids an overflowing sum. A song that is too big is passed
        // over and smaller ones may follow: a budget of 600 with sizes 500, 200, 100 takes 500 and
        // 100.
        if (size <= budget - total && !choice.chosen.contains(song->sourceId)) {
            choice.chosen.insert(song->sourceId);
            total += size;
        }
    }
    choice.deferred = needed.size() - choice.chosen.size();
    return choice;
}

} // namespace app
