/*
 * Runs a table of window messages through routeOf and compares the route each one gets. WM_COMMAND
 * appears twice with the same button id, which shows that the notification code in the high word
 * of wParam decides between the taskbar and Qt.
 */
#include "message_route.h"
#include "win_compat.h"

#include <shobjidl.h>

#include <gtest/gtest.h>

using host::win::MessageRoute;
using host::win::routeOf;

TEST(MessageRoute, ThemeAndTaskbarMessagesAreOursAndEverythingElseGoesToQt)
{
    const struct {
        UINT message;
        WPARAM wParam;
        MessageRoute expected;
    } cases[] = {
        {WM_DWMCOLORIZATIONCOLORCHANGED, 0, MessageRoute::titleBarTheme},
        {WM_COMMAND, MAKEWPARAM(2, THBN_CLICKED), MessageRoute::taskbar},
        {WM_COMMAND, MAKEWPARAM(2, 0), MessageRoute::qt},
        {WM_DWMSENDICONICTHUMBNAIL, 0, MessageRoute::taskbar},
        {WM_DPICHANGED, 0, MessageRoute::qt},
        {WM_SIZE, 0, MessageRoute::qt},
        {WM_ACTIVATE, 0, MessageRoute::qt},
        {WM_FONTCHANGE, 0, MessageRoute::qt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(routeOf(c.message, c.wParam), c.expected) << "message " << c.message;
}
