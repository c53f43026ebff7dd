/*
 * Draws a station's logo, for the card's widget and for the rows of the list alike. The painting
 * asks the shared CoverLoader for the image in device pixels; when an image finishes, the widget
 * paints again and asks anew.
 */
#include "network/radio/radio_logo.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QPainter>

using namespace Qt::StringLiterals;

namespace app {

namespace {
constexpr qreal kLogoRadius = 12;
} // namespace

CoverState paintRadioLogo(QPainter& painter, const QRectF& square, const QString& favicon)
{
    // Only web addresses are loaded: a favicon naming a local file or another scheme would
    // otherwise reach into the file system.
    CoverLookup found{CoverState::failed, {}};
    // A refused address keeps the failed state set above, so it gets the radio icon rather than
    // the bare square of a loading image.
    if (isWebCoverAddress(favicon))
        found = CoverLoader::instance().lookup(favicon, devicePixelSizeOf(painter, square));
    if (found.state == CoverState::ready) {
        paintRoundedPixmap(painter, square, found.pixmap, kLogoRadius);
        return found.state;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeColors().surfaceContainerHighest);
    painter.drawRoundedRect(square, kLogoRadius, kLogoRadius);
    if (found.state == CoverState::failed) {
        painter.setFont(iconFont(int(square.height() * 0.52)));
        painter.setPen(themeColors().primary);
        painter.drawText(square, Qt::AlignCenter, u"radio"_s);
    }
    painter.restore();
    return found.state;
}

RadioLogo::RadioLogo(QString favicon, QWidget* parent) : QWidget(parent), favicon_(std::move(favicon))
{
    setFixedSize(kSize, kSize);
    // The loader serves many widgets, so the path decides whether this one repaints. With this as
    // context, the connection ends with the widget.
    connect(&CoverLoader::instance(), &CoverLoader::coverFinished, this, [this](const QString& path) {
        if (path == favicon_)
            update();
    });
}

void RadioLogo::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintRadioLogo(painter, QRectF(rect()), favicon_);
}

} // namespace app

#include "moc_radio_logo.cpp"
