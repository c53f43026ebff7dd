/*
 * Compares the rectangle from firstWindowRectangle with the work area of the monitor nearest to
 * 10, 10, so the check holds on whatever screen runs it.
 */
#include "window_placement.h"

#include <windows.h>

#include <gtest/gtest.h>

TEST(WindowPlacement, TheFirstRectangleLiesInsideTheWorkAreaOfItsMonitor)
{
    const host::WindowGeometry first = host::win::firstWindowRectangle();
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONEAREST), &info));
    const RECT& work = info.rcWork;
    EXPECT_GE(first.x, work.left);
    EXPECT_GE(first.y, work.top);
    EXPECT_LE(first.x + first.width, work.right);
    EXPECT_LE(first.y + first.height, work.bottom);
    EXPECT_GT(first.width, 0);
    EXPECT_GT(first.height, 0);
}
