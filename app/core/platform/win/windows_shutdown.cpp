/*
 * Starts shutdown.exe with fixed arguments, either to shut down or to abort. Both ways go through
 * startProgram, which hands over the process and thread handles on success; each caller then
 * closes both. Only the abort waits for the program's end.
 */
#include "core/platform/win/windows_shutdown.h"

#include "core/platform/win/windows_error.h"
#include "core/platform/win/windows_process.h"

#include <windows.h>

#include <vector>

namespace app::win {

namespace {

// Starts the program with the arguments; the handles are the caller's on success.
std::wstring startProgram(const std::wstring& program, const std::wstring& arguments, PROCESS_INFORMATION& process)
{
    // The first token is the quoted program; CreateProcessW may write into the buffer.
    std::wstring line = L"\"" + program + L"\" " + arguments;
    // Copied without the terminator, which is added next.
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    process = PROCESS_INFORMATION{};
    if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        return systemErrorText(GetLastError());
    return {};
}

} // namespace

std::wstring systemShutdownProgram()
{
    const std::wstring path = systemProgramPath(L"shutdown.exe");
    // Falls back to the usual location when the system folder cannot be read, so the result is
    // never empty.
    return path.empty() ? L"C:\\Windows\\system32\\shutdown.exe" : path;
}

std::wstring startWindowsShutdown(const std::wstring& program)
{
    PROCESS_INFORMATION process;
    // /s asks for a shutdown and /t 0 for no delay.
    std::wstring error = startProgram(program, L"/s /t 0", process);
    if (!error.empty())
        return error;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

std::wstring abortWindowsShutdown(const std::wstring& program)
{
    PROCESS_INFORMATION process;
    std::wstring error = startProgram(program, L"/a", process);
    if (!error.empty())
        return error;
    // Only the process handle is needed for the wait.
    CloseHandle(process.hThread);
    const DWORD waited = WaitForSingleObject(process.hProcess, INFINITE);
    // Taken before CloseHandle can change the last error.
    const DWORD code = waited == WAIT_FAILED ? GetLastError() : 0;
    CloseHandle(process.hProcess);
    return waited == WAIT_FAILED ? systemErrorText(code) : std::wstring();
}

} // namespace app::win
