/*
 * Gives callers plain functions for starting a track and for building its cover widget, so they
 * need not handle the playback state's tasks themselves.
 */
#include "playback/home_playback_seams.h"

#include "core/task.h"
#include "library/cover_image.h"
#include "playback/playback_state.h"

namespace app {

void startLibraryTrack(PlaybackState& playback, const DesktopLibraryTrack& track,
                       const QList<DesktopLibraryTrack>& queue)
{
    // Detached, so the caller gets no result and cannot tell from the return that playback has
    // begun.
    detach(playback.startLibraryTrack(track, queue));
}

// not built yet
void playPlaylistTracks(PlaybackState&, const QList<DesktopLibraryTrack>&) {}

// not built yet
QWidget* nowPlayingCover(PlaybackState&, const DesktopLibraryTrack& track, int size, QWidget* parent)
{
    auto* cover = new CoverImage(track.coverPath(), 22, parent);
    cover->setFixedSize(size, size);
    return cover;
}

} // namespace app
