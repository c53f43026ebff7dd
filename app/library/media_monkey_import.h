#pragma once

#include "app_export.h"

#include "library/media_monkey_song.h"
#include "shell/document/desktop_library_track.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace app {

class SyncPageState;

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

struct MediaMonkeyRead {
    QList<MediaMonkeySong> songs; // those with a path, in the query's order
    QString error;
};
// The pool job of the import: the snapshot copy, then the one query on the snapshot, opened
// read-only; the connection is closed before it returns.
APP_EXPORT MediaMonkeyRead readMediaMonkeyDatabase(const QString& chosen, const QString& folder);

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

// Each track whose normalised path is a key takes the values of the song at that index, onto
// the track as it is now.
APP_EXPORT QList<DesktopLibraryTrack> applyMediaMonkeySongs(QList<DesktopLibraryTrack> tracks,
                                                            const QHash<QString, qsizetype>& updates,
                                                            const QList<MediaMonkeySong>& songs);

// The whole import (LibraryState::importMediaMonkeyDatabase); it reports its failures itself.
APP_EXPORT QCoro::Task<> importMediaMonkeyDatabase(SyncPageState& page);

// Tests hold the import at a tag write: the hook gets the file's path, and the write starts
// once the future it returns has finished. An empty function removes the hook.
using MediaMonkeyWriteHook = std::function<QFuture<void>(const QString& path)>;
APP_EXPORT void setMediaMonkeyWriteHook(MediaMonkeyWriteHook hook);

} // namespace app
