#pragma once

#include <windows.h>

#include <functional>
#include <memory>

namespace host {
class TaskbarPresenter;
}

class QMainWindow;

namespace host::win {

// Thin Qt glue, compiled only on Windows: everything it decides lives in the Qt-free units.
// Before the first show: the geometry for the monitor's DPI, the title-bar theme, and the
// filter that routes the main window's messages.
void prepareNativeWindow(QMainWindow& window);

// Answers the taskbar's messages (thumbnail-toolbar clicks, thumbnail requests); set by the
// taskbar code. Without it those messages go on to Qt unhandled.
using TaskbarMessageHook = std::function<void(const MSG& message)>;
void setTaskbarMessageHook(TaskbarMessageHook hook);

// The thumbnail toolbar and cover of the window, answering the taskbar hook while it lives.
// After prepareNativeWindow: it needs the window's handle.
std::unique_ptr<TaskbarPresenter> createTaskbarPresenter(QMainWindow& window);

} // namespace host::win
