#pragma once

// The MediaMonkey room of the library: the database snapshot, its rows read through SQLite,
// the matching to library tracks, and the import's card.

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "library/media_monkey/media_monkey_database.h"
#include "library/media_monkey/media_monkey_row_stream.h"
#include "library/media_monkey/media_monkey_rows.h"
#include "library/media_monkey/media_monkey_song.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace app {

class PageContext;

// The snapshot of the chosen database and the one before it, in the folder
// "mediamonkey_import" of the application-support folder.
APP_EXPORT QString mediaMonkeyImportFolder();
APP_EXPORT QString mediaMonkeySnapshotFile(const QString& folder);
APP_EXPORT QString mediaMonkeyPreviousSnapshotFile(const QString& folder);

// Copies the chosen database into the folder as the snapshot; the chosen file is only read.
// The old snapshot goes to the previous one first, each with its WAL companions ("-wal",
// "-shm"); the snapshot then takes the chosen file's companions, or none, so no stale WAL is
// replayed onto the new copy. Every copy goes through a temporary file in the folder, so a
// failed one leaves the files as they were. The error text, empty on success.
APP_EXPORT QString copyMediaMonkeySnapshot(const QString& chosen, const QString& folder);

// The pool job of the import: the snapshot copy, then the one query on the snapshot, opened
// read-only, into `songs` (those with a path, in the query's order), within `limits`; the
// connection is closed before it returns. The stream, when given, gets each song as it is
// read and is finished however the read ends. The error text, empty on success.
APP_EXPORT QString readMediaMonkeyDatabase(const QString& chosen, const QString& folder, MediaMonkeyRows& songs,
                                           MediaMonkeyRowStream* stream = nullptr,
                                           const MediaMonkeyReadLimits& limits = {});

// The outcome of every song of the loop.
struct MediaMonkeyCounts {
    int matched = 0;
    int mp3Written = 0;
    int notFound = 0;
    int ambiguous = 0;
    int nonMp3Kept = 0;
    int writeErrors = 0;
};
APP_EXPORT QString mediaMonkeyLogLine(const MediaMonkeyCounts& counts);
APP_EXPORT QString mediaMonkeySnackBarText(const MediaMonkeyCounts& counts);

// What applyMediaMonkeySongs gives for the lookups' own list, built while the songs are read:
// each is matched as the stream hands it over.
APP_EXPORT QList<DesktopLibraryTrack> applyMediaMonkeySongsWhileRead(const MediaMonkeyLookups& lookups,
                                                                     MediaMonkeyRowStream& stream);

// Each track whose normalised path matched a song takes the values of the last such song,
// onto the track as it is in `tracks` (the lookups may have been built from an older list).
// With `songCount` at 0 or above, only the first that many songs count.
APP_EXPORT QList<DesktopLibraryTrack> applyMediaMonkeySongs(QList<DesktopLibraryTrack> tracks,
                                                            const MediaMonkeyLookups& lookups,
                                                            const MediaMonkeyRows& songs, qsizetype songCount = -1);

// The whole import (LibraryState::importMediaMonkeyDatabase); it reports its failures itself.
APP_EXPORT QCoro::Task<> importMediaMonkeyDatabase(PageContext& page);

// Tests hold the import at a tag write: the hook gets the file's path, and the write starts
// once the future it returns has finished. An empty function removes the hook.
using MediaMonkeyWriteHook = std::function<QFuture<void>(const QString& path)>;
APP_EXPORT void setMediaMonkeyWriteHook(MediaMonkeyWriteHook hook);

// Tests hold the pool job that builds the updated list at its start: the hook is called on
// the UI thread as the import starts, and the job begins once the future it returns has
// finished. An empty function removes the hook.
using MediaMonkeyGateHook = std::function<QFuture<void>()>;
APP_EXPORT void setMediaMonkeyUpdateStartHook(MediaMonkeyGateHook hook);

} // namespace app
