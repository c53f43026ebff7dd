// The program folder of an install on Windows: Win32 calls, no Qt, so that the program's own
// start links it as well as the updater.
#include "updater/core/install_journal.h"
#include "updater/win/text_conversion.h"

#include <windows.h>

#include <algorithm>

namespace updater {

namespace {

// Limit for read(), checked before each chunk of up to 64 KiB, so the last chunk can carry the
// result slightly past 64 MiB.
constexpr DWORD readLimit = 64 * 1024 * 1024;

// Turns a Win32 error number into the system's text plus the number: 5 gives "Access is denied.,
// Fehler 5" on an English system. Without a system text only the number part remains.
std::string reason(DWORD error)
{
    wchar_t* text = nullptr;
    // ALLOCATE_BUFFER makes the function store a pointer to its own buffer in text, hence the cast
    // of the address and the LocalFree below. IGNORE_INSERTS is needed because system texts can
    // hold placeholders such as %1, for which there are no arguments here.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text ? std::wstring(text, length) : std::wstring();
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    const std::string code = "Fehler " + std::to_string(error);
    return message.empty() ? code : win::utf16ToUtf8(message) + ", " + code;
}

// The error comes in as a number because building the message makes further Win32 calls, which can
// change the last error.
[[noreturn]] void fail(const std::string& what, const std::wstring& path, DWORD error)
{
    throw InstallFailure(what + ": " + win::utf16ToUtf8(path) + " (" + reason(error) + ")");
}

constexpr const char* keptCopyFailed = "Die bisherige Datei konnte nicht aufbewahrt werden";

// A read-only file cannot be deleted until the attribute is gone.
bool deleteFile(const std::wstring& path)
{
    if (DeleteFileW(path.c_str()))
        return true;
    if (GetLastError() != ERROR_ACCESS_DENIED)
        return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    return DeleteFileW(path.c_str());
}

// A link below is removed as a link: nothing outside the tree goes.
void removeTreeAt(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        deleteFile(path);
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name != L"." && name != L"..")
                    removeTreeAt(path + L"\\" + name);
            } while (FindNextFileW(search, &found));
            // Closed before the folder is removed, because an open search handle can keep the
            // folder from going away.
            FindClose(search);
        }
    }
    // Fails while anything is left inside, so one file in use also keeps the folders above it.
    // Nothing is reported to the caller.
    RemoveDirectoryW(path.c_str());
}

// Holds the target as one normalized UTF-16 path, against which path() resolves the names passed
// in. Failed changes throw InstallFailure through fail(), except in removeTree, which removes what
// it can; the queries and tryLock answer with a value instead.
class WindowsInstallFolder : public InstallFolder {
public:
    explicit WindowsInstallFolder(const std::string& target) : target_(win::utf8ToUtf16(target))
    {
        // "C:/App/" becomes "C:\App"; path() adds the separator itself, so trailing ones must go.
        std::replace(target_.begin(), target_.end(), L'/', L'\\');
        while (target_.size() > 1 && target_.back() == L'\\')
            target_.pop_back();
    }
    ~WindowsInstallFolder() override { unlock(); }

    bool tryLock() override
    {
        // Opened without sharing and gone when closed, by the end of the process too.
        lock_ = CreateFileW(path(".zorviks_update_lock").c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        // False whatever made the open fail, not just another holder of the lock.
        return lock_ != INVALID_HANDLE_VALUE;
    }
    void unlock() override
    {
        if (lock_ != INVALID_HANDLE_VALUE)
            CloseHandle(lock_);
        // Reset so that a second unlock(), such as the destructor's, does not close the handle
        // again.
        lock_ = INVALID_HANDLE_VALUE;
    }

    bool exists(const std::string& name) override
    {
        // The attributes are those of a link itself, so a link counts even when its target is
        // gone.
        return GetFileAttributesW(path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    void rename(const std::string& from, const std::string& to) override
    {
        // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a
        // copy that could stop halfway. Write-through returns only after the move has reached the
        // disk.
        if (!MoveFileExW(path(from).c_str(), path(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            fail("Datei konnte nicht umbenannt werden", path(from) + L" \u2192 " + path(to), GetLastError());
    }
    void keepCopy(const std::string& name, const std::string& copy) override
    {
        // CreateHardLinkW fails when the new name is taken, so an earlier copy goes first.
        removeFile(copy);
        // A hard link is a second name for the same data: nothing is copied, and when another file
        // is later renamed over the first name, the old contents stay reachable under the copy's
        // name.
        if (!hardLinksRefused() && CreateHardLinkW(path(copy).c_str(), path(name).c_str(), nullptr))
            return;
        // A volume without hard links (FAT, exFAT, some shares): a whole copy, made under a
        // stray's name that every recovery removes.
        const std::wstring temporary = path(".zorviks_update_copy.tmp");
        deleteFile(temporary);
        if (!CopyFileW(path(name).c_str(), temporary.c_str(), FALSE))
            fail(keptCopyFailed, path(name), GetLastError());
        // Flushing needs a handle with write access. The data must be on disk before the rename
        // below gives it its final name, or a power cut could leave that name with incomplete
        // contents.
        const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        const bool flushed = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
        // Saved before CloseHandle and deleteFile can overwrite it.
        const DWORD error = GetLastError();
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (!flushed) {
            deleteFile(temporary);
            fail(keptCopyFailed, temporary, error);
        }
        installStep("copy made " + name);
        if (!MoveFileExW(temporary.c_str(), path(copy).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const DWORD moveError = GetLastError();
            deleteFile(temporary);
            fail(keptCopyFailed, path(copy), moveError);
        }
    }
    void removeFile(const std::string& name) override
    {
        // A file that is already missing counts as removed, so the call can be repeated.
        if (!deleteFile(path(name)) && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
            fail("Datei konnte nicht entfernt werden", path(name), GetLastError());
    }
    void removeEmptyFolder(const std::string& name) override
    {
        // A missing folder counts as removed; one that still has contents raises the failure.
        if (!RemoveDirectoryW(path(name).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND
            && GetLastError() != ERROR_PATH_NOT_FOUND)
            fail("Ordner konnte nicht entfernt werden", path(name), GetLastError());
    }
    void removeTree(const std::string& name) override { removeTreeAt(path(name)); }
    void makeFolder(const std::string& name) override
    {
        // Creates one level only, so a nested folder needs its parent made first.
        if (!CreateDirectoryW(path(name).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            fail("Ordner konnte nicht angelegt werden", path(name), GetLastError());
    }
    std::optional<std::string> read(const std::string& name) override
    {
        // The flag opens a link itself, not its target. An empty optional means the file could not
        // be opened; an empty file gives an empty string.
        const HANDLE file = CreateFileW(path(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return std::nullopt;
        std::string bytes;
        char buffer[64 * 1024];
        DWORD got = 0;
        while (bytes.size() < readLimit && ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
            bytes.append(buffer, got);
        CloseHandle(file);
        return bytes;
    }
    void writeDurably(const std::string& name, const std::string& bytes) override
    {
        // The new contents go into a side file and get the real name only after the flush, so an
        // interrupted write leaves the previous contents under that name.
        const std::wstring temporary = path(name) + L".tmp";
        const HANDLE file =
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            fail("Das Installationsprotokoll konnte nicht angelegt werden", temporary, GetLastError());
        DWORD written = 0;
        // The journal is a few lines per file of the package, far below 4 GiB.
        const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr)
                        && written == bytes.size() && FlushFileBuffers(file);
        const DWORD error = GetLastError();
        CloseHandle(file);
        // A short write can leave the error at 0, which would read as success in the message, so
        // it is reported as a full disk.
        if (!ok)
            fail("Das Installationsprotokoll konnte nicht geschrieben werden", temporary, error == 0 ? ERROR_DISK_FULL : error);
        if (!MoveFileExW(temporary.c_str(), path(name).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            fail("Das Installationsprotokoll konnte nicht geschrieben werden", path(name), GetLastError());
    }
    // Lists files and folders alike, one level deep; the result is empty when the folder cannot be
    // searched.
    std::vector<std::string> topLevelNames() override
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW((target_ + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                names.push_back(win::utf16ToUtf8(name));
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }

private:
    // With the target "C:\App", "lib/a.dll" becomes "C:\App\lib\a.dll".
    std::wstring path(const std::string& name) const
    {
        std::wstring wide = win::utf8ToUtf16(name);
        std::replace(wide.begin(), wide.end(), L'/', L'\\');
        return target_ + L"\\" + wide;
    }

    std::wstring target_;
    HANDLE lock_ = INVALID_HANDLE_VALUE;
};

} // namespace

// The caller owns the folder object, and destroying it releases a lock still held. The target is
// neither created nor checked here.
std::unique_ptr<InstallFolder> openInstallFolder(const std::string& target)
{
    return std::make_unique<WindowsInstallFolder>(target);
}

} // namespace updater
