#pragma once

#include "app_export.h"

#include "ui/settings_controls.h"

class QWidget;

namespace app {

class PageContext;

// The card "MediaMonkey-Daten übernehmen": the import button, beside it while an import runs
// the button that cancels it, and, once an import counted tracks, its figures (with the bar
// while it runs).
APP_EXPORT QWidget* mediaMonkeyCard(PageContext& page, SettingsRefreshers& refreshers);

} // namespace app
