#pragma once

#include "app_export.h"

#include "core/ordered_set.h"
#include "core/tracked.h"
#include "document/auto_playlist.h"
#include "document/desktop_library_track.h"
#include "document/library_view_settings.h"
#include "document/music_playlist.h"
#include "document/own_tag_write.h"
#include "library/library_track_store.h"
#include "library/mixes/generated_mix.h"
#include "library/playlists/library_playlists.h"
#include "library/playlists/playlist_track_counts.h"
#include "library/scan/library_scan.h"
#include "library/statistics/listening_statistics_cache.h"
#include "library/tags/mp3_tag_writer.h"
#include "library/table/library_selection.h"
#include "library/table/library_table_layouts.h"
#include "library/table/track_table_logic.h"
#include "ui/page_id.h"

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
#include <vector>

namespace app {

class PageContext;

// Fields and operations of the music library.
class APP_EXPORT LibraryState {
    // Declared first: the forwarding references below bind to them.
    PageContext& page_;
    LibraryTrackStore tracks_;
    LibrarySelection selection_{page_, tracks_};
    LibraryTableLayouts layouts_{page_};
    LibraryPlaylists playlists_{page_};
    LibraryScan scan_{page_};

public:
    explicit LibraryState(PageContext& page);
    LibraryState(const LibraryState&) = delete;
    LibraryState& operator=(const LibraryState&) = delete;

    // The parts of the library by feature; the members below forward to them under the
    // names the rest of the program uses.
    LibraryTrackStore& trackStore() { return tracks_; }
    const LibraryTrackStore& trackStore() const { return tracks_; }
    LibrarySelection& selection() { return selection_; }
    const LibrarySelection& selection() const { return selection_; }
    LibraryTableLayouts& tableLayouts() { return layouts_; }
    const LibraryTableLayouts& tableLayouts() const { return layouts_; }
    LibraryPlaylists& playlists() { return playlists_; }
    const LibraryPlaylists& playlists() const { return playlists_; }
    LibraryScan& scan() { return scan_; }
    const LibraryScan& scan() const { return scan_; }

    QStringList sourceFolders;

    // The library's tracks (see LibraryTrackStore).
    const QList<DesktopLibraryTrack>& libraryTracks() const { return tracks_.tracks(); }
    quint64 libraryTracksRevision() const { return tracks_.revision(); }
    void replaceLibraryTracks(QList<DesktopLibraryTrack> tracks) { tracks_.replaceAll(std::move(tracks)); }
    void replaceLibraryTrack(qsizetype index, DesktopLibraryTrack track) { tracks_.replace(index, std::move(track)); }
    void appendLibraryTrack(DesktopLibraryTrack track) { tracks_.append(std::move(track)); }
    void removeLibraryTrack(qsizetype index) { tracks_.remove(index); }
    const DesktopLibraryTrack* trackForPath(const QString& path) const { return tracks_.trackForPath(path); }
    const DesktopLibraryTrack* trackForNormalizedPath(const QString& normalizedPath) const
    {
        return tracks_.trackForNormalizedPath(normalizedPath);
    }
    QList<DesktopLibraryTrack> tracksForPaths(const QStringList& paths) const { return tracks_.tracksForPaths(paths); }
    qsizetype countTracksForPaths(const QStringList& paths) const { return tracks_.countTracksForPaths(paths); }

    qsizetype libraryIndexOf(const DesktopLibraryTrack* entry) const { return entry - libraryTracks().constData(); }

    OrderedSet<QString> excludedTrackPaths; // normalised
    // The playlists (see LibraryPlaylists).
    QList<MusicPlaylist>& musicPlaylists = playlists_.musicPlaylists;
    QList<AutoPlaylist>& autoPlaylists = playlists_.autoPlaylists;
    QList<GeneratedMix>& generatedMixes = playlists_.generatedMixes;
    void removeMusicPlaylist(const QString& id, qsizetype position = -1) { playlists_.removeMusicPlaylist(id, position); }
    void removeAutoPlaylist(const QString& id, qsizetype position = -1) { playlists_.removeAutoPlaylist(id, position); }
    void askRemoveMusicPlaylist(const QString& id, qsizetype position = -1) { playlists_.askRemoveMusicPlaylist(id, position); }
    void askRemoveAutoPlaylist(const QString& id, qsizetype position = -1) { playlists_.askRemoveAutoPlaylist(id, position); }
    void editMusicPlaylist(const QString& id, qsizetype position = -1) { playlists_.editMusicPlaylist(id, position); }
    void editAutoPlaylist(const QString& id, qsizetype position = -1) { playlists_.editAutoPlaylist(id, position); }
    QCoro::Task<> refreshAutoPlaylists(bool save = true) { return playlists_.refreshAutoPlaylists(save); }
    QString newPlaylistId() const { return playlists_.newPlaylistId(); }
    QList<DesktopLibraryTrack> matchingAutoPlaylist(const AutoPlaylist& list) const
    {
        return playlists_.matchingAutoPlaylist(list);
    }
    QList<DesktopLibraryTrack> resolveImportedPlaylistTracks(const QStringList& references) const
    {
        return playlists_.resolveImportedPlaylistTracks(references);
    }
    QCoro::Task<> importLibraryPlaylists() { return playlists_.importLibraryPlaylists(); }
    // The playlists page's track counts, kept between its builds.
    std::vector<qsizetype> playlistTrackCounts() const
    {
        return playlistTrackCounts_.counts(tracks_, musicPlaylists, autoPlaylists);
    }
    // Composes the mixes anew from the library with a fresh random choice, in one change.
    void refreshGeneratedMixes();
    // The same with the mixing in a pool task (a large library takes tens of milliseconds),
    // for the start-up, the scan and the library-wide tools; a library changed meanwhile is
    // mixed again, in the pool for a few rounds and then on the UI thread.
    QCoro::Task<> refreshGeneratedMixesInPool();
    std::optional<QDateTime> libraryUpdatedAt;

    // The active table layout and the saved layouts per view (see LibraryTableLayouts).
    OrderedSet<LibraryDetail>& visibleDetails = layouts_.visibleDetails;
    QList<LibraryDetail>& columnOrder = layouts_.columnOrder;
    ColumnWidths& columnWidths = layouts_.columnWidths;
    double& titleColumnWidth = layouts_.titleColumnWidth;
    QString& sortKey = layouts_.sortKey;
    bool& sortAscending = layouts_.sortAscending;
    OrderedMap<QString, LibraryViewSettings>& viewSettings = layouts_.viewSettings;
    QString& activeLibraryViewKey = layouts_.activeLibraryViewKey;
    void applyLibraryView(const QString& key, bool saveCurrent = true) { layouts_.applyLibraryView(key, saveCurrent); }
    void snapshotActiveLibraryView() { layouts_.snapshotActiveLibraryView(); }
    LibraryViewSettings activeLayout() const { return layouts_.activeLayout(); }

    Tracked<QStringList> recentlyPlayedPaths;
    OrderedSet<PageId> hiddenLibraryMenuItems;
    QList<PageId> libraryMenuOrder;
    Tracked<OrderedMap<QString, QString>> lastPlayedAtIso; // normalised path -> ISO time
    // Normalised path -> what the program's own growing tag writes left of the file.
    OrderedMap<QString, OwnTagWrite> ownTagWrites;
    // Notes what an own automatic tag write (count, rating, tempo) left of the file, so the
    // phone keeps knowing it; true when the note changed and the library wants saving.
    bool noteOwnTagWrite(const QString& path, const TagWriteResult& result);

    // The period of the card "Dein Hörprofil"; held in memory only, so every start shows "all".
    StatisticsPeriod statisticsPeriod = StatisticsPeriod::all;
    // The card's figures for that period, now, from the library and the listening events; the
    // same shared result while none of them changed.
    std::shared_ptr<const ListeningStatistics> currentListeningStatistics() const;

    // The track table's selection (see LibrarySelection).
    std::optional<DesktopLibraryTrack>& selectedTrack = selection_.selectedTrack;
    OrderedSet<QString>& librarySelection = selection_.librarySelection;
    std::optional<QString>& selectionAnchorPath = selection_.selectionAnchorPath;
    bool& libraryMouseSelecting = selection_.libraryMouseSelecting;
    bool& libraryMouseSelectionPending = selection_.libraryMouseSelectionPending;
    bool selectLibraryTrackForAction(const DesktopLibraryTrack& track, const DisplayedTracks& rows,
                                     Qt::KeyboardModifiers modifiers)
    {
        return selection_.selectLibraryTrackForAction(track, rows, modifiers);
    }
    void extendLibraryMouseSelection(const DesktopLibraryTrack& track) { selection_.extendLibraryMouseSelection(track); }
    bool consumeLibraryMouseSelection() { return selection_.consumeLibraryMouseSelection(); }
    QList<DesktopLibraryTrack> selectedMetadataTracks() const { return selection_.selectedMetadataTracks(); }
    std::optional<QString> openedLibraryGroupName;
    Tracked<std::optional<QList<DesktopLibraryTrack>>> openedLibraryGroupTracks;
    std::optional<PageId> openedLibraryGroupOrigin;
    QString librarySearch;

    // Text of the search field and the table's horizontal scroll position.
    QString librarySearchController;
    int libraryHorizontalScrollController = 0;
    QTimer librarySearchDebounce;

    // Shows a list of tracks as the sub-list of the all-tracks page in one refresh: applies
    // the list's view, names it, clears the search and shows the all-tracks page; then saves.
    void openLibrarySubList(const QString& viewKey, const QString& title, const QList<DesktopLibraryTrack>& tracks,
                            PageId origin);
    // Opens a named list of tracks as the sub-list of the all-tracks page, then saves.
    void openPlaylistTracks(const QString& name, const QList<DesktopLibraryTrack>& tracks);
    // Opens the matches of an audit row ("Ohne Genre", ...) from the audit page.
    void openAuditTracks(const QString& label, const QList<DesktopLibraryTrack>& tracks);
    // Refreshes the auto playlists, then opens the current version of this one.
    QCoro::Task<> openAutoPlaylist(AutoPlaylist list);

    // The opened list, else the library, filtered by the search text. Cached on the
    // revisions of its inputs: an unchanged input returns the same shared list.
    QList<DesktopLibraryTrack> filteredLibraryTracks() const;
    // The opened list's tracks with their current library values: the list keeps the tracks
    // it was opened with, but an edit saved meanwhile shows. A track no longer in the library
    // keeps the values it was opened with. Only meaningful while a list is opened.
    const QList<DesktopLibraryTrack>& currentOpenedTracks() const;
    // The library tracks of the recently played paths, in that order; missing ones skipped.
    QList<DesktopLibraryTrack> recentLibraryTracks() const;
    TrackSort librarySort() const { return layouts_.librarySort(); }
    int compareLibraryTracks(const DesktopLibraryTrack& a, const DesktopLibraryTrack& b) const;
    void setLibrarySort(const QString& key) { layouts_.setLibrarySort(key); }
    void moveLibraryDetail(LibraryDetail dragged, LibraryDetail target) { layouts_.moveLibraryDetail(dragged, target); }
    void resizeTitleColumn(double delta) { layouts_.resizeTitleColumn(delta); }
    void resizeLibraryDetail(LibraryDetail detail, double delta) { layouts_.resizeLibraryDetail(detail, delta); }
    double libraryDetailWidth(LibraryDetail detail) const { return layouts_.libraryDetailWidth(detail); }
    QString detailValue(const DesktopLibraryTrack& track, LibraryDetail detail) const;
    // Writes the rating into an MP3 file, then into the library entry (and the selected and
    // current queue track), refreshes the auto playlists and saves; failures go to the snack bar.
    QCoro::Task<> setTrackRating(DesktopLibraryTrack track, qint64 stars);

    // Asks for an own playlist (or the name of a new one) and adds the tracks to it.
    QCoro::Task<> addTracksToPlaylist(QList<DesktopLibraryTrack> tracks);

    // The scan (see LibraryScan).
    QCoro::Task<> scanMusicLibrary() { return scan_.scanMusicLibrary(); }
    QCoro::Task<> addMusicLibraryFolder() { return scan_.addMusicLibraryFolder(); }
    QCoro::Task<> removeMusicLibraryFolder(QString folder) { return scan_.removeMusicLibraryFolder(std::move(folder)); }
    QCoro::Task<> askRemoveMusicLibraryFolder(QString folder) { return scan_.askRemoveMusicLibraryFolder(std::move(folder)); }
    void stopMusicLibraryScan() { scan_.stopMusicLibraryScan(); }
    bool& libraryScanRunning = scan_.libraryScanRunning;
    bool& mediaMonkeyImportRunning = scan_.mediaMonkeyImportRunning;
    std::shared_ptr<std::atomic<bool>>& scanStop = scan_.scanStop;

    // The MediaMonkey import (a library tool), as its settings card shows it; its running
    // flag is mediaMonkeyImportRunning above, which the scan reads too.
    int mediaMonkeyTotal = 0;
    int mediaMonkeyChecked = 0;
    int mediaMonkeyMatched = 0;
    int mediaMonkeyMp3Written = 0;
    int mediaMonkeyNotFound = 0;
    int mediaMonkeyAmbiguous = 0;
    int mediaMonkeyNonMp3Kept = 0;
    int mediaMonkeyWriteErrors = 0;
    QString mediaMonkeyStatus;
    // Set when the program closes, so a running import's read of the database stops; each
    // import starts with a fresh one.
    std::shared_ptr<std::atomic<bool>> mediaMonkeyStop = std::make_shared<std::atomic<bool>>(false);
    // The import from a MediaMonkey database (see media_monkey_import.h).
    QCoro::Task<> importMediaMonkeyDatabase();

private:
    // What the filtered list was computed from.
    struct FilterCache {
        bool valid = false;
        bool opened = false;
        quint64 sourceRevision = 0;
        QString query;
        QList<DesktopLibraryTrack> result;
        // Built for the source on the first non-empty query.
        std::optional<TrackSearchIndex> index;
        // The source positions of the result, for a non-empty query.
        std::vector<qsizetype> matches;
    };
    mutable FilterCache filterCache_;
    // Brings the cache's index up to an edited source (else drops it); true when the result
    // was patched too.
    bool patchFilterCache(const QList<DesktopLibraryTrack>& source, bool opened, const QString& query) const;
    struct RecentCache {
        bool valid = false;
        quint64 pathsRevision = 0;
        quint64 libraryRevision = 0;
        QList<DesktopLibraryTrack> tracks;
    };
    mutable RecentCache recentCache_;
    struct OpenedCache {
        bool valid = false;
        quint64 openedRevision = 0;
        quint64 libraryRevision = 0;
        // Bumped only when a shown value changed, so the filter keeps its result otherwise.
        quint64 revision = 0;
        QList<DesktopLibraryTrack> tracks;
    };
    mutable OpenedCache openedCache_;
    mutable ListeningStatisticsCache statisticsCache_;
    mutable PlaylistTrackCounts playlistTrackCounts_;
};

} // namespace app
