/*
 * Draws an audio waveform as rounded bars, coloured by whether playback has passed them, with a
 * line at the playhead. AudioWaveformPainter draws every bar directly; AudioWaveformPixmaps
 * renders the whole waveform once in each colour and then, as progress moves, only joins the two
 * images at the boundary. Both must agree on which bars count as played, so paint() and
 * playedBars() use the same test on a bar's centre.
 */
#include "playback/screens/audio_waveform_painter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace app {

AudioWaveformPainter::AudioWaveformPainter(QList<double> samples, double progress, QColor playedColor,
                                           QColor unplayedColor)
    : samples_(std::move(samples)), progress_(progress), playedColor_(playedColor), unplayedColor_(unplayedColor)
{
}

// A slot of 4 gives a bar of 2.2, a slot of 2 is raised to 1.5 and a slot of 10 is held at 4.
double AudioWaveformPainter::barWidthFor(double slot) { return std::clamp(0.55 * slot, 1.5, 4.0); }

// Counts the leading bars whose centre is at or before the progress. For 10 samples on a width of
// 100 and progress 0.5, the centre at 45 counts and the one at 55 does not, giving 5.
int AudioWaveformPainter::playedBars(double width) const
{
    if (width <= 0 || samples_.isEmpty())
        return 0;
    const double slot = width / samples_.size();
    int k = 0;
    while (k < samples_.size() && (k * slot + slot / 2) / width <= progress_)
        ++k;
    return k;
}

void AudioWaveformPainter::paintBars(QPainter& painter, QSizeF size, const QColor& color, int from, int to) const
{
    const double w = size.width();
    const double h = size.height();
    if (w <= 0 || h <= 0 || samples_.isEmpty())
        return;
    // A negative or too large end means up to the last bar.
    if (to < 0 || to > samples_.size())
        to = int(samples_.size());
    const double slot = w / samples_.size();
    const double barWidth = barWidthFor(slot);
    // Silent samples still show as a short bar, but never one taller than the area.
    const double minHeight = std::min(h, 5.0);
    const double radius = barWidth / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (int i = std::max(0, from); i < to; ++i) {
        const double barHeight = std::max(samples_[i] * h, minHeight);
        const double centre = i * slot + slot / 2;
        painter.drawRoundedRect(QRectF(centre - barWidth / 2, h / 2 - barHeight / 2, barWidth, barHeight), radius,
                                radius);
    }
}

void AudioWaveformPainter::paintPlayhead(QPainter& painter, QSizeF size) const
{
    const double w = size.width();
    // Progress outside 0 to 1 leaves the line at the nearer edge.
    const double x = std::clamp(progress_ * w, 0.0, w);
    QPen pen(QColor::fromRgbF(1, 1, 1, 0.84));
    pen.setWidthF(1.0);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(x, 0), QPointF(x, size.height()));
}

void AudioWaveformPainter::paint(QPainter& painter, QSizeF size) const
{
    const double w = size.width();
    const double h = size.height();
    if (w <= 0 || h <= 0 || samples_.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double slot = w / samples_.size();
    const double barWidth = barWidthFor(slot);
    const double minHeight = std::min(h, 5.0);
    const double radius = barWidth / 2;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < samples_.size(); ++i) {
        const double barHeight = std::max(samples_[i] * h, minHeight);
        const double centre = i * slot + slot / 2;
        painter.setBrush(centre / w <= progress_ ? playedColor_ : unplayedColor_);
        painter.drawRoundedRect(QRectF(centre - barWidth / 2, h / 2 - barHeight / 2, barWidth, barHeight), radius,
                                radius);
    }
    paintPlayhead(painter, size);
    painter.restore();
}

bool AudioWaveformPainter::shouldRepaint(const AudioWaveformPainter& old) const
{
    return samples_ != old.samples_ || progress_ != old.progress_ || playedColor_ != old.playedColor_
        || unplayedColor_ != old.unplayedColor_;
}

// Progress is left out on purpose: it changes only where the images are joined, not the images.
bool AudioWaveformPixmaps::matches(QSizeF size, const QString& key, const AudioWaveformPainter& waveform,
                                   qreal ratio) const
{
    return size == size_ && ratio == ratio_ && key == key_ && waveform.playedColor() == played_
        && waveform.unplayedColor() == unplayed_ && waveform.samples() == samples_;
}

void AudioWaveformPixmaps::paint(QPainter& painter, QSizeF size, const QString& key,
                                 const AudioWaveformPainter& waveform, qreal devicePixelRatio)
{
    const double w = size.width();
    const double h = size.height();
    if (w <= 0 || h <= 0 || waveform.samples().isEmpty())
        return;
    const double slot = w / waveform.samples().size();
    // Bars are at least 1.5 wide, so in narrower slots they overlap their neighbours and the
    // images could not be cut cleanly at a slot's edge.
    if (slot < 1.5) {
        waveform.paint(painter, size);
        return;
    }
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    if (!matches(size, key, waveform, ratio)) {
        // Rounded up, so a fractional size does not lose its last row or column of pixels.
        const QSize pixels(int(std::ceil(w * ratio)), int(std::ceil(h * ratio)));
        auto render = [&](const QColor& color) {
            QPixmap pixmap(pixels);
            // Set before painting starts, so the bars are drawn in the same logical coordinates as
            // on the target.
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing, true);
            waveform.paintBars(p, size, color);
            return pixmap;
        };
        playedPixmap_ = render(waveform.playedColor());
        unplayedPixmap_ = render(waveform.unplayedColor());
        key_ = key;
        samples_ = waveform.samples();
        size_ = size;
        ratio_ = ratio;
        played_ = waveform.playedColor();
        unplayed_ = waveform.unplayedColor();
    }

    // Bars lie inside their slots, so only the device column holding the boundary k × slot
    // can carry both colours; it is drawn bar by bar, the rest from the pixmaps.
    const int k = waveform.playedBars(w);
    // Moved down to a whole device pixel: with k = 3, slot 5 and ratio 1.5, 22.5 becomes 22, so
    // the column starts at 22 / 1.5.
    const double boundary = std::floor(k * slot * ratio) / ratio;
    const double column = 1.0 / ratio;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    auto clipped = [&](const QRectF& area, const std::function<void()>& draw) {
        // Nothing played, or everything played, leaves one side without width.
        if (area.width() <= 0)
            return;
        painter.save();
        // Intersecting keeps a clip the caller has already set.
        painter.setClipRect(area, Qt::IntersectClip);
        draw();
        painter.restore();
    };
    clipped(QRectF(0, 0, boundary, h), [&] { painter.drawPixmap(QPointF(0, 0), playedPixmap_); });
    clipped(QRectF(boundary + column, 0, w - boundary - column, h),
            [&] { painter.drawPixmap(QPointF(0, 0), unplayedPixmap_); });
    clipped(QRectF(boundary, 0, column, h), [&] {
        // Only the bars on either side of the boundary can reach this column. With k = 0 the first
        // call draws nothing, and with all bars played the second does not.
        waveform.paintBars(painter, size, waveform.playedColor(), std::max(0, k - 1), k);
        waveform.paintBars(painter, size, waveform.unplayedColor(), k, k + 1);
    });
    // Drawn last, so the line lies over the bars, and outside the images, since it moves with
    // progress.
    waveform.paintPlayhead(painter, size);
    painter.restore();
}

} // namespace app
