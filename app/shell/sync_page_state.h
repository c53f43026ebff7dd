#pragma once

#include "app_export.h"

#include "context/page_context.h"
#include "core/clock.h"
#include "document/desktop_library_store.h"
#include "shell/page_state_fwd.h"
#include "ui/page_id.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app {

class ChannelRegistry;
class LibraryState;
class LightingState;
class MaintenanceState;
class NetworkState;
class PlaybackState;
class SyncState;
class ToolsState;

// The one state of the application window; the subsystems meet through it as their
// PageContext.
//
// - It owns one state class per subsystem (library, playback, sync, tools, network, lighting,
//   maintenance), the library store, the activity log and the clock, for the window's
//   lifetime; screens hold no state of their own beyond what Qt widgets keep.
// - Everything here runs on the UI thread. Work that blocks (reading tags, encoding and
//   writing the library document, copying, rewriting MP3 files) runs in QtConcurrent jobs that
//   touch no state and hand a value back; only the UI thread applies it.
// - setState(mutation) runs the mutation at once and announces one changed() on the next
//   event-loop turn, however many changes a turn makes; the frame then refreshes the visible
//   page in place. Stream values (position, playing, volume) bypass it through PlaybackState's
//   signals.
// - Coroutines hold a QPointer to the page state and stop after each wait once stillShown()
//   is false (the page state is gone, or was never started or already disposed).
class APP_EXPORT SyncPageState : public PageContext {
    Q_OBJECT
public:
    static constexpr int kMaxLogLines = 500;
    static constexpr int kStatusLineMs = 7000;
    static constexpr int kStatusRefreshMs = 4000;

    // Construction does no file, socket or process work.
    explicit SyncPageState(ChannelRegistry* channels = nullptr, QObject* parent = nullptr);
    ~SyncPageState() override;

    LibraryState& library() const override { return *library_; }
    PlaybackState& playback() const override { return *playback_; }
    SyncState& sync() const override { return *sync_; }
    ToolsState& tools() const override { return *tools_; }
    NetworkState& network() const override { return *network_; }
    LightingState& lighting() const override { return *lighting_; }
    MaintenanceState& maintenance() const override { return *maintenance_; }
    ChannelRegistry* channels() const override { return channels_; }
    Clock& clock() override { return clock_; }

    // Starts the start-up steps; none waits for the one before.
    void initialize();
    // Runs the shutdown steps; completes when the stops it started have finished.
    QCoro::Task<> dispose();
    // Before the program ends at once, without disposal, for an update or a restart: stops
    // the scan and the FFmpeg runners, restores the lighting and stops the save debounce;
    // with saveFirst also saves the library and waits for the saves in flight.
    QCoro::Task<> prepareImmediateExit(bool saveFirst) override;
    bool mounted() const override { return mounted_; }

    // Runs the mutation now and announces one changed() on the next event-loop turn,
    // however many changes happen in this turn.
    void setState(const std::function<void()>& mutation) override;

    // Lifecycle of the application: every state but active saves the library.
    void handleApplicationStateChange(Qt::ApplicationState state);

    // Activity log.
    void log(const QString& text) override;
    // What the status-line timer runs when it fires.
    void clearLastLogLine();
    const QStringList& logLines() const override { return logLines_; }
    const QString& lastLogLine() const override { return lastLogLine_; }
    const QTimer& lastLogLineTimer() const { return lastLogLineTimer_; }
    // The card "Protokoll" listing the log.
    QWidget* logCard(QWidget* parent = nullptr) override;

    void showSnackBar(const QString& text) override;

    // What a navigation tap does: apply the view of the all-tracks and recently played
    // pages, show the page, close an opened sub-list, then save.
    void navigateTo(PageId target) override;
    // Shows the page, nothing else.
    void showPage(PageId target) override;
    // Whether a navigation row is highlighted; the group page a sub-list came from stays marked.
    bool navItemHighlighted(PageId target) const override;
    // The count a navigation row shows; none for rows without one.
    std::optional<int> navBadge(PageId target) const override;

    // Shows or hides the queue beside the page.
    void toggleQueueSidebar();

    // Playback as the other subsystems reach it.
    // Plays the track with the given queue, without waiting for the start.
    void startLibraryTrack(const DesktopLibraryTrack& track, const QList<DesktopLibraryTrack>& queue) override;
    // Plays the tracks as a new queue.
    void playPlaylistTracks(const QList<DesktopLibraryTrack>& tracks) override;
    // The track's cover as the player shows it, in a size x size box.
    QWidget* nowPlayingCover(const DesktopLibraryTrack& track, int size, QWidget* parent = nullptr) override;
    // The track of the current playback session; null when there is none.
    const DesktopLibraryTrack* playbackSessionTrack() const override;
    // The listening events that playback records, oldest first; the revision bumps with every change.
    const QList<DesktopListeningEvent>& listeningEvents() const override;
    quint64 listeningEventsRevision() const override;
    // Puts the changed track in place of the current queue entry when that entry is the same file.
    void updateQueueTrack(const DesktopLibraryTrack& track) override;
    // Puts the changed track in place of the first queue entry of the same file.
    void replaceFirstQueueTrack(const DesktopLibraryTrack& track) override;
    // Adds the tracks after the current queue entry (next) or at the end of the queue.
    void enqueueTracks(const QList<DesktopLibraryTrack>& tracks, bool next) override;
    // Drops the queue entries of these files (normalised paths); the current position stays
    // on its entry, or on the one that took its place.
    void removeQueueTracks(const QSet<QString>& normalizedPaths) override;
    void replaceQueueTracks(const QHash<QString, DesktopLibraryTrack>& replaced) override;
    void replaceSyncSongFiles(const QHash<QString, QString>& replaced) override;

    // Lighting as playback reaches it: requests one lighting frame, never waits.
    void updateOpenRgb() override;

    // The library tools as the track actions reach them.
    QCoro::Task<> startMetadataEnrichment(QList<DesktopLibraryTrack> tracks) override;
    QCoro::Task<> startBpmAnalysis(QList<DesktopLibraryTrack> tracks) override;

    // The listening room as playback reaches it.
    bool liveRadioRunning() const override;
    bool liveRadioFileDelivery() const override;
    bool liveRadioPreparing() const override;
    // Follows the main player; started without waiting by its events.
    void syncLiveRadioWithModerator() override;
    // Prepares the track (the send list's first without one) for a common start.
    QCoro::Task<> startSynchronizedLiveRadio(std::optional<DesktopLibraryTrack> track) override;

    // The phone connection as the player screens reach it.
    bool phoneConnected() const override;
    bool phoneBusy() const override;
    bool phoneMayDisconnect() const override;
    // Leaves the phone, without waiting.
    void disconnectPhone() override;

    // Pages of the shell; each is defined in its page's file.
    QWidget* homePage();
    QWidget* settingsPage();

    // Loads the library document, applies it and starts the work that depends on it.
    // Failures are logged; it never reports one.
    QCoro::Task<> loadDesktopLibrary();
    // Writes the library document; the result is the store's error text, empty on success.
    // Before the loaded document has been applied there is nothing to save.
    QCoro::Task<QString> saveDesktopLibrary() override;
    // The same, started without waiting: a failure is logged once until a save succeeds.
    void saveDesktopLibraryInBackground() override;
    // The same, waited for: a failure is only logged, as in the background.
    QCoro::Task<> saveDesktopLibraryAndLogFailure() override;
    // Saves 2 s after the last request.
    void scheduleDesktopLibrarySave() override;

    // The document as the page state holds it (the active layout snapshotted first).
    DesktopLibraryData buildDesktopLibraryData();
    // Fills the page state from a loaded document and restores the desktop state, with the
    // document's last-played times already narrowed to played tracks (playedLastPlayedAt),
    // which is blocking work for the pool.
    void applyDesktopLibraryData(const DesktopLibraryData& document, OrderedMap<QString, QString> playedLastPlayed);
    // The last-played times of the document's tracks that were played (the last of two tracks
    // with one path decides). Blocking and free of application state.
    static OrderedMap<QString, QString> playedLastPlayedAt(const DesktopLibraryData& document);
    void restoreDesktopSession(const DesktopLibraryData& document);

    DesktopLibraryStore desktopLibraryStore;
    // True once the loaded document has been applied.
    bool desktopLibraryApplied() const { return loadPhase_ == LoadPhase::Applied; }
    // True once the load has been applied or has failed: the restored page is chosen.
    bool desktopLibraryLoadEnded() const { return loadPhase_ != LoadPhase::Pending; }

    int settingsSection = 0;
    QTimer statusRefreshTimer;
    QTimer librarySaveDebounce;

private:
    void announceChange();
    // Starts one start-up step: an error that escapes it is logged with its prefix.
    void runStep(QCoro::Task<> task, const QString& failurePrefix = {});
    QCoro::Task<> guardStep(QCoro::Task<> task, QString failurePrefix);

    ChannelRegistry* channels_;
    Clock clock_;
    std::unique_ptr<LibraryState> library_;
    std::unique_ptr<PlaybackState> playback_;
    std::unique_ptr<SyncState> sync_;
    std::unique_ptr<ToolsState> tools_;
    std::unique_ptr<NetworkState> network_;
    std::unique_ptr<LightingState> lighting_;
    std::unique_ptr<MaintenanceState> maintenance_;

    QStringList logLines_;
    QString lastLogLine_;
    QTimer lastLogLineTimer_;

    enum class LoadPhase { Pending, Applied, Failed };
    QCoro::Task<> saveInBackground();

    LoadPhase loadPhase_ = LoadPhase::Pending;
    bool backgroundSaveFailureLogged_ = false;
    bool mounted_ = false;
    bool disposed_ = false;
    bool changePending_ = false;
    QMetaObject::Connection lifecycleConnection_;
};

} // namespace app
