#pragma once

#include <memory>

namespace host {
class TaskbarPresenter;
}

class QMainWindow;

namespace host::win {

// Thin Qt glue, compiled only on Windows: everything it decides and every Win32 call lives
// in the Qt-free units (main_window_messages). Before the first show: the geometry for the
// monitor's DPI, the title-bar theme, and the filter that routes the main window's messages.
void prepareNativeWindow(QMainWindow& window);

// The thumbnail toolbar and cover of the window, answering the taskbar's messages while it
// lives. After prepareNativeWindow: it needs the window's handle.
std::unique_ptr<TaskbarPresenter> createTaskbarPresenter(QMainWindow& window);

} // namespace host::win
