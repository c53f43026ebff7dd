#pragma once

#include "app_export.h"

class QApplication;
class QWidget;

namespace app {

// The one guard of every slider, spin box and combo box of the program: a wheel turn over
// such a control inside a scrolling page scrolls the page unless the control has keyboard
// focus, so scrolling past it never changes a setting or sends a command. The wheel gives
// these controls no focus; a click or Tab does. Installed once on the application; a second
// call changes nothing.
APP_EXPORT void installWheelGuard(QApplication& application);

// Whether the guard holds the control's wheel: a slider (not a scroll bar), spin box or combo box.
APP_EXPORT bool isWheelGuarded(const QWidget* control);

} // namespace app
