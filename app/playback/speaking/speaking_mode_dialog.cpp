/*
 * Shows six sliders for the volume reduction, sensitivities and timings of Speaking Mode and
 * applies each move at once. A slider's action builds a changed copy of the current settings and
 * hands it to change(), which stores it in the page state, shows it again and starts a save. The
 * page's changed signal leads to refresh() too, so the sliders follow the page state whoever
 * altered it. There is no pending copy of the settings, hence nothing to confirm or undo on
 * closing.
 */
#include "playback/speaking/speaking_mode_dialog.h"

#include "context/page_context.h"
#include "core/task.h"
#include "playback/playback_state.h"
#include "ui/dialog_actions.h"
#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace app {

namespace {

const QString kPercent = QStringLiteral("%");
const QString kMillis = QStringLiteral(" ms");

// The shown value of each row, in the order of the dialog.
QList<double> shownValues(const SpeakingModeSettings& s)
{
    // The order must match sliders_, because refresh() pairs the two lists by index. Thresholds
    // are stored as fractions and shown in percent: 0.05 becomes 5, and the slider action divides
    // by 100 on the way back.
    return {double(s.duckPercent),     s.microphoneThreshold * 100, s.externalAudioThreshold * 100,
            double(s.attackMillis),    double(s.releaseMillis),     double(s.holdMillis)};
}

// Rounds to the nearest whole number, so a slider value of 149.9999 is stored as 150 and not cut
// to 149.
int rounded(double value) { return int(std::lround(value)); }

} // namespace

SpeakingModeDialog::SpeakingModeDialog(PageContext& page, QWidget* parent) : QDialog(parent), page_(&page)
{
    setObjectName(QStringLiteral("speakingModeDialog"));
    setWindowTitle(QStringLiteral("Speaking Mode einstellen"));
    setFixedWidth(kWidth);
    resize(kWidth, 620);
    const ThemeColors& colors = themeColors();

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(textLabel(QStringLiteral("Speaking Mode einstellen"), TextRole::TitleLarge, colors.onSurface,
                                this, false));

    auto* scroll = new QScrollArea(this);
    // The body takes the width of the scroll area, so long texts wrap; with the horizontal bar
    // off, anything wider could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QVBoxLayout* content = nullptr;
    QWidget* body = column(content, 16);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    explanation_ = textLabel(QStringLiteral("Je niedriger die Empfindlichkeitsschwelle, desto früher wird die Musik "
                                            "abgesenkt. Der Test-Pegel reagiert sofort auf Mikrofon und andere "
                                            "Windows-Audio-Sessions."),
                             TextRole::BodyMedium, colors.onSurfaceVariant, body);
    content->addWidget(explanation_);

    const SpeakingModeSettings& s = page.playback().speakingModeSettings;
    // Starts from the record as it is at the moment of the move, not from s, so settings changed
    // elsewhere while the dialog is open are kept. The parameter is auto only because Changes is
    // declared below.
    const auto set = [this](auto changes) {
        if (page_)
            change(page_->playback().speakingModeSettings.copyWith(changes));
    };
    using Changes = SpeakingModeSettings::Changes;
    // The last two arguments are maximum, then minimum. Range divided by divisions gives the step:
    // (90 - 5) / 17 = 5 percent, (60 - 0.3) / 119 = about 0.5 percent, (1000 - 50) / 19 = 50 ms,
    // (3000 - 150) / 19 = 150 ms and 3000 / 15 = 200 ms. Whoever changes a limit has to adapt the
    // divisions to keep such steps.
    sliders_ = {
        speakingSettingSlider(QStringLiteral("Musik absenken auf"), 17,
                              [set](double v) { set(Changes{.duckPercent = rounded(v)}); }, kPercent, s.duckPercent, 90, 5),
        speakingSettingSlider(QStringLiteral("Mikrofon-Empfindlichkeit"), 119,
                              [set](double v) { set(Changes{.microphoneThreshold = v / 100}); }, kPercent,
                              s.microphoneThreshold * 100, 60, 0.3),
        speakingSettingSlider(QStringLiteral("Fremd-Audio-Empfindlichkeit"), 119,
                              [set](double v) { set(Changes{.externalAudioThreshold = v / 100}); }, kPercent,
                              s.externalAudioThreshold * 100, 60, 0.3),
        speakingSettingSlider(QStringLiteral("Absenkungsgeschwindigkeit"), 19,
                              [set](double v) { set(Changes{.attackMillis = rounded(v)}); }, kMillis, s.attackMillis,
                              1000, 50),
        speakingSettingSlider(QStringLiteral("Rückkehr zur normalen Lautstärke"), 19,
                              [set](double v) { set(Changes{.releaseMillis = rounded(v)}); }, kMillis, s.releaseMillis,
                              3000, 150),
        speakingSettingSlider(QStringLiteral("Nachlauf nach Sprache"), 15,
                              [set](double v) { set(Changes{.holdMillis = rounded(v)}); }, kMillis, s.holdMillis, 3000,
                              0),
    };
    for (SpeakingSettingSlider* row : sliders_)
        content->addWidget(row);
    content->addStretch(1);

    auto* actions = new QHBoxLayout();
    defaultsButton_ = new QPushButton(QStringLiteral("Standardwerte"), this);
    defaultsButton_->setObjectName(QStringLiteral("speakingDefaults"));
    defaultsButton_->setFlat(true);
    // Push buttons in a dialog are auto-default and would take Enter when focused; this leaves
    // Enter to "Fertig".
    defaultsButton_->setAutoDefault(false);
    // Replaces the whole record by a default one, so the settings that have no slider here return
    // to their defaults as well.
    connect(defaultsButton_, &QPushButton::clicked, this, [this] { change(SpeakingModeSettings()); });
    actions->addWidget(defaultsButton_);
    actions->addStretch(1);
    doneButton_ = new QPushButton(QStringLiteral("Fertig"), this);
    doneButton_->setObjectName(QStringLiteral("speakingDone"));
    doneButton_->setDefault(true);
    connect(doneButton_, &QPushButton::clicked, this, [this] { closeDialog(this); });
    actions->addWidget(doneButton_);
    layout->addLayout(actions);

    // Changes made elsewhere (the settings card's switch and chips) show here too.
    connect(&page, &PageContext::changed, this, &SpeakingModeDialog::refresh);
    refresh();
}

SpeakingSettingSlider* SpeakingModeDialog::speakingSettingSlider(const QString& label, int divisions,
                                                                 SpeakingSettingSlider::ChangeAction onChanged,
                                                                 const QString& unit, double value, double maximum,
                                                                 double minimum)
{
    // The slider's constructor takes minimum before maximum, the reverse of this method's
    // parameters.
    auto* row = new SpeakingSettingSlider(label, divisions, std::move(onChanged), unit, minimum, maximum);
    row->showValue(value);
    return row;
}

void SpeakingModeDialog::refresh()
{
    // page_ becomes null when the page is destroyed, and the dialog then keeps its last values.
    if (!page_)
        return;
    const QList<double> values = shownValues(page_->playback().speakingModeSettings);
    // Relies on shownValues() giving at least as many values as there are sliders; a new slider
    // needs its value added there at the same position.
    for (qsizetype i = 0; i < sliders_.size(); ++i)
        sliders_[i]->showValue(values[i]);
}

void SpeakingModeDialog::change(const SpeakingModeSettings& settings)
{
    if (!page_)
        return;
    PageContext* page = page_;
    // The settings are captured by reference and may be a temporary of the caller, so the function
    // has to run before setState returns.
    page->setState([page, &settings] { page->playback().speakingModeSettings = settings; });
    // Shows the stored record directly instead of relying on the page's changed signal to arrive.
    refresh();
    // Starts after the state was replaced, since it is given no settings of its own. Detached, so
    // dragging a slider does not wait for the save.
    detach(page->playback().saveSpeakingModeSettings());
}

} // namespace app

#include "moc_speaking_mode_dialog.cpp"
