#pragma once

#include "app_export.h"

#include "document/play_count_settings.h"

#include <QtGlobal>

namespace app {

// Whether a playback session counts as a play: the furthest position reached (whole ms)
// against the whole media's duration (whole ms, 0 when unknown), or the end of the track.
// A session with a forward jump counts only when the settings allow it.
APP_EXPORT bool playCountRuleMet(qint64 maxMs, qint64 durationMs, bool completed, bool manualSeek,
                                 const PlayCountSettings& settings);

} // namespace app
