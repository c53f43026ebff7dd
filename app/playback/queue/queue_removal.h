#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace app {

// Drops the queue entries of these files (normalised paths), order kept, and returns the
// new current index: the current entry where it went, else the entry now in its place,
// else the last; -1 for an empty queue or when there was no current entry.
APP_EXPORT int removeQueueEntries(QList<DesktopLibraryTrack>& queue, int currentIndex,
                                  const QSet<QString>& normalizedPaths);

// Puts the new record in place of every queue entry of a replaced file (normalised old path
// -> new record), so the queue keeps its length and its current position; true when one changed.
APP_EXPORT bool replaceQueueEntries(QList<DesktopLibraryTrack>& queue,
                                    const QHash<QString, DesktopLibraryTrack>& replaced);

} // namespace app
