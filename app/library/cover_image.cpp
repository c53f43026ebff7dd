/*
 * Paints a cover that the shared loader supplies for the widget's current size in device pixels.
 * paintEvent looks the picture up, which may start a load, and coverFinished asks for a repaint
 * once this path is done, so that the new lookup finds the result.
 */
#include "library/cover_image.h"

#include <QPainter>

namespace app {

CoverImage::CoverImage(const QString& path, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), path_(path), radius_(cornerRadius)
{
    connect(&CoverLoader::instance(), &CoverLoader::coverFinished, this, &CoverImage::coverFinished);
}

void CoverImage::setPath(const QString& path)
{
    if (path == path_)
        return;
    path_ = path;
    // The old picture belongs to the former path and must not show while the new one loads.
    shown_ = QPixmap();
    update();
}

CoverState CoverImage::coverState() const
{
    return lookup().state;
}

CoverLookup CoverImage::lookup() const
{
    if (path_.isEmpty())
        return {CoverState::failed, {}};
    const qreal ratio = devicePixelRatioF();
    return CoverLoader::instance().lookup(path_, QSize(qRound(width() * ratio), qRound(height() * ratio)));
}

void CoverImage::paintEvent(QPaintEvent*)
{
    constexpr qreal kSymbolFraction = 0.42;
    QPainter painter(this);
    const CoverLookup found = lookup();
    if (found.state == CoverState::ready)
        shown_ = found.pixmap;
    if (found.state == CoverState::failed)
        paintCoverPlaceholder(painter, QRectF(rect()), kSymbolFraction, radius_);
    else
        paintRoundedPixmap(painter, QRectF(rect()), shown_, radius_);
}

void CoverImage::coverFinished(const QString& path)
{
    if (path == path_)
        update();
}

} // namespace app

#include "moc_cover_image.cpp"
