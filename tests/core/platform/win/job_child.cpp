// The child of the job tests. "sleep": waits a minute. "parent <file>": starts a sleeping
// child, puts it in its own kill-on-close job, writes the child's id to the file and ends.
#include "core/platform/win/child_job.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 2 && std::wcscmp(argv[1], L"sleep") == 0) {
        Sleep(60000);
        return 0;
    }
    if (argc < 3 || std::wcscmp(argv[1], L"parent") != 0)
        return 2;
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self, length) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &child))
        return 3;
    if (!app::win::killWithThisProgram(child.dwProcessId).empty())
        return 4;
    FILE* out = _wfopen(argv[2], L"wb");
    if (!out)
        return 5;
    std::fprintf(out, "%lu", child.dwProcessId);
    std::fclose(out);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return 0;
}
