/*
 * Builds the Speaking Mode settings card once and keeps it current through a refresher appended to
 * the caller's list. User input goes one way: a toggle puts a changed copy of the settings record
 * into the page state and starts a save. Display goes the other way: the refresher reads the page
 * state and updates the existing widgets. The two buttons only ask the playback state to show a
 * dialog. The refresher holds the page by reference and the widgets by raw pointer, so it may run
 * only while both exist.
 */
#include "playback/speaking/speaking_mode_card.h"

#include "context/page_context.h"
#include "core/task.h"
#include "playback/playback_state.h"
#include "playback/speaking/speaking_level_row.h"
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
#include <optional>

namespace app {

QString otherAudioLevelLabel(const SpeakingModeSettings& settings)
{
    // A list of chosen programs wins over the communication filter: with "discord.exe" chosen and
    // communicationOnly on, the label is still "Ausgewählte Programme".
    if (!settings.watchedProcessExecutables.isEmpty())
        return QStringLiteral("Ausgewählte Programme");
    return settings.communicationOnly ? QStringLiteral("Kommunikations-Apps") : QStringLiteral("Andere Audio-Anwendungen");
}

SpeakingLevelRow* speakingLevelRow(PageContext&, const QString& label, bool enabled, double level, double threshold)
{
    // Created without a parent; the layout the caller adds it to gives it one and so takes over
    // its deletion.
    auto* row = new SpeakingLevelRow;
    row->setLevel(label, enabled, level, threshold);
    return row;
}

QWidget* speakingModeCard(PageContext& page, SettingsRefreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 8);

    using Change = std::optional<bool> SpeakingModeSettings::Changes::*;
    // One handler serves the main switch and the three chips. The pointer to member picks which
    // optional of Changes is filled; the others stay empty, so copyWith is told about this one
    // setting only. It is captured by value in the connections because this local lambda is gone
    // when the signals fire.
    const auto changeSpeaking = [&page](Change field, bool on) {
        page.setState([&page, field, on] {
            SpeakingModeSettings::Changes changes;
            changes.*field = on;
            page.playback().speakingModeSettings = page.playback().speakingModeSettings.copyWith(changes);
        });
        // Must follow setState, so that the save starts from the record that already holds the
        // change. The task is detached: the switch does not wait for it.
        detach(page.playback().saveSpeakingModeSettings());
    };

    SwitchRow main = switchRow(QStringLiteral("Speaking Mode einschalten"), QStringLiteral(" "), box);
    main.subtitle->setObjectName(QStringLiteral("speakingStatus"));
    // With box as the context object the connection ends when the card's content is destroyed.
    QObject::connect(main.box, &QCheckBox::toggled, box,
                     [changeSpeaking](bool on) { changeSpeaking(&SpeakingModeSettings::Changes::enabled, on); });
    body->addWidget(main.widget);

    QVBoxLayout* detailsLayout = nullptr;
    QWidget* details = column(detailsLayout, 8);
    details->setObjectName(QStringLiteral("speakingDetails"));
    body->addWidget(details);

    QVBoxLayout* levelsLayout = nullptr;
    QWidget* levels = column(levelsLayout, 6);
    detailsLayout->addWidget(levels);
    SpeakingLevelRow* micRow = speakingLevelRow(page, QStringLiteral("Mikrofon"), true, 0, 1);
    SpeakingLevelRow* otherRow = speakingLevelRow(page, QString(), true, 0, 1);
    // Every label either row may show fits beside the bars, which start in one column.
    const QStringList levelLabels{QStringLiteral("Mikrofon"), QStringLiteral("Ausgewählte Programme"),
                                  QStringLiteral("Kommunikations-Apps"), QStringLiteral("Andere Audio-Anwendungen")};
    // Both rows get the same full list, not just their own label, so they reserve the same label
    // width. The second row's label changes with the settings, and a new text listed nowhere here
    // might not fit.
    micRow->fitLabels(levelLabels);
    otherRow->fitLabels(levelLabels);
    levelsLayout->addWidget(micRow);
    levelsLayout->addWidget(otherRow);

    auto* chips = new FlowBox(details);
    // Ties the member a chip is read from to the optional it is written to. Both pointers of an
    // entry must name the same setting, otherwise a click would change one setting and the next
    // refresh would show another.
    struct ChipText {
        bool SpeakingModeSettings::*field;
        Change change;
        const char* label;
    };
    const std::array<ChipText, 3> chipTexts = {{
        {&SpeakingModeSettings::microphoneEnabled, &SpeakingModeSettings::Changes::microphoneEnabled,
         "Eigene Stimme berücksichtigen"},
        {&SpeakingModeSettings::externalAudioEnabled, &SpeakingModeSettings::Changes::externalAudioEnabled,
         "Andere Audio-Ausgaben berücksichtigen"},
        {&SpeakingModeSettings::communicationOnly, &SpeakingModeSettings::Changes::communicationOnly,
         "Nur Discord, TeamSpeak, Teams & Co."},
    }};
    QList<std::pair<QToolButton*, bool SpeakingModeSettings::*>> chipButtons;
    for (const ChipText& entry : chipTexts) {
        QToolButton* button = chip(QString(), utf8(entry.label), chips);
        button->setObjectName(QStringLiteral("speakingChip"));
        // Copied out of the entry, since the array is local and no longer exists when a chip is
        // toggled.
        const Change change = entry.change;
        QObject::connect(button, &QToolButton::toggled, box,
                         [changeSpeaking, change](bool on) { changeSpeaking(change, on); });
        chips->add(button);
        // Keeps the button with its read pointer, so the refresher can set the chips in a loop
        // without knowing which is which.
        chipButtons.append({button, entry.field});
    }
    detailsLayout->addWidget(chips);

    auto* programs = new QPushButton(icon(QStringLiteral("apps"), 18, themeColors().primary), QString(), details);
    programs->setObjectName(QStringLiteral("speakingProgramsButton"));
    QObject::connect(programs, &QPushButton::clicked, box, [&page] { detach(page.playback().showSpeakingProcessDialog()); });
    detailsLayout->addWidget(programs, 0, Qt::AlignLeft);
    QLabel* watched = textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, details);
    watched->setObjectName(QStringLiteral("speakingWatchedText"));
    detailsLayout->addWidget(watched);
    auto* behaviour = new QPushButton(icon(QStringLiteral("tune"), 18, themeColors().primary),
                                      QStringLiteral("Empfindlichkeit und Verhalten einstellen"), details);
    QObject::connect(behaviour, &QPushButton::clicked, box, [&page] { detach(page.playback().showSpeakingModeDialog()); });
    detailsLayout->addWidget(behaviour, 0, Qt::AlignLeft);

    // The captures are copies of pointers plus the page reference, as the locals end with this
    // function. The settings are read anew on each run rather than captured, so the card shows the
    // record that is current then.
    refreshers.append([&page, mainBox = main.box, mainSubtitle = main.subtitle, details, micRow, otherRow,
                       chipButtons, programs, watched] {
        const PlaybackState& playback = page.playback();
        const SpeakingModeSettings& settings = playback.speakingModeSettings;
        // The state has to be set without setting off toggled: that handler would write the
        // setting back and start another save during a mere refresh.
        setCheckedQuietly(mainBox, settings.enabled);
        setTextIfChanged(mainSubtitle, settings.enabled
                                           ? playback.speakingStatusText
                                           : QStringLiteral("Überwacht auf Wunsch dein Mikrofon und Audio aus anderen "
                                                            "Anwendungen."));
        // An empty status text would otherwise leave a blank line under the switch.
        mainSubtitle->setVisible(!mainSubtitle->text().isEmpty());
        details->setVisible(settings.enabled);
        // While the mode is off the details are hidden and keep their last content. They are
        // brought up to date by the first refresh after it is switched on.
        if (!settings.enabled)
            return;

        // In place at every poll: the rows are never rebuilt.
        micRow->setLevel(QStringLiteral("Mikrofon"), settings.microphoneEnabled, playback.speakingMicLevel,
                         settings.microphoneThreshold);
        // The label is worked out each time as well, because choosing programs or toggling the
        // communication chip changes which audio this row stands for.
        otherRow->setLevel(otherAudioLevelLabel(settings), settings.externalAudioEnabled,
                           playback.speakingExternalLevel, settings.externalAudioThreshold);

        for (const auto& [button, field] : chipButtons)
            setCheckedQuietly(button, settings.*field);
        const QStringList& names = settings.watchedProcessExecutables;
        // The count and the names come from the same list, so button and text below agree: an
        // empty list gives the optional prompt and hides the text, three names give "3 Programme
        // gezielt überwachen" and the three names joined by commas.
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
