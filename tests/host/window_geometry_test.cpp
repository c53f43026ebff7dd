/*
 * Checks the pure arithmetic behind the first window: initialWindowGeometry scales a base
 * rectangle by the DPI, and fitIntoArea moves and shrinks a rectangle into a work area. No window
 * or monitor is needed.
 */
#include "window_geometry.h"

#include <gtest/gtest.h>

using host::fitIntoArea;
using host::initialWindowGeometry;
using host::WindowGeometry;

TEST(WindowGeometry, ScalesTheFirstRectangleWithTheMonitorDpiAndTruncates)
{
    // The scale is dpi / 96. At 120 DPI the offset 10 becomes 12.5 and is cut to 12; at 168 it
    // becomes 17.5 and is cut to 17.
    const struct {
        unsigned dpi;
        WindowGeometry expected;
    } cases[] = {
        {96, {10, 10, 1280, 720}},
        {120, {12, 12, 1600, 900}},
        {144, {15, 15, 1920, 1080}},
        {168, {17, 17, 2240, 1260}},
    };
    for (const auto& c : cases) {
        const WindowGeometry geometry = initialWindowGeometry(c.dpi);
        EXPECT_EQ(geometry, c.expected) << c.dpi << " DPI gives " << geometry.x << ", " << geometry.y << ", "
                                        << geometry.width << " x " << geometry.height;
    }
}

TEST(WindowGeometry, TheWindowIsMovedAndIfNeedBeShrunkIntoTheWorkArea)
{
    // Areas are x, y, width and height, not edges. In the second case 728 - 720 leaves 8 as the
    // lowest possible y; with the monitor at the left, the right edge is -1920 + 1920 = 0, so x
    // becomes 0 - 800 = -800.
    const struct {
        const char* label;
        WindowGeometry window;
        WindowGeometry area;
        WindowGeometry expected;
    } cases[] = {
        {"1920 x 1080, task bar below", {10, 10, 1280, 720}, {0, 0, 1920, 1040}, {10, 10, 1280, 720}},
        {"1366 x 768, task bar below: 2 px up", {10, 10, 1280, 720}, {0, 0, 1366, 728}, {10, 8, 1280, 720}},
        {"1280 x 720 with a task bar", {10, 10, 1280, 720}, {0, 0, 1280, 680}, {0, 0, 1280, 680}},
        {"task bar at the left", {10, 10, 1280, 720}, {60, 0, 1306, 768}, {60, 10, 1280, 720}},
        {"a second monitor at the left", {10, 10, 800, 600}, {-1920, 0, 1920, 1040}, {-800, 10, 800, 600}},
        {"an empty area changes nothing", {10, 10, 1280, 720}, {0, 0, 0, 0}, {10, 10, 1280, 720}},
    };
    for (const auto& c : cases) {
        const WindowGeometry fitted = fitIntoArea(c.window, c.area);
        EXPECT_EQ(fitted, c.expected) << c.label << ": " << fitted.x << ", " << fitted.y << ", " << fitted.width
                                      << " x " << fitted.height;
    }
}
