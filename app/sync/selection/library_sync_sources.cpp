// SyncSelection: the library as a source: its groups and playlists resolved against the
// library as it is now, and the choice of them in the library source dialog.
#include "sync/selection/sync_selection.h"

#include "context/page_context.h"
#include "library/library_state.h"
#include "library/table/library_group_pages.h"
#include "sync/selection/library_source_dialog.h"
#include "sync/sync_state.h"
#include "ui/dialog_actions.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// The function-local static is built on first use and is the one answer that both
// setLibrarySourceChoiceAnswer and chooseLibrarySources work on. It is returned by reference so
// that the setter can assign to it.
LibrarySourceChoiceAnswer& librarySourceChoiceAnswer()
{
    static LibrarySourceChoiceAnswer answer;
    return answer;
}

// Doubles as the test for "is this a group source": libraryAll, libraryPlaylist and the file types
// give nullopt, and callers take that as having no group value. A new group type needs its case
// here, or its sources resolve to no tracks.
std::optional<PageId> groupPageOf(ProfileSourceType type)
{
    switch (type) {
    case ProfileSourceType::libraryArtist: return PageId::Artists;
    case ProfileSourceType::libraryAlbum: return PageId::Albums;
    case ProfileSourceType::libraryGenre: return PageId::Genres;
    case ProfileSourceType::libraryFolder: return PageId::Folders;
    case ProfileSourceType::libraryComposer: return PageId::Composers;
    case ProfileSourceType::libraryYear: return PageId::Years;
    case ProfileSourceType::libraryPublisher: return PageId::Publishers;
    case ProfileSourceType::libraryRating: return PageId::Ratings;
    default: return std::nullopt;
    }
}

} // namespace

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// later without its case.
ProfileSourceType librarySourceType(LibrarySyncSourceKind kind)
{
    switch (kind) {
    case LibrarySyncSourceKind::all: return ProfileSourceType::libraryAll;
    case LibrarySyncSourceKind::artist: return ProfileSourceType::libraryArtist;
    case LibrarySyncSourceKind::album: return ProfileSourceType::libraryAlbum;
    case LibrarySyncSourceKind::genre: return ProfileSourceType::libraryGenre;
    case LibrarySyncSourceKind::folder: return ProfileSourceType::libraryFolder;
    case LibrarySyncSourceKind::composer: return ProfileSourceType::libraryComposer;
    case LibrarySyncSourceKind::year: return ProfileSourceType::libraryYear;
    case LibrarySyncSourceKind::publisher: return ProfileSourceType::libraryPublisher;
    case LibrarySyncSourceKind::rating: return ProfileSourceType::libraryRating;
    case LibrarySyncSourceKind::playlist: return ProfileSourceType::libraryPlaylist;
    }
    // Reached only by a value outside the cases above, which then stands for the whole library.
    return ProfileSourceType::libraryAll;
}

// Uses the same page and key function as resolveLibraryProfileSource, so a source whose path holds
// this value finds the track again there. Types without a group page give an empty string.
QString libraryGroupValue(ProfileSourceType type, const DesktopLibraryTrack& track)
{
    const std::optional<PageId> page = groupPageOf(type);
    return page ? libraryGroupKey(*page, track) : QString();
}

// The lists are taken by value because the coroutine is suspended while the dialog is open, and
// references to the caller's lists could dangle by then. No value means the choice was not
// confirmed; an empty list means it was confirmed with nothing chosen.
QCoro::Task<std::optional<QList<ProfileSource>>>
chooseLibrarySources(QList<DesktopLibraryTrack> tracks, QList<LibraryPlaylistChoice> playlistChoices,
                     LibrarySyncSourceKind initialKind)
{
    // An installed answer replaces the dialog entirely: it gets the same three arguments and no
    // window is created.
    if (const LibrarySourceChoiceAnswer& answer = librarySourceChoiceAnswer())
        co_return answer(tracks, playlistChoices, initialKind);
    // The QPointer becomes null if the dialog is destroyed during the wait, for instance together
    // with its parent window.
    const QPointer<LibrarySyncSourceDialog> dialog = new LibrarySyncSourceDialog(
        std::move(tracks), std::move(playlistChoices), initialKind, dialogParentWindow());
    auto asking = openDialog(dialog);
    const std::optional<bool> answer = co_await asking;
    std::optional<QList<ProfileSource>> chosen;
    // A dialog that is already gone leaves chosen without a value, just like a cancelled one. The
    // result has to be read before deleteLater, which puts the deletion off until control is back
    // in the event loop.
    if (dialog) {
        if (isConfirmed(answer))
            chosen = dialog->result();
        dialog->deleteLater();
    }
    co_return chosen;
}

void setLibrarySourceChoiceAnswer(LibrarySourceChoiceAnswer answer)
{
    // Stays in force for every later choice until it is set again. An answer that tests false
    // brings the dialog back.
    librarySourceChoiceAnswer() = std::move(answer);
}

// Nothing is cached: each call reads the library's present state, so the same source can give
// other tracks later. Only a libraryPlaylist source also fills the playlist; a type that is no
// library source gives an empty result.
ResolvedLibrarySource SyncSelection::resolveLibraryProfileSource(const ProfileSource& source) const
{
    ResolvedLibrarySource resolved;
    const LibraryState& lib = page_.library();
    if (source.type == ProfileSourceType::libraryAll) {
        resolved.tracks = lib.libraryTracks();
    } else if (source.type == ProfileSourceType::libraryPlaylist) {
        // For this type the path is a key such as "manual:7", not a file path.
        resolved.tracks = tracksForLibraryPlaylist(source.path);
        SyncPlaylist playlist;
        playlist.name = libraryPlaylistName(source.path);
        // The key "manual:7" becomes "profile:manual:7". addFromMusicLibrary compares these
        // strings to keep a playlist from entering the selection twice, so the form must stay
        // stable.
        playlist.sourcePath = "profile:"_L1 + source.path;
        playlist.entries.reserve(resolved.tracks.size());
        // The entries hold normalised paths in track order, while the callers take the files to
        // load from track.path().
        for (const DesktopLibraryTrack& track : std::as_const(resolved.tracks))
            playlist.entries.append(track.normalizedPath());
        resolved.playlist = std::move(playlist);
    } else if (const std::optional<PageId> page = groupPageOf(source.type)) {
        // Exact values: case and blanks count.
        for (const DesktopLibraryTrack& track : lib.libraryTracks()) {
            // For group types source.path holds the group key, so this is a plain string
            // comparison over the whole library, and the hits keep the library's order.
            if (libraryGroupKey(*page, track) == source.path)
                resolved.tracks.append(track);
        }
    }
    return resolved;
}

// A key is a kind and an id, split at the first colon, so an id may itself contain colons:
// "auto:a:b" gives the kind "auto" and the id "a:b". No colon, an unknown kind and an unknown id
// all give an empty list, the same as a playlist without tracks; libraryPlaylistExists tells these
// apart.
QList<DesktopLibraryTrack> SyncSelection::tracksForLibraryPlaylist(const QString& key) const
{
    const qsizetype colon = key.indexOf(u':');
    if (colon < 0)
        return {};
    const QStringView kind = QStringView(key).left(colon);
    const QString id = key.mid(colon + 1);
    const LibraryState& lib = page_.library();
    QList<DesktopLibraryTrack> tracks;
    if (kind == "manual"_L1) {
        for (const MusicPlaylist& playlist : std::as_const(lib.musicPlaylists)) {
            if (playlist.id == id)
                tracks.append(lib.tracksForPaths(playlist.trackPaths));
        }
    } else if (kind == "auto"_L1) {
        for (const AutoPlaylist& playlist : std::as_const(lib.autoPlaylists)) {
            if (playlist.id != id)
                continue;
            // An auto playlist with a source playlist path takes its tracks from the stored
            // trackPaths. For the others the library is asked what matches now.
            if (!playlist.sourcePlaylistPath.isEmpty())
                return lib.tracksForPaths(playlist.trackPaths);
            return lib.matchingAutoPlaylist(playlist);
        }
    }
    return tracks;
}

// loadProfileSources needs this to count playlists that are gone, since an empty track list alone
// doesn't show whether the playlist exists. It must split the key just as tracksForLibraryPlaylist
// does.
bool SyncSelection::libraryPlaylistExists(const QString& key) const
{
    const qsizetype colon = key.indexOf(u':');
    if (colon < 0)
        return false;
    const QStringView kind = QStringView(key).left(colon);
    const QString id = key.mid(colon + 1);
    const LibraryState& lib = page_.library();
    if (kind == "manual"_L1)
        return std::any_of(lib.musicPlaylists.cbegin(), lib.musicPlaylists.cend(),
                           [&id](const MusicPlaylist& p) { return p.id == id; });
    if (kind == "auto"_L1)
        return std::any_of(lib.autoPlaylists.cbegin(), lib.autoPlaylists.cend(),
                           [&id](const AutoPlaylist& p) { return p.id == id; });
    return false;
}

// Always returns a name that can be shown. A key without a colon gives "Playlist"; an unknown kind
// or id gives the text for a playlist that no longer exists.
QString SyncSelection::libraryPlaylistName(const QString& key) const
{
    const qsizetype colon = key.indexOf(u':');
    if (colon < 0)
        return QStringLiteral("Playlist");
    const QStringView kind = QStringView(key).left(colon);
    const QString id = key.mid(colon + 1);
    const LibraryState& lib = page_.library();
    if (kind == "manual"_L1) {
        for (const MusicPlaylist& playlist : std::as_const(lib.musicPlaylists)) {
            if (playlist.id == id)
                return playlist.name;
        }
    } else if (kind == "auto"_L1) {
        for (const AutoPlaylist& playlist : std::as_const(lib.autoPlaylists)) {
            if (playlist.id == id)
                return playlist.name;
        }
    }
    return QStringLiteral("Nicht mehr vorhandene Playlist");
}

// The keys built here are the ones the three lookups above take apart, so the prefixes "manual:"
// and "auto:" must match on both sides. Manual playlists come first, and the last field marks the
// auto playlists.
QList<LibraryPlaylistChoice> SyncSelection::libraryPlaylistChoices() const
{
    const LibraryState& lib = page_.library();
    QList<LibraryPlaylistChoice> choices;
    choices.reserve(lib.musicPlaylists.size() + lib.autoPlaylists.size());
    for (const MusicPlaylist& playlist : std::as_const(lib.musicPlaylists))
        choices.append({"manual:"_L1 + playlist.id, playlist.name, lib.countTracksForPaths(playlist.trackPaths), false});
    for (const AutoPlaylist& playlist : std::as_const(lib.autoPlaylists))
        choices.append({"auto:"_L1 + playlist.id, playlist.name, lib.countTracksForPaths(playlist.trackPaths), true});
    return choices;
}

// Runs from the checks through the dialog to the load, and adds the playlists last. `this` and lib
// are used after a wait only once stillShown has confirmed the page.
QCoro::Task<> SyncSelection::addFromMusicLibrary(LibrarySyncSourceKind initialKind)
{
    const QPointer<PageContext> page(&page_);
    LibraryState& lib = page_.library();
    // Without a managed profile addSourcesToActiveProfile would return without storing anything,
    // so the user is told before choosing.
    if (!sync_.deviceProfiles.profileForManagement()) {
        page_.showSnackBar(QStringLiteral(
            "Lege zuerst ein Geräteprofil an, damit die Mediathek-Auswahl dauerhaft gespeichert werden kann."));
        co_return;
    }
    if (lib.libraryTracks().isEmpty()) {
        page_.showSnackBar(
            QStringLiteral("Deine PC-Mediathek ist noch leer. Füge zuerst in den Einstellungen Musikordner hinzu."));
        co_return;
    }
    if (sync_.syncRunning)
        co_return;

    // Has to come before the choices are listed and the sources resolved, as both read the auto
    // playlists.
    co_await lib.refreshAutoPlaylists(false);
    if (!stillShown(page))
        co_return;
    auto choosing = chooseLibrarySources(lib.libraryTracks(), libraryPlaylistChoices(), initialKind);
    const std::optional<QList<ProfileSource>> chosen = co_await choosing;
    // No value means the dialog was not confirmed and an empty list that nothing was picked;
    // neither changes the selection.
    if (!stillShown(page) || !chosen || chosen->isEmpty())
        co_return;

    QStringList files;
    QList<SyncPlaylist> playlists;
    // Sources may overlap, for example an artist and one of that artist's albums. The repeated
    // paths are left in here, because loadFileSongs skips a path it already knows.
    for (const ProfileSource& source : *chosen) {
        ResolvedLibrarySource resolved = resolveLibraryProfileSource(source);
        for (const DesktopLibraryTrack& track : std::as_const(resolved.tracks))
            files.append(track.path());
        if (resolved.playlist)
            playlists.append(std::move(*resolved.playlist));
    }
    // The chosen sources are copied rather than moved, since their number is still needed for the
    // log line.
    co_await loadFiles(std::move(files), *chosen);
    if (!stillShown(page))
        co_return;
    // The set starts with the playlists already selected and grows with each addition, so a repeat
    // is dropped whether it comes from before or from this choice. The playlist already in the
    // selection stays as it is.
    page_.setState([this, &playlists] {
        QSet<QString> present;
        for (const SyncPlaylist& playlist : std::as_const(syncPlaylists))
            present.insert(playlist.sourcePath);
        for (SyncPlaylist& playlist : playlists) {
            if (!present.contains(playlist.sourcePath)) {
                present.insert(playlist.sourcePath);
                syncPlaylists.append(std::move(playlist));
            }
        }
    });
    page_.log(QString::number(chosen->size()) + u" Mediathek-Quelle(n) zum Profil hinzugefügt."_s);
}

// Hands on the task of addFromMusicLibrary without being a coroutine itself; the caller awaits
// that task.
QCoro::Task<> SyncSelection::addPlayerPlaylistsToSync()
{
    return addFromMusicLibrary(LibrarySyncSourceKind::playlist);
}

} // namespace app
