/*
 * Turns the registry's per-user light-theme flag into a DWM window attribute; a failed read leaves
 * the window untouched.
 */
#include "title_bar_theme.h"

#include "win_compat.h"

namespace host::win {

std::optional<bool> titleBarDarkMode()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status
        = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    // The stored flag says light, so it is inverted: 0 gives true (dark), 1 gives false.
    return value == 0;
}

void applyTitleBarTheme(HWND window)
{
    const std::optional<bool> dark = titleBarDarkMode();
    if (!dark)
        return;
    const BOOL useDarkMode = *dark ? TRUE : FALSE;
    DwmSetWindowAttribute(window, DWMWA_USE_IMMERSIVE_DARK_MODE, &useDarkMode, sizeof useDarkMode);
}

} // namespace host::win
