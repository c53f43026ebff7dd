/*
 * Builds the settings card for the play-count rules in page.playback().playCountSettings: a
 * minimum share slider and a row of switches. A user's change is written to the settings inside
 * page.setState and then saved in the background. The way back is the closure appended to
 * refreshers, which copies the settings into the widgets. Building the card sets no values, so the
 * widgets show the stored rules only once that closure has run.
 */
#include "playback/play_count_card.h"

#include "context/page_context.h"
#include "playback/playback_state.h"
#include "ui/card.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace app {

QWidget* playCountCard(PageContext& page, SettingsRefreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 8);

    QLabel* share = textLabel(QString(), TextRole::TitleSmall, themeColors().onSurface, box);
    share->setObjectName(QStringLiteral("minimumShareText"));
    body->addWidget(share);

    // Positions 5..20 stand for 25..100 % in steps of 5.
    auto* slider = new QSlider(Qt::Horizontal, box);
    slider->setObjectName(QStringLiteral("minimumShareSlider"));
    slider->setRange(5, 20);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    body->addWidget(slider);
    // With box as the context object the connection ends with the widgets; page is captured by
    // reference and must outlive them.
    QObject::connect(slider, &QSlider::valueChanged, box, [&page, slider](int position) {
        page.setState([&page, position] {
            PlayCountSettings& settings = page.playback().playCountSettings;
            settings = settings.copyWith({.minimumPercent = position * 5});
        });
        // The refresher leaves the slider alone during a drag, so the tooltip has to follow the
        // handle from here.
        slider->setToolTip(QString::number(position * 5) + QStringLiteral(" %"));
        // Keys and clicks on the groove end with their one move; a drag saves when released.
        if (!slider->isSliderDown())
            page.saveDesktopLibraryInBackground();
    });
    // The last valueChanged of a drag has already stored the percentage, so the release only has
    // to save it.
    QObject::connect(slider, &QSlider::sliderReleased, box, [&page] { page.saveDesktopLibraryInBackground(); });

    body->addWidget(textLabel(QStringLiteral("Erst ab diesem gehörten Anteil wird ein Titel gezählt. Die Wiedergabeanzahl "
                                             "wird bei MP3 zusätzlich in der Datei gespeichert."),
                              TextRole::BodySmall, themeColors().onSurfaceVariant, box));

    using Field = bool PlayCountSettings::*;
    // The pointer to member lets one loop connect and refresh every switch; a further bool rule
    // needs just another array entry and a larger array size.
    struct SwitchText {
        Field field;
        const char* title;
        const char* subtitle;
    };
    const std::array<SwitchText, 3> switches = {{
        {&PlayCountSettings::countCompletedTracks, "Vollständig abgespielte Titel immer zählen",
         "Zählt einen Titel beim natürlichen Ende auch dann, wenn keine genaue Laufzeit verfügbar war."},
        {&PlayCountSettings::countAfterManualSeek, "Nach manuellem Vorspulen zählen",
         "Ist dies aus, führt ein Sprung weit nach vorne nicht allein zu einer Wiedergabe."},
        {&PlayCountSettings::countRepeatedPlayback, "Wiederholungen erneut zählen",
         "Bei „Titel wiederholen“ wird jede vollständig gehörte Runde als weitere Wiedergabe gezählt."},
    }};
    QList<std::pair<QCheckBox*, Field>> boxes;
    for (const SwitchText& entry : switches) {
        SwitchRow row = switchRow(utf8(entry.title), utf8(entry.subtitle), box);
        // Copied because the handler outlives the local array that entry refers to.
        const Field field = entry.field;
        QObject::connect(row.box, &QCheckBox::toggled, box, [&page, field](bool on) {
            page.setState([&page, field, on] {
                PlayCountSettings next = page.playback().playCountSettings;
                next.*field = on;
                page.playback().playCountSettings = next;
            });
            page.saveDesktopLibraryInBackground();
        });
        body->addWidget(row.widget);
        boxes.append({row.box, field});
    }

    refreshers.append([&page, share, slider, boxes] {
        const PlayCountSettings& settings = page.playback().playCountSettings;
        setTextIfChanged(share, QStringLiteral("Mindesthöranteil: ") + QString::number(settings.minimumPercent)
                                    + QStringLiteral(" %"));
        // Setting the value during a drag would pull the handle away from the mouse.
        if (!slider->isSliderDown()) {
            // Rounds a stored value that is no multiple of 5 to the nearest step: 62 gives 64 / 5
            // = 12 (60 %), 63 gives 13 (65 %). The clamp lifts 10 to position 5. The label above
            // still shows the stored number.
            const int position = std::clamp((settings.minimumPercent + 2) / 5, 5, 20);
            // Without the blocker, setValue would emit valueChanged and write the rounded
            // percentage back into the settings.
            const QSignalBlocker blocker(slider);
            slider->setValue(position);
            slider->setToolTip(QString::number(position * 5) + QStringLiteral(" %"));
        }
        for (const auto& [box, field] : boxes)
            setCheckedQuietly(box, settings.*field);
    });

    return new Card(QStringLiteral("timer"), QStringLiteral("Wiedergaben zählen"),
                    QStringLiteral("Lege fest, wann ein Titel als gespielt gilt. Diese Regeln gelten für jede "
                                   "Wiedergabe – egal aus welcher Musikliste sie gestartet wurde."),
                    box);
}

} // namespace app
