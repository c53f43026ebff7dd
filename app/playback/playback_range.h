#pragma once

#include "document/desktop_library_track.h"

#include <QtGlobal>

#include <optional>

namespace app {

// Where a track's playback range starts, in ms: its start time, 0 when it has none.
inline qint64 playbackRangeStartMs(const DesktopLibraryTrack& track)
{
    const qint64 start = track.playbackStartMs().value_or(0);
    return start > 0 ? start : 0;
}

inline qint64 playbackRangeStartMs(const std::optional<DesktopLibraryTrack>& track)
{
    return track ? playbackRangeStartMs(*track) : 0;
}

} // namespace app
