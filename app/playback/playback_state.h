#pragma once

#include "app_export.h"

#include "playback/desktop_listening_event.h"
#include "playback/equalizer_settings.h"
#include "playback/play_count_settings.h"
#include "playback/playback_settings.h"
#include "playback/repeat_mode.h"
#include "playback/speaking_mode_settings.h"
#include "shell/desktop_library_track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace app {

class SyncPageState;

// Fields and operations of playback.
class APP_EXPORT PlaybackState : public QObject {
    Q_OBJECT
public:
    explicit PlaybackState(SyncPageState& page);

    PlayCountSettings playCountSettings;
    PlaybackSettings playbackSettings;
    SpeakingModeSettings speakingModeSettings;
    EqualizerSettings equalizerSettings;
    QList<DesktopListeningEvent> listeningEvents;

    QList<DesktopLibraryTrack> playbackQueue;
    int currentQueueIndex = -1;
    bool shuffleEnabled = false;
    RepeatMode repeatMode = RepeatMode::off;
    bool queueSidebarVisible = true;
    double queueSidebarWidth = 310;

    QTimer sleepTimer;
    QTimer crossfadeTimer;
    QTimer speakingPollTimer;

    // Not built yet: the players do not exist yet.
    QCoro::Task<> configurePlayerLoudness();
    // Not built yet: the filter chain comes with the equalizer.
    QCoro::Task<> applyEqualizer();
    // Not built yet: Speaking Mode comes with its own code.
    QCoro::Task<> updateSpeakingModeMonitoring();
    // Not built yet: the taskbar channel has no application side yet.
    void bindTaskbar();
    // Not built yet: the main player does not exist yet.
    void listenToAudioPlayer();
    // Stops the subscriptions and timers; not built yet beyond the timers.
    void cancelPlayerSubscriptions();
    // Not built yet: there are no players to dispose yet.
    QCoro::Task<> disposePlayers();

    // Screens of playback; not built yet.
    QWidget* playerPage() { return nullptr; }
    QWidget* queuePage() { return nullptr; }
    QWidget* queueSidebar() { return nullptr; }
    QWidget* miniPlayer() { return nullptr; }

private:
    [[maybe_unused]] SyncPageState& page_;
};

} // namespace app
