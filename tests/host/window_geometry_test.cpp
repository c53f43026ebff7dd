#include "window_geometry.h"

#include <gtest/gtest.h>

using host::initialWindowGeometry;
using host::WindowGeometry;

TEST(WindowGeometry, ScalesTheFirstRectangleWithTheMonitorDpiAndTruncates)
{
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
