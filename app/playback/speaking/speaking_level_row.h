#pragma once

#include "app_export.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace app {

// One live level of Speaking Mode: the label, a thin bar of the level (0..1) and its percent.
// The bar is in the primary colour while the trigger is on and the level reaches the
// threshold; updated in place at every poll.
class APP_EXPORT SpeakingLevelRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLabelWidth = 180;
    static constexpr int kBarHeight = 8;
    static constexpr int kPercentWidth = 74;

    explicit SpeakingLevelRow(QWidget* parent = nullptr);

    void setLevel(const QString& label, bool enabled, double level, double threshold);
    // Widens the label column (never below kLabelWidth) so each of these texts shows whole,
    // with a gap before the bar; rows given the same texts keep their bars aligned.
    void fitLabels(const QStringList& labels);
    int labelWidth() const;

    QString labelText() const;
    QString percentText() const;
    QColor barColor() const { return barColor_; }
    QColor percentColor() const;
    // The level as the bar shows it, clamped to 0..1.
    double barLevel() const { return barLevel_; }

private:
    class Bar;

    QLabel* label_ = nullptr;
    Bar* bar_ = nullptr;
    QLabel* percent_ = nullptr;
    QColor barColor_;
    double barLevel_ = 0;
};

} // namespace app
