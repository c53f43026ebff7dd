#pragma once

// The selection room of sync: what a profile sends (the sync selection), the device profiles
// the page state holds, the library source dialog and the profile name dialog.

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "sync/records/profile_source.h"
#include "sync/records/sync_playlist.h"
#include "sync/records/sync_profile.h"
#include "sync/records/sync_song.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace app {

class PageContext;
class SyncState;

// What the library source dialog lists, in the order of its drop-down.
enum class LibrarySyncSourceKind { all, artist, album, genre, folder, composer, year, publisher, rating, playlist };

// The stored source type of a kind.
APP_EXPORT ProfileSourceType librarySourceType(LibrarySyncSourceKind kind);

// One playlist the library source dialog offers.
struct APP_EXPORT LibraryPlaylistChoice {
    QString key; // "manual:" + id or "auto:" + id
    QString name;
    qsizetype trackCount = 0;
    bool automatic = false;

    bool operator==(const LibraryPlaylistChoice&) const = default;
};

// The value by which a library group source of this type files a track (the group pages'
// own rule); empty for the other types.
APP_EXPORT QString libraryGroupValue(ProfileSourceType type, const DesktopLibraryTrack& track);

// The audio files below a folder, in listing order: links are followed, every folder is
// entered once (a link loop ends), every file is listed once. Blocking and free of
// application state. `error` is set when a folder cannot be listed.
struct APP_EXPORT AudioFolderListing {
    QStringList files;
    QString error;
};
APP_EXPORT AudioFolderListing listAudioFiles(const QString& folder);

// A library source resolved against the library as it is now.
struct APP_EXPORT ResolvedLibrarySource {
    std::optional<SyncPlaylist> playlist;
    QList<DesktopLibraryTrack> tracks;
};

// How a profile's sources loaded. Only a complete load describes everything the profile
// selects; a clean-up must not build its keep list from anything less.
struct APP_EXPORT ProfileLoadResult {
    bool complete = false;
    // Why not, in German; empty when complete or when the page went away.
    QString problem;
    // Files the sources name that are not there (a playlist's dead entry, a track whose file
    // moved): no song, but the profile still names them.
    QStringList missingEntries;
};

// " 2 Einträge fehlen: a, b." for the profile's load line, naming at most three; empty for none.
APP_EXPORT QString missingEntriesText(const QStringList& entries);

// Asks which library sources to add through the library source dialog; none when the user
// cancels. Tests may answer it instead.
APP_EXPORT QCoro::Task<std::optional<QList<ProfileSource>>>
chooseLibrarySources(QList<DesktopLibraryTrack> tracks, QList<LibraryPlaylistChoice> playlistChoices,
                     LibrarySyncSourceKind initialKind);
using LibrarySourceChoiceAnswer = std::function<std::optional<QList<ProfileSource>>(
    const QList<DesktopLibraryTrack>& tracks, const QList<LibraryPlaylistChoice>& playlistChoices,
    LibrarySyncSourceKind initialKind)>;
// An empty function restores the dialog.
APP_EXPORT void setLibrarySourceChoiceAnswer(LibrarySourceChoiceAnswer answer);

// The music the next sync sends, built from a profile's sources and the user's additions,
// and the recording of those additions in the managed profile.
class APP_EXPORT SyncSelection {
public:
    // Files handed to one pool job; the library lookups on the UI thread go in steps of this.
    static constexpr qsizetype kBuildBatch = 1024;

    SyncSelection(PageContext& page, SyncState& sync);
    SyncSelection(const SyncSelection&) = delete;
    SyncSelection& operator=(const SyncSelection&) = delete;

    // At most one song per normalised path, in the order songs first entered.
    QList<SyncSong> syncSongs;
    QList<SyncPlaylist> syncPlaylists;
    bool loadingProfileSources = false;

    ResolvedLibrarySource resolveLibraryProfileSource(const ProfileSource& source) const;
    QList<DesktopLibraryTrack> tracksForLibraryPlaylist(const QString& key) const;
    QString libraryPlaylistName(const QString& key) const;
    bool libraryPlaylistExists(const QString& key) const;
    // The own playlists, then the automatic ones, with their tracks in the library.
    QList<LibraryPlaylistChoice> libraryPlaylistChoices() const;

    // Adds the songs of these files (`replace`: they become the selection, as a profile
    // load makes it) and records the sources in the managed profile unless a profile load
    // runs.
    QCoro::Task<> loadFiles(QStringList files, QList<ProfileSource> profileSources = {}, bool replace = false);
    // Makes the profile's sources (or the override) the selection; a second load while one
    // runs is dropped (and is not complete).
    QCoro::Task<ProfileLoadResult> loadProfileSources(SyncProfile profile,
                                                      std::optional<QList<ProfileSource>> sourceOverride);
    // Adds the sources to the managed profile, one per key, and saves.
    QCoro::Task<> addSourcesToActiveProfile(QList<ProfileSource> sources);
    QCoro::Task<> removeProfileSource(ProfileSource source);
    void clearSources();

    QCoro::Task<> addSongs();
    QCoro::Task<> addFolder();
    QCoro::Task<> addPlaylists();
    QCoro::Task<> addFromMusicLibrary(LibrarySyncSourceKind initialKind = LibrarySyncSourceKind::all);
    QCoro::Task<> addPlayerPlaylistsToSync();
    // A tool replaced files (normalised old path → new path): every profile's song source
    // and every selected song of an old file names the new one, in its place.
    QCoro::Task<> replaceSongFiles(QHash<QString, QString> replaced);

private:
    // Files that were listed but could not be made songs: gone meanwhile, or unreadable.
    struct FileLoadCounts {
        qsizetype added = 0;
        qsizetype failed = 0;
        qsizetype gone = 0;
        QStringList goneFiles;
    };
    QCoro::Task<FileLoadCounts> loadFileSongs(QStringList files, QList<ProfileSource> profileSources, bool replace);

    PageContext& page_;
    SyncState& sync_;
};

} // namespace app
