#pragma once

// The shutdown of Windows through its own shutdown.exe. Qt-free, so the Windows lane
// compiles and tests it; platform_shutdown.cpp only converts the texts.
#include <string>

namespace app::win {

// <system folder>\shutdown.exe: a bare name would be searched for in the program's own
// folder first.
std::wstring systemShutdownProgram();

// Starts "<program> /s /t 0" without a window and without waiting for it. Empty on
// success, else the system's error text.
std::wstring startWindowsShutdown(const std::wstring& program);

// Runs "<program> /a" without a window and waits for it to end; its exit code is not
// examined (there may be no shutdown to abort). Empty on success, else the error text.
std::wstring abortWindowsShutdown(const std::wstring& program);

} // namespace app::win
