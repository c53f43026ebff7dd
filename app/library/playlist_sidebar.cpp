#include "library/playlist_sidebar.h"

#include "core/task.h"
#include "library/library_state.h"
#include "shell/group_header.h"
#include "shell/nav_item.h"
#include "shell/sync_page_state.h"
#include "shell/theme.h"

#include <QLabel>
#include <QMenu>

namespace app {

QColor ownPlaylistColor() { return themeColors().primary; }

QColor autoPlaylistColor() { return themeColors().tertiary; }

GroupHeader* playlistsMenuHeader(SyncPageState& page, QWidget* parent)
{
    auto* header = new GroupHeader(QStringLiteral("playlist_play"), QStringLiteral("Playlists"), parent);
    QObject::connect(header, &GroupHeader::clicked, &page, [&page] {
        page.setState([&page] { page.playlistsMenuExpanded = !page.playlistsMenuExpanded; });
    });
    refreshPlaylistsMenuHeader(*header, page);
    return header;
}

void refreshPlaylistsMenuHeader(GroupHeader& header, const SyncPageState& page)
{
    const LibraryState& lib = page.library();
    header.setExpanded(page.playlistsMenuExpanded);
    header.setCount(int(lib.musicPlaylists.size() + lib.autoPlaylists.size()));
    header.setHighlighted(page.pageId == 12 || lib.openedLibraryGroupOrigin == 12);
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
        auto* menu = new QMenu(item);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Bearbeiten / umbenennen"), item, edit);
        menu->addAction(QStringLiteral("Playlist löschen"), item, remove);
        menu->popup(at);
    });
    return item;
}

NavItem* ownPlaylistNavItem(SyncPageState& page, const QString& id, QWidget* parent)
{
    const auto& lists = page.library().musicPlaylists;
    const auto it = std::find_if(lists.begin(), lists.end(), [&](const MusicPlaylist& p) { return p.id == id; });
    if (it == lists.end())
        return nullptr;
    const QPointer<SyncPageState> state(&page);
    const auto open = [state, id] {
        if (!state)
            return;
        LibraryState& lib = state->library();
        for (const MusicPlaylist& playlist : lib.musicPlaylists) {
            if (playlist.id == id) {
                lib.openPlaylistTracks(playlist.name, lib.tracksForPaths(playlist.trackPaths));
                return;
            }
        }
    };
    const auto edit = [state, id] {
        if (state)
            state->library().editMusicPlaylist(id);
    };
    const auto remove = [state, id] {
        if (state)
            state->library().removeMusicPlaylist(id);
    };
    return playlistNavItem(it->name, QStringLiteral("queue_music"), ownPlaylistColor(), open, edit, remove, parent);
}

NavItem* autoPlaylistNavItem(SyncPageState& page, const QString& id, QWidget* parent)
{
    const auto& lists = page.library().autoPlaylists;
    const auto it = std::find_if(lists.begin(), lists.end(), [&](const AutoPlaylist& p) { return p.id == id; });
    if (it == lists.end())
        return nullptr;
    const QPointer<SyncPageState> state(&page);
    const auto open = [state, id] {
        if (!state)
            return;
        for (const AutoPlaylist& list : state->library().autoPlaylists) {
            if (list.id == id) {
                detach(state->library().openAutoPlaylist(list));
                return;
            }
        }
    };
    const auto edit = [state, id] {
        if (state)
            state->library().editAutoPlaylist(id);
    };
    const auto remove = [state, id] {
        if (state)
            state->library().removeAutoPlaylist(id);
    };
    return playlistNavItem(it->name, QStringLiteral("auto_awesome"), autoPlaylistColor(), open, edit, remove, parent);
}

} // namespace app
