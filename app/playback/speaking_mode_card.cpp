/*
 * Builds the Speaking Mode card once and keeps it current through one refresher appended to the
 * caller's list. User input goes from a switch or chip through changeSpeaking into the playback
 * settings and on to a save. State comes back the other way: the refresher reads the playback
 * state and writes it into the widgets. The level rows are the exception, as they are thrown away
 * and rebuilt whenever one of their inputs changes.
 */
#include "playback/speaking_mode_card.h"

#include "core/task.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "ui/card.h"
#include "ui/flow_box.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <memory>

namespace app {

// A non-empty program list wins over communicationOnly, so with both set the label names the
// chosen programs.
QString otherAudioLevelLabel(const SpeakingModeSettings& settings)
{
    if (!settings.watchedProcessExecutables.isEmpty())
        return QStringLiteral("Ausgewählte Programme");
    return settings.communicationOnly ? QStringLiteral("Kommunikations-Apps") : QStringLiteral("Andere Audio-Anwendungen");
}

QWidget* speakingLevelRow(SyncPageState&, const QString& label, bool, double, double)
{
    // not built yet
    auto* row = new QLabel(label);
    row->setObjectName(QStringLiteral("speakingLevelRow"));
    return row;
}

// The connections and the refresher hold the page by reference, and the refresher also holds raw
// widget pointers. The page must therefore outlive the card, and the refresher must not run once
// the card's widgets are destroyed.
QWidget* speakingModeCard(SyncPageState& page, SettingsRefreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 8);

    // The member pointer lets one function serve the main switch and the three chips. The slots
    // take their own copy of it, because this local is gone by the time a signal fires. The save
    // is started after the state change and nobody here waits for it.
    const auto changeSpeaking = [&page](bool SpeakingModeSettings::*field, bool on) {
        page.setState([&page, field, on] {
            SpeakingModeSettings next = page.playback().speakingModeSettings;
            next.*field = on;
            page.playback().speakingModeSettings = next;
        });
        detach(page.playback().saveSpeakingModeSettings());
    };

    SwitchRow main = switchRow(QStringLiteral("Speaking Mode einschalten"), QStringLiteral(" "), box);
    main.subtitle->setObjectName(QStringLiteral("speakingStatus"));
    // With box as the context object, Qt drops the connection when box is destroyed.
    QObject::connect(main.box, &QCheckBox::toggled, box,
                     [changeSpeaking](bool on) { changeSpeaking(&SpeakingModeSettings::enabled, on); });
    body->addWidget(main.widget);

    QVBoxLayout* detailsLayout = nullptr;
    QWidget* details = column(detailsLayout, 8);
    details->setObjectName(QStringLiteral("speakingDetails"));
    body->addWidget(details);

    QVBoxLayout* levelsLayout = nullptr;
    QWidget* levels = column(levelsLayout, 6);
    detailsLayout->addWidget(levels);

    auto* chips = new FlowBox(details);
    struct ChipText {
        bool SpeakingModeSettings::*field;
        const char* label;
    };
    // Each entry ties a label to the setting it switches. The same field pointer later goes into
    // chipButtons, so a new chip needs only a new entry here and the matching array size.
    const std::array<ChipText, 3> chipTexts = {{
        {&SpeakingModeSettings::microphoneEnabled, "Eigene Stimme berücksichtigen"},
        {&SpeakingModeSettings::externalAudioEnabled, "Andere Audio-Ausgaben berücksichtigen"},
        {&SpeakingModeSettings::communicationOnly, "Nur Discord, TeamSpeak, Teams & Co."},
    }};
    QList<std::pair<QToolButton*, bool SpeakingModeSettings::*>> chipButtons;
    for (const ChipText& entry : chipTexts) {
        QToolButton* button = chip(QString(), utf8(entry.label), chips);
        button->setObjectName(QStringLiteral("speakingChip"));
        const auto field = entry.field;
        QObject::connect(button, &QToolButton::toggled, box,
                         [changeSpeaking, field](bool on) { changeSpeaking(field, on); });
        chips->add(button);
        chipButtons.append({button, field});
    }
    detailsLayout->addWidget(chips);

    auto* programs = new QPushButton(icon(QStringLiteral("apps"), 18, themeColors().primary), QString(), details);
    programs->setObjectName(QStringLiteral("speakingProgramsButton"));
    QObject::connect(programs, &QPushButton::clicked, box, [&page] { page.playback().showSpeakingProcessDialog(); });
    detailsLayout->addWidget(programs, 0, Qt::AlignLeft);
    QLabel* watched = textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, details);
    watched->setObjectName(QStringLiteral("speakingWatchedText"));
    detailsLayout->addWidget(watched);
    auto* behaviour = new QPushButton(icon(QStringLiteral("tune"), 18, themeColors().primary),
                                      QStringLiteral("Empfindlichkeit und Verhalten einstellen"), details);
    QObject::connect(behaviour, &QPushButton::clicked, box, [&page] { page.playback().showSpeakingModeDialog(); });
    detailsLayout->addWidget(behaviour, 0, Qt::AlignLeft);

    // The refresher's captures are const between runs, so the last key lives behind a shared
    // pointer where it can be overwritten. It starts empty and a real key contains separators, so
    // the first run with the mode enabled builds the rows.
    auto levelsKey = std::make_shared<QString>();
    refreshers.append([&page, mainBox = main.box, mainSubtitle = main.subtitle, details, levels, levelsLayout,
                       chipButtons, programs, watched, levelsKey] {
        const PlaybackState& playback = page.playback();
        const SpeakingModeSettings& settings = playback.speakingModeSettings;
        // The toggled signal leads to changeSpeaking and a save, so state is shown through
        // setCheckedQuietly and not through a plain setChecked.
        setCheckedQuietly(mainBox, settings.enabled);
        setTextIfChanged(mainSubtitle, settings.enabled
                                           ? playback.speakingStatusText
                                           : QStringLiteral("Überwacht auf Wunsch dein Mikrofon und Audio aus anderen "
                                                            "Anwendungen."));
        // While the mode is on, the status text can be empty; hiding the label then avoids a blank
        // line under the switch.
        mainSubtitle->setVisible(!mainSubtitle->text().isEmpty());
        details->setVisible(settings.enabled);
        // While the mode is off the details are hidden, so their contents and the key stay as they
        // were. The next run with the mode on compares against that old key and rebuilds only on a
        // difference.
        if (!settings.enabled)
            return;

        const double mic = playback.speakingMicLevel;
        const double external = playback.speakingExternalLevel;
        const QString otherLabel = otherAudioLevelLabel(settings);
        // The key joins everything the two rows are built from; a new input to speakingLevelRow
        // must be added here or its changes will not show. Levels are written with six significant
        // digits, so 0.1234561 and 0.1234564 both become 0.123456 and cause no rebuild.
        const QString key = QStringList{QString::number(settings.microphoneEnabled), QString::number(mic),
                                        QString::number(settings.microphoneThreshold),
                                        QString::number(settings.externalAudioEnabled), QString::number(external),
                                        QString::number(settings.externalAudioThreshold), otherLabel}
                                .join(u'|');
        if (key != *levelsKey) {
            *levelsKey = key;
            // takeAt gives up the layout item but leaves the widget alive, so both need their own
            // cleanup. The widget is hidden and detached at once to disappear before the new rows
            // arrive, while deleteLater postpones its destruction until control is back in the
            // event loop.
            while (QLayoutItem* item = levelsLayout->takeAt(0)) {
                if (QWidget* widget = item->widget()) {
                    widget->hide();
                    widget->setParent(nullptr);
                    widget->deleteLater();
                }
                delete item;
            }
            // A null row is left out of the layout, and with no rows at all the container is
            // hidden below, so it takes no space.
            if (QWidget* row = speakingLevelRow(page, QStringLiteral("Mikrofon"), settings.microphoneEnabled, mic,
                                                settings.microphoneThreshold))
                levelsLayout->addWidget(row);
            if (QWidget* row = speakingLevelRow(page, otherLabel, settings.externalAudioEnabled, external,
                                                settings.externalAudioThreshold))
                levelsLayout->addWidget(row);
            levels->setVisible(levelsLayout->count() > 0);
        }

        for (const auto& [button, field] : chipButtons)
            setCheckedQuietly(button, settings.*field);
        const QStringList& names = settings.watchedProcessExecutables;
        // Three stored names give "3 Programme gezielt überwachen", and the names themselves
        // appear in the line below the button.
        programs->setText(names.isEmpty()
                              ? QStringLiteral("Bestimmte Programme auswählen (optional)")
                              : QString::number(names.size()) + QStringLiteral(" Programme gezielt überwachen"));
        watched->setVisible(!names.isEmpty());
        setTextIfChanged(watched, names.isEmpty() ? QString() : QStringLiteral("Vorrangig überwacht: ") + names.join(QStringLiteral(", ")));
    });

    return new Card(QStringLiteral("record_voice_over"), QStringLiteral("Speaking Mode"),
                    QStringLiteral("Senkt deine Musik automatisch ab, wenn du sprichst oder andere Programme "
                                   "Audio ausgeben. Die Analyse läuft nur auf deinem PC; es wird nichts "
                                   "aufgezeichnet oder übertragen."),
                    box);
}

} // namespace app
