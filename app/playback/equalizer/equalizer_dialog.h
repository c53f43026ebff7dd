#pragma once

#include "app_export.h"

#include "document/equalizer_settings.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace app {

class PageContext;

// "+1.5", "-3.0", "+0.0": one decimal, a plus from zero up (a negative zero shows as +0.0).
APP_EXPORT QString signedGainText(double gain);

// The equalizer's settings dialog. Every change replaces the page state's record at once
// (the visible page follows); the switch, the profile and the reset are saved and applied at
// once, a slider at the end of its drag or at once for a step without a drag.
class APP_EXPORT EqualizerDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 680;

    explicit EqualizerDialog(PageContext& page, QWidget* parent = nullptr);

    // Shows the page state's settings again, without counting that as a change; a slider
    // being dragged keeps its place.
    void refresh();

    QCheckBox* enabledSwitch() const { return enabledSwitch_; }
    QLabel* explanationLabel() const { return explanation_; }
    QComboBox* presetBox() const { return presetBox_; }
    QSlider* preampSlider() const { return preampSlider_; }
    QLabel* preampValueLabel() const { return preampValue_; }
    QSlider* bandSlider(int index) const { return bands_.value(index).slider; }
    QLabel* bandGainLabel(int index) const { return bands_.value(index).gain; }
    QLabel* bandFrequencyLabel(int index) const { return bands_.value(index).frequency; }
    QPushButton* resetButton() const { return resetButton_; }
    QPushButton* doneButton() const { return doneButton_; }

private:
    struct Band {
        QSlider* slider = nullptr;
        QLabel* gain = nullptr;
        QLabel* frequency = nullptr;
    };

    QWidget* equalizerPreampControl();
    QWidget* bandPanel();
    void change(const EqualizerSettings& settings);
    void saveAndApply();
    void choosePreset(int index);
    void setPreampSteps(int steps);
    void setBandSteps(int index, int steps);
    void reset();

    QPointer<PageContext> page_;
    QCheckBox* enabledSwitch_ = nullptr;
    QLabel* explanation_ = nullptr;
    QComboBox* presetBox_ = nullptr;
    QSlider* preampSlider_ = nullptr;
    QLabel* preampValue_ = nullptr;
    QList<Band> bands_;
    QPushButton* resetButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
};

} // namespace app
