#pragma once

#include "app_export.h"

#include "shell/document/desktop_library_track.h"

#include <QList>

class QWidget;

namespace app {

class PlaybackState;

// Plays the track with the given queue, without waiting for the start.
APP_EXPORT void startLibraryTrack(PlaybackState& playback, const DesktopLibraryTrack& track,
                                  const QList<DesktopLibraryTrack>& queue);
// Plays the tracks as a new queue; not built yet.
APP_EXPORT void playPlaylistTracks(PlaybackState& playback, const QList<DesktopLibraryTrack>& tracks);
// The track's cover in a size x size rounded box; not built yet beyond the plain cover.
APP_EXPORT QWidget* nowPlayingCover(PlaybackState& playback, const DesktopLibraryTrack& track, int size,
                                    QWidget* parent = nullptr);

} // namespace app
