#pragma once

#include "app_export.h"

#include "ui/settings_controls.h"

class QWidget;

namespace app {

class PageContext;

// The card "Nach dem Sync": the shutdown switch, locked while a sync runs, and the abort of
// a scheduled shutdown.
APP_EXPORT QWidget* afterSyncCard(PageContext& page, SettingsRefreshers& refreshers);

} // namespace app
