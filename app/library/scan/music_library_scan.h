#pragma once

#include "app_export.h"

#include "core/ordered_set.h"
#include "document/desktop_library_track.h"
#include "library/tags/audio_file_reader.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class PageContext;

// Whether a known entry may stand for the file unread: indexed, same size and
// modification text, bitrate and duration known.
APP_EXPORT bool canReuseEntry(const DesktopLibraryTrack& previous, qint64 sizeBytes, const QString& modifiedIso);

// A fresh read of a file that had an entry, with the values only the library holds put back.
// MP3 tags are the store of the editable values; other formats keep the library's.
APP_EXPORT DesktopLibraryTrack mergeRereadTrack(const DesktopLibraryTrack& fresh, const DesktopLibraryTrack& previous);

// What one scan works from, taken on the UI thread.
struct MusicLibraryScanInput {
    QStringList folders;
    OrderedSet<QString> excluded;                 // normalised paths
    QHash<QString, DesktopLibraryTrack> previous; // by normalised path, later entries win
    // The library at the scan's start, keyed into `previous` in the pool (a large library
    // would hold the UI thread for a while).
    QList<DesktopLibraryTrack> library;
    TrackReadOptions options;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// One file of the result, in the order of its last find.
struct MusicLibraryScanEntry {
    QString normalizedPath;
    DesktopLibraryTrack track;
    bool reused = false; // the previous entry, not read again
    std::optional<DesktopLibraryTrack> previous; // the entry when the scan started
};

struct MusicLibraryScanResult {
    QList<MusicLibraryScanEntry> entries;
    QStringList fileErrors; // in listing order
    int unreachableFolders = 0;
    QString walkError;      // set: nothing may be applied
    bool stopped = false;
    int filesRead = 0;
};

// The walk, status and reuse decision (blocking, touches no application state).
struct MusicLibraryWalk {
    struct Find {
        QString normalizedPath;
        QString path;
        QString musicFolder;
        std::optional<DesktopLibraryTrack> previous;
        bool reused = false; // `previous` stands for the file
        QString error;       // the file's status could not be read
    };
    QList<Find> finds; // deduplicated by normalised path, last find wins
    int unreachableFolders = 0;
    QString walkError;
    bool stopped = false;
};
APP_EXPORT MusicLibraryWalk walkMusicFolders(const MusicLibraryScanInput& input);

// The whole scan off the UI thread: walk in a pool task, tags of new and changed files in
// parallel without FFmpeg, durations and missing bitrates from the probe workers meanwhile
// (without a worker program: batched FFmpeg runs afterwards).
APP_EXPORT QCoro::Task<MusicLibraryScanResult> scanMusicFolders(MusicLibraryScanInput input);

// Starts, in the pool, the probe workers a scan with these options takes, so that they have
// loaded FFmpeg's libraries by the time it needs them. Returns at once.
APP_EXPORT void startScanProbeWorkersAhead(const TrackReadOptions& options = {});

// The result laid over the library as it is now: re-read files merged with their entries,
// exclusions dropped, sorted by title. Blocking and free of application state.
struct MergedScanResult {
    QList<DesktopLibraryTrack> sorted;
    QSet<QString> keys;     // normalised paths of the result
    bool unchanged = false; // `sorted` equals `current`
};
APP_EXPORT MergedScanResult mergeScanResult(const MusicLibraryScanResult& result,
                                            const QList<DesktopLibraryTrack>& current,
                                            const OrderedSet<QString>& excluded);

// The page-state scan (see LibraryState::scanMusicLibrary). A result equal to the library
// (the same entries in the same order) changes nothing and is not saved, unless
// `saveWhenUnchanged` (the folder list changed before the scan).
APP_EXPORT QCoro::Task<> runMusicLibraryScan(PageContext& page, bool saveWhenUnchanged = false);
// After a save of the scan or of the folder list: a failure is logged and shown with its
// reason, and the next scan saves even an unchanged result.
APP_EXPORT void reportLibrarySave(PageContext& page, const QString& error);

// Tests make a directory listing fail: the hook gets each directory the walk enters and
// returns an error text to report for it, or an empty text.
APP_EXPORT void setMusicFolderListingHook(std::function<QString(const QString& directory)> hook);

} // namespace app
