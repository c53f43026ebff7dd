#pragma once

#include "app_export.h"

#include "sync/phone/phone_api.h"
#include "sync/phone/phone_discovery.h"
#include "sync/phone/phone_link.h"
#include "sync/phone/phone_remote.h"
#include "sync/records/sync_profile_store.h"
#include "sync/run/auto_sync.h"
#include "sync/run/phone_changes.h"
#include "sync/run/phone_cleanup.h"
#include "sync/run/play_count_reconciliation.h"
#include "sync/run/sync_history.h"
#include "sync/run/sync_run.h"
#include "sync/run/sync_steps.h"
#include "sync/selection/device_profiles.h"
#include "sync/selection/sync_selection.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QTimer>

class QWidget;

namespace app {

class PageContext;

// Fields and operations of the phone sync.
class APP_EXPORT SyncState {
public:
    explicit SyncState(PageContext& page);

    // Texts of the address and PIN fields.
    QString syncAddressController = QStringLiteral("http://");
    QString pinController;
    bool showManualConnection = false;
    QTimer trustedDiscoveryTimer;

    // Connection and sync run as the frame shows them; filled by the sync code.
    bool phoneConnected = false;
    bool phoneBusy = false;
    QString phoneAppName = QStringLiteral("Kein Handy verbunden");
    qint64 phoneTrackCount = 0;
    qint64 phonePlaylistCount = 0;
    // The longer explanation under the status, such as why the connection was lost.
    QString syncMessage;
    // Asks a running sync to stop at its next check.
    bool syncStopRequested = false;
    // The client id of a pairing the phone's user has not approved yet; a new request
    // reuses it.
    std::optional<QString> pendingTrustClientId;
    bool syncRunning = false;
    // A start is under way before its run proper: the reload of the sources and the prepare.
    // Stop ends it as it ends a run.
    bool syncStarting = false;
    // While phoneBusy: whether "Verbindung trennen" may break off the step's phone request,
    // and whether that step is a connect (the phone may not count as connected yet).
    enum class PhoneWait { none, connect, request };
    PhoneWait phoneWait = PhoneWait::none;
    bool mayDisconnect() const { return !phoneBusy || phoneWait != PhoneWait::none; }
    // Counts the user's stops and disconnects, so a step whose request failed can tell a
    // break-off from a failure of the phone.
    quint64 userInterrupts = 0;
    int processedSongs = 0;
    QString syncDetail;
    // The songs the running or next sync counts through: the chosen needed songs, or the
    // whole selection while none are chosen.
    qsizetype syncSongTotal() const { return neededSongCount > 0 ? neededSongCount : syncSongs.size(); }

    // The counters and texts of the running or last sync run (see SyncRun).
    std::optional<QDateTime> syncStartedAt;
    std::optional<qint64> freeStorageBytes;
    qsizetype storageDeferredCount = 0;
    qint64 sentSongs = 0;
    qint64 syncErrorCount = 0;
    qint64 transferredBytes = 0;
    QStringList transferredTitles;
    QStringList errorDetails;
    qint64 metadataTotal = 0;
    qint64 metadataChecked = 0;
    qint64 metadataUpdated = 0;
    qint64 playCountTracks = 0;

    QCoro::Task<QString> prepareSession() { return run.prepareSession(); }
    QCoro::Task<> startSync() { return run.startSync(); }
    QCoro::Task<> finishSession(QUrl base, QString pin, std::optional<std::chrono::milliseconds> within = std::nullopt)
    {
        return run.finishSession(std::move(base), std::move(pin), within);
    }
    void requestStopSync() { run.requestStopSync(); }
    double syncProgress() const { return run.syncProgress(); }
    QString syncTimeEstimate() const { return run.syncTimeEstimate(); }
    QCoro::Task<> setParallelTransfers(SyncProfile profile, int count)
    {
        return run.setParallelTransfers(std::move(profile), count);
    }
    QCoro::Task<> recordSyncHistory(QString result, std::optional<SyncHistory::RunSubject> subject = std::nullopt)
    {
        return history.recordSyncHistory(std::move(result), std::move(subject));
    }
    void addSyncHistoryError(const QString& text) { history.addSyncHistoryError(text); }
    QCoro::Task<> setPlayCountMaster(SyncProfile profile, bool phone)
    {
        return playCounts.setPlayCountMaster(std::move(profile), phone);
    }
    // The play counts reconciled before the uploads; the tracks changed.
    QCoro::Task<qint64> syncPlayCountsBeforeTransfer(QUrl base, QString pin)
    {
        return playCounts.syncPlayCountsBeforeTransfer(std::move(base), std::move(pin));
    }
    QCoro::Task<> markPcMasterBaselineTransferred() { return playCounts.markPcMasterBaselineTransferred(); }
    // Source id → the phone's own count the last reconciliation saw under a PC master.
    QHash<QString, qint64> acknowledgedSlavePlayCounts;
    // The metadata of the songs the phone already holds.
    QCoro::Task<> sendExistingTrackMetadata(QUrl base, QString pin)
    {
        return steps.sendExistingTrackMetadata(std::move(base), std::move(pin));
    }
    QCoro::Task<> sendPlaylists(QUrl base, QString pin) { return steps.sendPlaylists(std::move(base), std::move(pin)); }
    QCoro::Task<> sendCovers(QUrl base, QString pin) { return steps.sendCovers(std::move(base), std::move(pin)); }
    // Takes the phone's metadata and playlists back when the phone is the master.
    QCoro::Task<> syncChangesFromPhone() { return phoneChanges.syncChangesFromPhone(); }
    // Offers the phone's songs the profile no longer selects for deletion on the phone.
    QCoro::Task<> previewAndCleanPhone(SyncProfile profile)
    {
        return phoneCleanup.previewAndCleanPhone(std::move(profile));
    }
    // With the switch on: the countdown, then the shutdown (shutdown_after_sync.cpp).
    QCoro::Task<> scheduleShutdownAfterSuccessfulSync();

    // "PC nach erfolgreichem Sync herunterfahren": only in memory, off after every start.
    bool shutdownAfterSync = false;
    // The shutdown command's countdown runs.
    bool shutdownScheduled = false;
    // Connects to the phone at the address field (see PhoneLink).
    QCoro::Task<> connect(bool automatic = false) { return phoneLink.connect(automatic); }
    QCoro::Task<> disconnectPhone() { return phoneLink.disconnectPhone(); }
    QCoro::Task<> requestDeviceTrust(QString pin) { return phoneLink.requestDeviceTrust(std::move(pin)); }
    QCoro::Task<> resetProfileTrust(SyncProfile profile) { return phoneLink.resetProfileTrust(std::move(profile)); }
    // What an automatic connect goes on with (see AutoSync).
    QCoro::Task<> handleAutomaticSync();
    // Searches the network for the phone (see PhoneDiscovery).
    QCoro::Task<> discover();
    QCoro::Task<> discoverTrustedDeviceAutomatically() { return discovery.discoverTrustedDeviceAutomatically(); }
    // Stores what finding the profile's phone goes on with.
    QCoro::Task<> setAutoSyncMode(SyncProfile profile, AutoSyncMode mode);
    // Cancels the shutdown that was started (shutdown_after_sync.cpp).
    QCoro::Task<> abortScheduledWindowsShutdown();
    // Number of songs chosen for the next sync.
    qsizetype syncSongCount() const { return selection.syncSongs.size(); }

    // The one-line status of the phone sync.
    QString syncStatus = QStringLiteral("Bereit");
    // How the last run ended, as its status and message said then; the sync page shows it
    // while no phone is connected, until the next connect.
    struct RunEnd {
        QString status;
        QString message;
    };
    std::optional<RunEnd> lastRunEnd;
    // The prepared sync session; any change of the song selection discards it.
    QSet<QString> neededSourceIds;
    QSet<QString> existingSourceIds;
    QString syncSessionId;
    qsizetype neededSongCount = 0;
    qsizetype skipCount = 0;
    qsizetype conflictCount = 0;
    // Forgets the prepared session (in the caller's state change).
    void discardPreparedSession();

    // The sync selection (see SyncSelection); the members below forward to it.
    SyncSelection selection;
    QList<SyncSong>& syncSongs = selection.syncSongs;
    QList<SyncPlaylist>& syncPlaylists = selection.syncPlaylists;
    bool& loadingProfileSources = selection.loadingProfileSources;
    QCoro::Task<ProfileLoadResult> loadProfileSources(SyncProfile profile,
                                                      std::optional<QList<ProfileSource>> sourceOverride = std::nullopt)
    {
        return selection.loadProfileSources(std::move(profile), std::move(sourceOverride));
    }
    QCoro::Task<> loadFiles(QStringList files, QList<ProfileSource> profileSources = {})
    {
        return selection.loadFiles(std::move(files), std::move(profileSources));
    }
    QCoro::Task<> addSourcesToActiveProfile(QList<ProfileSource> sources)
    {
        return selection.addSourcesToActiveProfile(std::move(sources));
    }
    QCoro::Task<> removeProfileSource(ProfileSource source) { return selection.removeProfileSource(std::move(source)); }
    void clearSources() { selection.clearSources(); }
    QCoro::Task<> addSongs() { return selection.addSongs(); }
    QCoro::Task<> addFolder() { return selection.addFolder(); }
    QCoro::Task<> addPlaylists() { return selection.addPlaylists(); }
    QCoro::Task<> addFromMusicLibrary(LibrarySyncSourceKind initialKind = LibrarySyncSourceKind::all)
    {
        return selection.addFromMusicLibrary(initialKind);
    }
    QCoro::Task<> addPlayerPlaylistsToSync() { return selection.addPlayerPlaylistsToSync(); }
    ResolvedLibrarySource resolveLibraryProfileSource(const ProfileSource& source) const
    {
        return selection.resolveLibraryProfileSource(source);
    }
    QList<DesktopLibraryTrack> tracksForLibraryPlaylist(const QString& key) const
    {
        return selection.tracksForLibraryPlaylist(key);
    }
    QString libraryPlaylistName(const QString& key) const { return selection.libraryPlaylistName(key); }

    // Page builders of the sync pages (sync_screens.cpp).
    QWidget* overviewPage();
    QWidget* syncPage();
    QWidget* sourcesPage();
    QWidget* devicesPage();
    QWidget* activityPage();
    // The settings section "Aktivitäten": the card of the running or last sync, then the log
    // card.
    QWidget* syncActivityContent();

    // The device id the connected phone reported; empty while no phone is known.
    QString phoneDeviceId;

    SyncProfileStore syncProfileStore;
    DeviceProfiles deviceProfiles;
    PhoneApi phoneApi{*this};
    // The phone's own player, controlled from the devices page.
    PhoneRemote phoneRemote;
    PhoneLink phoneLink;
    SyncHistory history;
    SyncRun run;
    SyncSteps steps;
    PlayCountReconciliation playCounts;
    PhoneChanges phoneChanges;
    PhoneCleanup phoneCleanup;
    PhoneDiscovery discovery;
    AutoSync autoSync;

    // Loads the device profiles at start-up; failures are logged.
    QCoro::Task<> loadProfiles();
    // The 4 s status poll.
    QCoro::Task<> refreshStatus() { return phoneLink.refreshStatus(); }

private:
    PageContext& page_;
};

} // namespace app
