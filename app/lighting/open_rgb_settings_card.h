#pragma once

#include "app_export.h"

class QWidget;

namespace app {

class SyncPageState;

// The lighting card "RGB-Musiksteuerung"; none while it is not built.
APP_EXPORT QWidget* openRgbSettingsCard(SyncPageState& page);

} // namespace app
