#pragma once

#include "app_export.h"

#include "core/ordered_set.h"
#include "document/auto_playlist.h"
#include "document/desktop_library_track.h"
#include "document/desktop_listening_event.h"
#include "document/equalizer_settings.h"
#include "document/library_view_settings.h"
#include "document/music_playlist.h"
#include "document/own_tag_write.h"
#include "document/play_count_settings.h"
#include "document/playback_settings.h"
#include "document/radio_browser_station.h"
#include "document/speaking_mode_settings.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// The queue sidebar's width until the user drags it; every start loads a document, so this
// is the width a new user sees.
inline constexpr double kDefaultQueueSidebarWidth = 310;

class DocumentEncodingCache;
class JsonWriter;

// Page ids of the library group of the sidebar, in their full order.
APP_EXPORT const QList<int>& libraryMenuPageIds();
// The stored order first, then every library page id that is missing, in the full order.
APP_EXPORT QList<int> libraryMenuOrderFromJson(const QJsonValue& value);

// The library document: the library and the saved desktop state, written whole.
// Fields in key order; the initial values are those of the empty document.
struct APP_EXPORT DesktopLibraryData {
    QStringList sourceFolders;
    QList<DesktopLibraryTrack> tracks;
    OrderedSet<QString> excludedTrackPaths; // normalised
    QList<MusicPlaylist> playlists;
    QList<AutoPlaylist> autoPlaylists;
    std::optional<QDateTime> updatedAt; // local time
    OrderedSet<LibraryDetail> visibleDetails = defaultVisibleDetails();
    QList<LibraryDetail> columnOrder = allLibraryDetails();
    ColumnWidths columnWidths;
    double titleColumnWidth = 225;
    OrderedMap<QString, LibraryViewSettings> viewSettings;
    QString activeLibraryViewKey = QStringLiteral("library:all");
    QStringList recentlyPlayedPaths;
    QList<DesktopListeningEvent> listeningEvents;
    OrderedSet<int> hiddenLibraryMenuItems;
    QList<int> libraryMenuOrder = libraryMenuPageIds();
    PlayCountSettings playCountSettings;
    SpeakingModeSettings speakingModeSettings;
    EqualizerSettings equalizerSettings;
    PlaybackSettings playbackSettings;
    QList<RadioBrowserStation> radioFavorites;
    OrderedMap<QString, QString> lastPlayedAtIso; // normalised path -> ISO time
    int lastPageIndex = 16;
    std::optional<QString> selectedTrackPath;
    QStringList playbackQueuePaths;
    int currentQueueIndex = -1;
    bool queueSidebarVisible = true;
    double queueSidebarWidth = kDefaultQueueSidebarWidth;
    bool shuffleEnabled = false;
    QString repeatMode = QStringLiteral("off");
    std::optional<QString> openedLibraryGroupName;
    QStringList openedLibraryGroupPaths;
    std::optional<int> openedLibraryGroupOrigin;
    QString librarySearch;
    QString syncAddress;
    bool showManualConnection = false;
    int settingsSection = 0;
    bool syncMenuExpanded = true;
    bool libraryMenuExpanded = true;
    bool playlistsMenuExpanded = true;
    // Normalised path -> what the program's own growing tag writes left of the file.
    OrderedMap<QString, OwnTagWrite> ownTagWrites;

    static DesktopLibraryData empty() { return {}; }
    // A value that is not an object yields the empty document. A value of a JSON type
    // that its key cannot take throws json::JsonTypeError (or the station reader's error).
    static DesktopLibraryData fromJson(const QJsonValue& value);
    // With a cache, unchanged large parts are copied from it (the same bytes), and it is
    // brought up to this document.
    void toJson(JsonWriter& writer, DocumentEncodingCache* cache = nullptr) const;
    QByteArray toJsonBytes() const;
    // Library data the user would lose; layouts, history, settings and desktop state do not count.
    bool hasContent() const;

    bool operator==(const DesktopLibraryData&) const = default;
};

} // namespace app
