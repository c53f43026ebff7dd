#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QList>

namespace app {

// Makes tracks that were made one at a time (a scan reads each file on its own, among the
// reader's temporaries) anew for keeping, in the same order and with equal values: one string
// per distinct text in the fields that repeat across tracks (the folder, artist, album, genre,
// composer, publisher, producer and year), and the track's own texts in fresh strings. A
// library of 50,000 files would otherwise hold 50,000 copies of its few hundred artists and
// genres.
//
// The new records are laid out one after another: the texts are copied aside first and the
// old records freed (the list should be their last holder), so that the new ones fill that
// memory densely. Made while the old ones live, they would be spread over the holes the job's
// temporaries left, each page held by a few live bytes. Blocking; for the pool.
APP_EXPORT QList<DesktopLibraryTrack> packTracks(QList<DesktopLibraryTrack> tracks);

} // namespace app
