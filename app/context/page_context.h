#pragma once

#include "app_export.h"

#include "core/clock.h"
#include "document/desktop_library_data.h"
#include "ui/page_id.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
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

// What a subsystem sees of the window's state: the other subsystems' states, the change
// announcement, the log, the snack bar, navigation, saving the library and the few
// cross-subsystem calls. The shell's SyncPageState implements it; the subsystems name only
// this, so none reaches up into the shell.
class APP_EXPORT PageContext : public QObject {
    Q_OBJECT
public:
    explicit PageContext(QObject* parent = nullptr) : QObject(parent) {}
    ~PageContext() override;

    virtual LibraryState& library() const = 0;
    virtual PlaybackState& playback() const = 0;
    virtual SyncState& sync() const = 0;
    virtual ToolsState& tools() const = 0;
    virtual NetworkState& network() const = 0;
    virtual LightingState& lighting() const = 0;
    virtual MaintenanceState& maintenance() const = 0;
    virtual ChannelRegistry* channels() const = 0;
    virtual Clock& clock() = 0;

    // False before the start-up and once the shutdown has begun.
    virtual bool mounted() const = 0;
    // Before the program ends at once, for an update or a restart; with saveFirst the
    // library is saved and the saves in flight are waited for.
    virtual QCoro::Task<> prepareImmediateExit(bool saveFirst) = 0;

    // Runs the mutation now and announces one changed() on the next event-loop turn,
    // however many changes happen in this turn.
    virtual void setState(const std::function<void()>& mutation) = 0;

    // Activity log.
    virtual void log(const QString& text) = 0;
    virtual const QStringList& logLines() const = 0;
    virtual const QString& lastLogLine() const = 0;
    // The card "Protokoll" listing the log.
    virtual QWidget* logCard(QWidget* parent = nullptr) = 0;

    virtual void showSnackBar(const QString& text) = 0;

    // What a navigation tap does: apply the view of the all-tracks and recently played
    // pages, show the page, close an opened sub-list, then save.
    virtual void navigateTo(PageId target) = 0;
    // Shows the page, nothing else.
    virtual void showPage(PageId target) = 0;
    // Whether a navigation row is highlighted; the group page a sub-list came from stays marked.
    virtual bool navItemHighlighted(PageId target) const = 0;
    // The count a navigation row shows; none for rows without one.
    virtual std::optional<int> navBadge(PageId target) const = 0;

    // Playback as the other subsystems reach it.
    // Plays the track with the given queue, without waiting for the start.
    virtual void startLibraryTrack(const DesktopLibraryTrack& track, const QList<DesktopLibraryTrack>& queue) = 0;
    // Plays the tracks as a new queue.
    virtual void playPlaylistTracks(const QList<DesktopLibraryTrack>& tracks) = 0;
    // The track's cover as the player shows it, in a size x size box.
    virtual QWidget* nowPlayingCover(const DesktopLibraryTrack& track, int size, QWidget* parent = nullptr) = 0;
    // The track of the current playback session; null when there is none.
    virtual const DesktopLibraryTrack* playbackSessionTrack() const = 0;
    // The listening events that playback records, oldest first; the revision bumps with every change.
    virtual const QList<DesktopListeningEvent>& listeningEvents() const = 0;
    virtual quint64 listeningEventsRevision() const = 0;
    // Puts the changed track in place of the current queue entry when that entry is the same file.
    virtual void updateQueueTrack(const DesktopLibraryTrack& track) = 0;
    // Puts the changed track in place of the first queue entry of the same file.
    virtual void replaceFirstQueueTrack(const DesktopLibraryTrack& track) = 0;
    // Adds the tracks after the current queue entry (next) or at the end of the queue.
    virtual void enqueueTracks(const QList<DesktopLibraryTrack>& tracks, bool next) = 0;
    // Drops the queue entries of these files (normalised paths); the current position stays
    // on its entry, or on the one that took its place.
    virtual void removeQueueTracks(const QSet<QString>& normalizedPaths) = 0;
    // Puts the new file's record in place of each queue entry of a replaced file (normalised
    // old path -> new record); the queue keeps its order and its current entry.
    virtual void replaceQueueTracks(const QHash<QString, DesktopLibraryTrack>& replaced) = 0;

    // The sync selection as the tools reach it: files they replaced (normalised old path →
    // new path) are named anew in every profile's song sources and the selection, without waiting.
    virtual void replaceSyncSongFiles(const QHash<QString, QString>& replaced) = 0;

    // Lighting as playback reaches it: requests one lighting frame, never waits.
    virtual void updateOpenRgb() = 0;

    // The library tools as the track actions reach them.
    virtual QCoro::Task<> startMetadataEnrichment(QList<DesktopLibraryTrack> tracks) = 0;
    virtual QCoro::Task<> startBpmAnalysis(QList<DesktopLibraryTrack> tracks) = 0;

    // The listening room as playback reaches it.
    virtual bool liveRadioRunning() const = 0;
    virtual bool liveRadioFileDelivery() const = 0;
    virtual bool liveRadioPreparing() const = 0;
    // Follows the main player; started without waiting by its events.
    virtual void syncLiveRadioWithModerator() = 0;
    // Prepares the track (the send list's first without one) for a common start.
    virtual QCoro::Task<> startSynchronizedLiveRadio(std::optional<DesktopLibraryTrack> track) = 0;

    // The phone connection as the player screens reach it.
    virtual bool phoneConnected() const = 0;
    virtual bool phoneBusy() const = 0;
    // Whether a disconnect may act now: no phone step runs, or the one that runs waits on a
    // request the disconnect may break off.
    virtual bool phoneMayDisconnect() const = 0;
    // Leaves the phone, without waiting.
    virtual void disconnectPhone() = 0;

    // Writes the library document; the result is the store's error text, empty on success.
    virtual QCoro::Task<QString> saveDesktopLibrary() = 0;
    // The same, started without waiting: a failure is logged once until a save succeeds.
    virtual void saveDesktopLibraryInBackground() = 0;
    // The same, waited for: a failure is only logged, as in the background.
    virtual QCoro::Task<> saveDesktopLibraryAndLogFailure() = 0;
    // Saves 2 s after the last request.
    virtual void scheduleDesktopLibrarySave() = 0;

    // Where the window stands; set inside setState like any other state.
    PageId pageId = PageId::Home;
    bool syncMenuExpanded = true;
    bool libraryMenuExpanded = true;
    bool playlistsMenuExpanded = true;

signals:
    // The visible page must be refreshed.
    void changed();
    // One line was appended; the oldest was dropped first when `droppedOldest`.
    void logLineAppended(const QString& line, bool droppedOldest);
    void snackBarRequested(const QString& text);
};

// Every coroutine checks this after each wait: a page state that is gone or no longer
// shown drops the result.
APP_EXPORT bool stillShown(const QPointer<PageContext>& page);

} // namespace app
