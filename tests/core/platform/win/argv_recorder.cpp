// Stands in for the programs the application starts: writes each argument it received, as
// CommandLineToArgvW reads its command line, in UTF-8 and ended by a zero byte, to standard
// output and standard error, and to the file named by ARGV_RECORD when that is set. Ends
// with code 7.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

void writeAll(HANDLE to, const std::string& bytes)
{
    DWORD done = 0;
    if (to && to != INVALID_HANDLE_VALUE)
        WriteFile(to, bytes.data(), DWORD(bytes.size()), &done, nullptr);
}

} // namespace

int wmain()
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words)
        return 2;
    std::string record;
    for (int i = 1; i < count; ++i) {
        record += utf8(words[i]);
        record += '\0';
    }
    LocalFree(words);
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), record);
    writeAll(GetStdHandle(STD_ERROR_HANDLE), record);

    wchar_t file[MAX_PATH];
    if (GetEnvironmentVariableW(L"ARGV_RECORD", file, MAX_PATH) > 0) {
        // Written beside and moved in place, so a reader never sees half a record.
        const std::wstring partial = std::wstring(file) + L".part";
        const HANDLE out = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (out == INVALID_HANDLE_VALUE)
            return 2;
        writeAll(out, record);
        CloseHandle(out);
        MoveFileExW(partial.c_str(), file, MOVEFILE_REPLACE_EXISTING);
    }
    return 7;
}
