#include "library/library_track_store.h"

namespace app {

void LibraryTrackStore::replaceAll(QList<DesktopLibraryTrack> tracks)
{
    tracks_ = std::move(tracks);
    ++revision_;
}

void LibraryTrackStore::replace(qsizetype index, DesktopLibraryTrack track)
{
    // Edits of one track keep its path, so the path index stays valid and need not be rebuilt.
    const bool indexKept = pathIndexRevision_ == revision_ && tracks_[index].normalizedPath() == track.normalizedPath();
    tracks_[index] = std::move(track);
    ++revision_;
    if (indexKept)
        pathIndexRevision_ = revision_;
}

void LibraryTrackStore::append(DesktopLibraryTrack track)
{
    const bool indexKept = pathIndexRevision_ == revision_;
    tracks_.append(std::move(track));
    ++revision_;
    if (indexKept) {
        // The later of two equal paths wins, and the appended track is the latest.
        pathIndex_.insert(tracks_.last().normalizedPath(), tracks_.size() - 1);
        pathIndexRevision_ = revision_;
    }
}

void LibraryTrackStore::remove(qsizetype index)
{
    tracks_.removeAt(index);
    ++revision_;
}

const DesktopLibraryTrack* LibraryTrackStore::trackForPath(const QString& path) const
{
    if (path.trimmed().isEmpty())
        return nullptr;
    return trackForNormalizedPath(normalize(path));
}

const DesktopLibraryTrack* LibraryTrackStore::trackForNormalizedPath(const QString& normalizedPath) const
{
    if (pathIndexRevision_ != revision_) {
        pathIndex_.clear();
        pathIndex_.reserve(tracks_.size());
        for (qsizetype i = 0; i < tracks_.size(); ++i)
            pathIndex_.insert(tracks_[i].normalizedPath(), i);
        pathIndexRevision_ = revision_;
    }
    const auto it = pathIndex_.constFind(normalizedPath);
    return it == pathIndex_.cend() ? nullptr : &tracks_[it.value()];
}

QList<DesktopLibraryTrack> LibraryTrackStore::tracksForPaths(const QStringList& paths) const
{
    QList<DesktopLibraryTrack> tracks;
    tracks.reserve(paths.size());
    for (const QString& path : paths) {
        if (const DesktopLibraryTrack* track = trackForPath(path))
            tracks.append(*track);
    }
    return tracks;
}

} // namespace app
