#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QList>
#include <QtGlobal>

namespace app {

// How one queue became another: the entries [at, at + removed) of the old list gave way to
// the entries [at, at + inserted) of the new one; all before and after them is the same.
// An edit of the queue (a removal, a move, a block inserted) is one such change.
struct APP_EXPORT QueueChange {
    qsizetype at = 0;
    qsizetype removed = 0;
    qsizetype inserted = 0;

    bool none() const { return removed == 0 && inserted == 0; }
    // The change between the two lists: the longest common start and end are left out.
    // Entries are compared by record first, so equal lists cost one pass of pointer tests.
    static QueueChange between(const QList<DesktopLibraryTrack>& before, const QList<DesktopLibraryTrack>& after);
};

// Drops a copy of a queue. When it is the last holder of a long list, the entries are
// released in the thread pool: a hundred thousand of them would cost the UI thread a
// millisecond or more.
APP_EXPORT void releaseQueueCopy(QList<DesktopLibraryTrack>&& copy);

} // namespace app
