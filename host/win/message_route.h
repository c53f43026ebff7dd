#pragma once

#include <windows.h>

namespace host::win {

// Where a message of the main window goes before Qt sees it.
enum class MessageRoute {
    titleBarTheme, // the colourisation changed: the title bar follows the app mode again
    taskbar,       // a thumbnail-toolbar click or the taskbar's request for a thumbnail
    qt,            // everything else: Qt's window does the rest (DPI, size, activation, fonts)
};

MessageRoute routeOf(UINT message, WPARAM wParam);

} // namespace host::win
