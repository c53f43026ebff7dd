#pragma once

#include "app_export.h"

#include "ui/settings_controls.h"

class QWidget;

namespace app {

class PageContext;

// The card "Dein Hörprofil": the period control, the figures of the chosen period as chips
// and the four ranked lists. Built once per shown section; its refresher brings it up to
// the library, the listening events and the period in place.
APP_EXPORT QWidget* statisticsCard(PageContext& page, SettingsRefreshers& refreshers);

} // namespace app
