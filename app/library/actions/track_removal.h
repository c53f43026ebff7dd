#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace app {

class PageContext;

// The text of the removal question for these tracks.
APP_EXPORT QString removalQuestionText(const QList<DesktopLibraryTrack>& tracks);

// After a confirmation: leaves the files out of the library from now on, drops them from
// the tracks, the queue and every playlist, then saves. No file is touched.
APP_EXPORT QCoro::Task<> removeTracksFromLibrary(PageContext& page, QList<DesktopLibraryTrack> tracks);

// The state change of a removal, without the question and the save; the paths are
// normalised and join the excluded paths in this order.
APP_EXPORT void excludeTracksFromLibrary(PageContext& page, const QStringList& normalizedPaths);

} // namespace app
