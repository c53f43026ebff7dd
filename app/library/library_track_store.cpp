#include "library/library_track_store.h"

#include "core/text_case.h"
#include "library/memory_prefetch.h"
#include "library/shared_chunks.h"

#include <algorithm>
#include <array>
#include <cstring>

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
    // An earlier equal path keeps its slot, so the appended track changes no lookup of it; a
    // full table is built again, larger, at the next lookup.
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

// A hash of the units, several times cheaper than Qt's on texts as long as paths: a page
// hashes hundreds of thousands of them. Two lanes of eight bytes, then a final mix.
quint32 pathHash(QStringView normalizedPath)
{
    constexpr quint64 kMultiplier = 0x9E3779B97F4A7C15ull;
    const char* bytes = reinterpret_cast<const char*>(normalizedPath.utf16());
    const size_t size = size_t(normalizedPath.size()) * sizeof(char16_t);
    quint64 a = quint64(size);
    quint64 b = 0xC2B2AE3D27D4EB4Full;
    size_t at = 0;
    const auto step = [](quint64 h, quint64 word) {
        h = (h ^ word) * kMultiplier;
        return h ^ (h >> 32);
    };
    for (; at + 16 <= size; at += 16) {
        quint64 first;
        quint64 second;
        std::memcpy(&first, bytes + at, 8);
        std::memcpy(&second, bytes + at + 8, 8);
        a = step(a, first);
        b = step(b, second);
    }
    quint64 rest[2] = {0, 0};
    std::memcpy(rest, bytes + at, size - at);
    a = step(a, rest[0]);
    b = step(b, rest[1]);
    quint64 h = a ^ (b * 0xFF51AFD7ED558CCDull);
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return quint32(h);
}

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

// Most paths neither start nor end with a space: only those need the whole check.
bool isBlank(const QString& path)
{
    return path.isEmpty() || ((path.front().isSpace() || path.back().isSpace()) && QStringView(path).trimmed().isEmpty());
}

} // namespace

const DesktopLibraryTrack* LibraryTrackStore::trackForPath(const QString& path) const
{
    if (isBlank(path))
        return nullptr;
    LowerCaseBuffer buffer;
    QString longer;
    buildPathIndex();
    return lookUp(normalizedInto(path, buffer, longer));
}

void LibraryTrackStore::indexPath(qsizetype index) const
{
    indexPath(index, pathHash(tracks_->at(index).normalizedPath()));
}

void LibraryTrackStore::indexPath(qsizetype index, quint32 hash) const
{
    const QString& path = tracks_->at(index).normalizedPath();
    const size_t mask = pathIndex_.size() - 1;
    size_t at = hash & mask;
    for (; pathIndex_[at].index >= 0; at = (at + 1) & mask) {
        PathSlot& slot = pathIndex_[at];
        if (slot.hash == hash && tracks_->at(slot.index).normalizedPath() == path)
            return; // the first of two equal paths is the file's entry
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
    // As in countTracksForPaths: a batch at a time, each step asking for the next one's memory.
    constexpr qsizetype kBatch = 16;
    const DesktopLibraryTrack* tracks = tracks_->constData();
    const qsizetype n = tracks_->size();
    std::array<quint32, kBatch> hashes;
    const size_t mask = pathIndex_.size() - 1;
    for (qsizetype k = 0; k < std::min(n, kBatch); ++k)
        prefetch(&tracks[k].normalizedPath());
    for (qsizetype from = 0; from < n; from += kBatch) {
        const qsizetype m = std::min(kBatch, n - from);
        for (qsizetype k = from + kBatch, end = std::min(n, from + 2 * kBatch); k < end; ++k)
            prefetch(&tracks[k].normalizedPath());
        for (qsizetype k = 0; k < m; ++k)
            prefetchText(tracks[from + k].normalizedPath());
        for (qsizetype k = 0; k < m; ++k) {
            hashes[size_t(k)] = pathHash(tracks[from + k].normalizedPath());
            prefetch(&pathIndex_[hashes[size_t(k)] & mask]);
        }
        for (qsizetype k = 0; k < m; ++k)
            indexPath(from + k, hashes[size_t(k)]);
    }
    pathIndexRevision_ = tracks_.revision();
}

const DesktopLibraryTrack* LibraryTrackStore::lookUp(QStringView normalizedPath) const
{
    const quint32 hash = pathHash(normalizedPath);
    return lookUp(normalizedPath, hash, hash & (pathIndex_.size() - 1));
}

const DesktopLibraryTrack* LibraryTrackStore::lookUp(QStringView normalizedPath, quint32 hash, size_t from) const
{
    const size_t mask = pathIndex_.size() - 1;
    for (size_t at = from; pathIndex_[at].index >= 0; at = (at + 1) & mask) {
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
    buildPathIndex();
    return countIndexed(paths.constData(), paths.size());
}

std::vector<qsizetype> LibraryTrackStore::countTracksForPathLists(const std::vector<QStringList>& lists) const
{
    buildPathIndex(); // before another thread reads it
    // Each lookup mostly waits for memory: the lists are cut into chunks that threads count
    // side by side.
    constexpr qsizetype kChunk = 2048;
    struct Chunk {
        size_t list;
        qsizetype from;
        qsizetype size;
    };
    std::vector<Chunk> chunks;
    qsizetype total = 0;
    for (size_t i = 0; i < lists.size(); ++i) {
        for (qsizetype from = 0; from < lists[i].size(); from += kChunk)
            chunks.push_back({i, from, std::min(kChunk, lists[i].size() - from)});
        total += lists[i].size();
    }
    std::vector<qsizetype> chunkCounts(chunks.size());
    const auto count = [&](size_t at) {
        const Chunk& chunk = chunks[at];
        chunkCounts[at] = countIndexed(lists[chunk.list].constData() + chunk.from, chunk.size);
    };
    runSharedChunks(chunks.size(), total < 4 * kChunk ? 0 : 3, count);
    std::vector<qsizetype> counts(lists.size());
    for (size_t at = 0; at < chunks.size(); ++at)
        counts[chunks[at].list] += chunkCounts[at];
    return counts;
}

qsizetype LibraryTrackStore::countIndexed(const QString* all, qsizetype n) const
{
    // Each lookup waits on memory several times (the path, its slot, the track, the track's
    // path); a batch of lookups goes step by step, each step asking for what the next one
    // reads, so the waits overlap.
    constexpr qsizetype kBatch = 16;
    struct Probe {
        QStringView path;
        quint32 hash = 0;
        size_t at = 0;
        const DesktopLibraryTrack* track = nullptr;
    };
    std::array<LowerCaseBuffer, kBatch> buffers;
    std::array<QString, kBatch> longer;
    std::array<Probe, kBatch> probes;
    constexpr size_t kBlank = ~size_t(0);
    const size_t mask = pathIndex_.size() - 1;
    qsizetype found = 0;
    for (qsizetype from = 0; from < n; from += kBatch) {
        const qsizetype m = std::min(kBatch, n - from);
        for (qsizetype k = from + kBatch, end = std::min(n, from + 2 * kBatch); k < end; ++k)
            prefetchText(all[k]);
        for (qsizetype k = 0; k < m; ++k) {
            const QString& path = all[from + k];
            Probe& probe = probes[size_t(k)];
            if (isBlank(path)) {
                probe.at = kBlank;
                continue;
            }
            probe.path = normalizedInto(path, buffers[size_t(k)], longer[size_t(k)]);
            probe.hash = pathHash(probe.path);
            probe.at = probe.hash & mask;
            prefetch(&pathIndex_[probe.at]);
        }
        for (qsizetype k = 0; k < m; ++k) {
            Probe& probe = probes[size_t(k)];
            probe.track = nullptr;
            if (probe.at == kBlank)
                continue;
            for (; pathIndex_[probe.at].index >= 0; probe.at = (probe.at + 1) & mask) {
                if (pathIndex_[probe.at].hash == probe.hash) {
                    probe.track = &tracks_->at(pathIndex_[probe.at].index);
                    prefetch(&probe.track->normalizedPath());
                    break;
                }
            }
        }
        for (qsizetype k = 0; k < m; ++k) {
            if (const DesktopLibraryTrack* track = probes[size_t(k)].track)
                prefetchText(track->normalizedPath());
        }
        for (qsizetype k = 0; k < m; ++k) {
            Probe& probe = probes[size_t(k)];
            if (!probe.track)
                continue;
            // Else another path with the same hash: the rest of the chain.
            if (probe.track->normalizedPath() == probe.path || lookUp(probe.path, probe.hash, (probe.at + 1) & mask))
                ++found;
        }
    }
    return found;
}

} // namespace app
