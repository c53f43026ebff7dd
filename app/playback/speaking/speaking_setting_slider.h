#pragma once

#include "app_export.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

namespace app {

// One labelled slider row of the Speaking Mode dialog: the label in bold, the shown value
// rounded with its unit, and the slider below. The slider runs on a fine scale, so that a
// stored value between two steps sits between them; a user move snaps to the nearest step
// and acts only when that step changes, so a drag acts once per step it passes.
class APP_EXPORT SpeakingSettingSlider : public QWidget {
    Q_OBJECT
public:
    static constexpr int kUnitsPerStep = 100;
    using ChangeAction = std::function<void(double value)>;

    SpeakingSettingSlider(const QString& label, int divisions, ChangeAction onChanged, const QString& unit,
                          double minimum, double maximum, QWidget* parent = nullptr);

    // Shows a stored value without acting on it; a slider being dragged keeps its place.
    void showValue(double value);
    // The value of a step, minimum + step × (maximum − minimum) / divisions.
    double stepValue(int step) const;

    QLabel* label() const { return label_; }
    QLabel* valueLabel() const { return value_; }
    QSlider* slider() const { return slider_; }

private:
    void moved(int position);
    int stepOf(int position) const;

    int divisions_;
    double minimum_;
    double maximum_;
    QString unit_;
    ChangeAction onChanged_;
    QLabel* label_ = nullptr;
    QLabel* value_ = nullptr;
    QSlider* slider_ = nullptr;
    int actedStep_ = -1;
};

} // namespace app
