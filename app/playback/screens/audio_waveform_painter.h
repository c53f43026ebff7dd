#pragma once

#include "app_export.h"

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QSizeF>
#include <QString>

class QPainter;

namespace app {

// Draws the bars of a waveform and the playhead; the player strips and the audio editor
// share it.
class APP_EXPORT AudioWaveformPainter {
public:
    AudioWaveformPainter(QList<double> samples, double progress, QColor playedColor, QColor unplayedColor);

    const QList<double>& samples() const { return samples_; }
    double progress() const { return progress_; }
    QColor playedColor() const { return playedColor_; }
    QColor unplayedColor() const { return unplayedColor_; }

    // Bar by bar; nothing for an empty size or no samples.
    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const AudioWaveformPainter& old) const;

    // The geometry paint() uses.
    static double barWidthFor(double slot);
    // The number of leading bars drawn in the played colour.
    int playedBars(double width) const;

    // Only the bars, all in one colour.
    void paintBars(QPainter& painter, QSizeF size, const QColor& color, int from = 0, int to = -1) const;
    void paintPlayhead(QPainter& painter, QSizeF size) const;

private:
    QList<double> samples_;
    double progress_ = 0;
    QColor playedColor_;
    QColor unplayedColor_;
};

// The painter's drawing from two cached pixmaps (every bar played, every bar unplayed),
// rebuilt when the key, the values, the size, the pixel ratio or a colour change. Strips too
// narrow for the bars to stay inside their slots are drawn bar by bar.
class APP_EXPORT AudioWaveformPixmaps {
public:
    void paint(QPainter& painter, QSizeF size, const QString& key, const AudioWaveformPainter& waveform,
               qreal devicePixelRatio);

private:
    bool matches(QSizeF size, const QString& key, const AudioWaveformPainter& waveform, qreal ratio) const;

    QString key_;
    QList<double> samples_;
    QSizeF size_;
    qreal ratio_ = 0;
    QColor played_;
    QColor unplayed_;
    QPixmap playedPixmap_;
    QPixmap unplayedPixmap_;
};

} // namespace app
