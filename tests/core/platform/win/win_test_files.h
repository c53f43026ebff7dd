/*
 * Gives the Windows tests a scratch folder, whole-file reads and writes, and conversions between
 * UTF-8 and UTF-16. A test creates a Folder, gets paths inside it from file(), and fills or checks
 * them with writeAll, readAll and exists. When the Folder goes out of scope, its destructor
 * deletes the files and then the folder, so handles a test opened there should be closed by then.
 * Failures are reported through return values, which the caller has to check.
 */
#pragma once

// A folder of its own per test under the temporary folder, and small file helpers.
#include <windows.h>

#include <string>

namespace win_test {

// Keeps the test program's own path up to and including its last slash, then adds the name:
// C:\t\a.exe and b.exe give C:\t\b.exe.
inline std::wstring besideTest(const std::wstring& name)
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// A file that cannot be opened gives an empty string, just as an empty file does; exists() tells
// the two apart.
inline std::string readAll(const std::wstring& path)
{
    std::string bytes;
    // Sharing everything lets a test read a file that is still open for writing elsewhere.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char chunk[65536];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with zero bytes, so the count has to end the loop
    // too.
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

inline bool writeAll(const std::wstring& path, const std::string& bytes)
{
    // Replaces whatever the file held before. Nothing is shared, so the open fails while another
    // handle is reading or writing the file.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD done = 0;
    const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &done, nullptr) && done == bytes.size();
    CloseHandle(file);
    return ok;
}

inline bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline std::wstring fromUtf8(const std::string& text)
{
    // The first call only measures, the second fills. The length is passed explicitly, so zeros
    // inside the text survive and no terminator is counted. Empty text measures 0 and gives an
    // empty result.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), size);
    return wide;
}

inline std::string toUtf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// A fresh folder whose name holds a blank and an umlaut; removed with what is in it.
class Folder {
public:
    explicit Folder(const std::wstring& tag)
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps parallel test runs apart, the tag keeps folders within one run
        // apart. The temporary path already ends in a backslash.
        path_ = std::wstring(temp) + L"zorvik " + tag + L" \u00e4" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~Folder()
    {
        WIN32_FIND_DATAW entry;
        const HANDLE find = FindFirstFileW((path_ + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            // FindFirstFileW has already delivered an entry, hence the test at the end.
            // DeleteFileW removes files only: a test that makes subfolders must remove them
            // itself, or the folder is not empty and stays.
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..")
                    DeleteFileW((path_ + L"\\" + name).c_str());
            } while (FindNextFileW(find, &entry));
            // The search holds the folder open, so it is closed before the folder is removed.
            FindClose(find);
        }
        RemoveDirectoryW(path_.c_str());
    }
    // A copy would delete the folder while the other object still uses it.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

} // namespace win_test
