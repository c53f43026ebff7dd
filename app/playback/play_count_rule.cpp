#include "playback/play_count_rule.h"

namespace app {

bool playCountRuleMet(qint64 maxMs, qint64 durationMs, bool completed, bool manualSeek, const PlayCountSettings& settings)
{
    // Whole milliseconds in 64 bits: a long track times 100 stays far from overflow.
    const bool reachedShare = durationMs > 0 && maxMs * 100 >= durationMs * qint64(settings.minimumPercent);
    const bool countedAtEnd = completed && settings.countCompletedTracks;
    if (!reachedShare && !countedAtEnd)
        return false;
    return !manualSeek || settings.countAfterManualSeek;
}

} // namespace app
