#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "playback/screens/audio_waveform_painter.h"

#include <QList>
#include <QWidget>

#include <optional>

namespace app {

class PlaybackState;

// The clickable waveform strip under the player controls: it shows what it is given, and a
// press seeks the main player.
class APP_EXPORT AudioWaveformStrip : public QWidget {
    Q_OBJECT
public:
    AudioWaveformStrip(PlaybackState& playback, int height, bool compact, QWidget* parent = nullptr);

    // Asks for the track's values again, so a finished load shows up on the next refresh.
    void setTrack(const DesktopLibraryTrack& track);
    void setDuration(qint64 durationUs);
    void setPosition(qint64 positionUs);
    // A solid colour beneath the bars, the one the strip stands on: the strip is then opaque,
    // and a position update repaints it alone, not the widgets below it.
    void setBackdrop(const QColor& color);

    qint64 durationMs() const { return durationUs_ / 1000; }
    double progress() const;
    bool seekable() const { return durationMs() > 0; }
    const QList<double>& samples() const { return samples_; }
    AudioWaveformPainter waveformPainter() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void applySeekable();

    PlaybackState& playback_;
    bool compact_ = false;
    QString key_;
    QList<double> samples_;
    qint64 durationUs_ = 0;
    qint64 positionUs_ = 0;
    std::optional<bool> shownSeekable_;
    QColor backdrop_;
    AudioWaveformPixmaps pixmaps_;
};

} // namespace app
