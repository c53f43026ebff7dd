/*
 * Unpacks an update package on Windows by writing a small PowerShell script, running it hidden and
 * judging it by its exit code. The caller gets a stem from runFileStem and passes it to
 * runUnpackScript, which derives the script's and the log's names from it, so both belong to the
 * same run. Paths are put into the script as quoted literals.
 */
#include "updater/win/install_script.h"

#include <windows.h>

namespace updater::win {

namespace {

// Stop turns errors that PowerShell would only print into exceptions, so that they reach the
// catch, the log and exit code 1.
const wchar_t scriptHead[] = L"$ErrorActionPreference='Stop'; $zip='";
// Only the unpacking: the files go into the program folder by renames under the journal.
const wchar_t scriptTail[] = L"'; try { Expand-Archive -LiteralPath $zip -DestinationPath $stage -Force } catch { $_ | "
                             L"Format-List * -Force | Out-File -LiteralPath $log -Encoding utf8; exit 1 }";

std::wstring joined(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/')
        return folder + name;
    return folder + L'\\' + name;
}

bool writeScript(const std::wstring& path, const std::wstring& text)
{
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // The mark tells Windows PowerShell that the script is UTF-16LE. Without it the text would be
    // read in another encoding and the script would not run.
    const unsigned char byteOrderMark[] = {0xFF, 0xFE};
    DWORD written = 0;
    bool ok = WriteFile(file, byteOrderMark, sizeof byteOrderMark, &written, nullptr) && written == sizeof byteOrderMark;
    // wchar_t is UTF-16LE on Windows; the text is a few paths long, far below 4 GiB.
    const DWORD size = DWORD(text.size() * sizeof(wchar_t));
    ok = ok && WriteFile(file, text.data(), size, &written, nullptr) && written == size;
    // The file was opened without sharing, so it has to be closed before PowerShell can read it.
    CloseHandle(file);
    return ok;
}

} // namespace

std::wstring quotePowerShellLiteral(const std::wstring& text)
{
    std::wstring quoted;
    quoted.reserve(text.size());
    for (const wchar_t c : text) {
        quoted += c;
        // The character itself is repeated, not replaced by a plain quote, so the path keeps its
        // spelling: it's becomes it''s and is read back as it's.
        if (c == L'\'' || c == L'\u2018' || c == L'\u2019' || c == L'\u201A' || c == L'\u201B')
            quoted += c;
    }
    return quoted;
}

std::wstring powerShellExecutablePath()
{
    wchar_t folder[260];
    const UINT length = GetSystemDirectoryW(folder, 260);
    // On success the length leaves out the closing zero, so at most 259 fits the buffer; a larger
    // value is the size that would be needed, and 0 is a failure.
    if (length >= 1 && length <= 259)
        return std::wstring(folder, length) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
    return L"powershell.exe";
}

std::wstring runFileStem()
{
    wchar_t temporary[260];
    const DWORD temporaryLength = GetTempPathW(260, temporary);
    // A longer folder does not fit the buffer: as unreadable as none.
    if (temporaryLength == 0 || temporaryLength >= 260)
        return {};
    // The process id keeps runs at the same time apart, the tick count those that get the same id
    // later.
    const std::wstring runTag = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount64());
    return joined(std::wstring(temporary, temporaryLength), L"zorviks_sync_update_" + runTag);
}

bool runUnpackScript(const std::wstring& package, const std::wstring& staging, const std::wstring& stem)
{
    if (stem.empty())
        return false;
    const std::wstring scriptPath = stem + L".ps1";
    const std::wstring script = scriptHead + quotePowerShellLiteral(package) + L"'; $stage='"
                                + quotePowerShellLiteral(staging) + L"'; $log='" + quotePowerShellLiteral(stem + L".log")
                                + scriptTail;
    if (!writeScript(scriptPath, script))
        return false;

    // Not const, because CreateProcessW may write into the command line it is given. The quotes
    // keep paths with spaces in one piece.
    std::wstring commandLine = L"\"" + powerShellExecutablePath()
                               + L"\" -NoProfile -NonInteractive -ExecutionPolicy Bypass -File \"" + scriptPath
                               + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
        DeleteFileW(scriptPath.c_str());
        return false;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // An exit code that can't be read counts as a failure.
    DWORD exitCode = 1;
    if (!GetExitCodeProcess(process.hProcess, &exitCode))
        exitCode = 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Removed only after the process has ended, as PowerShell has to be able to open it first.
    DeleteFileW(scriptPath.c_str());
    return exitCode == 0;
}

} // namespace updater::win
