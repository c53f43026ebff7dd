#pragma once

#include "app_export.h"

#include "core/ordered_set.h"
#include "core/tracked.h"
#include "shell/document/auto_playlist.h"
#include "library/generated_mix.h"
#include "shell/document/music_playlist.h"
#include "library/track_table_logic.h"
#include "shell/document/desktop_library_track.h"
#include "shell/document/library_view_settings.h"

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
    Tracked<OrderedMap<QString, QString>> lastPlayedAtIso; // normalised path -> ISO time

    std::optional<DesktopLibraryTrack> selectedTrack;
    // Normalised paths of the tracks marked in the track table; not saved.
    OrderedSet<QString> librarySelection;
    // Where a Shift-click range starts; not saved.
    std::optional<QString> selectionAnchorPath;
    // The primary button went down on a row and is still held.
    bool libraryMouseSelecting = false;
    // A press already selected a row, so the tap of the same click must not select again.
    bool libraryMouseSelectionPending = false;

    // Applies a click on a row of the displayed rows with the modifier keys held (Ctrl or
    // Meta toggles, Shift selects the range from the anchor); returns whether one was held.
    bool selectLibraryTrackForAction(const DesktopLibraryTrack& track, const DisplayedTracks& rows,
                                     Qt::KeyboardModifiers modifiers);
    // Adds a row entered during a mouse drag.
    void extendLibraryMouseSelection(const DesktopLibraryTrack& track);
    // True once after a press selected a row.
    bool consumeLibraryMouseSelection();
    // The library tracks whose normalised path is selected, in library order.
    QList<DesktopLibraryTrack> selectedMetadataTracks() const;
    QList<GeneratedMix> generatedMixes; // composed at start-up, never stored
    std::optional<QString> openedLibraryGroupName;
    Tracked<std::optional<QList<DesktopLibraryTrack>>> openedLibraryGroupTracks;
    std::optional<int> openedLibraryGroupOrigin;
    QString librarySearch;

    // Text of the search field and the table's horizontal scroll position.
    QString librarySearchController;
    int libraryHorizontalScrollController = 0;
    QTimer librarySearchDebounce;

    // Shows a list of tracks as the sub-list of the all-tracks page in one refresh: applies
    // the list's view, names it, clears the search and shows page 7; then saves.
    void openLibrarySubList(const QString& viewKey, const QString& title, const QList<DesktopLibraryTrack>& tracks,
                            int origin);
    // Opens a named list of tracks as the sub-list of the all-tracks page, then saves.
    void openPlaylistTracks(const QString& name, const QList<DesktopLibraryTrack>& tracks);
    // Opens the matches of an audit row ("Ohne Genre", ...) from the audit page.
    void openAuditTracks(const QString& label, const QList<DesktopLibraryTrack>& tracks);
    // Refreshes the auto playlists, then opens the current version of this one.
    QCoro::Task<> openAutoPlaylist(AutoPlaylist list);
    // Removes at once, without a question, then saves.
    void removeMusicPlaylist(const QString& id);
    void removeAutoPlaylist(const QString& id);

    // The track table for a list of tracks in any order; it sorts them by the active layout
    // and fills the space its layout gives it.
    QWidget* libraryTrackList(const QList<DesktopLibraryTrack>& tracks, QWidget* parent = nullptr);
    // The opened list, else the library, filtered by the search text. Cached on the
    // revisions of its inputs: an unchanged input returns the same shared list.
    QList<DesktopLibraryTrack> filteredLibraryTracks() const;
    // The library tracks of the recently played paths, in that order; missing ones skipped.
    QList<DesktopLibraryTrack> recentLibraryTracks() const;
    TrackSort librarySort() const { return {sortKey, sortAscending}; }
    int compareLibraryTracks(const DesktopLibraryTrack& a, const DesktopLibraryTrack& b) const;
    // The same key again flips the direction, another key sorts ascending; then saves.
    void setLibrarySort(const QString& key);
    // Moves a column to the target's place (after it when dragged rightwards), then saves.
    void moveLibraryDetail(LibraryDetail dragged, LibraryDetail target);
    // A header grip drag: the width grows by `delta` within its clamp; nothing is saved.
    void resizeTitleColumn(double delta);
    void resizeLibraryDetail(LibraryDetail detail, double delta);
    double libraryDetailWidth(LibraryDetail detail) const;
    QString detailValue(const DesktopLibraryTrack& track, LibraryDetail detail) const;
    // The header's column menu: the layout dialog, or one column shown or hidden (then saves).
    QCoro::Task<> showColumnContextMenu(QPoint globalPosition);
    // Edits title width, column order and widths of the active layout; completes when closed.
    QCoro::Task<> showColumnLayoutDialog();
    // Not built yet: the track actions.
    void showTrackContextMenu(const DesktopLibraryTrack& track, const QPoint& globalPosition);
    // The rating menu of the stars: "Bewertung löschen", then 1 to 5 stars; a choice sets the rating.
    QCoro::Task<> showRatingMenu(DesktopLibraryTrack track, QPoint globalPosition);
    // Writes the rating into an MP3 file, then into the library entry (and the selected and
    // current queue track), refreshes the auto playlists and saves; failures go to the snack bar.
    QCoro::Task<> setTrackRating(DesktopLibraryTrack track, qint64 stars);
    // The sidebar group's menu: the customisation dialog, or one entry shown or hidden
    // (then saves); the last visible entry is never hidden.
    QCoro::Task<> showLibraryMenuContextMenu(QPoint globalPosition);
    // Shows, hides and reorders the entries of the sidebar group; completes when closed.
    QCoro::Task<> showLibraryMenuDialog();
    // Not built yet: the playlist dialogs.
    void editMusicPlaylist(const QString& id);
    void editAutoPlaylist(const QString& id);

    // Page builders of the library pages (7 to 11, 14, 17 to 21).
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

    // What the filtered list was computed from.
    struct FilterCache {
        bool valid = false;
        bool opened = false;
        quint64 sourceRevision = 0;
        QString query;
        QList<DesktopLibraryTrack> result;
        // Built for the source on the first non-empty query.
        std::optional<TrackSearchIndex> index;
    };
    mutable FilterCache filterCache_;
    struct RecentCache {
        bool valid = false;
        QStringList paths;
        quint64 libraryRevision = 0;
        QList<DesktopLibraryTrack> tracks;
    };
    mutable RecentCache recentCache_;
};

} // namespace app
