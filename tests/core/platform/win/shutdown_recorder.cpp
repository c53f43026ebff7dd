// Stands in for shutdown.exe: appends its command line after the program name to the file
// named by SHUTDOWN_RECORD, then ends with code 3.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain()
{
    wchar_t file[MAX_PATH];
    if (GetEnvironmentVariableW(L"SHUTDOWN_RECORD", file, MAX_PATH) == 0)
        return 2;
    // The arguments follow the quoted program.
    const wchar_t* line = GetCommandLineW();
    const wchar_t* rest = line;
    if (*rest == L'"') {
        rest = std::wcschr(rest + 1, L'"');
        rest = rest ? rest + 1 : line;
    }
    FILE* out = _wfopen(file, L"ab");
    if (!out)
        return 2;
    std::fputws(rest, out);
    std::fclose(out);
    return 3;
}
