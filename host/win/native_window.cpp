/*
 * Connects a QMainWindow to the Win32 units. prepareNativeWindow places and themes the window and
 * installs a filter that sees its native messages before Qt and sends them to the title bar, the
 * taskbar hook or on to Qt. The hook is filled by the presenter that createTaskbarPresenter
 * returns, so taskbar messages go to Qt before that presenter exists and after it is gone.
 */
#include "native_window.h"

#include "message_route.h"
#include "title_bar_theme.h"
#include "windows_taskbar_presenter.h"
#include "window_placement.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMainWindow>


namespace host::win {

namespace {

TaskbarMessageHook& taskbarHook()
{
    static TaskbarMessageHook hook;
    return hook;
}

class MainWindowMessages : public QAbstractNativeEventFilter {
public:
    explicit MainWindowMessages(HWND window) : window_(window) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override
    {
        // The event type tells what message points to, so it is checked before the cast.
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG& msg = *static_cast<const MSG*>(message);
        if (msg.hwnd != window_)
            return false;
        switch (routeOf(msg.message, msg.wParam)) {
        case MessageRoute::titleBarTheme:
            applyTitleBarTheme(window_);
            *result = 0;
            return true;
        case MessageRoute::taskbar:
            if (!taskbarHook())
                return false;
            taskbarHook()(msg);
            *result = 0;
            return true;
        case MessageRoute::qt:
            return false;
        }
        return false;
    }

private:
    HWND window_;
};

// Receives the taskbar's messages for exactly as long as it exists.
class HookedTaskbarPresenter : public WindowsTaskbarPresenter {
public:
    explicit HookedTaskbarPresenter(HWND window) : WindowsTaskbarPresenter(window)
    {
        setTaskbarMessageHook([this](const MSG& message) { handleMessage(message); });
    }
    // The hook's lambda holds a bare this, so it must go before the object does.
    ~HookedTaskbarPresenter() override { setTaskbarMessageHook({}); }
};

} // namespace

void prepareNativeWindow(QMainWindow& window)
{
    // winId() creates the native window if there is none yet, so there is a handle even before the
    // first show.
    const auto handle = reinterpret_cast<HWND>(window.winId());
    const WindowGeometry geometry = firstWindowRectangle();
    SetWindowPos(handle, nullptr, geometry.x, geometry.y, geometry.width, geometry.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    applyTitleBarTheme(handle);
    // Lives as long as the process; the window it watches is the program's only main window.
    static MainWindowMessages filter(handle);
    // The application must exist by now and does not own the filter. Being static, the filter
    // keeps the handle of the first call.
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

void setTaskbarMessageHook(TaskbarMessageHook hook) { taskbarHook() = std::move(hook); }

std::unique_ptr<TaskbarPresenter> createTaskbarPresenter(QMainWindow& window)
{
    return std::make_unique<HookedTaskbarPresenter>(reinterpret_cast<HWND>(window.winId()));
}

} // namespace host::win
