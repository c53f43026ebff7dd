#pragma once

#include "app_export.h"

class QWidget;

namespace app {

class SyncPageState;

// The card "Dein Hörprofil"; none while it is not built.
APP_EXPORT QWidget* libraryStatisticsCard(SyncPageState& page);

} // namespace app
