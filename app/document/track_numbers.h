#pragma once

#include "app_export.h"

#include <QtGlobal>

#include <optional>

namespace app {

// The one rule for numbers that reach a track from outside (a MediaMonkey database, the tempo
// analysis, the phone): a value no file or screen can show is no value.

inline constexpr qint64 kMaxPlayCount = 4294967295LL; // what an ID3 counter of 4 bytes holds

// A tempo is known only when finite and within 1 … 999; anything else is none, so it neither
// changes the library nor reaches a TBPM frame.
APP_EXPORT std::optional<double> knownBpm(double value);
APP_EXPORT std::optional<double> knownBpm(std::optional<double> value);

// A play count clamped to 0 … 2^32 − 1, as the file's counter holds it; a count that is no
// number is 0.
APP_EXPORT qint64 clampedPlayCount(qint64 count);
APP_EXPORT qint64 clampedPlayCount(double count);

} // namespace app
