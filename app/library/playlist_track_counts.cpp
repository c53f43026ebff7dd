#include "library/playlist_track_counts.h"

#include "library/library_track_store.h"

namespace app {

qsizetype PlaylistTrackCounts::count(const LibraryTrackStore& store, const QString& id, const QStringList& paths,
                                     const Entries& kept, Entries& next) const
{
    // Lists that share their data compare equal at once; a list read or refreshed anew
    // compares path by path, still far cheaper than a lookup per path.
    const auto found = kept.constFind(id);
    if (found != kept.cend() && found->paths == paths) {
        next.insert(id, *found);
        return found->count;
    }
    const qsizetype n = store.countTracksForPaths(paths);
    // Two records with one id: the later one's count is kept, the earlier one is counted again.
    next.insert(id, Entry{paths, n});
    return n;
}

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
    Entries nextOwn;
    nextOwn.reserve(own.size());
    for (const MusicPlaylist& list : own)
        result.push_back(count(store, list.id, list.trackPaths, own_, nextOwn));
    Entries nextAutomatic;
    nextAutomatic.reserve(automatic.size());
    for (const AutoPlaylist& list : automatic)
        result.push_back(count(store, list.id, list.trackPaths, automatic_, nextAutomatic));
    own_ = std::move(nextOwn);
    automatic_ = std::move(nextAutomatic);
    return result;
}

} // namespace app
