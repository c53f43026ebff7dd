/*
 * Computes window rectangles with plain arithmetic, free of system calls.
 */
#include "window_geometry.h"

#include <algorithm>

namespace host {

WindowGeometry initialWindowGeometry(unsigned dpi)
{
    const double scale = dpi / 96.0;
    const auto scaled = [scale](int value) { return static_cast<int>(value * scale); };
    return {scaled(10), scaled(10), scaled(1280), scaled(720)};
}

WindowGeometry fitIntoArea(WindowGeometry window, const WindowGeometry& area)
{
    if (area.width <= 0 || area.height <= 0)
        return window;
    window.width = std::min(window.width, area.width);
    window.height = std::min(window.height, area.height);
    // The width is cut first, so the upper bound cannot fall below the lower: 1280 wide at x 1000
    // in 0..1920 moves to 640.
    window.x = std::clamp(window.x, area.x, area.x + area.width - window.width);
    window.y = std::clamp(window.y, area.y, area.y + area.height - window.height);
    return window;
}

} // namespace host
