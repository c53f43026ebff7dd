#pragma once

#include "app_export.h"

class QWidget;

namespace app {

// A wheel turn over the control inside a scrolling page scrolls the page unless the control
// has keyboard focus, so scrolling past a slider, spin box or combo box never changes a
// setting. The wheel no longer gives the control focus; a click or Tab does.
APP_EXPORT void wheelOnlyWhenFocused(QWidget* control);

} // namespace app
