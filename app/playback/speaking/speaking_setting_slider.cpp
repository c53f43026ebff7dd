/*
 * Converts between slider positions and evenly spaced values. A stored value enters through
 * showValue, which moves the handle with the slider's signals blocked; a user move enters through
 * moved, which hands the value of the nearest step to the change action. Both paths record their
 * step in actedStep_, so movement within the step last shown or reported stays silent.
 */
#include "playback/speaking/speaking_setting_slider.h"

#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {

SpeakingSettingSlider::SpeakingSettingSlider(const QString& label, int divisions, ChangeAction onChanged,
                                             const QString& unit, double minimum, double maximum, QWidget* parent)
    : QWidget(parent),
      divisions_(std::max(1, divisions)),
      minimum_(minimum),
      maximum_(maximum),
      unit_(unit),
      onChanged_(std::move(onChanged))
{
    setObjectName(QStringLiteral("speakingSettingSlider"));
    const ThemeColors& colors = themeColors();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* top = new QHBoxLayout();
    label_ = textLabel(label, TextRole::TitleSmall, colors.onSurface, this, false);
    top->addWidget(label_);
    top->addStretch(1);
    value_ = textLabel(QString(), TextRole::BodyLarge, colors.onSurface, this, false);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(value_);
    layout->addLayout(top);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, divisions_ * kUnitsPerStep);
    slider_->setSingleStep(kUnitsPerStep);
    slider_->setPageStep(kUnitsPerStep);
    connect(slider_, &QSlider::valueChanged, this, &SpeakingSettingSlider::moved);
    layout->addWidget(slider_);
}

double SpeakingSettingSlider::stepValue(int step) const
{
    return minimum_ + step * (maximum_ - minimum_) / divisions_;
}

// Rounds to the nearest step: at 100 units per step, position 149 gives step 1 and position 150
// gives step 2.
int SpeakingSettingSlider::stepOf(int position) const
{
    return std::clamp(int(std::lround(double(position) / kUnitsPerStep)), 0, divisions_);
}

void SpeakingSettingSlider::showValue(double value)
{
    setTextIfChanged(value_, QString::number(std::llround(value)) + unit_);
    // Moving the handle under the user's drag would end it.
    if (slider_->isSliderDown())
        return;
    const double share = (std::clamp(value, minimum_, maximum_) - minimum_) / (maximum_ - minimum_);
    // For a range of 0 to 10 in 5 divisions, the value 3 is a share of 0.3 and lands on position
    // 150, halfway between steps 1 and 2.
    const int position = int(std::lround(share * divisions_ * kUnitsPerStep));
    if (slider_->value() != position) {
        const QSignalBlocker quiet(slider_);
        slider_->setValue(position);
    }
    // The blocked signal never reaches moved, so the step is recorded here. A small nudge that
    // stays in this step then leaves a stored in-between value as it is.
    actedStep_ = stepOf(position);
}

void SpeakingSettingSlider::moved(int position)
{
    const int step = stepOf(position);
    if (step == actedStep_)
        return;
    actedStep_ = step;
    if (onChanged_)
        onChanged_(stepValue(step));
}

} // namespace app

#include "moc_speaking_setting_slider.cpp"
