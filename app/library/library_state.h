#pragma once

#include "app_export.h"

#include "core/ordered_set.h"
#include "library/auto_playlist.h"
#include "library/generated_mix.h"
#include "library/music_playlist.h"
#include "shell/desktop_library_track.h"
#include "shell/library_view_settings.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QPoint>
#include <QTimer>

class QWidget;

#include <atomic>
#include <memory>
#include <optional>

namespace app {

class SyncPageState;

// Fields and operations of the music library.
class APP_EXPORT LibraryState {
public:
    explicit LibraryState(SyncPageState& page);

    QStringList sourceFolders;

    // The library's tracks. Every change goes through these calls, which bump the revision
    // that derived data (the path index, sorted rows) is cached on.
    const QList<DesktopLibraryTrack>& libraryTracks() const { return libraryTracks_; }
    quint64 libraryTracksRevision() const { return libraryTracksRevision_; }
    void replaceLibraryTracks(QList<DesktopLibraryTrack> tracks);
    void replaceLibraryTrack(qsizetype index, DesktopLibraryTrack track);
    void appendLibraryTrack(DesktopLibraryTrack track);
    void removeLibraryTrack(qsizetype index);

    // The track whose normalised path equals the path's; when two share one, the later wins.
    // None for a blank path or one not in the library.
    const DesktopLibraryTrack* trackForPath(const QString& path) const;
    // The same for a path that is already normalised.
    const DesktopLibraryTrack* trackForNormalizedPath(const QString& normalizedPath) const;
    // Stored paths to tracks, in the given order; repeated paths repeat, missing ones are left out.
    QList<DesktopLibraryTrack> tracksForPaths(const QStringList& paths) const;

    OrderedSet<QString> excludedTrackPaths; // normalised
    QList<MusicPlaylist> musicPlaylists;
    QList<AutoPlaylist> autoPlaylists;
    std::optional<QDateTime> libraryUpdatedAt;

    // The active table layout and the saved layouts per view.
    OrderedSet<LibraryDetail> visibleDetails = defaultVisibleDetails();
    QList<LibraryDetail> columnOrder = allLibraryDetails();
    ColumnWidths columnWidths;
    double titleColumnWidth = 225;
    QString sortKey = QStringLiteral("title");
    bool sortAscending = true;
    OrderedMap<QString, LibraryViewSettings> viewSettings;
    QString activeLibraryViewKey = QStringLiteral("library:all");

    // Makes the view's saved layout the active one (the default layout for a new key).
    // Neither refreshes nor saves; callers do both.
    void applyLibraryView(const QString& key, bool saveCurrent = true);
    // Stores a copy of the active layout under the active key.
    void snapshotActiveLibraryView();
    LibraryViewSettings activeLayout() const;

    QStringList recentlyPlayedPaths;
    OrderedSet<int> hiddenLibraryMenuItems;
    QList<int> libraryMenuOrder;
    OrderedMap<QString, QString> lastPlayedAtIso; // normalised path -> ISO time

    std::optional<DesktopLibraryTrack> selectedTrack;
    // Normalised paths of the tracks marked in the track table; not saved.
    OrderedSet<QString> librarySelection;
    // The library tracks whose normalised path is selected, in library order.
    QList<DesktopLibraryTrack> selectedMetadataTracks() const;
    QList<GeneratedMix> generatedMixes; // composed at start-up, never stored
    std::optional<QString> openedLibraryGroupName;
    std::optional<QList<DesktopLibraryTrack>> openedLibraryGroupTracks;
    std::optional<int> openedLibraryGroupOrigin;
    QString librarySearch;

    // Text of the search field and the table's horizontal scroll position.
    QString librarySearchController;
    int libraryHorizontalScrollController = 0;
    QTimer librarySearchDebounce;

    // Opens a named list of tracks as the sub-list of the all-tracks page, then saves.
    void openPlaylistTracks(const QString& name, const QList<DesktopLibraryTrack>& tracks);
    // Refreshes the auto playlists, then opens the current version of this one.
    QCoro::Task<> openAutoPlaylist(AutoPlaylist list);
    // Removes at once, without a question, then saves.
    void removeMusicPlaylist(const QString& id);
    void removeAutoPlaylist(const QString& id);

    // The tracks the track table shows; not built yet: the opened list, else the library.
    QList<DesktopLibraryTrack> filteredLibraryTracks() const;
    // Not built yet: the library menu's context menu.
    void showLibraryMenuContextMenu(const QPoint& globalPosition);
    // Not built yet: the playlist dialogs.
    void editMusicPlaylist(const QString& id);
    void editAutoPlaylist(const QString& id);

    // Page builders of the library pages; none is built yet.
    QWidget* libraryPage(int pageId);
    QWidget* playlistsPage() { return nullptr; }

    // Not built yet: auto playlists and mixes come with their own code.
    QCoro::Task<> refreshAutoPlaylists(bool save = false);
    void refreshGeneratedMixes();

    // Walks the music folders and replaces the tracks with the result; a call while a scan
    // runs returns at once. Failures are logged and shown, never passed on.
    QCoro::Task<> scanMusicLibrary();
    // The folder dialog, then append, save and scan.
    QCoro::Task<> addMusicLibraryFolder();
    // Removes the first equal entry, then scans (the scan saves).
    QCoro::Task<> removeMusicLibraryFolder(QString folder);
    // Stops a running scan at the next file; nothing of it is applied.
    void stopMusicLibraryScan() { scanStop->store(true); }
    bool libraryScanRunning = false;
    bool mediaMonkeyImportRunning = false; // set by the MediaMonkey import
    std::shared_ptr<std::atomic<bool>> scanStop = std::make_shared<std::atomic<bool>>(false);

private:
    SyncPageState& page_;
    QList<DesktopLibraryTrack> libraryTracks_;
    quint64 libraryTracksRevision_ = 0;
    mutable QHash<QString, qsizetype> pathIndex_;
    mutable quint64 pathIndexRevision_ = ~quint64(0);
};

} // namespace app
