/*
 * Sorts window messages into three routes by their identifier, and WM_COMMAND also by its wParam.
 */
#include "message_route.h"

#include "win_compat.h"

#include <shobjidl.h>

namespace host::win {

MessageRoute routeOf(UINT message, WPARAM wParam)
{
    switch (message) {
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        return MessageRoute::titleBarTheme;
    case WM_COMMAND:
        // The high word marks a toolbar click; other commands stay with Qt.
        return HIWORD(wParam) == THBN_CLICKED ? MessageRoute::taskbar : MessageRoute::qt;
    case WM_DWMSENDICONICTHUMBNAIL:
        return MessageRoute::taskbar;
    default:
        return MessageRoute::qt;
    }
}

} // namespace host::win
