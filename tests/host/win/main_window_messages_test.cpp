// The main window's messages before Qt, on a real (message-only) window under wine.
#include "main_window_messages.h"
#include "window_placement.h"

#include "taskbar_presenter.h"
#include "taskbar_toolbar.h"
#include "win_compat.h"

#include <shobjidl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace host::win;

namespace {

class MainWindowMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Message-only: the lane has no display for a top-level window.
        window_ = CreateWindowExW(0, L"STATIC", L"Zorvik", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override { DestroyWindow(window_); }

    MSG message(UINT id, WPARAM wParam = 0) const { return MSG{window_, id, wParam, 0, 0, {}}; }
    // Whether the message was answered here; `result` is then 0.
    bool answered(const MSG& message) const
    {
        std::intptr_t result = 42;
        const bool ours = answerMainWindowMessage(window_, message, &result);
        EXPECT_EQ(result, ours ? 0 : 42);
        return ours;
    }

    HWND window_ = nullptr;
};

TEST_F(MainWindowMessagesTest, TheThemeChangeIsOursAndOrdinaryMessagesAndOtherWindowsAreQts)
{
    EXPECT_TRUE(answered(message(WM_DWMCOLORIZATIONCOLORCHANGED)));
    for (const UINT id : {UINT(WM_SIZE), UINT(WM_DPICHANGED), UINT(WM_ACTIVATE), UINT(WM_COMMAND)})
        EXPECT_FALSE(answered(message(id))) << id;
    MSG elsewhere = message(WM_DWMCOLORIZATIONCOLORCHANGED);
    elsewhere.hwnd = reinterpret_cast<HWND>(std::intptr_t(window_) + 4);
    EXPECT_FALSE(answered(elsewhere));
}

TEST_F(MainWindowMessagesTest, TaskbarClicksReachThePresenterOnlyWhileItLives)
{
    const ThumbnailButton& play = thumbnailButtons()[2];
    const MSG click = message(WM_COMMAND, MAKEWPARAM(play.id, THBN_CLICKED));
    // No presenter yet: Qt gets the click.
    EXPECT_FALSE(answered(click));

    std::vector<std::string> actions;
    {
        const std::unique_ptr<host::TaskbarPresenter> presenter = createHookedTaskbarPresenter(window_);
        presenter->setActionSink([&](const std::string& action) { actions.push_back(action); });
        EXPECT_TRUE(answered(click));
        // A request for the thumbnail without a cover is answered, and no action.
        EXPECT_TRUE(answered(message(WM_DWMSENDICONICTHUMBNAIL)));
    }
    EXPECT_EQ(actions, std::vector<std::string>{play.action});
    EXPECT_FALSE(answered(click));
}

TEST_F(MainWindowMessagesTest, ThePlacementGivesTheWindowItsFirstRectangle)
{
    placeMainWindow(window_);
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(window_, &rect));
    // The first rectangle, fitted into the monitor's work area; the size Windows may cut further.
    const host::WindowGeometry wanted = firstWindowRectangle();
    EXPECT_EQ(rect.left, wanted.x);
    EXPECT_EQ(rect.top, wanted.y);
    EXPECT_GT(rect.right - rect.left, rect.bottom - rect.top);
    EXPECT_GT(rect.bottom - rect.top, 0);
}

} // namespace
