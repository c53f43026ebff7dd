#pragma once

#include "app_export.h"

#include "core/tracked.h"
#include "document/desktop_library_data.h"
#include "document/desktop_library_track.h"
#include "document/desktop_listening_event.h"
#include "document/equalizer_settings.h"
#include "document/play_count_settings.h"
#include "document/playback_settings.h"
#include "document/repeat_mode.h"
#include "document/speaking_mode_settings.h"
#include "playback/audio_reactive_analysis.h"
#include "playback/engine/media_player.h"
#include "playback/speaking/speaking_mode_native.h"
#include "playback/taskbar_mini_player_native.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class AudioWaveformStrip;
class FfmpegProcess;
class MiniPlayerFooter;
class PageContext;

// Fields and operations of playback.
class APP_EXPORT PlaybackState : public QObject {
    Q_OBJECT
public:
    explicit PlaybackState(PageContext& page);

    PlayCountSettings playCountSettings;
    PlaybackSettings playbackSettings;
    SpeakingModeSettings speakingModeSettings;
    EqualizerSettings equalizerSettings;
    // Cached statistics are keyed on its revision.
    Tracked<QList<DesktopListeningEvent>> listeningEvents;

    QList<DesktopLibraryTrack> playbackQueue;
    int currentQueueIndex = -1;
    bool shuffleEnabled = false;
    // Turns shuffle on or off in a state change; on, the next track is drawn at once.
    void setShuffleEnabled(bool enabled);
    // With shuffle on: draws the next track (any entry but the current one, uniformly) and
    // keeps the draw beside the queue, whose order stays the user's. Run when a track starts;
    // the caller makes the state change.
    void drawNextShuffledTrack();
    // The entry the next skip plays with shuffle on, as "Als Nächstes" shows it: the draw,
    // followed to where an edit of the queue moved it; -1 without one.
    int shuffledNextIndex() const;
    RepeatMode repeatMode = RepeatMode::off;
    bool queueSidebarVisible = true;
    double queueSidebarWidth = kDefaultQueueSidebarWidth;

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
    // Positions in microseconds: the furthest one and the last one (for forward jumps).
    qint64 playbackSessionMaxPosition = 0;
    qint64 playbackSessionLastPosition = 0;
    bool playbackSessionManualSeek = false;

    // Crossfade, sleep timer and Speaking Mode flags read here.
    bool crossfadePreparing = false;
    bool crossfadeFinishing = false;
    bool sleepAtTrackEnd = false;
    // Local time of a timed stop; none while the timer is off or waits for the track's end.
    std::optional<QDateTime> sleepDeadline;
    std::optional<double> speakingBaseVolume;
    bool speakingDucked = false;

    // Speaking Mode: the hold end on the clock's monotonic scale, the last levels (0..1) and
    // the status line of the settings card.
    std::optional<qint64> speakingHoldUntil;
    double speakingMicLevel = 0.0;
    double speakingExternalLevel = 0.0;
    bool speakingPolling = false;
    QString speakingStatusText;

    static bool isWebStream(const QString& path);

    // The track whose file the main player holds (playing, paused or at its end), with the
    // library's current values; none while nothing is loaded or another file opens.
    std::optional<DesktopLibraryTrack> loadedTrack() const;
    // What the player screens show: the loaded track, else the selected one.
    std::optional<DesktopLibraryTrack> shownTrack() const;

    // Starts a track; with a non-empty queue that list becomes the play queue.
    QCoro::Task<> startLibraryTrack(std::optional<DesktopLibraryTrack> track,
                                    std::optional<QList<DesktopLibraryTrack>> queue = std::nullopt);
    // Plays the tracks as a new queue; an empty list only tells the user.
    QCoro::Task<> playPlaylistTracks(QList<DesktopLibraryTrack> tracks);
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
    // The play control of the player screens: pauses what plays, else resumes or starts.
    void togglePlayPause();
    QCoro::Task<> playSelectedLibraryTrack();
    // The volume the user chose, as mute and the taskbar's steps read it.
    double userVolume() const;

    // Sets "volume-max" on the player (the main player when none is given); logs a failure.
    QCoro::Task<> configurePlayerLoudness(MediaPlayer* player = nullptr);
    // Sets the filter chain ("af") and "gapless-audio" on the player (the main player when
    // none is given) from the settings of this moment; logs a failure.
    QCoro::Task<> applyEqualizer(MediaPlayer* player = nullptr);
    // The "af" text: loudness normalisation, then the equalizer when it is on.
    QString audioFilterChain() const;
    // Starts or stops the poll timer after speakingModeSettings.enabled; a restart keeps the
    // base volume of a lowering in progress.
    QCoro::Task<> updateSpeakingModeMonitoring();
    // One poll of the host's levels and one step of the volume ramp; one at a time.
    QCoro::Task<> pollSpeakingMode();
    QCoro::Task<> applySpeakingVolume(bool lower);
    // Back to the base volume, which is then forgotten.
    QCoro::Task<> restoreSpeakingVolume();
    SpeakingModeNative& speakingModeNative() const { return *speakingNative_; }
    // Saves the document, then applies the chain to the main player.
    QCoro::Task<> saveAndApplyEqualizer();
    // Opens the equalizer dialog; completes when it is closed.
    QCoro::Task<> showEqualizerDialog();
    // Saves the document, then restarts monitoring, also after a failed save.
    QCoro::Task<> saveSpeakingModeSettings();
    // Reads the host's audio programs, then opens the program choice; completes when it
    // closes. A failed read shows a snack bar and opens nothing.
    QCoro::Task<> showSpeakingProcessDialog();
    // Opens the Speaking Mode settings dialog; completes when it closes.
    QCoro::Task<> showSpeakingModeDialog();
    // Binds the taskbar's buttons without waiting; a host without the channel changes nothing.
    void bindTaskbar();
    // Sends the now-playing state to the taskbar; a host error is thrown to the caller.
    QCoro::Task<> updateTaskbarMiniPlayer();
    // Carries out one taskbar button press, then sends the state.
    QCoro::Task<> handleTaskbarAction(QString action);
    // (Re)subscribes to the current main player.
    void listenToAudioPlayer();
    void cancelPlayerSubscriptions();
    QCoro::Task<> disposePlayers();

    // Event handlers of the main player.
    void onPlaybackPosition(qint64 positionUs);
    QCoro::Task<> handleTrackCompleted();
    QCoro::Task<> finishPlaybackRangeAtEnd();
    QCoro::Task<> finishCurrentPlaybackRange();
    // No audio output could be opened for the loaded track: stop and say so.
    void onAudioOutputFailed(const QString& reason);

    // Playback sessions: begins one after a start from a local file or a repetition. Without
    // a start position the session begins at the track's range start.
    void beginPlaybackSession(const DesktopLibraryTrack& track, bool isReplay = false,
                              std::optional<qint64> startPositionUs = std::nullopt);
    // Counts the session once its rule is met: library count, last-played time, play event, save.
    QCoro::Task<> recordActivePlayback(bool completed = false);
    QString newListeningEventId();

    // Play queue: only upcoming entries (after the current index) are removed or moved.
    static constexpr double kQueueSidebarMinWidth = 220;
    static constexpr double kQueueSidebarMaxWidth = 460;
    static constexpr double kQueueSidebarWidthStep = 30;
    // Inserts after the current entry (next) or appends; an empty queue becomes the tracks.
    void enqueueTracks(const QList<DesktopLibraryTrack>& tracks, bool next);
    QCoro::Task<> startQueueIndex(int index);
    void removeQueueIndex(int index);
    void moveQueueIndex(int index, int delta);
    // oldIndex and newIndex count within the upcoming entries; newIndex is the drop slot
    // counted before the dragged entry is taken out.
    void reorderUpcomingQueue(int current, int oldIndex, int newIndex);
    // Empties the queue; what plays keeps playing.
    void clearQueue();
    QWidget* queuePage();
    QWidget* queueSidebar();
    // The queue's paths for the library document, brought up to date by the change since the
    // last call, so that saving after an edit of a long queue copies only the changed paths.
    QStringList queuePathsForDocument();
    // Pseudo-waveform: 88 bars per file, keyed by the normalised path, kept for the page
    // state's lifetime.
    QHash<QString, QList<double>> waveformCache;
    QSet<QString> waveformLoading;
    // Never waits: the cached values, else the placeholder while a load runs.
    QList<double> waveformFor(const DesktopLibraryTrack& track);
    static QList<double> waveformPlaceholder(const QString& key);
    // Audio-reactive analysis: the 50 ms frames of each analysed file, keyed by the normalised
    // path and kept for the page state's lifetime; the lighting and the audio editor share it.
    QHash<QString, QList<AudioReactiveFrame>> audioReactiveCache;
    // Files whose analysis runs; a file is never analysed twice at once.
    QSet<QString> audioReactiveLoading;
    // Never waits: the analysed frame at the position, else the fallback built from the
    // waveform value v, starting the file's analysis when it is due.
    AudioReactiveFrame audioReactiveFrameFor(const DesktopLibraryTrack& track, qint64 positionMs, double v);
    // Starts the file's analysis without waiting, unless it is analysed, runs already, or its
    // last run failed less than kAudioReactiveRetryMs ago; true when one was started.
    bool requestAudioReactiveFrames(const DesktopLibraryTrack& track);
    // One analysis; the caller has put key into audioReactiveLoading (the key leaves it here).
    QCoro::Task<> loadAudioReactiveFrames(DesktopLibraryTrack track, QString key);
    // Kills the running analyses' decoders (at shutdown).
    void stopAudioReactiveAnalyses();
    static constexpr qint64 kAudioReactiveRetryMs = 30000;
    // The decoder's time limit; tests shorten it.
    int audioReactiveTimeLimitMs = 240000;
    // The seek strip, fed by this state's position and duration signals.
    AudioWaveformStrip* audioWaveform(qint64 durationUs, qint64 positionUs, const DesktopLibraryTrack& track,
                                      int height, bool compact = false, QWidget* parent = nullptr);

    // Player screens: page 6, the footer below every page and the mini player dialog.
    QWidget* playerPage();
    MiniPlayerFooter* miniPlayerFooter(QWidget* parent = nullptr);
    // Completes when the dialog is closed.
    QCoro::Task<> showMiniPlayer();
    // Opens the artist's tracks as the artist group's list; a blank or unknown artist does nothing.
    void openArtistFromMiniPlayer(const DesktopLibraryTrack& track);
    // Crossfade: the partner fading in, from its preparation's end to the hand-over.
    MediaPlayer* crossfadePlayer() const { return crossfadePlayer_.get(); }
    struct QueueEntry {
        DesktopLibraryTrack track;
        int index = -1;
    };
    // The queue entry a crossfade goes to, or none.
    std::optional<QueueEntry> nextTrackForCrossfade() const;
    // Stops a preparation or ramp; the main player keeps playing at the ramp's base volume.
    QCoro::Task<> cancelCrossfade();

    // Sleep timer: the bottom sheet of the player page; completes when it is closed.
    QCoro::Task<> showSleepTimerMenu(QWidget* anchor);
    void startSleepTimer(std::chrono::milliseconds duration);
    void startSleepTimerAtTrackEnd();
    void cancelSleepTimer();
    // Stops playback, a crossfade included; run by the timer and at the end of a track.
    QCoro::Task<> finishSleepTimer();
    // "Aus", "Am Titelende" or the minutes left; read as the player screens refresh.
    QString sleepTimerLabel() const;

signals:
    // A crossfade's hand-over has ended, installed or not.
    void crossfadeHandOverEnded();
    // The current main player's values; stable across a crossfade's player change.
    void positionChanged(qint64 positionUs);
    void durationChanged(qint64 durationUs);
    void playingChanged(bool playing);
    void completedChanged(bool completed);
    void volumeChanged(double volume);

protected:
    bool event(QEvent* event) override;

private:
    // Runs opened once the file opened, before anything else changes: a start that fails
    // leaves the queue and the selection as they were.
    QCoro::Task<> openAndPlay(DesktopLibraryTrack track, bool stream, std::function<void()> opened);
    // Starts a track as startLibraryTrack does. Quiet (an advance at a track's end), a file
    // that cannot play is neither reported nor resumed from: its reason comes back, and the
    // caller moves on. None when it started, or when another start took over.
    QCoro::Task<std::optional<QString>> startTrack(std::optional<DesktopLibraryTrack> track,
                                                   std::optional<QList<DesktopLibraryTrack>> queue, bool quiet);
    // skipTrack, and the advance at a track's end (automatic), which skips entries that
    // cannot play.
    QCoro::Task<> advanceQueue(bool forward, bool automatic);
    // The entry a skip from current goes to; none at the queue's end with repeat off.
    std::optional<int> skipTarget(bool forward, int current) const;
    // The entry an advance tries after the one at `after` failed, never one of `failed`;
    // queueEnded tells a queue's end (repeat off) from every entry tried.
    std::optional<int> nextPlayableTarget(int after, const QSet<int>& failed, bool& queueEnded) const;
    void reportSkippedEntry(const DesktopLibraryTrack& entry, const QString& reason);
    void reportAdvanceStopped(int failures);
    // Draws anew when an edit of the queue took the drawn entry away, and follows it when an
    // edit moved it; run with every change of the page state.
    void keepShuffleDraw();
    struct ShuffleDraw {
        int index = -1;
        QString key;
    };
    std::optional<ShuffleDraw> shuffleDraw_;
    // An advance that failed this many times in a row stops.
    static constexpr int kMaxSkippedInARow = 5;
    // Counts every start, so an advance sees that the user started something meanwhile.
    quint64 startsBegun_ = 0;
    // What the main player held before a start, to go on with should the start fail.
    struct ResumePoint {
        DesktopLibraryTrack track;
        QString media;
        qint64 positionUs = 0;
        bool playing = false;
        bool manualSeek = false;
    };
    std::optional<ResumePoint> resumePoint() const;
    // Opens the media of before the failed start again where it was, playing if it played;
    // nothing when a later start took the player over.
    QCoro::Task<> resumeAfterFailedStart(ResumePoint resume, QString failedSource);
    void trackPlaybackSession(qint64 positionUs);
    QCoro::Task<> appendSkipEvent();
    void rememberRecentlyPlayed(const DesktopLibraryTrack& track);
    // Whether the main player holds the session's file (not yet the next one).
    bool sessionMediaLoaded() const;
    void appendListeningEvent(DesktopListeningEvent event);
    void maybeStartCrossfade(qint64 positionUs);
    QCoro::Task<> prepareCrossfade(QueueEntry next, int seconds, quint64 generation);
    void rampCrossfade();
    void endTrackMissedByCrossfade();
    QCoro::Task<> finishCrossfade(QPointer<MediaPlayer> partner, QueueEntry next, double baseVolume);
    // Requests a lighting frame.
    void updateOpenRgb();

    QCoro::Task<> loadWaveform(DesktopLibraryTrack track, QString key);
    // When a file's last analysis run failed (page clock); a failed decode is not retried
    // on every frame.
    QHash<QString, qint64> audioReactiveFailedAtMs_;
    QList<QPointer<FfmpegProcess>> audioReactiveProcesses_;
    // Saves after an edit of the queue once the lists showing it have repainted: the save's
    // pool work would otherwise compete with that paint on a small machine.
    void saveAfterRepaint();

    PageContext& page_;
    std::unique_ptr<MediaPlayer> mainPlayer_;
    // The partner while its preparation runs; a cancel disposes it, which ends its waits.
    std::unique_ptr<MediaPlayer> preparingPartner_;
    std::unique_ptr<MediaPlayer> crossfadePlayer_;
    // The running ramp. A volume chosen meanwhile replaces its base.
    struct CrossfadeRamp {
        QueueEntry next;
        double baseVolume = 0;
        qint64 fadeMs = 0;
        qint64 startMs = 0;
    };
    std::optional<CrossfadeRamp> crossfadeRamp_;
    // Raised by every cancel: a preparation that sees another number was cancelled.
    quint64 crossfadeGeneration_ = 0;
    // While the sleep timer stops playback no crossfade starts.
    bool sleepFinishing_ = false;
    std::unique_ptr<TaskbarMiniPlayerNative> taskbar_;
    std::unique_ptr<SpeakingModeNative> speakingNative_;
    QMetaObject::Connection playerDurationSubscription_;
    QMetaObject::Connection playerVolumeSubscription_;
    QMetaObject::Connection playerOutputSubscription_;
    QMetaObject::Connection playerLoadedSubscription_;
    // The track last opened in the main player; loadedTrack() checks that it still is.
    std::optional<DesktopLibraryTrack> loadedTrack_;
    // The queue the saved paths were last taken from, and those paths.
    QList<DesktopLibraryTrack> queuePathsSource_;
    QStringList queuePaths_;
    bool saveAfterRepaintPosted_ = false;
};

} // namespace app
