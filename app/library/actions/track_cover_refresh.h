#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace app {

class PageContext;

// What a cover lookup found: the cover file's path (empty when there is none) or an error.
struct CoverSearch {
    QString coverPath;
    QString error;
};

// The folder image of the track, else its embedded picture written out; runs in the pool.
APP_EXPORT QCoro::Task<CoverSearch> findCoverForTrack(QString trackPath);

// Reads the track's cover again and puts it on the library entry and the selected track,
// then saves; the outcome goes to the snack bar.
APP_EXPORT QCoro::Task<> refreshTrackCover(PageContext& page, DesktopLibraryTrack track);

} // namespace app
