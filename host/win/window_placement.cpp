/*
 * Asks Windows for a monitor's DPI and work area and leaves the arithmetic to window_geometry.
 */
#include "window_placement.h"

#include <windows.h>

#include <shellscalingapi.h>

namespace host::win {

WindowGeometry firstWindowRectangle()
{
    const HMONITOR monitor = MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONEAREST);
    UINT dpiX = 96;
    UINT dpiY = 96;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        dpiX = 96;
    const WindowGeometry wanted = initialWindowGeometry(dpiX);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info))
        return wanted;
    const RECT& work = info.rcWork;
    // RECT holds edges while fitIntoArea wants sizes: left 100 and right 1920 become x 100, width
    // 1820.
    return fitIntoArea(wanted, {work.left, work.top, work.right - work.left, work.bottom - work.top});
}

} // namespace host::win
