#pragma once

#include "app_export.h"

class QWidget;

namespace app {

class SyncPageState;

// The card of the devices page that finds or connects the phone; it follows the page
// state's changes by itself.
APP_EXPORT QWidget* connectionCard(SyncPageState& page, QWidget* parent = nullptr);
// The card of the sync page while no phone is connected; it leads to the devices page.
APP_EXPORT QWidget* notConnectedCard(SyncPageState& page, QWidget* parent = nullptr);

} // namespace app
