#pragma once

#include "app_export.h"

#include <QString>

#include <optional>

namespace app {

// A typed playback time in whole milliseconds: seconds, M:SS or H:MM:SS, each part a
// decimal number of any size (a comma counts as a point); none for an empty or invalid text.
APP_EXPORT std::optional<qint64> parsePlaybackTime(const QString& text);

// Whole seconds as "MM:SS" below an hour, else "H:MM:SS"; empty for none or not above 0.
APP_EXPORT QString formatPlaybackTime(std::optional<qint64> milliseconds);

} // namespace app
