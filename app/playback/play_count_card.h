#pragma once

#include "app_export.h"

#include "ui/settings_controls.h"

class QWidget;

namespace app {

class PageContext;

// The card "Wiedergaben zählen": the minimum share slider (a drag saves once, at its end)
// and the counting switches.
APP_EXPORT QWidget* playCountCard(PageContext& page, SettingsRefreshers& refreshers);

} // namespace app
