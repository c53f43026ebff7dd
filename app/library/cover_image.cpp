#include "library/cover_image.h"

#include "shell/icons.h"
#include "shell/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace app {

namespace {
bool isWebAddress(const QString& path)
{
    const QString scheme = QUrl(path).scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}
} // namespace

CoverImage::CoverImage(const QString& path, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), radius_(cornerRadius)
{
    setPath(path);
}

void CoverImage::setPath(const QString& path)
{
    if (path == path_ && !path_.isEmpty())
        return;
    path_ = path;
    image_ = QPixmap();
    // Web images come with the image loading of the track table.
    if (!path.isEmpty() && !isWebAddress(path))
        image_.load(path);
    update();
}

void CoverImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.setClipPath(clip);
    if (!image_.isNull()) {
        const QPixmap scaled = image_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
        return;
    }
    painter.fillRect(rect(), themeColors().surfaceContainerHighest);
    const int glyph = qMax(1, qRound(qMin(width(), height()) * 0.42));
    painter.setFont(iconFont(glyph));
    QColor color = Qt::white;
    color.setAlphaF(0.8);
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("album"));
}

} // namespace app
