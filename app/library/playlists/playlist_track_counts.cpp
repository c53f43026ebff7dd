#include "library/playlists/playlist_track_counts.h"

#include "library/library_track_store.h"

namespace app {

std::vector<qsizetype> PlaylistTrackCounts::counts(const LibraryTrackStore& store, const QList<MusicPlaylist>& own,
                                                   const QList<AutoPlaylist>& automatic)
{
    if (pathsRevision_ != store.pathsRevision()) {
        pathsRevision_ = store.pathsRevision();
        own_.clear();
        automatic_.clear();
    }
    std::vector<qsizetype> result;
    result.reserve(size_t(own.size() + automatic.size()));
    // Kept counts first; the lists left are counted together, spread over threads. Lists that
    // share their data compare equal at once; a list read or refreshed anew compares path by
    // path, still far cheaper than a lookup per path.
    std::vector<QStringList> uncounted;
    std::vector<size_t> uncountedAt;
    const auto keep = [&](const Entries& kept, const QString& id, const QStringList& paths) {
        const auto found = kept.constFind(id);
        if (found != kept.cend() && found->paths == paths) {
            result.push_back(found->count);
            return;
        }
        uncountedAt.push_back(result.size());
        uncounted.push_back(paths);
        result.push_back(0);
    };
    for (const MusicPlaylist& list : own)
        keep(own_, list.id, list.trackPaths);
    for (const AutoPlaylist& list : automatic)
        keep(automatic_, list.id, list.trackPaths);
    const std::vector<qsizetype> counted = store.countTracksForPathLists(uncounted);
    for (size_t i = 0; i < counted.size(); ++i)
        result[uncountedAt[i]] = counted[i];
    // Two records with one id: the later one's count is kept, the earlier one is counted again.
    Entries nextOwn;
    nextOwn.reserve(own.size());
    for (qsizetype i = 0; i < own.size(); ++i)
        nextOwn.insert(own[i].id, Entry{own[i].trackPaths, result[size_t(i)]});
    Entries nextAutomatic;
    nextAutomatic.reserve(automatic.size());
    for (qsizetype i = 0; i < automatic.size(); ++i)
        nextAutomatic.insert(automatic[i].id, Entry{automatic[i].trackPaths, result[size_t(own.size() + i)]});
    own_ = std::move(nextOwn);
    automatic_ = std::move(nextAutomatic);
    return result;
}

} // namespace app
