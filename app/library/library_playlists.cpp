/*
 * Removes playlists by id inside the page's setState and then has the page save the library
 * document in the background; the edit and refresh methods have no effect.
 */
#include "library/library_playlists.h"

#include "shell/sync_page_state.h"

namespace app {

LibraryPlaylists::LibraryPlaylists(SyncPageState& page) : page_(page) {}

void LibraryPlaylists::removeMusicPlaylist(const QString& id)
{
    // An id that matches nothing leaves the list as it was, yet the state update and the save
    // still run.
    page_.setState([&] {
        musicPlaylists.removeIf([&](const MusicPlaylist& p) { return p.id == id; });
    });
    page_.saveDesktopLibraryInBackground();
}

void LibraryPlaylists::removeAutoPlaylist(const QString& id)
{
    page_.setState([&] {
        autoPlaylists.removeIf([&](const AutoPlaylist& p) { return p.id == id; });
    });
    page_.saveDesktopLibraryInBackground();
}

void LibraryPlaylists::editMusicPlaylist(const QString& id)
{
    Q_UNUSED(id); // not built yet
}

void LibraryPlaylists::editAutoPlaylist(const QString& id)
{
    Q_UNUSED(id); // not built yet
}

QCoro::Task<> LibraryPlaylists::refreshAutoPlaylists(bool save)
{
    Q_UNUSED(save);
    co_return; // not built yet
}

void LibraryPlaylists::refreshGeneratedMixes()
{
    // not built yet
}

} // namespace app
