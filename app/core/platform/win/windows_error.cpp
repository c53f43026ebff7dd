/*
 * Turns Windows error codes into texts without trailing blanks or line breaks.
 */
#include "core/platform/win/windows_error.h"

#include <windows.h>

namespace app::win {

std::wstring systemErrorText(unsigned long code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    // Tested after trimming, so a blank message also falls back to the number, as in "Fehler 5".
    if (text.empty())
        text = L"Fehler " + std::to_wstring(code);
    return text;
}

// Call it straight after the failure, before another API call replaces the code.
std::wstring lastErrorText() { return systemErrorText(GetLastError()); }

} // namespace app::win
