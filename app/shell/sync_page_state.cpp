/*
 * Joins the library, playback, sync, tools, network, lighting and maintenance states into one page
 * with one lifecycle. initialize() starts the services and loads the library document, dispose()
 * saves and stops them, and mounted_ marks the span between. Changes made through setState() are
 * merged into one queued changed() signal. The document is gathered from the fields of several
 * sub-states and spread over them again on load; loadPhase_ decides whether a save may write at
 * all and whether the store guards the existing file.
 */
#include "shell/sync_page_state.h"

#include "core/app_support_writes.h"
#include "core/own_error.h"
#include "core/run_in_pool.h"
#include "core/task.h"
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "library/media_monkey/media_monkey_stop.h"
#include "lighting/lighting_state.h"
#include "maintenance/maintenance_state.h"
#include "maintenance/update_service.h"
#include "maintenance/update_storage.h"
#include "network/network_state.h"
#include "playback/playback_state.h"
#include "playback/queue/queue_removal.h"
#include "sync/sync_state.h"
#include "tools/tools_state.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <vector>

namespace app {

// For use after a co_await: the pointer is null once the page is destroyed, and mounted() covers a
// page that still exists but has been disposed.
bool stillShown(const QPointer<SyncPageState>& page) { return page && page->mounted(); }

// Each sub-state gets *this before the constructor body has run, so the timers below are not yet
// set up while the sub-states are being built.
SyncPageState::SyncPageState(ChannelRegistry* channels, QObject* parent)
    : PageContext(parent),
      channels_(channels),
      library_(std::make_unique<LibraryState>(*this)),
      playback_(std::make_unique<PlaybackState>(*this)),
      sync_(std::make_unique<SyncState>(*this)),
      tools_(std::make_unique<ToolsState>(*this)),
      network_(std::make_unique<NetworkState>(*this)),
      lighting_(std::make_unique<LightingState>(*this)),
      maintenance_(std::make_unique<MaintenanceState>(*this))
{
    lastLogLineTimer_.setSingleShot(true);
    lastLogLineTimer_.setInterval(kStatusLineMs);
    connect(&lastLogLineTimer_, &QTimer::timeout, this, &SyncPageState::clearLastLogLine);
    statusRefreshTimer.setInterval(kStatusRefreshMs);
    // Each request restarts the countdown, so a burst ends in one save: requests at 0, 1.5 and 3
    // seconds lead to a single save at about 5 seconds.
    librarySaveDebounce.setSingleShot(true);
    librarySaveDebounce.setInterval(2000);
    connect(&librarySaveDebounce, &QTimer::timeout, this, &SyncPageState::saveDesktopLibraryInBackground);
}

SyncPageState::~SyncPageState()
{
    // For a page destroyed while still mounted. dispose() does its timer and process stops before
    // its first wait, so they happen while the sub-states still exist; the destructor itself
    // cannot wait for the saves.
    if (mounted_)
        detach(dispose());
}

// Runs the mutation at once but announces it later: the first call queues announceChange(), and
// further calls until then only mutate. Three calls in one event handler thus give one changed().
// An exception from the mutation passes through to the caller, which loadDesktopLibrary() relies
// on.
void SyncPageState::setState(const std::function<void()>& mutation)
{
    mutation();
    if (changePending_)
        return;
    changePending_ = true;
    QMetaObject::invokeMethod(this, &SyncPageState::announceChange, Qt::QueuedConnection);
}

// Besides changing the page, this picks the matching library view, closes an opened library group
// and saves, so the next start returns here. showPage() changes the page alone.
void SyncPageState::navigateTo(PageId target)
{
    setState([&] {
        LibraryState& lib = library();
        if (target == PageId::AllTracks)
            lib.applyLibraryView(QStringLiteral("library:all"));
        if (target == PageId::RecentlyPlayed)
            lib.applyLibraryView(QStringLiteral("library:recent"));
        pageId = target;
        lib.openedLibraryGroupName.reset();
        lib.openedLibraryGroupTracks = std::nullopt;
        lib.openedLibraryGroupOrigin.reset();
    });
    saveDesktopLibraryInBackground();
}

void SyncPageState::showPage(PageId target)
{
    setState([&] { pageId = target; });
}

// While a group is open on the AllTracks page, the item it was opened from is highlighted as well
// as AllTracks. Without an origin the comparison with the empty optional is false.
bool SyncPageState::navItemHighlighted(PageId target) const
{
    return pageId == target || (pageId == PageId::AllTracks && library().openedLibraryGroupOrigin == target);
}

// No value means the page has no count; an empty queue or log gives 0 instead.
std::optional<int> SyncPageState::navBadge(PageId target) const
{
    switch (target) {
    case PageId::Queue:
        return int(playback().playbackQueue.size());
    case PageId::SyncSources:
        return int(sync().syncSongCount());
    case PageId::SyncActivity:
        return int(logLines().size());
    default:
        return std::nullopt;
    }
}

void SyncPageState::toggleQueueSidebar()
{
    setState([this] { playback().queueSidebarVisible = !playback().queueSidebarVisible; });
}

void SyncPageState::startLibraryTrack(const DesktopLibraryTrack& track, const QList<DesktopLibraryTrack>& queue)
{
    detach(playback().startLibraryTrack(track, queue));
}

void SyncPageState::playPlaylistTracks(const QList<DesktopLibraryTrack>& tracks)
{
    detach(playback().playPlaylistTracks(tracks));
}

bool SyncPageState::phoneConnected() const { return sync().phoneConnected; }

bool SyncPageState::phoneBusy() const { return sync().phoneBusy; }

bool SyncPageState::phoneMayDisconnect() const { return sync().mayDisconnect(); }

void SyncPageState::disconnectPhone() { detach(sync().disconnectPhone()); }

QWidget* SyncPageState::nowPlayingCover(const DesktopLibraryTrack& track, int size, QWidget* parent)
{
    return playback().nowPlayingCover(track, size, parent);
}

// The pointer leads into the optional itself, so use it at once and do not keep it past a change
// of the session track.
const DesktopLibraryTrack* SyncPageState::playbackSessionTrack() const
{
    const std::optional<DesktopLibraryTrack>& session = playback().playbackSessionTrack;
    return session ? &*session : nullptr;
}

const QList<DesktopListeningEvent>& SyncPageState::listeningEvents() const { return *playback().listeningEvents; }

quint64 SyncPageState::listeningEventsRevision() const { return playback().listeningEvents.revision(); }

// Touches the current entry alone, and only if it is the same file. The index is checked first
// because it is -1 for an empty queue.
void SyncPageState::updateQueueTrack(const DesktopLibraryTrack& track)
{
    PlaybackState& player = playback();
    const int current = player.currentQueueIndex;
    if (current >= 0 && current < player.playbackQueue.size()
        && player.playbackQueue[current].normalizedPath() == track.normalizedPath())
        player.playbackQueue[current] = track;
}

// Stops at the first match; further entries of the same file keep their old data.
void SyncPageState::replaceFirstQueueTrack(const DesktopLibraryTrack& track)
{
    for (DesktopLibraryTrack& entry : playback().playbackQueue) {
        if (entry.normalizedPath() == track.normalizedPath()) {
            entry = track;
            return;
        }
    }
}

void SyncPageState::enqueueTracks(const QList<DesktopLibraryTrack>& tracks, bool next)
{
    playback().enqueueTracks(tracks, next);
}

// Removing entries shifts the positions behind them, so the current index is recomputed together
// with the removal. Nothing is announced here: a caller that needs the screens refreshed has to go
// through setState().
void SyncPageState::removeQueueTracks(const QSet<QString>& normalizedPaths)
{
    PlaybackState& player = playback();
    player.currentQueueIndex = removeQueueEntries(player.playbackQueue, player.currentQueueIndex, normalizedPaths);
}

void SyncPageState::replaceQueueTracks(const QHash<QString, DesktopLibraryTrack>& replaced)
{
    replaceQueueEntries(playback().playbackQueue, replaced);
}

void SyncPageState::replaceSyncSongFiles(const QHash<QString, QString>& replaced)
{
    detach(sync().selection.replaceSongFiles(replaced));
}

QCoro::Task<> SyncPageState::startMetadataEnrichment(QList<DesktopLibraryTrack> tracks)
{
    return tools().startMetadataEnrichment(std::move(tracks));
}

void SyncPageState::updateOpenRgb() { lighting().updateOpenRgb(); }

QCoro::Task<> SyncPageState::startBpmAnalysis(QList<DesktopLibraryTrack> tracks)
{
    return tools().startBpmAnalysis(std::move(tracks));
}

// The flag is cleared before the signal goes out, so a setState() from a slot of changed() queues
// a new announcement and is not lost. One still queued when the page is disposed ends here
// silently.
void SyncPageState::announceChange()
{
    changePending_ = false;
    if (mounted_)
        emit changed();
}

// Waits for a step and turns its failure into a log line, because nobody awaits a detached task
// and could catch it. An empty prefix drops the failure without a line. The page may be gone by
// the time the step fails, so it is checked before logging.
QCoro::Task<> SyncPageState::guardStep(QCoro::Task<> task, QString failurePrefix)
{
    QPointer<SyncPageState> self(this);
    QString error;
    try {
        co_await task;
        co_return;
    } catch (...) {
        // The text is taken inside the handler, the one place where the current exception is
        // available.
        error = errorMessage(std::current_exception());
    }
    if (self && !failurePrefix.isEmpty())
        self->log(failurePrefix + error);
}

// guardStep() takes both arguments by value, so its coroutine owns them after this call has
// returned.
void SyncPageState::runStep(QCoro::Task<> task, const QString& failurePrefix)
{
    detach(guardStep(std::move(task), failurePrefix));
}

// Works once: a call while mounted or after dispose() does nothing, so a disposed page cannot be
// started again.
void SyncPageState::initialize()
{
    if (mounted_ || disposed_)
        return;
    // Set before the first step, since log() and changed() stay silent while it is false and early
    // failures would go unseen.
    mounted_ = true;

    // A step whose start throws must not keep the later steps from starting.
    const auto start = [this](const std::function<QCoro::Task<>()>& step, const QString& failurePrefix) {
        // Catches what is thrown before a task exists; failures inside the running task end up in
        // guardStep().
        try {
            runStep(step(), failurePrefix);
        } catch (const std::exception& e) {
            if (!failurePrefix.isEmpty())
                log(failurePrefix + errorMessage(e));
        }
    };
    const auto call = [](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception&) {
            // The step reports its own failures; the start-up goes on.
        }
    };

    // Before anything reads the data folder: a restore cut short is finished or undone.
    call([this] { maintenance().recoverAtStart(); });
    // From here the order is that of starting, not of finishing: each step runs up to its first
    // wait, then the next one begins. A step that needs another's result must not rely on its
    // place in this list.
    start([this] { return maintenance().installStagedUpdater(); }, {});
    call([this] { network().createRemoteControlServer(); });
    lifecycleConnection_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                   &SyncPageState::handleApplicationStateChange);
    start([this] { return playback().configurePlayerLoudness(); },
          QStringLiteral("Lautstärkeverstärkung konnte nicht aktiviert werden: "));
    start([this] { return sync().loadProfiles(); },
          QStringLiteral("Gespeicherte Geräteprofile konnten nicht geladen werden: "));
    // loadDesktopLibrary() logs the failures it handles itself with the same words; this prefix
    // serves exceptions that escape it, such as one thrown by the store's load().
    start([this] { return loadDesktopLibrary(); }, QStringLiteral("Die lokale Mediathek konnte nicht geladen werden: "));
    start([this] { return maintenance().loadUpdateState(); }, {});
    start([] { return UpdateStorage::removeUnverifiedPackages(); }, {});
    start([this] { return maintenance().loadBackupState(); }, {});
    start([this] { return maintenance().applyPendingDataMigration(); },
          QStringLiteral("Die lokale Datenprüfung nach dem Update konnte nicht abgeschlossen werden: "));
    start([this] { return maintenance().checkForUpdates(false); }, {});
    start([this] { return network().startRemoteControl(); }, {});
    call([this] { playback().bindTaskbar(); });
    call([this] { playback().listenToAudioPlayer(); });
    call([this] { tools().listenToAudioEditorPlayer(); });
    start([this] { return tools().removeStaleToolOutputs(); }, {});
    // A tick does not wait for the previous refresh, so refreshStatus() may be called again while
    // an earlier one is still waiting.
    connect(&statusRefreshTimer, &QTimer::timeout, this, [this] { runStep(sync().refreshStatus()); });
    statusRefreshTimer.start();
}

// Everything up to the first co_await happens within the call, because QCoro tasks start when they
// are created. The caller thus gets back a page whose timers are stopped; awaiting the result
// waits for the saves and the asynchronous stops. A second call returns at once and does not wait
// for the first.
QCoro::Task<> SyncPageState::dispose()
{
    if (disposed_ || !mounted_) {
        // Also marks a page that was never initialized, so that a later initialize() does nothing.
        disposed_ = true;
        co_return;
    }
    disposed_ = true;
    QObject::disconnect(lifecycleConnection_);

    // The final save and the asynchronous stops start in order; the host waits for them.
    // While a restore holds the data folder's gate (its restart could not be started), the
    // saves would wait at it for good and must never write over the restored files: the
    // close neither starts nor waits for them.
    const bool writesOpen = appSupportWrites().isOpen();
    std::vector<QCoro::Task<>> saves;
    std::vector<QCoro::Task<>> stops;
    // The document is built inside this call, before the save's first wait. It therefore shows the
    // state as it was before the stops below change anything.
    if (writesOpen)
        saves.push_back(saveInBackground());
    // From here log(), showSnackBar() and changed() are silent, and coroutines that test
    // stillShown() end at their next check. The final save has to start before this line so it
    // still belongs to a mounted page.
    mounted_ = false;
    playback().sleepTimer.stop();
    playback().crossfadeTimer.stop();
    lighting().openRgbTimer.stop();
    stops.push_back(lighting().restoreAndCloseOpenRgb());
    // Ended and its partial file removed while the event loop still runs.
    stops.push_back(UpdateService::stopDownloads());
    statusRefreshTimer.stop();
    sync().trustedDiscoveryTimer.stop();
    lastLogLineTimer_.stop();
    playback().speakingPollTimer.stop();
    library().librarySearchDebounce.stop();
    library().stopMusicLibraryScan();
    stopMediaMonkeyImport(library());
    librarySaveDebounce.stop();
    killProcess(tools().bpmProcess);
    playback().stopAudioReactiveAnalyses();
    // The flag is set before the process is killed, so code that wakes up on the end of the
    // process already finds the cancel requested. The audio editor below follows the same order.
    tools().conversionCancelRequested = true;
    killProcess(tools().conversionProcess);
    tools().audioEditorCancelRequested = true;
    killProcess(tools().audioEditorProcess);
    // Both radio timers stop first, so neither can fire while stopLiveRadio() is waiting.
    network().liveRadioStartTimer.stop();
    network().liveRadioReadyPollTimer.stop();
    stops.push_back(network().stopLiveRadio());
    stops.push_back(network().stopRemoteControlServer());
    playback().cancelPlayerSubscriptions();
    tools().cancelAudioEditorPositionSubscription();
    stops.push_back(playback().disposePlayers());
    stops.push_back(tools().disposeAudioEditorPlayer());
    if (writesOpen)
        saves.push_back(sync().syncProfileStore.waitForSaves());

    // Every stop runs already; the saves are awaited first, so a slow stop (a device that
    // answers late) can use up the host's limit without costing the user's data.
    for (QCoro::Task<>& save : saves) {
        // Caught per task: one failed save must not keep the remaining saves and the stops from
        // being awaited.
        try {
            co_await save;
        } catch (const std::exception&) {
            // The save reports its own failure.
        }
    }
    for (QCoro::Task<>& stop : stops) {
        try {
            co_await stop;
        } catch (const std::exception&) {
            // A stop that fails has nothing left to release.
        }
    }
}

// Prepares for the process ending soon: it cancels the work that runs outside programs, restores
// the lighting and saves on request. Unlike dispose() it leaves the page mounted and does not stop
// the players or the network, so dispose() can still follow.
QCoro::Task<> SyncPageState::prepareImmediateExit(bool saveFirst)
{
    const QPointer<SyncPageState> self(this);
    // Probe workers and FFmpeg run from the program folder, which the updater replaces.
    library().stopMusicLibraryScan();
    killProcess(tools().bpmProcess);
    tools().conversionCancelRequested = true;
    killProcess(tools().conversionProcess);
    tools().audioEditorCancelRequested = true;
    killProcess(tools().audioEditorProcess);
    lighting().openRgbTimer.stop();
    try {
        auto restoring = lighting().restoreAndCloseOpenRgb();
        co_await restoring;
    } catch (const std::exception&) {
        // The devices keep their colours; the end goes on.
    }
    // The page may have been destroyed during the wait; no member may be touched before this
    // check.
    if (!self)
        co_return;
    // Also needed without saveFirst: a save still counting down must not start after this point.
    // With saveFirst the save below covers what it would have written.
    librarySaveDebounce.stop();
    if (!saveFirst)
        co_return;
    // The store saves one at a time: this save ends after those in flight.
    auto saving = saveInBackground();
    co_await saving;
    if (!self)
        co_return;
    auto profiles = sync().syncProfileStore.waitForSaves();
    co_await profiles;
}

// Losing the focus is enough to save, as each state other than active counts. SyncPage also calls
// this for a minimised window, so one minimise can cause two saves.
void SyncPageState::handleApplicationStateChange(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive || !mounted_)
        return;
    saveDesktopLibraryInBackground();
}

void SyncPageState::log(const QString& text)
{
    if (!mounted_)
        return;
    const QString line = clock_.nowLocal().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + text;
    bool droppedOldest = false;
    setState([&] {
        // Checked before the append, so the list levels off at kMaxLogLines + 1. With a limit of 3
        // the fourth line is still added, and the fifth drops the oldest.
        if (logLines_.size() > kMaxLogLines) {
            logLines_.removeFirst();
            droppedOldest = true;
        }
        logLines_.append(line);
        lastLogLine_ = line;
    });
    // Sent at once, unlike the queued changed(). A view can append this one line and, if told so,
    // remove its first, without rebuilding the whole log.
    emit logLineAppended(line, droppedOldest);
    // Restarting makes the status line disappear a fixed time after the latest message, not after
    // the first. The log itself keeps the line.
    lastLogLineTimer_.start();
}

void SyncPageState::clearLastLogLine()
{
    if (!mounted_)
        return;
    setState([this] { lastLogLine_.clear(); });
}

void SyncPageState::showSnackBar(const QString& text)
{
    if (mounted_)
        emit snackBarRequested(text);
}

// Loads the document, applies it in one setState() and then starts what depends on it. loadPhase_
// goes from Pending to Applied or Failed; a page disposed during the load stays Pending, so its
// final save writes nothing.
QCoro::Task<> SyncPageState::loadDesktopLibrary()
{
    QPointer<SyncPageState> self(this);
    const QString failurePrefix = QStringLiteral("Die lokale Mediathek konnte nicht geladen werden: ");
    auto loading = desktopLibraryStore.load();
    DesktopLibraryStore::LoadResult loaded = co_await loading;
    if (!stillShown(self))
        co_return;
    // An error ends the load. The other findings below are only reported, and the document that
    // came with them is still applied.
    if (!loaded.error.isEmpty()) {
        loadPhase_ = LoadPhase::Failed;
        log(failurePrefix + loaded.error);
        co_return;
    }
    if (!loaded.problem.isEmpty())
        log(loaded.problem);
    if (!loaded.keptUnreadable.isEmpty())
        maintenance().addDataNotice(
            QStringLiteral("Die gespeicherte Mediathek war beschädigt und ohne lesbare Kopie; sie beginnt leer. Die "
                           "beschädigte Datei bleibt als %1 erhalten.")
                .arg(QDir::toNativeSeparators(loaded.keptUnreadable)));
    if (loaded.emptyFileWithoutCopy)
        maintenance().addDataNotice(
            QStringLiteral("Die gespeicherte Mediathek war eine leere Datei (0 Byte, meist die Folge eines Absturzes) "
                           "und ohne lesbare Kopie; sie beginnt leer."));

    // The document's own pass runs in the pool; the apply on the UI thread only assigns.
    auto document = std::make_shared<const DesktopLibraryData>(std::move(loaded.document));
    // The job shares ownership of the document, so the data stays valid in the pool whatever
    // happens to the page meanwhile.
    auto narrowJob = [document] { return playedLastPlayedAt(*document); };
    OrderedMap<QString, QString> playedLastPlayed = co_await runInPool(std::move(narrowJob));
    if (!stillShown(self))
        co_return;

    // An exception can leave the fields partly assigned. Phase Failed then keeps the store's guard
    // on, so such a state does not count as a deliberate change by the user.
    try {
        setState([&] { applyDesktopLibraryData(*document, std::move(playedLastPlayed)); });
    } catch (const std::exception& e) {
        loadPhase_ = LoadPhase::Failed;
        log(failurePrefix + errorMessage(e));
        co_return;
    }
    // Set before the follow-up steps, because a save they cause would be skipped while the phase
    // is Pending.
    loadPhase_ = LoadPhase::Applied;

    runStep(playback().applyEqualizer());
    runStep(playback().updateSpeakingModeMonitoring());
    runStep(network().loadRadioStations());
    try {
        auto refreshing = library().refreshAutoPlaylists(true);
        co_await refreshing;
        if (!stillShown(self))
            co_return;
        // Mixed in the pool meanwhile, so the start-up goes on as at once.
        runStep(library().refreshGeneratedMixesInPool(), failurePrefix);
    } catch (const std::exception& e) {
        if (stillShown(self))
            log(failurePrefix + errorMessage(e));
        co_return;
    }
    // The folders as loaded decide the scan, as if it started at once.
    const bool scan = !library().sourceFolders.isEmpty();
    // A failure here is logged and the scan still follows, whereas a failed playlist refresh above
    // ends the method.
    try {
        auto finishing = tools().finishUnfinishedHandOvers();
        co_await finishing;
    } catch (const std::exception& e) {
        if (stillShown(self))
            log(QStringLiteral("Unterbrochenes Ersetzen konnte nicht abgeschlossen werden: ") + errorMessage(e));
    }
    if (!stillShown(self))
        co_return;
    // Starts after the interrupted replacements have been dealt with, so the two do not work on
    // the music files at the same time.
    if (scan)
        runStep(library().scanMusicLibrary());
}

// The result is the error text; it is empty after a successful save and also when there was
// nothing to write yet.
QCoro::Task<QString> SyncPageState::saveDesktopLibrary()
{
    // Until the document is applied the fields hold construction values, which the
    // restore would overwrite anyway.
    if (loadPhase_ == LoadPhase::Pending)
        co_return QString();
    // After a successful apply the user may empty the library on purpose; after a failed
    // load the store keeps protecting a file with content.
    const bool guard = loadPhase_ != LoadPhase::Applied;
    // The document is put together before the first wait, so it is one consistent state even if
    // fields change while the store writes.
    auto saving = desktopLibraryStore.save(buildDesktopLibraryData(), guard);
    const DesktopLibraryStore::SaveResult result = co_await saving;
    co_return result.error;
}

void SyncPageState::saveDesktopLibraryInBackground() { detach(saveInBackground()); }

// The same save as in the background, but handed back so that the caller can wait for it.
QCoro::Task<> SyncPageState::saveDesktopLibraryAndLogFailure() { return saveInBackground(); }

QCoro::Task<> SyncPageState::saveInBackground()
{
    QPointer<SyncPageState> self(this);
    auto saving = saveDesktopLibrary();
    const QString error = co_await saving;
    if (!self)
        co_return;
    // Only the first failure of a series is logged: fail, fail, success, fail gives two lines.
    // Otherwise a full disk would add a line with each automatic save.
    if (error.isEmpty()) {
        backgroundSaveFailureLogged_ = false;
    } else if (!backgroundSaveFailureLogged_) {
        backgroundSaveFailureLogged_ = true;
        log(librarySaveFailedText(error));
    }
}

void SyncPageState::scheduleDesktopLibrarySave() { librarySaveDebounce.start(); }

// The counterpart of applyDesktopLibraryData() and restoreDesktopSession(): a field added here
// must be read back in one of them, or it is lost at the next start.
DesktopLibraryData SyncPageState::buildDesktopLibraryData()
{
    LibraryState& lib = library();
    PlaybackState& play = playback();
    // Must come before the copies below, because it can change library fields that go into the
    // document, and on load the active view's saved layout wins over the top-level columns.
    lib.snapshotActiveLibraryView();

    DesktopLibraryData d;
    d.sourceFolders = lib.sourceFolders;
    d.tracks = lib.libraryTracks();
    d.excludedTrackPaths = lib.excludedTrackPaths;
    d.playlists = lib.musicPlaylists;
    d.autoPlaylists = lib.autoPlaylists;
    d.updatedAt = lib.libraryUpdatedAt;
    d.visibleDetails = lib.visibleDetails;
    d.columnOrder = lib.columnOrder;
    d.columnWidths = lib.columnWidths;
    d.titleColumnWidth = lib.titleColumnWidth;
    d.viewSettings = lib.viewSettings;
    d.activeLibraryViewKey = lib.activeLibraryViewKey;
    d.recentlyPlayedPaths = *lib.recentlyPlayedPaths;
    d.listeningEvents = *play.listeningEvents;
    // The document stores page numbers.
    for (const PageId hidden : lib.hiddenLibraryMenuItems)
        d.hiddenLibraryMenuItems.insert(pageNumber(hidden));
    // Cleared so that the stored order is the page's own, whatever a fresh document starts with.
    d.libraryMenuOrder.clear();
    for (const PageId entry : lib.libraryMenuOrder)
        d.libraryMenuOrder.append(pageNumber(entry));
    d.playCountSettings = play.playCountSettings;
    d.speakingModeSettings = play.speakingModeSettings;
    d.equalizerSettings = play.equalizerSettings;
    d.playbackSettings = play.playbackSettings;
    d.radioFavorites = network().radioFavorites;
    d.lastPlayedAtIso = *lib.lastPlayedAtIso;
    d.ownTagWrites = lib.ownTagWrites;
    d.lastPageIndex = pageNumber(pageId);
    // Selection, queue and opened group are stored as paths, not as tracks; the restore looks them
    // up in the library again.
    if (lib.selectedTrack)
        d.selectedTrackPath = lib.selectedTrack->path();
    d.playbackQueuePaths = play.queuePathsForDocument();
    d.currentQueueIndex = play.currentQueueIndex;
    d.queueSidebarVisible = play.queueSidebarVisible;
    d.queueSidebarWidth = play.queueSidebarWidth;
    d.shuffleEnabled = play.shuffleEnabled;
    d.repeatMode = repeatModeName(play.repeatMode);
    d.openedLibraryGroupName = lib.openedLibraryGroupName;
    // The star opens the outer holder; the condition then tests the optional inside it, so a
    // closed group adds no paths.
    if (const auto& opened = *lib.openedLibraryGroupTracks) {
        for (const DesktopLibraryTrack& track : *opened)
            d.openedLibraryGroupPaths.append(track.path());
    }
    if (lib.openedLibraryGroupOrigin)
        d.openedLibraryGroupOrigin = pageNumber(*lib.openedLibraryGroupOrigin);
    d.librarySearch = lib.librarySearch;
    d.syncAddress = sync().syncAddressController.trimmed();
    d.showManualConnection = sync().showManualConnection;
    d.settingsSection = settingsSection;
    d.syncMenuExpanded = syncMenuExpanded;
    d.libraryMenuExpanded = libraryMenuExpanded;
    d.playlistsMenuExpanded = playlistsMenuExpanded;
    return d;
}

void SyncPageState::applyDesktopLibraryData(const DesktopLibraryData& d, OrderedMap<QString, QString> playedLastPlayed)
{
    LibraryState& lib = library();
    PlaybackState& play = playback();

    lib.sourceFolders = d.sourceFolders;
    // The tracks have to be in place before restoreDesktopSession() runs at the end, since it
    // finds its tracks by path in the library.
    lib.replaceLibraryTracks(d.tracks);
    lib.excludedTrackPaths = d.excludedTrackPaths;
    lib.musicPlaylists = d.playlists;
    lib.autoPlaylists = d.autoPlaylists;
    lib.libraryUpdatedAt = d.updatedAt;

    lib.visibleDetails = d.visibleDetails;
    lib.columnOrder = d.columnOrder;
    lib.columnWidths = d.columnWidths;
    lib.titleColumnWidth = d.titleColumnWidth;
    lib.viewSettings = d.viewSettings;
    // The saved layout of the active view wins over the top-level fields.
    lib.activeLibraryViewKey.clear();
    // Has to follow the column fields above; run earlier, the layout it sets would be overwritten
    // by them.
    lib.applyLibraryView(d.activeLibraryViewKey, false);

    lib.recentlyPlayedPaths = d.recentlyPlayedPaths;
    play.listeningEvents = d.listeningEvents;
    // Numbers that name no page are dropped.
    lib.hiddenLibraryMenuItems.clear();
    for (const int hidden : d.hiddenLibraryMenuItems) {
        if (const std::optional<PageId> id = pageIdFromNumber(hidden))
            lib.hiddenLibraryMenuItems.insert(*id);
    }
    lib.libraryMenuOrder.clear();
    for (const int entry : d.libraryMenuOrder) {
        if (const std::optional<PageId> id = pageIdFromNumber(entry))
            lib.libraryMenuOrder.append(*id);
    }

    play.playCountSettings = d.playCountSettings;
    play.speakingModeSettings = d.speakingModeSettings;
    play.equalizerSettings = d.equalizerSettings;
    play.playbackSettings = d.playbackSettings;

    network().radioFavorites = d.radioFavorites;
    // Takes the narrowed map and not the document's own, so times of unplayed or vanished tracks
    // are gone from the next save on.
    lib.lastPlayedAtIso = std::move(playedLastPlayed);
    lib.ownTagWrites = d.ownTagWrites;

    restoreDesktopSession(d);
}

// Runs on a pool thread, so it may use the document alone and no field of the page. Take times for
// A, B and C, where A was played three times, B never and C has no track: only A remains. If A
// occurs twice with counts 3 and 0, the later 0 drops it.
OrderedMap<QString, QString> SyncPageState::playedLastPlayedAt(const DesktopLibraryData& d)
{
    // Only tracks that were played keep their last-played time; the last of two tracks with
    // one path decides. One pass over the tracks against the document's own key index.
    std::vector<qint64> playCountOfKey(d.lastPlayedAtIso.size(), 0);
    for (const DesktopLibraryTrack& track : d.tracks) {
        // A negative position means the track has no stored time. Otherwise the position serves as
        // index into playCountOfKey, which runs parallel to the document's entries.
        const qsizetype at = d.lastPlayedAtIso.indexOf(track.normalizedPath());
        if (at >= 0)
            playCountOfKey[at] = track.playCount();
    }
    OrderedMap<QString, QString> lastPlayed;
    lastPlayed.reserve(d.lastPlayedAtIso.size());
    for (qsizetype i = 0; i < d.lastPlayedAtIso.size(); ++i) {
        if (playCountOfKey[i] >= 1)
            lastPlayed.insert(d.lastPlayedAtIso.entries()[i].key, d.lastPlayedAtIso.entries()[i].value);
    }
    return lastPlayed;
}

void SyncPageState::restoreDesktopSession(const DesktopLibraryData& d)
{
    LibraryState& lib = library();
    PlaybackState& play = playback();
    const auto trackFor = [&lib](const std::optional<QString>& path) -> std::optional<DesktopLibraryTrack> {
        // A missing path and a path unknown to the library both give no track. The track is
        // copied, so the result does not depend on the library's storage.
        const DesktopLibraryTrack* track = path ? lib.trackForPath(*path) : nullptr;
        return track ? std::optional(*track) : std::nullopt;
    };

    // A number out of range is moved to the nearest page, not rejected: -1 gives the first page, a
    // number too large the last.
    pageId = static_cast<PageId>(std::clamp(d.lastPageIndex, 0, kPageCount - 1));
    // Lasts only if the queue is empty; otherwise the queue's current entry replaces it below.
    lib.selectedTrack = trackFor(d.selectedTrackPath);
    play.playbackQueue = lib.tracksForPaths(d.playbackQueuePaths);
    // An empty queue has index -1, any other a valid one. With five entries a stored 7 becomes 4,
    // and a stored -1 becomes 0. This matters because the restored queue may be shorter than the
    // saved one.
    play.currentQueueIndex =
        play.playbackQueue.isEmpty() ? -1 : std::clamp(d.currentQueueIndex, 0, int(play.playbackQueue.size()) - 1);
    // One current track on every screen: the footer shows the selection, the queue and the
    // remote the queue's entry, and Play starts the selection. The entry is what played last.
    if (play.currentQueueIndex >= 0)
        lib.selectedTrack = play.playbackQueue.at(play.currentQueueIndex);
    play.queueSidebarVisible = d.queueSidebarVisible;
    // Keeps the sidebar usable after an odd stored width: 100 becomes 220 and 500 becomes 460.
    play.queueSidebarWidth = std::clamp(d.queueSidebarWidth, 220.0, 460.0);
    play.shuffleEnabled = d.shuffleEnabled;
    play.repeatMode = repeatModeFromName(d.repeatMode);

    lib.openedLibraryGroupName = d.openedLibraryGroupName;
    QList<DesktopLibraryTrack> opened = lib.tracksForPaths(d.openedLibraryGroupPaths);
    // If none of the group's tracks is found, the name goes too; a name without tracks would leave
    // a group half open.
    if (opened.isEmpty()) {
        lib.openedLibraryGroupTracks = std::nullopt;
        lib.openedLibraryGroupName.reset();
    } else {
        lib.openedLibraryGroupTracks = std::move(opened);
    }
    lib.openedLibraryGroupOrigin.reset();
    // A number that names no page leaves the origin empty, so no extra menu item is highlighted.
    if (d.openedLibraryGroupOrigin)
        lib.openedLibraryGroupOrigin = pageIdFromNumber(*d.openedLibraryGroupOrigin);

    // Two fields hold the search text; both are set, or they would start out different.
    lib.librarySearch = d.librarySearch;
    lib.librarySearchController = d.librarySearch;
    // An empty address or the bare scheme names no host, so the value already present stays.
    if (!d.syncAddress.isEmpty() && d.syncAddress != QLatin1String("http://"))
        sync().syncAddressController = d.syncAddress;
    sync().showManualConnection = d.showManualConnection;
    // Section numbers run from 0 to 7; a stored 9 opens section 7.
    settingsSection = std::clamp(d.settingsSection, 0, 7);
    syncMenuExpanded = d.syncMenuExpanded;
    libraryMenuExpanded = d.libraryMenuExpanded;
    playlistsMenuExpanded = d.playlistsMenuExpanded;
}

} // namespace app

#include "moc_sync_page_state.cpp"
