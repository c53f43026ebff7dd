#pragma once

#include "app_export.h"

#include "document/speaking_mode_settings.h"
#include "playback/speaking/speaking_setting_slider.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class QLabel;
class QPushButton;

namespace app {

class PageContext;

// "Speaking Mode einstellen": the lowered volume, the two sensitivities and the three
// timings. Every slider step replaces the page state's record at once, rebuilds the dialog
// and saves, which restarts monitoring; "Fertig" only closes.
class APP_EXPORT SpeakingModeDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 590;

    explicit SpeakingModeDialog(PageContext& page, QWidget* parent = nullptr);

    // Shows the page state's settings again, without counting that as a change.
    void refresh();

    QLabel* explanationLabel() const { return explanation_; }
    // In the order of the dialog: lowered volume, microphone, other sound, attack, release, hold.
    const QList<SpeakingSettingSlider*>& sliders() const { return sliders_; }
    QPushButton* defaultsButton() const { return defaultsButton_; }
    QPushButton* doneButton() const { return doneButton_; }

private:
    SpeakingSettingSlider* speakingSettingSlider(const QString& label, int divisions,
                                                 SpeakingSettingSlider::ChangeAction onChanged, const QString& unit,
                                                 double value, double maximum, double minimum);
    void change(const SpeakingModeSettings& settings);

    QPointer<PageContext> page_;
    QLabel* explanation_ = nullptr;
    QList<SpeakingSettingSlider*> sliders_;
    QPushButton* defaultsButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
};

} // namespace app
