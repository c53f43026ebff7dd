/*
 * Builds the playlist part of the sidebar: a header that folds the menu, small section labels, and
 * one row per playlist. Own and automatic playlists share a single row template, which is told
 * through member pointers which list to search and which functions edit and remove. Rows hold only
 * a playlist's id and a guarded page pointer, so their actions work on the library as it is at the
 * time of the click.
 */
#include "library/playlist_sidebar.h"

#include "core/task.h"
#include "library/library_state.h"
#include "shell/sync_page_state.h"
#include "ui/group_header.h"
#include "ui/nav_item.h"
#include "ui/theme.h"

#include <QLabel>
#include <QMenu>

namespace app {

// Read from the theme on each call. A row keeps the color it was built with, so it has to be built
// again or given a new accent after a theme change.
QColor ownPlaylistColor() { return themeColors().primary; }

QColor autoPlaylistColor() { return themeColors().tertiary; }

GroupHeader* playlistsMenuHeader(SyncPageState& page, QWidget* parent)
{
    auto* header = new GroupHeader(QStringLiteral("playlist_play"), QStringLiteral("Playlists"), parent);
    // The page is the context object, so Qt drops the connection when the page is destroyed and
    // the captured reference is not used afterwards.
    QObject::connect(header, &GroupHeader::clicked, &page, [&page] {
        // The click changes only the page state; the header itself is brought up to date by
        // refreshPlaylistsMenuHeader.
        page.setState([&page] { page.playlistsMenuExpanded = !page.playlistsMenuExpanded; });
    });
    refreshPlaylistsMenuHeader(*header, page);
    return header;
}

void refreshPlaylistsMenuHeader(GroupHeader& header, const SyncPageState& page)
{
    const LibraryState& lib = page.library();
    header.setExpanded(page.playlistsMenuExpanded);
    // Both kinds count together: 3 own and 2 automatic playlists show 5.
    header.setCount(int(lib.musicPlaylists.size() + lib.autoPlaylists.size()));
    // Stays lit while a group opened from the playlists page is showing, even though the page id
    // is then a different one.
    header.setHighlighted(page.pageId == PageId::Playlists || lib.openedLibraryGroupOrigin == PageId::Playlists);
}

QLabel* playlistMenuLabel(const QString& text, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = themeFont(TextRole::BodySmall);
    font.setPixelSize(10);
    font.setWeight(QFont::Black);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    label->setFont(font);
    label->setContentsMargins(21, 10, 8, 4);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    // palette() gives a copy to change, so without setting it back the color would have no effect.
    label->setPalette(p);
    return label;
}

NavItem* playlistNavItem(const QString& name, const QString& icon, const QColor& color, std::function<void()> open,
                         std::function<void()> edit, std::function<void()> remove, QWidget* parent)
{
    auto* item = new NavItem(icon, name, /*nested=*/true, parent);
    item->setAccent(color, /*tintHighlight=*/true);
    QObject::connect(item, &NavItem::clicked, item, open);
    QObject::connect(item, &NavItem::contextMenuRequested, item, [item, edit, remove](const QPoint& at) {
        // popup() returns at once, so the menu must outlive this handler. It lives on the heap and
        // deletes itself on closing; as a child of the row it also goes when the row does.
        auto* menu = new QMenu(item);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Bearbeiten / umbenennen"), item, edit);
        menu->addAction(QStringLiteral("Playlist löschen"), item, remove);
        menu->popup(at);
    });
    return item;
}

namespace {

// The row of one playlist of either kind; the actions look the playlist up by id when they
// run, so a row never acts on a record that has changed since it was built.
template<typename Playlist>
NavItem* playlistRow(SyncPageState& page, QList<Playlist> LibraryPlaylists::*listOf, const QString& id,
                     const QString& icon, const QColor& color, void (*open)(LibraryState&, const Playlist&),
                     void (LibraryPlaylists::*edit)(const QString&), void (LibraryPlaylists::*remove)(const QString&),
                     QWidget* parent)
{
    // The member pointer selects the list, which lets one template serve both record types.
    const QList<Playlist>& lists = page.library().playlists().*listOf;
    const auto it = std::find_if(lists.begin(), lists.end(), [&](const Playlist& p) { return p.id == id; });
    // An unknown id gives no row, so callers must be ready for a null pointer.
    if (it == lists.end())
        return nullptr;
    // The row may outlive the page; the guarded pointer turns null then and the actions do
    // nothing.
    const QPointer<SyncPageState> state(&page);
    const auto openAction = [state, id, open, listOf] {
        if (!state)
            return;
        LibraryState& lib = state->library();
        for (const Playlist& playlist : lib.playlists().*listOf) {
            if (playlist.id == id) {
                open(lib, playlist);
                // Leaves the loop right after opening, so it never steps on through a list that
                // the call might have changed. If the id is gone, the click has no effect.
                return;
            }
        }
    };
    const auto editAction = [state, id, edit] {
        if (state)
            (state->library().playlists().*edit)(id);
    };
    const auto removeAction = [state, id, remove] {
        if (state)
            (state->library().playlists().*remove)(id);
    };
    // The name is taken from the record now, whereas the actions carry only the id.
    return playlistNavItem(it->name, icon, color, openAction, editAction, removeAction, parent);
}

void openOwn(LibraryState& lib, const MusicPlaylist& playlist)
{
    // The stored paths are turned into library tracks at the moment of opening.
    lib.openPlaylistTracks(playlist.name, lib.tracksForPaths(playlist.trackPaths));
}

// Opening an automatic playlist is a coroutine; detach lets it run on without the click handler
// waiting for it.
void openAuto(LibraryState& lib, const AutoPlaylist& list) { detach(lib.openAutoPlaylist(list)); }

} // namespace

NavItem* ownPlaylistNavItem(SyncPageState& page, const QString& id, QWidget* parent)
{
    return playlistRow<MusicPlaylist>(page, &LibraryPlaylists::musicPlaylists, id, QStringLiteral("queue_music"),
                                      ownPlaylistColor(), openOwn, &LibraryPlaylists::editMusicPlaylist,
                                      &LibraryPlaylists::removeMusicPlaylist, parent);
}

NavItem* autoPlaylistNavItem(SyncPageState& page, const QString& id, QWidget* parent)
{
    return playlistRow<AutoPlaylist>(page, &LibraryPlaylists::autoPlaylists, id, QStringLiteral("auto_awesome"),
                                     autoPlaylistColor(), openAuto, &LibraryPlaylists::editAutoPlaylist,
                                     &LibraryPlaylists::removeAutoPlaylist, parent);
}

} // namespace app
