/*
 * Builds the settings card that switches the equalizer on or off, says in one line what it is
 * doing, and opens the dialog for the details. The switch writes to the page state first and then
 * starts saving and applying. In the other direction, the refresher appended at the end reads that
 * state back into the switch and the summary, so neither widget holds a value of its own.
 */
#include "playback/equalizer/equalizer_card.h"

#include "context/page_context.h"
#include "core/task.h"
#include "playback/equalizer/equalizer_presets.h"
#include "playback/playback_state.h"
#include "ui/card.h"
#include "ui/icons.h"
#include "ui/switch_button.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace app {

QString equalizerSummary(const EqualizerSettings& settings)
{
    // The preamp is left out while the equalizer is off; "Rock" gives "Ausgeschaltet · Rock bleibt
    // gespeichert".
    if (!settings.enabled)
        return QStringLiteral("Ausgeschaltet · ") + equalizerPresetLabel(settings.presetName)
            + QStringLiteral(" bleibt gespeichert");
    // Negative zero compares equal to 0, so it becomes plain 0.0 here and cannot put a minus
    // behind the plus added below.
    const double preamp = settings.preamp == 0 ? 0.0 : settings.preamp;
    // Only the plus is added by hand, since a negative number brings its own sign: 1.5 gives "+1.5
    // dB", -3 gives "-3.0 dB".
    return equalizerPresetLabel(settings.presetName) + QStringLiteral(" aktiv · Vorverstärkung ") + (preamp >= 0 ? QStringLiteral("+") : QString())
        + QString::number(preamp, 'f', 1) + QStringLiteral(" dB");
}

QWidget* equalizerCard(PageContext& page, SettingsRefreshers& refreshers)
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* enabled = new SwitchButton(QString(), box);
    enabled->setAccessibleName(QStringLiteral("Equalizer"));
    enabled->setObjectName(QStringLiteral("equalizerSwitch"));
    QObject::connect(enabled, &QCheckBox::toggled, box, [&page](bool on) {
        // The state must change before the save starts, because the filter chain is built from
        // equalizerSettings and would otherwise still follow the old switch position.
        page.setState([&page, on] { page.playback().equalizerSettings.enabled = on; });
        detach(page.playback().saveAndApplyEqualizer());
    });
    row->addWidget(enabled);
    QLabel* summary = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, box);
    summary->setObjectName(QStringLiteral("equalizerSummary"));
    row->addWidget(summary, 1);
    auto* open = new QPushButton(icon(QStringLiteral("equalizer"), 18, themeColors().primary),
                                 QStringLiteral("Equalizer öffnen"), box);
    QObject::connect(open, &QPushButton::clicked, box, [&page] { detach(page.playback().showEqualizerDialog()); });
    row->addWidget(open);

    // The summary has no text until this first runs. The closure keeps plain pointers and a
    // reference, so it may run only while the page and the card's widgets exist.
    refreshers.append([&page, enabled, summary] {
        const EqualizerSettings& settings = page.playback().equalizerSettings;
        setCheckedQuietly(enabled, settings.enabled);
        setTextIfChanged(summary, equalizerSummary(settings));
    });

    return new Card(QStringLiteral("equalizer"), QStringLiteral("Equalizer"),
                    QStringLiteral("Passe den Klang deines Players mit fertigen Profilen oder zehn frei "
                                   "einstellbaren Frequenzbändern an."),
                    box);
}

} // namespace app
