#pragma once

// The system's text for a Win32 error code. Qt-free, for the units of this folder.
#include <string>

namespace app::win {

// FormatMessageW's text without its line end, else "Fehler <code>".
std::wstring systemErrorText(unsigned long code);
// The text of GetLastError() at the moment of the call.
std::wstring lastErrorText();

} // namespace app::win
