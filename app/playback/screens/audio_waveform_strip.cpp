/*
 * Turns a track's samples, duration and position into a waveform that can be clicked to seek. The
 * setters for these three store the value and skip the repaint when nothing changed; paintEvent
 * then builds a painter from the stored values and draws it through the pixmap cache. A press goes
 * the other way, from a pixel to a time for the main player. It does not move the playhead itself:
 * that waits for the next setPosition.
 */
#include "playback/screens/audio_waveform_strip.h"

#include "core/task.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "ui/theme.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace app {

AudioWaveformStrip::AudioWaveformStrip(PlaybackState& playback, int height, bool compact, QWidget* parent)
    : QWidget(parent), playback_(playback), compact_(compact)
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    applySeekable();
}

void AudioWaveformStrip::setTrack(const DesktopLibraryTrack& track)
{
    QList<double> samples = playback_.waveformFor(track);
    if (track.normalizedPath() == key_ && samples == samples_)
        return;
    key_ = track.normalizedPath();
    samples_ = std::move(samples);
    update();
}

void AudioWaveformStrip::setDuration(qint64 durationUs)
{
    if (durationUs == durationUs_)
        return;
    durationUs_ = durationUs;
    applySeekable();
    update();
}

void AudioWaveformStrip::setPosition(qint64 positionUs)
{
    if (positionUs == positionUs_)
        return;
    // Without a duration progress() stays 0, so a position is stored but causes no repaint;
    // setDuration repaints with it later.
    const double before = progress();
    positionUs_ = positionUs;
    if (progress() != before)
        update();
}

void AudioWaveformStrip::setBackdrop(const QColor& color)
{
    backdrop_ = color;
    // Qt does not clear behind an opaque widget, so the flag needs a colour with which paintEvent
    // covers the whole rect.
    setAttribute(Qt::WA_OpaquePaintEvent, color.isValid() && color.alpha() == 255);
    update();
}

double AudioWaveformStrip::progress() const
{
    const qint64 ms = durationMs();
    if (ms <= 0)
        return 0.0;
    // 30 000 000 µs of a 120 000 ms track gives 0.25; a position past the end is held at 1.
    return std::clamp(double(positionUs_) / 1000.0 / double(ms), 0.0, 1.0);
}

AudioWaveformPainter AudioWaveformStrip::waveformPainter() const
{
    const QColor unplayed = QColor::fromRgbF(1, 1, 1, compact_ ? 0.18 : 0.22);
    return AudioWaveformPainter(samples_, progress(), themeColors().primary, unplayed);
}

void AudioWaveformStrip::applySeekable()
{
    const bool seek = seekable();
    // The optional starts empty, which differs from false too, so the constructor's call still
    // sets the first tooltip.
    if (shownSeekable_ == seek)
        return;
    shownSeekable_ = seek;
    setToolTip(seek ? QStringLiteral("Audioverlauf – klicke auf eine Stelle, um dorthin zu springen")
                    : QStringLiteral("Audioverlauf wird vorbereitet"));
    if (seek)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void AudioWaveformStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (backdrop_.isValid())
        painter.fillRect(rect(), backdrop_);
    pixmaps_.paint(painter, QSizeF(size()), key_, waveformPainter(), devicePixelRatioF());
}

void AudioWaveformStrip::mousePressEvent(QMouseEvent* event)
{
    const qint64 ms = durationMs();
    if (ms <= 0 || width() <= 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // A press at x = 100 on a 400-pixel strip gives 0.25; of 200 000 ms that is 50 000 ms, passed
    // to seek as 50 000 000 µs.
    const double share = std::clamp(event->position().x() / double(width()), 0.0, 1.0);
    const qint64 targetMs = std::llround(double(ms) * share);
    // The range is not respected here: the strip reaches every part of the file.
    if (MediaPlayer* player = playback_.mainPlayer())
        detach(player->seek(targetMs * 1000));
}

} // namespace app

#include "moc_audio_waveform_strip.cpp"
