#pragma once

#include <windows.h>

#include <optional>

namespace host::win {

// The user's app mode for the title bar: true for dark, false for light, none when the
// setting cannot be read (the title bar then stays as Windows draws it).
std::optional<bool> titleBarDarkMode();

// Sets the window's dark-title-bar attribute to the user's app mode; nothing when unknown.
void applyTitleBarTheme(HWND window);

} // namespace host::win
