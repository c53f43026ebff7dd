#pragma once

// Qt-free: the Windows lane builds and tests it too.
namespace host {

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// The main window's first rectangle in pixels on a monitor of the given DPI: (10, 10) and
// 1280 x 720 at 96 DPI, each value scaled by dpi / 96 and truncated toward zero.
WindowGeometry initialWindowGeometry(unsigned dpi);

// The window rectangle (its frame included) moved, and shrunk where it must, so that it lies
// whole inside the area: the monitor without its task bars. A window that fits stays put.
WindowGeometry fitIntoArea(WindowGeometry window, const WindowGeometry& area);

} // namespace host
