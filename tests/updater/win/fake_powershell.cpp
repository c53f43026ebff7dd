// Stands in for Windows PowerShell in the lane's wine prefix: records its command line
// (FAKE_POWERSHELL_RECORD + ".cmdline", UTF-16LE as received) and the bytes of the script
// after -File (+ ".script"); with FAKE_POWERSHELL_UNPACK, copies that folder's tree into the
// script's staging folder as Expand-Archive would unpack a package; then exits with
// FAKE_POWERSHELL_EXIT.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

// Unset, empty and overlong variables all give an empty string. For a value that does not fit, the
// call returns the size it needs, which is above 1024, and the buffer must not be used.
std::wstring variable(const wchar_t* name)
{
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

// A record that cannot be written is passed over without a word; the test then finds it missing.
void writeBytes(const std::wstring& path, const void* data, DWORD size)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, data, size, &written, nullptr);
    CloseHandle(file);
}

std::wstring readScript(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    // Too short for the byte order mark, which the line below skips.
    if (bytes.size() < 2)
        return {};
    // wchar_t has two bytes on Windows: 10 bytes are the mark and 4 characters. The division drops
    // an odd last byte.
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
}

// PowerShell takes the straight quote and these four curly ones alike as single quotes.
bool isQuote(wchar_t c)
{
    return c == L'\'' || c == L'\u2018' || c == L'\u2019' || c == L'\u201A' || c == L'\u201B';
}

// The value of a single-quoted assignment in the script, its doubled quotes made single.
std::wstring literal(const std::wstring& script, const std::wstring& name)
{
    const size_t start = script.find(L"$" + name + L"='");
    if (start == std::wstring::npos)
        return {};
    std::wstring value;
    // The 3 stands for the dollar sign, the equals sign and the opening quote around the name.
    for (size_t i = start + name.size() + 3; i < script.size(); ++i) {
        if (isQuote(script[i])) {
            // Two quotes in a row are one quote of the text, and a lone one ends it: a''b' gives
            // a'b.
            if (i + 1 < script.size() && isQuote(script[i + 1])) {
                value += script[i];
                ++i;
                continue;
            }
            break;
        }
        value += script[i];
    }
    return value;
}

// The folder is made before its files, since CopyFileW creates none. One that exists already is
// simply used.
void copyTree(const std::wstring& from, const std::wstring& to)
{
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        // Following these two entries would never come to an end.
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            copyTree(from + L"\\" + name, to + L"\\" + name);
        else
            CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

} // namespace

// The script is copied and read while the updater still waits, because it is removed after the
// run. The exit code comes last, so a package can be unpacked and still be reported as failed.
int wmain()
{
    const std::wstring record = variable(L"FAKE_POWERSHELL_RECORD");
    const wchar_t* commandLine = GetCommandLineW();
    if (!record.empty()) {
        writeBytes(record + L".cmdline", commandLine, DWORD(wcslen(commandLine) * sizeof(wchar_t)));
        int count = 0;
        if (LPWSTR* words = CommandLineToArgvW(commandLine, &count)) {
            // The bound leaves out the last word, which could have no path after it.
            for (int i = 1; i + 1 < count; ++i) {
                if (std::wstring(words[i]) == L"-File")
                    CopyFileW(words[i + 1], (record + L".script").c_str(), FALSE);
            }
            LocalFree(words);
        }
    }
    const std::wstring unpack = variable(L"FAKE_POWERSHELL_UNPACK");
    if (!unpack.empty()) {
        int count = 0;
        if (LPWSTR* words = CommandLineToArgvW(commandLine, &count)) {
            for (int i = 1; i + 1 < count; ++i) {
                const std::wstring stage = std::wstring(words[i]) == L"-File" ? literal(readScript(words[i + 1]), L"stage")
                                                                             : std::wstring();
                if (!stage.empty())
                    copyTree(unpack, stage);
            }
            LocalFree(words);
        }
    }
    // Without the variable the fake reports success.
    const std::wstring code = variable(L"FAKE_POWERSHELL_EXIT");
    return code.empty() ? 0 : _wtoi(code.c_str());
}
