/*
 * Limits tempos and play counts from outside to the values a track can hold: a bad tempo becomes
 * none, a bad count the nearest bound or 0.
 */
#include "document/track_numbers.h"

#include <algorithm>
#include <cmath>

namespace app {

std::optional<double> knownBpm(double value)
{
    if (!std::isfinite(value) || value < 1 || value > 999)
        return std::nullopt;
    return value;
}

std::optional<double> knownBpm(std::optional<double> value) { return value ? knownBpm(*value) : std::nullopt; }

qint64 clampedPlayCount(qint64 count) { return std::clamp<qint64>(count, 0, kMaxPlayCount); }

qint64 clampedPlayCount(double count)
{
    if (std::isnan(count) || count <= 0)
        return 0;
    // Both bounds are handled before the cast, because converting a double outside the range of
    // qint64 is undefined. What remains loses its fraction: 3.9 gives 3.
    if (count >= double(kMaxPlayCount))
        return kMaxPlayCount;
    return qint64(count);
}

} // namespace app
