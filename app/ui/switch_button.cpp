/*
 * Paints a check box as a switch while QCheckBox keeps the state and the input handling. trackRect
 * places the track, and the size hints and paintEvent build on the same constants, so a change to
 * the geometry has to keep them in step. Painting goes from the focus ring to the track, the thumb
 * and last the title.
 */
#include "ui/switch_button.h"

#include "ui/formatters.h"
#include "ui/theme.h"

#include <QPainter>

#include <cmath>

namespace app {

namespace {
// Room around the track for the focus ring.
constexpr int kRing = 2;
constexpr int kMinHeight = SwitchButton::kTrackHeight + 2 * kRing;
} // namespace

SwitchButton::SwitchButton(const QString& title, QWidget* parent) : QCheckBox(parent), title_(title)
{
    // Size and painting use title_, so a later setText changes neither of them.
    setText(literalButtonText(title));
    setCursor(Qt::PointingHandCursor);
}

QRect SwitchButton::trackRect() const
{
    return QRect(kRing, (height() - kTrackHeight) / 2, kTrackWidth, kTrackHeight);
}

QSize SwitchButton::sizeHint() const
{
    int width = kTrackWidth + 2 * kRing;
    // Rounded up, because a width cut to whole pixels could be too narrow and elide the title.
    if (!title_.isEmpty())
        width = kTextOffset + int(std::ceil(QFontMetricsF(font()).horizontalAdvance(title_)));
    return {width, std::max(kMinHeight, fontMetrics().height())};
}

// A layout may squeeze the title away completely, but not the track and its ring.
QSize SwitchButton::minimumSizeHint() const { return {kTrackWidth + 2 * kRing, sizeHint().height()}; }

// The whole widget takes the click, title included, rather than the areas the style would compute
// for its own indicator.
bool SwitchButton::hitButton(const QPoint& position) const { return rect().contains(position); }

void SwitchButton::paintEvent(QPaintEvent*)
{
    const ThemeColors& colors = themeColors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.38);
    const bool on = isChecked();
    const QRectF track = QRectF(trackRect());
    const qreal radius = track.height() / 2;

    if (hasFocus()) {
        painter.setPen(QPen(withAlpha(colors.primary, 0.6), 2));
        painter.setBrush(Qt::NoBrush);
        // The 2 px pen is centred 1 px outside the track, so it fills exactly the kRing margin.
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
    if (on) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.primary);
    } else {
        painter.setPen(QPen(colors.outline, 2));
        painter.setBrush(colors.surfaceContainerHighest);
    }
    // The off outline straddles its path, so the inset of 1 px keeps both states the same outer
    // size.
    painter.drawRoundedRect(on ? track : track.adjusted(1, 1, -1, -1), on ? radius : radius - 1, on ? radius : radius - 1);

    // The thumb grows and moves to the right end when on.
    const qreal thumb = on ? track.height() - 6 : track.height() - 10;
    // With the track from x 2 to 42 and radius 11, the centre is at 31 when on and 13 when off.
    const qreal centreX = on ? track.right() - radius : track.left() + radius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? colors.onPrimary : colors.outline);
    if (isDown())
        painter.setBrush(on ? colors.primaryContainer : colors.onSurfaceVariant);
    painter.drawEllipse(QPointF(centreX, track.center().y()), thumb / 2, thumb / 2);

    if (title_.isEmpty())
        return;
    painter.setFont(font());
    painter.setPen(colors.onSurface);
    const QRect textRect(kTextOffset, 0, std::max(0, width() - kTextOffset), height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(title_, Qt::ElideRight, textRect.width()));
}

} // namespace app

#include "moc_switch_button.cpp"
