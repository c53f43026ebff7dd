/*
 * Carries out the updater's requests to the system through Win32, converting UTF-8 arguments to
 * UTF-16 on the way. Installing and recovering are passed on to the package functions, while
 * waiting, path tests, program starts and message boxes are done here. The updater's own file is
 * replaced by a separate cmd.exe that outlives this process, so the updater has to end soon after
 * starting it.
 */
#include "updater/win/windows_system.h"

#include "updater/win/package_install.h"
#include "updater/win/text_conversion.h"

#include "product_identity.h"

#include <windows.h>

#include <shellapi.h>

namespace updater::win {

namespace {

// The errors of an existence test that mean the path is not there (or cannot be).
bool meansMissing(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_CANT_RESOLVE_FILENAME:
        return true;
    default:
        return false;
    }
}

// Error 2 (file not found) gives missing; error 5 (access denied) throws, because the path may
// well exist.
PathKind missingOrThrow(DWORD error)
{
    if (meansMissing(error))
        return PathKind::missing;
    throw UnexpectedError("existence test failed");
}

std::wstring widened(const char* text)
{
    return utf8ToUtf16(text);
}

} // namespace

void WindowsSystem::waitForProcess(std::uint32_t pid)
{
    // Its own process would never end.
    if (DWORD(pid) == GetCurrentProcessId())
        return;
    // SYNCHRONIZE is the one right a wait needs. A process that has already ended or cannot be
    // opened is not waited for.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return;
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
}

PathKind WindowsSystem::pathKind(const std::string& path)
{
    const std::wstring wide = utf8ToUtf16(path);
    if (wide.empty())
        return PathKind::missing;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return missingOrThrow(GetLastError());
    // CreateFileW follows the link. Access 0 is enough to query attributes, and
    // FILE_FLAG_BACKUP_SEMANTICS is required to open a folder. A link whose target is gone ends up
    // as missing.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link: what it points to decides.
        const HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return missingOrThrow(GetLastError());
        BY_HANDLE_FILE_INFORMATION information{};
        const bool read = GetFileInformationByHandle(file, &information);
        // Saved before CloseHandle can change it.
        const DWORD error = GetLastError();
        CloseHandle(file);
        if (!read)
            return missingOrThrow(error);
        attributes = information.dwFileAttributes;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::folder : PathKind::file;
}

InstallOutcome WindowsSystem::install(const std::string& package, const std::string& target)
{
    return installPackage(package, target);
}

// The qualifier picks the free function; the bare name would find this member and recurse without
// end.
RecoveryOutcome WindowsSystem::recoverInstall(const std::string& target) { return win::recoverInstall(target); }

void WindowsSystem::startProgram(const std::string& program)
{
    // lpFile points into this string, so it must live until the call returns.
    const std::wstring file = utf8ToUtf16(program);
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    // The updater ends right after: the start must not be left to a thread of the shell.
    execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"open";
    execute.lpFile = file.c_str();
    execute.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&execute);
}

void WindowsSystem::replaceUpdater(const std::string& target)
{
    startSelfReplacement(utf8ToUtf16(target));
}

void WindowsSystem::showError(const std::string& caption, const std::string& text)
{
    MessageBoxW(nullptr, utf8ToUtf16(text).c_str(), utf8ToUtf16(caption).c_str(), MB_OK | MB_ICONERROR);
}

// False for No, and also when the box could not be shown.
bool WindowsSystem::askYesNo(const std::string& caption, const std::string& text)
{
    return MessageBoxW(nullptr, utf8ToUtf16(text).c_str(), utf8ToUtf16(caption).c_str(),
                       MB_YESNO | MB_ICONINFORMATION)
           == IDYES;
}

bool startSelfReplacement(const std::wstring& target)
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // On success the length excludes the terminator; for a buffer that is too small it is the size
    // needed, so MAX_PATH or more means the folder was not filled in.
    if (length == 0 || length >= MAX_PATH || target.empty())
        return false;
    const std::wstring cmd = std::wstring(folder, length) + L"\\cmd.exe";
    // Three echo requests about a second apart make the wait, and the single & runs the move
    // whatever ping returns. Windows does not let the file of a running program be overwritten, so
    // the move succeeds only once the updater has ended.
    std::wstring commandLine = L"\"" + cmd + L"\" /C ping 127.0.0.1 -n 3 > nul & move /Y \""
                               + widened(ZORVIK_UPDATER_NEXT_FILE_NAME) + L"\" \"" + widened(ZORVIK_UPDATER_FILE_NAME)
                               + L"\" > nul";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    // The target is passed as the current directory, against which move resolves the relative
    // names.
    if (!CreateProcessW(cmd.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        target.c_str(), &startup, &process))
        return false;
    // Closing the handles does not stop cmd.exe; it only gives up this process's references.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace updater::win
