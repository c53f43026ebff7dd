#pragma once

#include "app_export.h"

#include "ui/settings_controls.h"

class QWidget;

namespace app {

class PageContext;

// The text above the brightness slider: "Helligkeit: 80 %".
APP_EXPORT QString openRgbBrightnessText(double brightness);

// The card "RGB-Musiksteuerung": search the OpenRGB controllers, switch the lighting, choose
// effect, brightness and controllers.
APP_EXPORT QWidget* openRgbSettingsCard(PageContext& page, SettingsRefreshers& refreshers);

} // namespace app
