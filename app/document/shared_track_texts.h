#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QSet>
#include <QString>

namespace app {

// Gives tracks made one at a time (a scan reads each file on its own) one string per
// distinct text in the fields that repeat across tracks: the folder, artist, album, genre,
// composer, publisher, producer and year. A library of 50,000 files would otherwise hold
// 50,000 copies of its few hundred artists and genres. Not for use on two threads at once.
class APP_EXPORT SharedTrackTexts {
public:
    // The track with its repeating texts shared; the same record when it already was.
    DesktopLibraryTrack share(const DesktopLibraryTrack& track);

private:
    // Whether the text now shares the string of an equal earlier one.
    bool shareText(QString& text);
    QSet<QString> texts_;
};

} // namespace app
