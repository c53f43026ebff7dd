#pragma once

#include "app_export.h"

class QWidget;

namespace app {

class PageContext;

// The card of the devices page that finds or connects the phone; it follows the page
// state's changes by itself.
APP_EXPORT QWidget* connectionCard(PageContext& page, QWidget* parent = nullptr);
// The card of the sync page while no phone is connected; it leads to the devices page.
APP_EXPORT QWidget* notConnectedCard(PageContext& page, QWidget* parent = nullptr);

} // namespace app
