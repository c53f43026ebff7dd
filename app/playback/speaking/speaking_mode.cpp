// PlaybackState: Speaking Mode, the level poll that lowers and restores the volume.
#include "playback/playback_state.h"

#include "context/page_context.h"
#include "core/own_error.h"
#include "core/task.h"
#include "playback/speaking/speaking_mode_dialog.h"
#include "playback/speaking/speaking_process_dialog.h"
#include "ui/dialog_actions.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <utility>

namespace app {

// Brings the poll in line with the current settings, so it has to run after each change of them.
// Switched off, it restores the volume and stays stopped; switched on, it makes sure a base volume
// is known, starts the timer and polls once right away.
QCoro::Task<> PlaybackState::updateSpeakingModeMonitoring()
{
    speakingPollTimer.stop();
    if (!speakingModeSettings.enabled) {
        detach(restoreSpeakingVolume());
        if (page_.mounted()) {
            page_.setState([this] {
                speakingDucked = false;
                speakingStatusText = QStringLiteral("Speaking Mode ist ausgeschaltet.");
            });
        }
        co_return;
    }
    // A save that finishes after disposal starts nothing.
    if (!page_.mounted())
        co_return;
    // Every settings change restarts: while lowered, the player's volume is not the user's.
    if (!speakingBaseVolume) {
        if (const MediaPlayer* player = mainPlayer())
            speakingBaseVolume = player->volume();
    }
    const auto status = [this] { speakingStatusText = QStringLiteral("Überwacht Mikrofon und andere Audio-Anwendungen …"); };
    // Only the Settings page shows the status, so on other pages the text is stored without
    // setState.
    if (page_.pageId == PageId::Settings)
        page_.setState(status);
    else
        status();
    speakingPollTimer.start();
    detach(pollSpeakingMode());
}

// One poll: reads the levels, decides whether to lower, moves the volume one step and stores what
// the page shows. Each co_await may outlive this object or the enabled setting, so both are
// checked again after the level read and after the volume step.
QCoro::Task<> PlaybackState::pollSpeakingMode()
{
    // A poll suspends while it reads and ramps; the flag keeps a second one from starting
    // meanwhile and stepping the volume twice.
    if (!speakingModeSettings.enabled || speakingPolling)
        co_return;
    speakingPolling = true;
    QPointer<PlaybackState> self(this);
    // A copy, so the levels are judged by the same list they were read for, even if the settings
    // change during the wait.
    const QStringList watched = speakingModeSettings.watchedProcessExecutables;
    QString failure;
    bool failed = false;
    try {
        auto reading = speakingNative_->readLevels(watched);
        const SpeakingModeLevels levels = co_await reading;
        if (!self)
            co_return;
        // Switched off or disposed meanwhile: the restore has run, this poll lowers nothing.
        if (!speakingModeSettings.enabled || !page_.mounted()) {
            // Each early return with the object still alive has to clear the flag, otherwise no
            // later poll would get past the check at the top.
            speakingPolling = false;
            co_return;
        }
        const SpeakingModeSettings& settings = speakingModeSettings;
        const bool microphoneTrigger =
            settings.microphoneEnabled && levels.microphonePeak >= settings.microphoneThreshold;
        // Watched programs take precedence: with a non-empty list only their peak counts and
        // communicationOnly is ignored.
        const double external = !watched.isEmpty()        ? levels.watchedPeak
                                : settings.communicationOnly ? levels.communicationPeak
                                                             : levels.externalPeak;
        const bool externalTrigger = settings.externalAudioEnabled && external >= settings.externalAudioThreshold;
        const bool active = microphoneTrigger || externalTrigger;
        // The monotonic clock keeps the hold time unaffected by changes of the system time.
        const qint64 now = page_.clock().monotonicMs();
        if (active)
            speakingHoldUntil = now + settings.holdMillis;
        // Each active poll pushes the hold forward, so short pauses in speech do not raise the
        // music. With 800 ms of hold and the last trigger at 10000, a quiet poll at 10500 still
        // lowers, and one at 10800 releases.
        const bool lower = active || (speakingHoldUntil && now < *speakingHoldUntil);

        co_await applySpeakingVolume(lower);
        if (!self)
            co_return;
        // Switching off during the volume step has already written its own status, which the store
        // below would overwrite.
        if (!speakingModeSettings.enabled || !page_.mounted()) {
            speakingPolling = false;
            co_return;
        }

        QString text;
        if (!lower)
            text = levels.microphoneAvailable
                       ? QStringLiteral("Bereit – Musik wird bei Sprache automatisch abgesenkt.")
                       : QStringLiteral("Kein Standardmikrofon erkannt. Die Fremd-Audio-Erkennung bleibt aktiv.");
        else if (microphoneTrigger)
            text = QStringLiteral("Musik ist wegen deiner Mikrofon-Eingabe abgesenkt.");
        else if (!watched.isEmpty())
            text = QStringLiteral("Musik ist wegen eines ausgewählten Programms abgesenkt.");
        else if (speakingModeSettings.communicationOnly)
            text = QStringLiteral("Musik ist wegen einer Kommunikations-App abgesenkt.");
        else
            text = QStringLiteral("Musik ist wegen einer anderen Audioausgabe abgesenkt.");

        // Avoids rebuilding the page for tiny level changes: 0.30 to 0.31 is stored without
        // setState, 0.30 to 0.35 goes through it. A change of state or text counts however small
        // the levels' change is.
        const bool repaint = lower != speakingDucked || text != speakingStatusText
                             || std::fabs(levels.microphonePeak - speakingMicLevel) >= 0.02
                             || std::fabs(external - speakingExternalLevel) >= 0.02;
        const auto store = [&] {
            speakingMicLevel = levels.microphonePeak;
            speakingExternalLevel = external;
            speakingDucked = lower;
            speakingStatusText = text;
        };
        if (repaint && page_.pageId == PageId::Settings)
            page_.setState(store);
        else
            store();
    } catch (const std::exception& e) {
        failed = true;
        failure = errorMessage(e);
    }
    if (!self)
        co_return;
    if (failed && speakingModeSettings.enabled && page_.mounted()) {
        // Polling stops until the next restart; the music must not stay lowered meanwhile.
        speakingPollTimer.stop();
        const auto store = [&] {
            speakingDucked = false;
            speakingStatusText = QStringLiteral("Speaking Mode konnte nicht auf Windows-Audio zugreifen: ") + failure;
        };
        if (page_.pageId == PageId::Settings)
            page_.setState(store);
        else
            store();
        // Also drops the base and the hold, so the next restart reads the player's volume afresh.
        // A failure here must not escape, or the polling flag would stay set.
        try {
            co_await restoreSpeakingVolume();
        } catch (const std::exception&) {
            // The player is gone or refused; there is nothing left to lower.
        }
        if (!self)
            co_return;
    }
    // Cleared last, after a failed poll's restore as well, so no new poll can start ramping while
    // the volume is being put back.
    speakingPolling = false;
}

// Moves the volume one step towards its target; repeated polls make the ramp. Lowering and
// releasing differ only in target and speed.
QCoro::Task<> PlaybackState::applySpeakingVolume(bool lower)
{
    QPointer<MediaPlayer> player = mainPlayer();
    if (!player)
        co_return;
    // Without a known base the current volume becomes it. Afterwards the base stays fixed while
    // the ramp changes the player, so the lowered target is not computed from an already lowered
    // volume.
    const double base = speakingBaseVolume.value_or(player->volume());
    speakingBaseVolume = base;
    const double target = lower ? base * speakingModeSettings.duckPercent / 100.0 : base;
    const double current = player->volume();
    const int ms = std::clamp(lower ? speakingModeSettings.attackMillis : speakingModeSettings.releaseMillis, 1, 5000);
    // The step is a share of the remaining distance, so the ramp slows as it nears the target.
    // With 300 ms it is 0.3: from 100 towards 30 the volume goes to 79, then 64.3. Times up to 90
    // ms jump at once, and from 2250 ms on the share stays at 0.04.
    const double step = std::clamp(90.0 / ms, 0.04, 1.0);
    const double next = std::clamp(current + (target - current) * step, 0.0, 200.0);
    // The ramp sets the engine directly: setPlayerVolume would take the step as the base.
    if (std::fabs(next - current) >= 0.2)
        co_await player->setVolume(next);
}

QCoro::Task<> PlaybackState::restoreSpeakingVolume()
{
    // Taken and cleared before the wait, so a second restore finds no base and does nothing, and
    // later monitoring starts from a fresh one.
    const std::optional<double> base = std::exchange(speakingBaseVolume, std::nullopt);
    // Otherwise a hold left from before could lower the music right after switching on again.
    speakingHoldUntil.reset();
    QPointer<MediaPlayer> player = mainPlayer();
    if (!base || !player)
        co_return;
    // Goes back in a single step, without the release ramp, since no further polls may follow to
    // finish one.
    co_await player->setVolume(std::clamp(*base, 0.0, 200.0));
}

// Saves first and then restarts monitoring, whether or not the save succeeded.
QCoro::Task<> PlaybackState::saveSpeakingModeSettings()
{
    QPointer<PlaybackState> self(this);
    try {
        // A failure is logged once there, as for background saves.
        auto saving = page_.saveDesktopLibraryAndLogFailure();
        co_await saving;
    } catch (const std::exception&) {
        // Monitoring follows the settings even when they could not be written.
    }
    if (!self)
        co_return;
    co_await updateSpeakingModeMonitoring();
}

// The program list is read before the dialog is created, so a failed read ends in a snack bar and
// no dialog opens.
QCoro::Task<> PlaybackState::showSpeakingProcessDialog()
{
    QPointer<PlaybackState> self(this);
    QList<SpeakingModeProcess> processes;
    QString failure;
    bool failed = false;
    try {
        auto listing = speakingNative_->listProcesses();
        processes = co_await listing;
    } catch (const std::exception& e) {
        failed = true;
        failure = errorMessage(e);
    }
    // Reading the list takes time; the page may have been left or this object destroyed by now.
    if (!self || !page_.mounted())
        co_return;
    if (failed) {
        page_.showSnackBar(QStringLiteral("Aktive Audio-Programme konnten nicht gelesen werden: ") + failure);
        co_return;
    }
    QPointer<SpeakingProcessDialog> dialog = new SpeakingProcessDialog(page_, processes, dialogParentWindow());
    auto opening = openDialogOnce(dialog);
    co_await opening;
}

QCoro::Task<> PlaybackState::showSpeakingModeDialog()
{
    QPointer<SpeakingModeDialog> dialog = new SpeakingModeDialog(page_, dialogParentWindow());
    auto opening = openDialogOnce(dialog);
    co_await opening;
}

} // namespace app
