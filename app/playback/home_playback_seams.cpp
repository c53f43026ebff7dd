#include "playback/home_playback_seams.h"

#include "library/cover_image.h"

namespace app {

// not built yet
void startLibraryTrack(PlaybackState&, const DesktopLibraryTrack&, const QList<DesktopLibraryTrack>&) {}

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
