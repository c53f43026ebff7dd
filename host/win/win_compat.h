#pragma once

// Declarations Debian's mingw-w64 10 headers lack. Each is guarded so that a full Windows
// SDK's own definition wins.
#include <windows.h>

#include <dwmapi.h>

#if defined(__MINGW32__) && !defined(DWMWA_USE_IMMERSIVE_DARK_MODE)
// An enumerator of DWMWINDOWATTRIBUTE since Windows 10 20H1.
#define DWMWA_USE_IMMERSIVE_DARK_MODE 20
#endif
