/*
 * Builds the window for editing the equalizer and keeps its controls in step with the page state,
 * where the values live. User input goes through change, which replaces the whole record inside
 * setState and then calls refresh to show it. Refresh must set the controls without setting off
 * their handlers, or showing a value would count as another edit. Saving is a separate step,
 * saveAndApply, which follows change so that the new record is the one stored and sent to the
 * player. The page is held by a guarded pointer, and the handlers do nothing once it is gone.
 */
#include "playback/equalizer/equalizer_dialog.h"

#include "context/page_context.h"
#include "core/task.h"
#include "playback/equalizer/equalizer_presets.h"
#include "playback/playback_state.h"
#include "ui/dialog_actions.h"
#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/switch_button.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

namespace app {

namespace {

// The stored name for hand-set bands, used as item data in the profile box; the user reads the
// text from equalizerPresetLabel instead.
const QString kCustom = QStringLiteral("Custom");

// Sliders count half-dB steps.
int toSteps(double gain) { return int(std::lround(gain * 2.0)); }
// Whole steps give exact halves, but the way there rounds: 1.3 dB becomes lround(2.6) = 3 steps,
// and 3 steps read back as 1.5 dB.
double fromSteps(int steps) { return steps / 2.0; }

QString preampText(double preamp) { return signedGainText(preamp) + QStringLiteral(" dB"); }

void setSliderQuietly(QSlider* slider, int steps)
{
    // Moving the slider under the user's drag would end it.
    if (slider->isSliderDown() || slider->value() == steps)
        return;
    // Without the blocker, setValue would emit valueChanged, whose handler writes the stepped
    // value into the page state and saves it.
    const QSignalBlocker quiet(slider);
    slider->setValue(steps);
}

void setColorIfChanged(QLabel* label, const QColor& color)
{
    // Refresh runs on each page change, so an unchanged colour returns here before a palette is
    // copied and set.
    if (label->palette().color(QPalette::WindowText) == color)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The drag label: the value beside the handle while the slider is held.
void showDragLabel(QSlider* slider, const QString& text)
{
    // The tooltip also serves as the record of the last text shown: refresh compares it with the
    // new text and calls this only when they differ.
    slider->setToolTip(text);
    if (slider->isSliderDown())
        QToolTip::showText(QCursor::pos(), text, slider);
}

} // namespace

QString signedGainText(double gain)
{
    // Rounding comes before the sign is chosen, so sign and digits agree. For -0.04, round(-0.4)
    // gives negative zero, which the next check turns into plain 0.0, and the result is "+0.0"
    // rather than a signed zero.
    double shown = std::round(gain * 10.0) / 10.0;
    if (shown == 0)
        shown = 0.0;
    return (shown >= 0 ? QStringLiteral("+") : QString()) + QString::number(shown, 'f', 1);
}

EqualizerDialog::EqualizerDialog(PageContext& page, QWidget* parent) : QDialog(parent), page_(&page)
{
    setObjectName(QStringLiteral("equalizerDialog"));
    setWindowTitle(QStringLiteral("Equalizer"));
    setFixedWidth(kWidth);
    resize(kWidth, 640);
    const ThemeColors& colors = themeColors();

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* title = new QHBoxLayout();
    title->setSpacing(10);
    title->addWidget(iconLabel(QStringLiteral("equalizer"), 24, colors.primary, this));
    title->addWidget(textLabel(QStringLiteral("Equalizer"), TextRole::TitleLarge, colors.onSurface, this, false));
    title->addStretch(1);
    enabledSwitch_ = new SwitchButton(QString(), this);
    enabledSwitch_->setAccessibleName(QStringLiteral("Equalizer"));
    enabledSwitch_->setObjectName(QStringLiteral("equalizerDialogSwitch"));
    connect(enabledSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        if (!page_)
            return;
        // change comes first, as saveAndApply takes no values and works from what the page state
        // holds by then.
        change(page_->playback().equalizerSettings.copyWith({.enabled = on}));
        saveAndApply();
    });
    title->addWidget(enabledSwitch_);
    layout->addLayout(title);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Filled in by column, which makes the layout inside body; the rows below are added through
    // it.
    QVBoxLayout* content = nullptr;
    QWidget* body = column(content, 14);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    explanation_ = textLabel(QString(), TextRole::BodyMedium, colors.onSurfaceVariant, body);
    explanation_->setObjectName(QStringLiteral("equalizerExplanation"));
    content->addWidget(explanation_);

    content->addWidget(textLabel(QStringLiteral("Klangprofil"), TextRole::TitleSmall, colors.onSurface, body, false));
    presetBox_ = new QComboBox(body);
    presetBox_->setObjectName(QStringLiteral("equalizerPreset"));
    // Each name is stored as item data as well as text, because refresh and choosePreset look
    // profiles up by data. For "Custom" the two differ.
    for (const QString& name : EqualizerSettings::presetNames())
        presetBox_->addItem(name, name);
    presetBox_->addItem(equalizerPresetLabel(kCustom), kCustom);
    // activated fires only for a choice by the user, not for setCurrentIndex in refresh. It also
    // fires when the current entry is picked again, which loads that profile's gains once more.
    connect(presetBox_, &QComboBox::activated, this, &EqualizerDialog::choosePreset);
    content->addWidget(presetBox_);

    content->addWidget(equalizerPreampControl());
    content->addWidget(bandPanel());

    auto* bottom = new QHBoxLayout();
    resetButton_ = textButton(QStringLiteral("restart_alt"), QStringLiteral("equalizerReset"), body);
    resetButton_->setText(QStringLiteral("Zurücksetzen"));
    // Push buttons in a dialog are auto-default, so Enter could press this one and wipe the
    // settings; turning that off prevents it.
    resetButton_->setAutoDefault(false);
    connect(resetButton_, &QPushButton::clicked, this, &EqualizerDialog::reset);
    bottom->addWidget(resetButton_);
    bottom->addStretch(1);
    bottom->addWidget(textLabel(QStringLiteral("Bereich: −12 dB bis +12 dB"), TextRole::BodySmall,
                                colors.onSurfaceVariant, body, false));
    content->addLayout(bottom);
    content->addStretch(1);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    doneButton_ = new QPushButton(QStringLiteral("Fertig"), this);
    doneButton_->setObjectName(QStringLiteral("equalizerDone"));
    connect(doneButton_, &QPushButton::clicked, this, [this] { closeDialog(this); });
    actions->addWidget(doneButton_);
    layout->addLayout(actions);

    // Changes made elsewhere (the settings card's switch) show here too.
    connect(&page, &PageContext::changed, this, &EqualizerDialog::refresh);
    // Must come after all controls are made, since refresh uses them without null checks; it also
    // gives them their first values.
    refresh();
}

QWidget* EqualizerDialog::equalizerPreampControl()
{
    const ThemeColors& colors = themeColors();
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* label = textLabel(QStringLiteral("Vorverstärkung"), TextRole::BodyLarge, colors.onSurface, row, false);
    label->setMinimumWidth(120);
    line->addWidget(label);
    preampSlider_ = new QSlider(Qt::Horizontal, row);
    preampSlider_->setObjectName(QStringLiteral("equalizerPreamp"));
    // In half-dB steps this is -24 to 12. The upper end is lower than that of the bands, which run
    // from -24 to 24.
    preampSlider_->setRange(toSteps(-12.0), toSteps(6.0));
    preampSlider_->setSingleStep(1);
    preampSlider_->setPageStep(1);
    connect(preampSlider_, &QSlider::valueChanged, this, [this](int steps) {
        setPreampSteps(steps);
        // A step without a drag (key, click, wheel) has no release to wait for.
        if (!preampSlider_->isSliderDown())
            saveAndApply();
    });
    // The steps of a drag have already changed the page state one by one, so the release only has
    // to save and apply the last of them.
    connect(preampSlider_, &QSlider::sliderReleased, this, &EqualizerDialog::saveAndApply);
    line->addWidget(preampSlider_, 1);
    preampValue_ = textLabel(QString(), TextRole::BodyLarge, colors.onSurface, row, false);
    preampValue_->setObjectName(QStringLiteral("equalizerPreampValue"));
    preampValue_->setMinimumWidth(64);
    preampValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(preampValue_);
    return row;
}

QWidget* EqualizerDialog::bandPanel()
{
    const ThemeColors& colors = themeColors();
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("equalizerBands"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto* line = new QHBoxLayout(panel);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(6);
    for (int i = 0; i < EqualizerSettings::kBandCount; ++i) {
        auto* columnBox = new QVBoxLayout();
        columnBox->setSpacing(6);
        Band band;
        band.gain = textLabel(QString(), TextRole::BodySmall, colors.onSurfaceVariant, panel, false);
        band.gain->setAlignment(Qt::AlignCenter);
        columnBox->addWidget(band.gain);
        band.slider = new QSlider(Qt::Vertical, panel);
        band.slider->setObjectName(QStringLiteral("equalizerBand%1").arg(i));
        band.slider->setRange(toSteps(-12.0), toSteps(12.0));
        band.slider->setSingleStep(1);
        band.slider->setPageStep(1);
        band.slider->setMinimumHeight(180);
        QSlider* slider = band.slider;
        // The handler keeps its own copies of the slider and the index, because band and i change
        // with each turn of the loop. The index ties this slider to the same position in the
        // settings' bands.
        connect(slider, &QSlider::valueChanged, this, [this, slider, i](int steps) {
            setBandSteps(i, steps);
            if (!slider->isSliderDown())
                saveAndApply();
        });
        connect(slider, &QSlider::sliderReleased, this, &EqualizerDialog::saveAndApply);
        columnBox->addWidget(slider, 1, Qt::AlignHCenter);
        band.frequency = textLabel(formatEqFrequency(kEqualizerBands[size_t(i)]), TextRole::BodySmall,
                                   colors.onSurfaceVariant, panel, false);
        band.frequency->setAlignment(Qt::AlignCenter);
        columnBox->addWidget(band.frequency);
        line->addLayout(columnBox, 1);
        // Appended in frequency order, which refresh relies on when it pairs bands_[i] with
        // settings.bands[i].
        bands_.append(band);
    }
    return panel;
}

void EqualizerDialog::refresh()
{
    if (!page_)
        return;
    const EqualizerSettings& settings = page_->playback().equalizerSettings;
    const ThemeColors& colors = themeColors();

    setCheckedQuietly(enabledSwitch_, settings.enabled);
    setTextIfChanged(explanation_,
                     settings.enabled
                         ? QStringLiteral("Der Equalizer wirkt direkt auf die laufende Wiedergabe. Änderungen werden "
                                          "für deinen Player gespeichert.")
                         : QStringLiteral("Der Equalizer ist ausgeschaltet. Deine Einstellungen bleiben gespeichert "
                                          "und können jederzeit wieder aktiviert werden."));

    // findData gives -1 for a name the box does not list; the "Custom" entry is then selected, so
    // the box does not go blank.
    const int presetIndex = presetBox_->findData(settings.presetName);
    if (presetBox_->currentIndex() != presetIndex) {
        const QSignalBlocker quiet(presetBox_);
        presetBox_->setCurrentIndex(presetIndex < 0 ? presetBox_->findData(kCustom) : presetIndex);
    }

    // The slider can only show the nearest half dB, while the label shows the stored value to one
    // decimal. A stored 1.3 puts the slider at step 3 and the label at "+1.3 dB", and the record
    // itself stays at 1.3.
    setSliderQuietly(preampSlider_, toSteps(settings.preamp));
    const QString preamp = preampText(settings.preamp);
    setTextIfChanged(preampValue_, preamp);
    if (preampSlider_->toolTip() != preamp)
        showDragLabel(preampSlider_, preamp);

    for (int i = 0; i < bands_.size(); ++i) {
        const Band& band = bands_[i];
        const double gain = settings.bands[size_t(i)];
        setSliderQuietly(band.slider, toSteps(gain));
        const QString text = signedGainText(gain);
        setTextIfChanged(band.gain, text);
        // Uses the same rounding as signedGainText, so a band is highlighted exactly when its text
        // is not "+0.0": 0.5 gives 5 and the primary colour, 0.04 gives 0 and the muted one.
        setColorIfChanged(band.gain, std::round(gain * 10.0) != 0 ? colors.primary : colors.onSurfaceVariant);
        if (band.slider->toolTip() != text)
            showDragLabel(band.slider, text);
    }
}

void EqualizerDialog::change(const EqualizerSettings& settings)
{
    if (!page_)
        return;
    PageContext* page = page_;
    // The lambda refers to settings, often a temporary of the caller, so it has to run before
    // setState returns and must not be kept for later.
    page->setState([page, &settings] { page->playback().equalizerSettings = settings; });
    refresh();
}

void EqualizerDialog::saveAndApply()
{
    // Detached, so the window does not wait for the save; nothing here learns how it ended.
    if (page_)
        detach(page_->playback().saveAndApplyEqualizer());
}

void EqualizerDialog::choosePreset(int index)
{
    if (!page_)
        return;
    const QString name = presetBox_->itemData(index).toString();
    const EqualizerSettings& current = page_->playback().equalizerSettings;
    // "Custom" keeps the bands as they are.
    const std::optional<EqualizerGains> gains = equalizerPresetGains(name);
    // Name and gains go into one record, so the page state never holds the new name with the old
    // profile's gains. current refers to the live state, and copyWith reads it before change
    // replaces it.
    change(current.copyWith({.presetName = name, .bands = gains}));
    saveAndApply();
}

void EqualizerDialog::setPreampSteps(int steps)
{
    // Turns slider steps back into decibels, so -5 is stored as -2.5.
    if (page_)
        change(page_->playback().equalizerSettings.copyWith({.preamp = fromSteps(steps)}));
}

void EqualizerDialog::setBandSteps(int index, int steps)
{
    if (page_)
        change(page_->playback().equalizerSettings.withBand(index, fromSteps(steps)));
}

void EqualizerDialog::reset()
{
    if (!page_)
        return;
    // The empty braces make all gains zero, matching the "Flat" row of the preset table. The
    // on/off switch is not among the values named, so a reset does not set it.
    change(page_->playback().equalizerSettings.copyWith(
        {.presetName = QStringLiteral("Flat"), .preamp = 0.0, .bands = EqualizerGains{}}));
    saveAndApply();
}

} // namespace app

#include "moc_equalizer_dialog.cpp"
