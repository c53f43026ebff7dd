#include "native_window.h"

#include "main_window_messages.h"
#include "taskbar_presenter.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMainWindow>

namespace host::win {

namespace {

class MainWindowMessages : public QAbstractNativeEventFilter {
public:
    explicit MainWindowMessages(HWND window) : window_(window) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override
    {
        return eventType == "windows_generic_MSG"
            && answerMainWindowMessage(window_, *static_cast<const MSG*>(message), result);
    }

private:
    HWND window_;
};

HWND handleOf(QMainWindow& window) { return reinterpret_cast<HWND>(window.winId()); }

} // namespace

void prepareNativeWindow(QMainWindow& window)
{
    placeMainWindow(handleOf(window));
    // Lives as long as the process; the window it watches is the program's only main window.
    static MainWindowMessages filter(handleOf(window));
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

std::unique_ptr<TaskbarPresenter> createTaskbarPresenter(QMainWindow& window)
{
    return createHookedTaskbarPresenter(handleOf(window));
}

} // namespace host::win
