#include "library/library_track_store.h"

#include <algorithm>

namespace app {

void LibraryTrackStore::replaceAll(QList<DesktopLibraryTrack> tracks)
{
    tracks_ = std::move(tracks);
}

void LibraryTrackStore::replace(qsizetype index, DesktopLibraryTrack track)
{
    // Edits of one track keep its path, so the path index stays valid and need not be rebuilt.
    const bool indexKept
        = pathIndexRevision_ == tracks_.revision() && tracks_->at(index).normalizedPath() == track.normalizedPath();
    tracks_.edit()[index] = std::move(track);
    if (indexKept)
        pathIndexRevision_ = tracks_.revision();
}

void LibraryTrackStore::append(DesktopLibraryTrack track)
{
    const bool indexKept = pathIndexRevision_ == tracks_.revision();
    tracks_.edit().append(std::move(track));
    if (indexKept) {
        // The later of two equal paths wins, and the appended track is the latest.
        const QString& path = tracks_->last().normalizedPath();
        const auto earlier = pathIndex_.constFind(path);
        if (earlier != pathIndex_.cend() && !firstIndex_.contains(path))
            firstIndex_.insert(path, earlier.value());
        pathIndex_.insert(path, tracks_->size() - 1);
        pathIndexRevision_ = tracks_.revision();
    }
}

void LibraryTrackStore::remove(qsizetype index)
{
    tracks_.edit().removeAt(index);
}

const DesktopLibraryTrack* LibraryTrackStore::trackForPath(const QString& path) const
{
    if (path.trimmed().isEmpty())
        return nullptr;
    return trackForNormalizedPath(normalize(path));
}

void LibraryTrackStore::buildPathIndex() const
{
    if (pathIndexRevision_ == tracks_.revision())
        return;
    pathIndex_.clear();
    firstIndex_.clear();
    pathIndex_.reserve(tracks_->size());
    for (qsizetype i = 0; i < tracks_->size(); ++i) {
        const QString& path = tracks_->at(i).normalizedPath();
        const auto earlier = pathIndex_.constFind(path);
        if (earlier != pathIndex_.cend() && !firstIndex_.contains(path))
            firstIndex_.insert(path, earlier.value());
        pathIndex_.insert(path, i);
    }
    pathIndexRevision_ = tracks_.revision();
}

const DesktopLibraryTrack* LibraryTrackStore::trackForNormalizedPath(const QString& normalizedPath) const
{
    buildPathIndex();
    const auto it = pathIndex_.constFind(normalizedPath);
    return it == pathIndex_.cend() ? nullptr : &tracks_->at(it.value());
}

const DesktopLibraryTrack* LibraryTrackStore::firstTrackForNormalizedPath(const QString& normalizedPath) const
{
    buildPathIndex();
    const auto first = firstIndex_.constFind(normalizedPath);
    if (first != firstIndex_.cend())
        return &tracks_->at(first.value());
    return trackForNormalizedPath(normalizedPath);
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

qsizetype LibraryTrackStore::countTracksForPaths(const QStringList& paths) const
{
    return std::count_if(paths.begin(), paths.end(), [this](const QString& path) { return trackForPath(path) != nullptr; });
}

} // namespace app
