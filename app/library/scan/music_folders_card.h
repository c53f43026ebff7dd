#pragma once

#include "app_export.h"

#include "ui/settings_controls.h"

class QWidget;

namespace app {

class MusicFolderReachability;
class PageContext;

// The card "Musikquellen für die Mediathek": a row per music folder with its reachability,
// adding, removing and a new scan; a running scan locks every button.
APP_EXPORT QWidget* musicFoldersCard(PageContext& page, const MusicFolderReachability& folders,
                                     SettingsRefreshers& refreshers);

} // namespace app
