#pragma once

#include "app_export.h"

#include "ui/settings_controls.h"

class QWidget;

namespace app {

class PageContext;

// The card "Programmupdates": the installed version, the last check and the button that
// checks now.
APP_EXPORT QWidget* updatesCard(PageContext& page, SettingsRefreshers& refreshers);

} // namespace app
