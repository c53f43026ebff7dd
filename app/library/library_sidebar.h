#pragma once

#include "app_export.h"

#include <QString>

class QWidget;

namespace app {

class GroupHeader;
class NavItem;
class SyncPageState;

struct LibraryMenuEntry {
    int id;
    QString label;
    QString icon;
};

// The entry of a library menu id; none for ids outside the menu.
APP_EXPORT const LibraryMenuEntry* libraryMenuEntry(int id);
// Caption of an id in the menu's lists ("Musikliste" for ids outside the menu).
APP_EXPORT QString libraryMenuCaption(int id);

// Header of the sidebar group "Mediathek".
APP_EXPORT GroupHeader* libraryMenuHeader(SyncPageState& page, QWidget* parent = nullptr);
APP_EXPORT void refreshLibraryMenuHeader(GroupHeader& header, const SyncPageState& page);

// The nested sidebar entry of a library menu id; nullptr for ids outside the menu.
APP_EXPORT NavItem* libraryNavigationItem(SyncPageState& page, int id, QWidget* parent = nullptr);

} // namespace app
