#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "tools/metadata/free_metadata_lookup.h"

#include <optional>

namespace app {

// The fields a lookup fills in: only those the track lacks and the result has; none when
// nothing would change.
APP_EXPORT std::optional<DesktopLibraryTrack::Changes> metadataFill(const DesktopLibraryTrack& track,
                                                                    const FreeMetadataLookupResult& result);
// The record with the filled fields, each only where the record still lacks it.
APP_EXPORT DesktopLibraryTrack withMetadataFill(const DesktopLibraryTrack& current,
                                                const DesktopLibraryTrack::Changes& fill);

} // namespace app
