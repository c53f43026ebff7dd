// Stands in for Windows PowerShell in the lane's wine prefix: records its command line
// (FAKE_POWERSHELL_RECORD + ".cmdline", UTF-16LE as received) and the bytes of the script
// after -File (+ ".script"), then exits with FAKE_POWERSHELL_EXIT.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

std::wstring variable(const wchar_t* name)
{
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

void writeBytes(const std::wstring& path, const void* data, DWORD size)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, data, size, &written, nullptr);
    CloseHandle(file);
}

} // namespace

int wmain()
{
    const std::wstring record = variable(L"FAKE_POWERSHELL_RECORD");
    const wchar_t* commandLine = GetCommandLineW();
    if (!record.empty()) {
        writeBytes(record + L".cmdline", commandLine, DWORD(wcslen(commandLine) * sizeof(wchar_t)));
        int count = 0;
        if (LPWSTR* words = CommandLineToArgvW(commandLine, &count)) {
            for (int i = 1; i + 1 < count; ++i) {
                if (std::wstring(words[i]) == L"-File")
                    CopyFileW(words[i + 1], (record + L".script").c_str(), FALSE);
            }
            LocalFree(words);
        }
    }
    const std::wstring code = variable(L"FAKE_POWERSHELL_EXIT");
    return code.empty() ? 0 : _wtoi(code.c_str());
}
