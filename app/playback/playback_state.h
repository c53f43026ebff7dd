#pragma once

#include "app_export.h"

#include "core/tracked.h"
#include "playback/media_player.h"
#include "shell/document/desktop_library_track.h"
#include "shell/document/desktop_listening_event.h"
#include "shell/document/equalizer_settings.h"
#include "shell/document/play_count_settings.h"
#include "shell/document/playback_settings.h"
#include "shell/document/repeat_mode.h"
#include "shell/document/speaking_mode_settings.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

namespace app {

class AudioWaveformStrip;
class MiniPlayerFooter;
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
    // Cached statistics are keyed on its revision.
    Tracked<QList<DesktopListeningEvent>> listeningEvents;

    QList<DesktopLibraryTrack> playbackQueue;
    int currentQueueIndex = -1;
    bool shuffleEnabled = false;
    RepeatMode repeatMode = RepeatMode::off;
    bool queueSidebarVisible = true;
    double queueSidebarWidth = 310;

    QTimer sleepTimer;
    QTimer crossfadeTimer;
    QTimer speakingPollTimer;

    // Player core.
    // The player everything the user hears comes from; read it anew after every wait, a
    // crossfade replaces it. None after disposal.
    MediaPlayer* mainPlayer() const { return mainPlayer_.get(); }
    bool startingPlayback = false;
    double lastNonZeroVolume = 100.0;
    bool playbackRangeFinishing = false;
    QMetaObject::Connection playerCompletedSubscription;
    QMetaObject::Connection playerPositionSubscription;
    QMetaObject::Connection playerPlayingSubscription;

    // The session that the range end, previous and repeat one read.
    std::optional<DesktopLibraryTrack> playbackSessionTrack;
    bool playbackSessionCounted = false;

    // Crossfade, sleep timer and Speaking Mode flags read here.
    bool crossfadePreparing = false;
    bool crossfadeFinishing = false;
    bool sleepAtTrackEnd = false;
    std::optional<double> speakingBaseVolume;
    bool speakingDucked = false;

    static bool isWebStream(const QString& path);

    // Starts a track; with a non-empty queue that list becomes the play queue.
    QCoro::Task<> startLibraryTrack(std::optional<DesktopLibraryTrack> track,
                                    std::optional<QList<DesktopLibraryTrack>> queue = std::nullopt);
    // Plays the tracks as a new queue; not built yet.
    void playPlaylistTracks(const QList<DesktopLibraryTrack>& tracks);
    // The track's cover in a size x size rounded box with its shadow around it.
    QWidget* nowPlayingCover(const DesktopLibraryTrack& track, int size, QWidget* parent = nullptr);
    // Forward = next entry, else the previous one.
    QCoro::Task<> skipTrack(bool forward);
    // Within the first 4 s the previous entry, otherwise back to the range start.
    QCoro::Task<> previousTrack();
    // Applies 0..200; a non-finite volume changes nothing.
    QCoro::Task<> setPlayerVolume(double volume);
    QCoro::Task<> togglePlayerMute();
    void toggleRepeatMode();
    QCoro::Task<> resumeOrPlaySelected();
    QCoro::Task<> playSelectedLibraryTrack();
    // The volume the user chose, as mute and the taskbar's steps read it.
    double userVolume() const;

    // Sets "volume-max" on the player (the main player when none is given); logs a failure.
    QCoro::Task<> configurePlayerLoudness(MediaPlayer* player = nullptr);
    // Not built yet: the filter chain comes with the equalizer.
    QCoro::Task<> applyEqualizer();
    // Not built yet: Speaking Mode comes with its own code.
    QCoro::Task<> updateSpeakingModeMonitoring();
    // Saves the document. Not built yet beyond the save: the filter chain and the gapless
    // setting are not handed on.
    QCoro::Task<> saveAndApplyEqualizer();
    // Not built yet: the equalizer dialog.
    void showEqualizerDialog();
    // Saves the document. Not built yet beyond the save: there is no monitoring to restart.
    QCoro::Task<> saveSpeakingModeSettings();
    // Not built yet: no monitoring, so no status and silent levels.
    QString speakingStatusText() const;
    double speakingMicLevel() const;
    double speakingExternalLevel() const;
    // Not built yet: the Speaking Mode dialogs.
    void showSpeakingProcessDialog();
    void showSpeakingModeDialog();
    // Not built yet: the taskbar channel has no application side yet.
    void bindTaskbar();
    // (Re)subscribes to the current main player.
    void listenToAudioPlayer();
    void cancelPlayerSubscriptions();
    QCoro::Task<> disposePlayers();

    // Event handlers of the main player.
    void onPlaybackPosition(qint64 positionUs);
    QCoro::Task<> handleTrackCompleted();
    QCoro::Task<> finishPlaybackRangeAtEnd();
    QCoro::Task<> finishCurrentPlaybackRange();

    // Playback sessions: begins one after a start from a local file or a repetition.
    void beginPlaybackSession(const DesktopLibraryTrack& track, bool isReplay = false);
    // Not built yet: play counting.
    QCoro::Task<> recordActivePlayback(bool completed = false);

    // Pseudo-waveform: 88 bars per file, keyed by the normalised path, kept for the page
    // state's lifetime.
    QHash<QString, QList<double>> waveformCache;
    QSet<QString> waveformLoading;
    // Never waits: the cached values, else the placeholder while a load runs.
    QList<double> waveformFor(const DesktopLibraryTrack& track);
    static QList<double> waveformPlaceholder(const QString& key);
    // The seek strip, fed by this state's position and duration signals.
    AudioWaveformStrip* audioWaveform(qint64 durationUs, qint64 positionUs, const DesktopLibraryTrack& track,
                                      int height, bool compact = false, QWidget* parent = nullptr);

    // Screens of playback; not built yet.
    QWidget* queuePage() { return nullptr; }
    QWidget* queueSidebar() { return nullptr; }

    // Player screens: page 6, the footer below every page and the mini player dialog.
    QWidget* playerPage();
    MiniPlayerFooter* miniPlayerFooter(QWidget* parent = nullptr);
    // Completes when the dialog is closed.
    QCoro::Task<> showMiniPlayer();
    // Opens the artist's tracks as the artist group's list; a blank or unknown artist does nothing.
    void openArtistFromMiniPlayer(const DesktopLibraryTrack& track);
    // Not built yet: the sleep timer menu.
    QCoro::Task<> showSleepTimerMenu(QWidget* anchor);
    // Not built yet: the sleep timer is always off.
    QString sleepTimerLabel() const;

signals:
    // The current main player's values; stable across a crossfade's player change.
    void positionChanged(qint64 positionUs);
    void durationChanged(qint64 durationUs);
    void playingChanged(bool playing);
    void completedChanged(bool completed);
    void volumeChanged(double volume);

private:
    QCoro::Task<> openAndPlay(DesktopLibraryTrack track, bool stream);
    // Not built yet: play counting follows the session here.
    void trackPlaybackSession(qint64 positionUs);
    // Not built yet: skip events come with play counting.
    QCoro::Task<> appendSkipEvent();
    // Not built yet: the recently played list comes with play counting.
    void rememberRecentlyPlayed(const DesktopLibraryTrack& track);
    // Not built yet: the crossfade.
    QCoro::Task<> cancelCrossfade();
    void maybeStartCrossfade(qint64 positionUs);
    // Not built yet: the sleep timer.
    QCoro::Task<> finishSleepTimer();
    // Not built yet: the taskbar bridge.
    void sendTaskbarState();
    // Not built yet: the lighting frame.
    void updateOpenRgb();
    // Not built yet: the listening room.
    bool liveRadioRunning() const;
    bool liveRadioFileDelivery() const;
    bool liveRadioPreparing() const;
    void syncLiveRadioWithModerator();
    QCoro::Task<> startSynchronizedLiveRadio(DesktopLibraryTrack track);

    QCoro::Task<> loadWaveform(DesktopLibraryTrack track, QString key);

    SyncPageState& page_;
    std::unique_ptr<MediaPlayer> mainPlayer_;
    QMetaObject::Connection playerDurationSubscription_;
    QMetaObject::Connection playerVolumeSubscription_;
};

} // namespace app
