/*
 * Builds the settings card for loudness normalisation, crossfade length and gapless playback. The
 * controls are created without values; a refresher appended to the caller's list fills them from
 * playbackSettings and brings them up to date each time it runs. In the other direction, a user's
 * change is written to playbackSettings inside page.setState and then saved. The two switches also
 * have the player's filter chain and gapless setting applied again, while the crossfade length is
 * only saved.
 */
#include "playback/playback_transitions_card.h"

#include "context/page_context.h"
#include "core/task.h"
#include "playback/playback_state.h"
#include "ui/card.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace app {

namespace {

// Seconds, with 0 for off. Keep them ascending, because crossfadeChoices finds the insertion place
// by binary search.
constexpr std::array<int, 5> kCrossfadeChoices = {0, 2, 4, 6, 8};

QString crossfadeChoiceText(int seconds)
{
    return seconds == 0 ? QStringLiteral("Aus") : QString::number(seconds) + QStringLiteral(" s");
}

// The offered crossfade lengths plus a stored one they lack, so showing it changes nothing.
QList<int> crossfadeChoices(int stored)
{
    QList<int> choices(kCrossfadeChoices.begin(), kCrossfadeChoices.end());
    if (!choices.contains(stored)) {
        // Inserting at the lower bound keeps the list sorted: a stored 5 gives 0, 2, 4, 5, 6, 8,
        // and a stored 12 goes to the end.
        auto at = std::lower_bound(choices.begin(), choices.end(), stored);
        choices.insert(at, stored);
    }
    return choices;
}

} // namespace

QString crossfadeSubtitle(int seconds)
{
    if (seconds == 0)
        return QStringLiteral("Aus – Titel wechseln ohne Überblendung.");
    return QString::number(seconds) + QStringLiteral(" Sekunden: Der nächste Titel wird sanft eingeblendet.");
}

// The handlers and the refresher keep a reference to page, so it must outlive the card. The
// refresher also holds plain pointers to the card's widgets and must not run once they are
// destroyed.
QWidget* playbackTransitionsCard(PageContext& page, SettingsRefreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 8);

    SwitchRow loudness = switchRow(QStringLiteral("Lautheits-Normalisierung"),
                                   QStringLiteral("Passt die Wiedergabelautstärke an, damit leise und laute Songs "
                                                  "gleichmäßiger wirken. Die Verstärkung bis 200 % bleibt davon "
                                                  "unabhängig verfügbar."),
                                   box);
    QObject::connect(loudness.box, &QCheckBox::toggled, box, [&page](bool on) {
        page.setState([&page, on] {
            PlaybackSettings& settings = page.playback().playbackSettings;
            settings = settings.copyWith({.loudnessNormalization = on});
        });
        // Runs after the state change, so that both the saved document and the filter chain are
        // taken from the new setting.
        detach(page.playback().saveAndApplyEqualizer());
    });
    body->addWidget(loudness.widget);

    auto* crossfadeRow = new QHBoxLayout;
    auto* crossfadeTexts = new QVBoxLayout;
    crossfadeTexts->setSpacing(2);
    crossfadeTexts->addWidget(textLabel(QStringLiteral("Crossfade"), TextRole::BodyLarge, themeColors().onSurface, box));
    QLabel* crossfadeText = textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, box);
    crossfadeText->setObjectName(QStringLiteral("crossfadeSubtitle"));
    crossfadeTexts->addWidget(crossfadeText);
    crossfadeRow->addLayout(crossfadeTexts, 1);
    auto* crossfade = new QComboBox(box);
    crossfade->setObjectName(QStringLiteral("crossfadeChoice"));
    // activated fires only for a choice the user made, never when the popup closes without one.
    QObject::connect(crossfade, &QComboBox::activated, box, [&page, crossfade](int index) {
        // The seconds come from the item's data because an inserted length shifts the indexes:
        // index 3 is normally 6 s, but 5 s when 5 is stored.
        const int seconds = crossfade->itemData(index).toInt();
        page.setState([&page, seconds] {
            PlaybackSettings& settings = page.playback().playbackSettings;
            settings = settings.copyWith({.crossfadeSeconds = seconds});
        });
        page.saveDesktopLibraryInBackground();
    });
    crossfadeRow->addWidget(crossfade, 0, Qt::AlignVCenter);
    body->addLayout(crossfadeRow);

    SwitchRow gapless = switchRow(QStringLiteral("Lückenlose Wiedergabe"),
                                  QStringLiteral("Hält die Audioausgabe zwischen aufeinanderfolgenden Titeln geöffnet. "
                                                 "Ideal für Alben und Mixes ohne Pause."),
                                  box);
    QObject::connect(gapless.box, &QCheckBox::toggled, box, [&page](bool on) {
        page.setState([&page, on] {
            PlaybackSettings& settings = page.playback().playbackSettings;
            settings = settings.copyWith({.gaplessPlayback = on});
        });
        detach(page.playback().saveAndApplyEqualizer());
    });
    body->addWidget(gapless.widget);

    refreshers.append([&page, loudness = loudness.box, gapless = gapless.box, crossfadeText, crossfade] {
        const PlaybackSettings& settings = page.playback().playbackSettings;
        // Set quietly, since a toggled signal from here would run the handler above and start
        // another state change and save.
        setCheckedQuietly(loudness, settings.loudnessNormalization);
        setCheckedQuietly(gapless, settings.gaplessPlayback);
        setTextIfChanged(crossfadeText, crossfadeSubtitle(settings.crossfadeSeconds));
        const QList<int> choices = crossfadeChoices(settings.crossfadeSeconds);
        const QSignalBlocker blocker(crossfade);
        // Refills the box only when its entries differ. On the first run the count of 0 already
        // decides. Going from a stored 5 to 4 changes the count, 12 to 10 changes the last entry,
        // and 5 to 3 changes neither, so there only the failed search for 3 reveals the old list.
        if (crossfade->count() != choices.size()
            || crossfade->itemData(crossfade->count() - 1).toInt() != choices.last()
            || crossfade->findData(settings.crossfadeSeconds) < 0) {
            crossfade->clear();
            for (int seconds : choices)
                crossfade->addItem(crossfadeChoiceText(seconds), seconds);
        }
        // The search finds an entry, as crossfadeChoices includes the stored length.
        crossfade->setCurrentIndex(crossfade->findData(settings.crossfadeSeconds));
    });

    return new Card(QStringLiteral("graphic_eq"), QStringLiteral("Wiedergabe & Übergänge"),
                    QStringLiteral("Gleicht unterschiedlich laute Titel an, überblendet Mixe sanft oder hält "
                                   "die Audioausgabe für Alben ohne Pause geöffnet."),
                    box);
}

} // namespace app
