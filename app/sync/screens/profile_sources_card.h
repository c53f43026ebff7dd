#pragma once

#include "app_export.h"

class QWidget;

namespace app {

class PageContext;

// The card of the managed profile's sources, shown on the sources and the devices page; it
// follows the page state's changes by itself.
APP_EXPORT QWidget* profileSourcesCard(PageContext& page, QWidget* parent = nullptr);

} // namespace app
