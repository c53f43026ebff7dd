#pragma once

#include "app_export.h"

#include "core/tracked.h"
#include "document/desktop_library_track.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace app {

// The library's tracks. Every change goes through these calls, which bump the revision
// that derived data (the path index, sorted rows) is cached on.
class APP_EXPORT LibraryTrackStore {
public:
    const QList<DesktopLibraryTrack>& tracks() const { return *tracks_; }
    quint64 revision() const { return tracks_.revision(); }
    // Bumped by every change that may change the set of normalised paths; an edit of one
    // track that keeps its path leaves it, so counts of paths in the library stay valid.
    quint64 pathsRevision() const { return pathsRevision_; }
    void replaceAll(QList<DesktopLibraryTrack> tracks);
    void replace(qsizetype index, DesktopLibraryTrack track);
    void append(DesktopLibraryTrack track);
    void remove(qsizetype index);

    // The library entry of a file: the track whose normalised path equals the path's. None
    // for a blank path or one not in the library.
    // One rule for a path held twice, everywhere (the store, every action, the imports, the
    // playlists' name lookup, the tools): the first of the entries stands for it.
    const DesktopLibraryTrack* trackForPath(const QString& path) const;
    // The same for a path that is already normalised.
    const DesktopLibraryTrack* trackForNormalizedPath(const QString& normalizedPath) const;
    // Stored paths to tracks, in the given order; repeated paths repeat, missing ones are left out.
    QList<DesktopLibraryTrack> tracksForPaths(const QStringList& paths) const;
    // How many tracks tracksForPaths would give, without copying them.
    qsizetype countTracksForPaths(const QStringList& paths) const;
    // The same for each list; many paths are counted by the work pool's threads beside this
    // one. Returns once all are counted, so the store never changes under the count.
    std::vector<qsizetype> countTracksForPathLists(const std::vector<QStringList>& lists) const;

private:
    Tracked<QList<DesktopLibraryTrack>> tracks_;
    void buildPathIndex() const;
    void indexPath(qsizetype index) const;
    void indexPath(qsizetype index, quint32 hash) const;
    // countTracksForPaths over n paths once the index is built; safe on several threads.
    qsizetype countIndexed(const QString* paths, qsizetype n) const;
    const DesktopLibraryTrack* lookUp(QStringView normalizedPath) const;
    // The track of the path along the chain from slot `from` on.
    const DesktopLibraryTrack* lookUp(QStringView normalizedPath, quint32 hash, size_t from) const;

    // An open-addressing table of the normalised paths' hashes with their track's index; the
    // paths are the tracks' own, compared on a hash match, so a lookup copies no text.
    struct PathSlot {
        quint32 hash = 0;
        qint32 index = -1; // -1: empty
    };
    mutable std::vector<PathSlot> pathIndex_;
    mutable qsizetype pathIndexUsed_ = 0;
    mutable quint64 pathIndexRevision_ = ~quint64(0);
    quint64 pathsRevision_ = 0;
};

} // namespace app
