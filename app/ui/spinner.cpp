/*
 * Draws a 270 degree arc that advances 30 degrees per 50 ms tick, a full turn in 0.6 s.
 */
#include "ui/spinner.h"

#include "ui/theme.h"

#include <QPainter>

namespace app {

Spinner::Spinner(QWidget* parent) : QWidget(parent)
{
    setFixedSize(18, 18);
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(themeColors().primary, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise; the minus makes it turn
    // clockwise.
    painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
}

} // namespace app
