/*
 * Builds the playlist parts of the sidebar: a collapsible header with a count, section labels, and
 * rows for own and automatic playlists. Both kinds of row come from one template, which is given
 * the list and the open, edit and remove functions of its kind. A row remembers an id and a
 * position instead of a record, because the lists can change while it is on screen. Whether the
 * group is expanded is stored in the page context, and the refresh function copies it to the
 * header.
 */
#include "library/playlists/playlist_sidebar.h"

#include "context/page_context.h"
#include "core/task.h"
#include "library/library_state.h"
#include "ui/group_header.h"
#include "ui/nav_item.h"
#include "ui/theme.h"

#include <QLabel>
#include <QMenu>

namespace app {

QColor ownPlaylistColor() { return themeColors().primary; }

QColor autoPlaylistColor() { return themeColors().tertiary; }

GroupHeader* playlistsMenuHeader(PageContext& page, QWidget* parent)
{
    auto* header = new GroupHeader(QStringLiteral("playlist_play"), QStringLiteral("Playlists"), parent);
    // The page is the context object, so the connection ends with it and the captured reference is
    // not used afterwards.
    QObject::connect(header, &GroupHeader::clicked, &page, [&page] {
        page.setState([&page] { page.playlistsMenuExpanded = !page.playlistsMenuExpanded; });
    });
    // A new header gets its state through the same function as later updates, so the two cannot
    // drift apart.
    refreshPlaylistsMenuHeader(*header, page);
    return header;
}

void refreshPlaylistsMenuHeader(GroupHeader& header, const PageContext& page)
{
    const LibraryState& lib = page.library();
    header.setExpanded(page.playlistsMenuExpanded);
    // Both kinds count together: three own and two automatic playlists show 5.
    header.setCount(int(lib.musicPlaylists.size() + lib.autoPlaylists.size()));
    // Stays highlighted on another page while the opened library group was reached from the
    // playlists page.
    header.setHighlighted(page.pageId == PageId::Playlists || lib.openedLibraryGroupOrigin == PageId::Playlists);
}

QLabel* playlistMenuLabel(const QString& text, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = themeFont(TextRole::BodySmall);
    // Set in pixels, which replaces the size that came with the theme font.
    font.setPixelSize(10);
    font.setWeight(QFont::Black);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    label->setFont(font);
    label->setContentsMargins(21, 10, 8, 4);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

NavItem* playlistNavItem(const QString& name, const QString& icon, const QColor& color, std::function<void()> open,
                         std::function<void()> edit, std::function<void()> remove, QWidget* parent)
{
    auto* item = new NavItem(icon, name, /*nested=*/true, parent);
    item->setAccent(color, /*tintHighlight=*/true);
    // The three functions are called without a check, so none of them may be empty. The item is
    // the context object, which ends the connections with the row.
    QObject::connect(item, &NavItem::clicked, item, open);
    QObject::connect(item, &NavItem::contextMenuRequested, item, [item, edit, remove](const QPoint& at) {
        auto* menu = new QMenu(item);
        // Each right click creates a new menu as a child of the row; without this attribute they
        // would pile up until the row is deleted.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Bearbeiten / umbenennen"), item, edit);
        menu->addAction(QStringLiteral("Playlist löschen"), item, remove);
        // popup() returns at once, so the menu has to live on the heap and outlast this handler.
        menu->popup(at);
    });
    return item;
}

namespace {

// The row of one playlist of either kind. It keeps the record's id and position; the actions
// look the record up when they run (at that position if it still has the id, else the first
// with it), so a row never acts on another record.
template<typename Playlist>
NavItem* playlistRow(PageContext& page, QList<Playlist> LibraryPlaylists::*listOf, const QString& id,
                     qsizetype position, const QString& icon, const QColor& color,
                     void (*open)(LibraryState&, const Playlist&),
                     void (LibraryPlaylists::*edit)(const QString&, qsizetype),
                     void (LibraryPlaylists::*remove)(const QString&, qsizetype), QWidget* parent)
{
    const QList<Playlist>& lists = page.library().playlists().*listOf;
    // From here on `at` is the place where the id was really found: if position 3 was passed but
    // the record is at 1, the actions look at 1 first.
    const qsizetype at = playlistIndex(lists, position, id);
    if (at < 0)
        return nullptr;
    // The row may outlive the page, so each action checks this guarded pointer before it touches
    // the library.
    const QPointer<PageContext> state(&page);
    const auto openAction = [state, id, at, open, listOf] {
        if (!state)
            return;
        LibraryState& lib = state->library();
        // The list is fetched anew for each click, since a reference or index kept from building
        // the row could be stale by then. If the record is gone, the click does nothing.
        const QList<Playlist>& current = lib.playlists().*listOf;
        const qsizetype found = playlistIndex(current, at, id);
        if (found >= 0)
            open(lib, current[found]);
    };
    const auto editAction = [state, id, at, edit] {
        if (state)
            (state->library().playlists().*edit)(id, at);
    };
    const auto removeAction = [state, id, at, remove] {
        if (state)
            (state->library().playlists().*remove)(id, at);
    };
    return playlistNavItem(lists[at].name, icon, color, openAction, editAction, removeAction, parent);
}

void openOwn(LibraryState& lib, const MusicPlaylist& playlist)
{
    // The stored paths are turned into tracks at each opening, so the view follows the library as
    // it is at that moment.
    lib.openPlaylistTracks(playlist.name, lib.tracksForPaths(playlist.trackPaths));
}

// Opening an automatic playlist yields a task, which a plain click handler cannot await, so it is
// handed to detach().
void openAuto(LibraryState& lib, const AutoPlaylist& list) { detach(lib.openAutoPlaylist(list)); }

} // namespace

// Returns null when no own playlist has this id, so the caller must check before using the row.
NavItem* ownPlaylistNavItem(PageContext& page, const QString& id, qsizetype position, QWidget* parent)
{
    return playlistRow<MusicPlaylist>(page, &LibraryPlaylists::musicPlaylists, id, position, QStringLiteral("queue_music"),
                                      ownPlaylistColor(), openOwn, &LibraryPlaylists::editMusicPlaylist,
                                      &LibraryPlaylists::askRemoveMusicPlaylist, parent);
}

// Null for an unknown id, as with own playlists; an id is looked up only among the automatic ones.
NavItem* autoPlaylistNavItem(PageContext& page, const QString& id, qsizetype position, QWidget* parent)
{
    return playlistRow<AutoPlaylist>(page, &LibraryPlaylists::autoPlaylists, id, position, QStringLiteral("auto_awesome"),
                                     autoPlaylistColor(), openAuto, &LibraryPlaylists::editAutoPlaylist,
                                     &LibraryPlaylists::askRemoveAutoPlaylist, parent);
}

} // namespace app
