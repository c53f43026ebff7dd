/*
 * Places the main window and answers the messages that routeOf does not leave to Qt. Taskbar
 * messages go through one stored hook, which HookedTaskbarPresenter fills on construction and
 * empties on destruction; while it is empty they are passed on to Qt.
 */
#include "main_window_messages.h"

#include "message_route.h"
#include "title_bar_theme.h"
#include "window_placement.h"
#include "windows_taskbar_presenter.h"

namespace host::win {

namespace {

TaskbarMessageHook& taskbarHook()
{
    // Built on first use, so it does not depend on the order of static initialisation.
    static TaskbarMessageHook hook;
    return hook;
}

// Receives the taskbar's messages for exactly as long as it exists.
class HookedTaskbarPresenter : public WindowsTaskbarPresenter {
public:
    explicit HookedTaskbarPresenter(HWND window) : WindowsTaskbarPresenter(window)
    {
        // The lambda holds a bare this, so the destructor has to empty the hook before the base
        // class is torn down.
        setTaskbarMessageHook([this](const MSG& message) { handleMessage(message); });
    }
    ~HookedTaskbarPresenter() override { setTaskbarMessageHook({}); }
};

} // namespace

void setTaskbarMessageHook(TaskbarMessageHook hook) { taskbarHook() = std::move(hook); }

void placeMainWindow(HWND window)
{
    const WindowGeometry geometry = firstWindowRectangle();
    // SWP_NOZORDER makes the null insert-after handle irrelevant.
    SetWindowPos(window, nullptr, geometry.x, geometry.y, geometry.width, geometry.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    applyTitleBarTheme(window);
}

bool answerMainWindowMessage(HWND window, const MSG& message, std::intptr_t* result)
{
    if (message.hwnd != window)
        return false;
    switch (routeOf(message.message, message.wParam)) {
    case MessageRoute::titleBarTheme:
        applyTitleBarTheme(window);
        *result = 0;
        return true;
    case MessageRoute::taskbar:
        // On a false return, result stays untouched.
        if (!taskbarHook())
            return false;
        taskbarHook()(message);
        *result = 0;
        return true;
    case MessageRoute::qt:
        return false;
    }
    return false;
}

std::unique_ptr<TaskbarPresenter> createHookedTaskbarPresenter(HWND window)
{
    return std::make_unique<HookedTaskbarPresenter>(window);
}

} // namespace host::win
