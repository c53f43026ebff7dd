#pragma once

#include "document/desktop_library_track.h"

#include <QString>

#include <functional>

namespace testing_support {

using TrackFill = std::function<void(app::DesktopLibraryTrackFields&)>;

// A library track with this path and what `fill` sets; every other field keeps its default.
app::DesktopLibraryTrack makeTrack(const QString& path, const TrackFill& fill = {});

// The same, named as the scan names a file without tags: the file name is the part after
// the last "/" and the title is the file name, unless `fill` sets them.
app::DesktopLibraryTrack makeFileTrack(const QString& path, const TrackFill& fill = {});

} // namespace testing_support
