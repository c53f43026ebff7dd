/*
 * Draws a track with two handles and maps between pixels and values. Mouse and keyboard input both
 * end in move, which keeps the handles in order, remembers the one last used and emits
 * valuesChanged on a real change; setValues stores values silently. Call setRange before
 * setValues, since the values are clamped to the maximum in force at that moment.
 */
#include "ui/range_slider.h"

#include "ui/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace app {

namespace {
// Wider than the handle radius of 9, so a handle at either end of the track is not cut off.
constexpr int kMargin = 12;
constexpr int kHandle = 9;
constexpr int kTrackY = 34;
} // namespace

RangeSlider::RangeSlider(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RangeSlider::setRange(double maximum, int steps)
{
    // The lower bounds of 1 keep the divisions by maximum_ and steps_ elsewhere from dividing by
    // zero.
    maximum_ = std::max(1.0, maximum);
    steps_ = std::max(1, steps);
    update();
}

void RangeSlider::setValues(double start, double end)
{
    // std::clamp passes NaN through, so non-finite input is replaced by 0 first.
    start = std::clamp(std::isfinite(start) ? start : 0.0, 0.0, maximum_);
    end = std::clamp(std::isfinite(end) ? end : 0.0, 0.0, maximum_);
    if (start == start_ && end == end_)
        return;
    start_ = start;
    end_ = end;
    update();
}

int RangeSlider::xFor(double value) const
{
    const int w = std::max(1, width() - 2 * kMargin);
    // At a width of 300 the track is 276 px, so half the maximum lands at 12 + 138 = 150.
    return kMargin + int(std::lround(w * std::clamp(value / maximum_, 0.0, 1.0)));
}

double RangeSlider::valueAt(int x) const
{
    const int w = std::max(1, width() - 2 * kMargin);
    // With the same 276 px, a maximum of 200 and 10 steps, x = 100 gives a share of 88 / 276 =
    // 0.319, which rounds to step 3 and returns 60.
    const double share = std::clamp(double(x - kMargin) / w, 0.0, 1.0);
    // Snapped to the steps, as a discrete slider would.
    return std::round(share * steps_) * maximum_ / steps_;
}

void RangeSlider::move(bool endHandle, double value)
{
    value = std::clamp(value, 0.0, maximum_);
    // The other handle acts as a stop: with start at 60, moving the end to 40 leaves it at 60.
    double start = start_, end = end_;
    if (endHandle)
        end = std::max(value, start);
    else
        start = std::min(value, end);
    // Set before the early return, so pressing a handle without moving it still makes it the one
    // that drags and arrow keys act on.
    endActive_ = endHandle;
    if (start == start_ && end == end_)
        return;
    start_ = start;
    end_ = end;
    update();
    emit valuesChanged(start_, end_);
}

QSize RangeSlider::sizeHint() const { return {300, kTrackY + kHandle + 6}; }
QSize RangeSlider::minimumSizeHint() const { return {2 * kMargin + 40, kTrackY + kHandle + 6}; }

void RangeSlider::paintEvent(QPaintEvent*)
{
    const ThemeColors& colors = themeColors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const QColor active = enabled ? colors.primary : withAlpha(colors.onSurface, 0.38);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(active, 0.24));
    painter.drawRoundedRect(QRectF(kMargin, kTrackY - 2, width() - 2 * kMargin, 4), 2, 2);
    const int a = xFor(start_), b = xFor(end_);
    painter.setBrush(active);
    painter.drawRect(QRectF(a, kTrackY - 2, b - a, 4));
    painter.drawEllipse(QPointF(a, kTrackY), kHandle, kHandle);
    painter.drawEllipse(QPointF(b, kTrackY), kHandle, kHandle);
    if (labelText_) {
        painter.setPen(enabled ? colors.onSurface : withAlpha(colors.onSurface, 0.38));
        painter.setFont(themeFont(TextRole::BodySmall));
        // The callback gets whole numbers, although the stored values may have fractions.
        const QString left = labelText_(std::round(start_)), right = labelText_(std::round(end_));
        painter.drawText(QRect(a - 40, 0, 80, kTrackY - kHandle - 2), Qt::AlignCenter, left);
        painter.drawText(QRect(b - 40, 0, 80, kTrackY - kHandle - 2), Qt::AlignCenter, right);
    }
}

void RangeSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int x = event->position().toPoint().x();
    // Midway between two separate handles the start wins, because x is left of the end. With both
    // at 0, a press to the right takes the end handle, so they can be pulled apart; exactly on the
    // spot, the last used one is kept.
    const int da = std::abs(x - xFor(start_)), db = std::abs(x - xFor(end_));
    // Handles on one spot: the side of the press decides.
    const bool endHandle = da == db ? x > xFor(end_) || (x == xFor(end_) && endActive_) : db < da;
    move(endHandle, valueAt(x));
}

void RangeSlider::mouseMoveEvent(QMouseEvent* event)
{
    // Keeps to the handle chosen at the press, even when the pointer comes closer to the other
    // one.
    if (event->buttons() & Qt::LeftButton)
        move(endActive_, valueAt(event->position().toPoint().x()));
}

void RangeSlider::keyPressEvent(QKeyEvent* event)
{
    const double step = maximum_ / steps_;
    // Steps from the current value without snapping to the grid: with a step of 20, 47 becomes 67.
    // move clamps the result at the ends.
    const double current = endActive_ ? end_ : start_;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down: move(endActive_, current - step); break;
    case Qt::Key_Right:
    case Qt::Key_Up: move(endActive_, current + step); break;
    default: QWidget::keyPressEvent(event); return;
    }
}

} // namespace app

#include "moc_range_slider.cpp"
