/*
 * The widget holds a cover path, not an image: it repaints when the path changes or when the
 * shared loader reports that path finished.
 */
#include "library/track_cover.h"

#include "document/desktop_library_track.h"

#include <QPainter>

namespace app {

TrackCover::TrackCover(const DesktopLibraryTrack& track, int size, QWidget* parent)
    : QWidget(parent), coverPath_(track.coverPath())
{
    setFixedSize(size, size);
    connect(&CoverLoader::instance(), &CoverLoader::coverFinished, this, &TrackCover::coverFinished);
}

void TrackCover::setTrack(const DesktopLibraryTrack& track)
{
    if (track.coverPath() == coverPath_)
        return;
    coverPath_ = track.coverPath();
    update();
}

CoverState TrackCover::coverState() const
{
    // An empty path counts as failed without asking the loader.
    if (coverPath_.isEmpty())
        return CoverState::failed;
    // The lookup uses device pixels: at a ratio of 1.5, a widget 36 wide asks for 54.
    const qreal ratio = devicePixelRatioF();
    return CoverLoader::instance()
        .lookup(coverPath_, QSize(qRound(width() * ratio), qRound(height() * ratio)))
        .state;
}

void TrackCover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintTrackCover(painter, QRectF(rect()), coverPath_, kRadius);
}

void TrackCover::coverFinished(const QString& coverPath)
{
    // The loader's signal also arrives for other tracks' covers, which need no repaint here.
    if (coverPath == coverPath_)
        update();
}

} // namespace app

#include "moc_track_cover.cpp"
