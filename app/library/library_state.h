#pragma once

#include "app_export.h"

#include "core/ordered_set.h"
#include "library/auto_playlist.h"
#include "library/music_playlist.h"
#include "shell/desktop_library_track.h"
#include "shell/library_view_settings.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

namespace app {

class SyncPageState;

// Fields and operations of the music library.
class APP_EXPORT LibraryState {
public:
    explicit LibraryState(SyncPageState& page);

    QStringList sourceFolders;
    QList<DesktopLibraryTrack> libraryTracks;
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

    QStringList recentlyPlayedPaths;
    OrderedSet<int> hiddenLibraryMenuItems;
    QList<int> libraryMenuOrder;
    OrderedMap<QString, QString> lastPlayedAtIso; // normalised path -> ISO time

    std::optional<DesktopLibraryTrack> selectedTrack;
    std::optional<QString> openedLibraryGroupName;
    std::optional<QList<DesktopLibraryTrack>> openedLibraryGroupTracks;
    std::optional<int> openedLibraryGroupOrigin;
    QString librarySearch;

    // Text of the search field and the table's horizontal scroll position.
    QString librarySearchController;
    int libraryHorizontalScrollController = 0;
    QTimer librarySearchDebounce;

private:
    [[maybe_unused]] SyncPageState& page_;
};

} // namespace app
