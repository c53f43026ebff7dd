#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QCoro/QCoroTask>
#include <QPoint>

namespace app {

class PageContext;

// The rating menu of the stars: "Bewertung löschen", then 1 to 5 stars; a choice sets the rating.
APP_EXPORT QCoro::Task<> showRatingMenu(PageContext& page, DesktopLibraryTrack track, QPoint globalPosition);

} // namespace app
