#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QSet>
#include <QString>

namespace app {

// Makes tracks that were made one at a time (a scan reads each file on its own, among the
// reader's temporaries) anew for keeping: one string per distinct text in the fields that
// repeat across tracks (the folder, artist, album, genre, composer, publisher, producer and
// year), and the track's own texts in fresh strings. A library of 50,000 files would
// otherwise hold 50,000 copies of its few hundred artists and genres, and its strings would
// keep the pages of the freed temporaries around them in use. Not for two threads at once.
class APP_EXPORT SharedTrackTexts {
public:
    // An equal track in a record of its own.
    DesktopLibraryTrack remake(const DesktopLibraryTrack& track);

private:
    QString shared(const QString& text);
    QSet<QString> texts_;
};

} // namespace app
