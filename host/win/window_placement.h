#pragma once

#include "window_geometry.h"

namespace host::win {

// The main window's first rectangle, its frame included: initialWindowGeometry at the DPI
// of the monitor nearest (10, 10), fitted into that monitor's work area, so no edge lies
// under the task bar or off the screen.
WindowGeometry firstWindowRectangle();

} // namespace host::win
