#pragma once

#include "app_export.h"

#include <QString>

namespace app {

// off: stop after the last queue entry; all: wrap around; one: restart the current track.
enum class RepeatMode { off, all, one };

APP_EXPORT QString repeatModeName(RepeatMode mode);
// A missing or unknown name restores as off.
APP_EXPORT RepeatMode repeatModeFromName(const QString& name);
// The order the repeat button cycles through: off, all, one, off.
APP_EXPORT RepeatMode nextRepeatMode(RepeatMode mode);

} // namespace app
