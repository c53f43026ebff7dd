#include "library/library_track_store.h"

#include "core/text_case.h"

#include <algorithm>

namespace app {

void LibraryTrackStore::replaceAll(QList<DesktopLibraryTrack> tracks)
{
    tracks_ = std::move(tracks);
    ++pathsRevision_;
}

void LibraryTrackStore::replace(qsizetype index, DesktopLibraryTrack track)
{
    // Edits of one track keep its path, so the path index stays valid and need not be rebuilt.
    const bool samePath = tracks_->at(index).normalizedPath() == track.normalizedPath();
    const bool indexKept = pathIndexRevision_ == tracks_.revision() && samePath;
    tracks_.edit()[index] = std::move(track);
    if (indexKept)
        pathIndexRevision_ = tracks_.revision();
    if (!samePath)
        ++pathsRevision_;
}

void LibraryTrackStore::append(DesktopLibraryTrack track)
{
    // The appended track is the latest, so it wins over an earlier equal path; a full table
    // is built again, larger, at the next lookup.
    const bool indexKept
        = pathIndexRevision_ == tracks_.revision() && (pathIndexUsed_ + 1) * 2 <= qsizetype(pathIndex_.size());
    tracks_.edit().append(std::move(track));
    ++pathsRevision_;
    if (indexKept) {
        indexPath(tracks_->size() - 1);
        pathIndexRevision_ = tracks_.revision();
    }
}

void LibraryTrackStore::remove(qsizetype index)
{
    tracks_.edit().removeAt(index);
    ++pathsRevision_;
}

namespace {

quint32 pathHash(QStringView normalizedPath) { return quint32(qHash(normalizedPath)); }

// normalize(path), without a heap copy where it fits.
QStringView normalizedInto(const QString& path, LowerCaseBuffer& buffer, QString& longer)
{
    const QStringView lower = lowerCasedInto(path, buffer, longer);
    if (lower.utf16() != buffer.data()) {
        longer.replace(u'\\', u'/');
        return longer;
    }
    std::replace(buffer.begin(), buffer.begin() + lower.size(), u'\\', u'/');
    return lower;
}

} // namespace

const DesktopLibraryTrack* LibraryTrackStore::trackForPath(const QString& path) const
{
    // Most paths neither start nor end with a space: only those need the blank check.
    if (path.isEmpty() || ((path.front().isSpace() || path.back().isSpace()) && QStringView(path).trimmed().isEmpty()))
        return nullptr;
    LowerCaseBuffer buffer;
    QString longer;
    buildPathIndex();
    return lookUp(normalizedInto(path, buffer, longer));
}

void LibraryTrackStore::indexPath(qsizetype index) const
{
    const QString& path = tracks_->at(index).normalizedPath();
    const quint32 hash = pathHash(path);
    const size_t mask = pathIndex_.size() - 1;
    size_t at = hash & mask;
    for (; pathIndex_[at].index >= 0; at = (at + 1) & mask) {
        PathSlot& slot = pathIndex_[at];
        if (slot.hash == hash && tracks_->at(slot.index).normalizedPath() == path) {
            if (!firstIndex_.contains(path))
                firstIndex_.insert(path, slot.index);
            slot.index = qint32(index); // the later of two equal paths wins
            return;
        }
    }
    pathIndex_[at] = {hash, qint32(index)};
    ++pathIndexUsed_;
}

void LibraryTrackStore::buildPathIndex() const
{
    if (pathIndexRevision_ == tracks_.revision())
        return;
    size_t slotCount = 16;
    while (slotCount < size_t(tracks_->size()) * 2)
        slotCount *= 2;
    pathIndex_.assign(slotCount, PathSlot{}); // keeps the memory of the last build
    pathIndexUsed_ = 0;
    firstIndex_.clear();
    for (qsizetype i = 0; i < tracks_->size(); ++i)
        indexPath(i);
    pathIndexRevision_ = tracks_.revision();
}

const DesktopLibraryTrack* LibraryTrackStore::lookUp(QStringView normalizedPath) const
{
    const quint32 hash = pathHash(normalizedPath);
    const size_t mask = pathIndex_.size() - 1;
    for (size_t at = hash & mask; pathIndex_[at].index >= 0; at = (at + 1) & mask) {
        const PathSlot& slot = pathIndex_[at];
        const DesktopLibraryTrack& track = tracks_->at(slot.index);
        if (slot.hash == hash && track.normalizedPath() == normalizedPath)
            return &track;
    }
    return nullptr;
}

const DesktopLibraryTrack* LibraryTrackStore::trackForNormalizedPath(const QString& normalizedPath) const
{
    buildPathIndex();
    return lookUp(normalizedPath);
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
