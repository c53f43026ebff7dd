/*
 * Holds the fixed table of library pages and builds the sidebar group from it: a header that folds
 * the group, and nested navigation items. Ids are the page ids, and lookups by id go through
 * libraryMenuEntry. The header is filled once when it is created; after that,
 * refreshLibraryMenuHeader has to be called for it to follow the page state.
 */
#include "library/library_sidebar.h"

#include "library/library_state.h"
#include "shell/group_header.h"
#include "shell/main_frame.h"
#include "shell/nav_item.h"
#include "shell/sync_page_state.h"

#include <QList>

namespace app {

namespace {
const QList<LibraryMenuEntry>& entries()
{
    // The list is built once and lives until the program ends, so pointers to its entries stay
    // valid after libraryMenuEntry returns.
    static const QList<LibraryMenuEntry> all = {
        {7, QStringLiteral("Alle Titel"), QStringLiteral("music_note")},
        {8, QStringLiteral("Interpreten"), QStringLiteral("person")},
        {9, QStringLiteral("Alben"), QStringLiteral("album")},
        {10, QStringLiteral("Genres"), QStringLiteral("category")},
        {11, QStringLiteral("Ordner"), QStringLiteral("folder")},
        {13, QStringLiteral("Warteschlange"), QStringLiteral("queue_music")},
        {14, QStringLiteral("Zuletzt gespielt"), QStringLiteral("history")},
        {15, QStringLiteral("Radio"), QStringLiteral("radio")},
        {17, QStringLiteral("Komponisten"), QStringLiteral("music_note")},
        {18, QStringLiteral("Jahre"), QStringLiteral("calendar_today")},
        {19, QStringLiteral("Verlage"), QStringLiteral("business")},
        {20, QStringLiteral("Bewertungen"), QStringLiteral("star_outline")},
        {21, QStringLiteral("Zu bearbeiten"), QStringLiteral("rule_folder")},
    };
    return all;
}
} // namespace

const LibraryMenuEntry* libraryMenuEntry(int id)
{
    for (const LibraryMenuEntry& entry : entries()) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

QString libraryMenuCaption(int id)
{
    const LibraryMenuEntry* entry = libraryMenuEntry(id);
    return entry ? entry->label : QStringLiteral("Musikliste");
}

GroupHeader* libraryMenuHeader(SyncPageState& page, QWidget* parent)
{
    auto* header = new GroupHeader(QStringLiteral("library_music"), QStringLiteral("Mediathek"), parent);
    // The page is the context object, so the connection ends with it and the captured reference is
    // not used afterwards.
    QObject::connect(header, &GroupHeader::clicked, &page,
                     [&page] { page.setState([&page] { page.libraryMenuExpanded = !page.libraryMenuExpanded; }); });
    QObject::connect(header, &GroupHeader::contextMenuRequested, &page,
                     [&page](const QPoint& at) { page.library().showLibraryMenuContextMenu(at); });
    refreshLibraryMenuHeader(*header, page);
    return header;
}

void refreshLibraryMenuHeader(GroupHeader& header, const SyncPageState& page)
{
    header.setExpanded(page.libraryMenuExpanded);
    header.setCount(int(page.library().libraryTracks().size()));
    // Pages 7 to 11 light up the header, unless the opened group has origin 12: page 9 with origin
    // 12 stays unlit.
    header.setHighlighted(page.pageId >= 7 && page.pageId <= 11 && page.library().openedLibraryGroupOrigin != 12);
}

NavItem* libraryNavigationItem(SyncPageState& page, int id, QWidget* parent)
{
    const LibraryMenuEntry* entry = libraryMenuEntry(id);
    // Ids outside the table, such as 12 or 16, give no item, so callers must expect null.
    if (!entry)
        return nullptr;
    return navItem(page, id, entry->icon, entry->label, /*nested=*/true, parent);
}

} // namespace app
