/*
 * Wraps the Win32 file calls and turns a failure into the system's text. A new file runs from
 * createFileForWriting through writeToFile and seekFile to either flushAndClose or closeAndDelete,
 * and both of these null the caller's handle. The void* handle is the only state passed between
 * these calls. The other functions open what they need, or take a path or descriptor, and keep
 * nothing open themselves.
 */
#include "core/platform/win/windows_files.h"

#include "core/platform/win/windows_error.h"

#include <windows.h>

#include <io.h>

#include <algorithm>

namespace app::win {

namespace {
// One huge write is a long stretch in the kernel that keeps a core from the UI thread.
constexpr std::size_t kPiece = 1 << 20;
} // namespace

std::wstring replaceFile(const std::wstring& from, const std::wstring& to)
{
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return lastErrorText();
    return {};
}

std::wstring createFileForWriting(const std::wstring& path, void*& handle)
{
    handle = nullptr;
    // Share mode 0 refuses every other open while the handle lives, and CREATE_ALWAYS empties an
    // existing file at once.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return lastErrorText();
    handle = file;
    return {};
}

std::wstring writeToFile(void* handle, const char* bytes, std::size_t size)
{
    std::size_t written = 0;
    // 2.5 MiB goes out as 1, 1 and 0.5 MiB. The position advances by what was really written, so a
    // short write is continued. Size 0 succeeds without a call.
    while (written < size) {
        // The bound also keeps a 64-bit size from being cut by the cast to DWORD.
        const DWORD chunk = static_cast<DWORD>(std::min(size - written, kPiece));
        DWORD done = 0;
        if (!WriteFile(handle, bytes + written, chunk, &done, nullptr))
            return lastErrorText();
        written += done;
    }
    return {};
}

std::wstring seekFile(void* handle, std::uint64_t offset)
{
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN))
        return lastErrorText();
    return {};
}

std::wstring flushAndClose(void*& handle, const std::wstring& path)
{
    std::wstring error;
    // The first error is kept, since it names the cause. The handle is closed even after a failed
    // flush.
    if (!FlushFileBuffers(handle))
        error = lastErrorText();
    if (!CloseHandle(handle) && error.empty())
        error = lastErrorText();
    handle = nullptr;
    // Deleted only after the close: the handle shares nothing, so the file could not be deleted
    // while it is open.
    if (!error.empty())
        DeleteFileW(path.c_str());
    return error;
}

void closeAndDelete(void*& handle, const std::wstring& path)
{
    if (handle)
        CloseHandle(handle);
    handle = nullptr;
    DeleteFileW(path.c_str());
}

std::wstring folderListingFailure(const std::wstring& folder)
{
    std::wstring pattern = folder;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
        pattern += L'\\';
    // "C:\data" becomes "C:\data\*" and "C:\" becomes "C:\*", without a doubled separator.
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return {};
    }
    // Kept before GetFileAttributesW can replace the thread's last error.
    const DWORD error = GetLastError();
    // A folder without any entry (an empty drive's root has no "." either) lists nothing.
    if (error == ERROR_FILE_NOT_FOUND) {
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return {};
    }
    return systemErrorText(error);
}

std::wstring flushDescriptor(int descriptor)
{
    // Asked before the runtime: it treats an invalid descriptor as a fault of the program.
    if (descriptor < 0)
        return systemErrorText(ERROR_INVALID_HANDLE);
    // -1 stands for an invalid descriptor, -2 for a standard stream with no file behind it.
    const intptr_t handle = _get_osfhandle(descriptor);
    if (handle == -1 || handle == -2)
        return systemErrorText(ERROR_INVALID_HANDLE);
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle)))
        return lastErrorText();
    return {};
}

bool fileIdentity(const std::wstring& path, std::uint64_t& volume, std::uint64_t& index)
{
    // Backup semantics open folders, too; no access right is needed for the information.
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool read = GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    if (!read)
        return false;
    volume = information.dwVolumeSerialNumber;
    // Widened before the shift, as a 32-bit value cannot be shifted by 32. High 1 and low 2 give
    // 0x100000002. On failure both outputs stay untouched.
    index = (std::uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

} // namespace app::win
