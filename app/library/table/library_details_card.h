#pragma once

#include "app_export.h"

#include "ui/settings_controls.h"

class QWidget;

namespace app {

class PageContext;

// The card "Details in der Titelliste": a chip per column of the active layout, and the
// column layout and library menu dialogs.
APP_EXPORT QWidget* libraryDetailsCard(PageContext& page, SettingsRefreshers& refreshers);

} // namespace app
