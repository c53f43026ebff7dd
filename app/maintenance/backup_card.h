#pragma once

#include "app_export.h"

class QWidget;

namespace app {

class SyncPageState;

// The card "Sicherung & Wiederherstellung"; none while it is not built.
APP_EXPORT QWidget* backupCard(SyncPageState& page);

} // namespace app
