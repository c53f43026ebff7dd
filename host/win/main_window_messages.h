#pragma once

// The Win32 side of the main window: its first placement and the messages the program
// answers before Qt sees them. Qt-free, so the Windows lane tests it; native_window.cpp only
// hands over the window's handle and Qt's messages.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace host {
class TaskbarPresenter;
}

namespace host::win {

// Answers the taskbar's messages (thumbnail-toolbar clicks, thumbnail requests); set by the
// taskbar presenter. Without it those messages go on to Qt unhandled.
using TaskbarMessageHook = std::function<void(const MSG& message)>;
void setTaskbarMessageHook(TaskbarMessageHook hook);

// Before the first show: the geometry for the DPI of the monitor near the screen's origin,
// and the title-bar theme.
void placeMainWindow(HWND window);

// A message of the main window before Qt: true when answered here (`result` then set), false
// when it is Qt's, as are all messages of other windows.
bool answerMainWindowMessage(HWND window, const MSG& message, std::intptr_t* result);

// The thumbnail toolbar and cover of the window, answering the taskbar hook while it lives.
std::unique_ptr<TaskbarPresenter> createHookedTaskbarPresenter(HWND window);

} // namespace host::win
