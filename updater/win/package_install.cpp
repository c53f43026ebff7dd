/*
 * Installs an update package on Windows: a PowerShell script unpacks it into the staging folder,
 * then the files go into the program folder under a journal. installPackage holds the folder's
 * lock throughout and recovers an earlier run before it makes the staging folder. Planner compares
 * staging with the target and yields the list that installJournalled carries out. A failed step
 * leads to another recovery, and the reason goes to the log whose path the outcome carries.
 */
#include "updater/win/package_install.h"

#include "updater/core/install_journal.h"
#include "updater/win/install_script.h"
#include "updater/win/text_conversion.h"

#include "product_identity.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace updater::win {

namespace {

// Takes copies, since both names are lowered in place before they are compared.
bool sameName(std::wstring a, std::wstring b)
{
    const auto lower = [](std::wstring& text) {
        std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    };
    lower(a);
    lower(b);
    return a == b;
}

std::wstring widePath(const std::string& folder, const std::string& relative)
{
    // Windows calls get backslashes, while the journal keeps forward slashes: C:/App and bin/a.dll
    // give C:\App\bin\a.dll. An empty second part gives the folder with a backslash at the end.
    std::wstring path = utf8ToUtf16(folder + "/" + relative);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// Sorted, so that a failing run has moved the same items every time.
std::vector<std::wstring> childrenOf(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    // Even an empty folder normally has the entry ".", so a failed search means that the folder
    // can't be read.
    if (search == INVALID_HANDLE_VALUE)
        throw InstallFailure("Ordner konnte nicht gelesen werden: " + utf16ToUtf8(folder));
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// Builds the plan for one install. The lists are members that collect appends to through its
// recursion, so an object serves for a single plan call; a second one would list everything twice.
class Planner {
public:
    Planner(std::string staging, std::string target) : staging_(std::move(staging)), target_(std::move(target)) {}

    // Every refusal comes before the first change.
    std::vector<JournalEntry> plan()
    {
        // The updater's own file is left out only at the top of staging, whatever its case; the
        // same name deeper down is planned.
        for (const std::wstring& name : childrenOf(widePath(staging_, "")))
            if (!sameName(name, utf8ToUtf16(ZORVIK_UPDATER_FILE_NAME)))
                collect(utf16ToUtf8(name));
        // Folders come first, and collect lists a parent before its children, so each new folder
        // is planned ahead of what goes into it.
        std::vector<JournalEntry> plan = folders_;
        plan.insert(plan.end(), files_.begin(), files_.end());
        return plan;
    }

private:
    void collect(const std::string& relative)
    {
        const DWORD staged = GetFileAttributesW(widePath(staging_, relative).c_str());
        if (staged == INVALID_FILE_ATTRIBUTES)
            throw InstallFailure("Entpackte Datei fehlt: " + relative);
        // Links and junctions carry this attribute. They are refused before the recursion, which
        // would otherwise walk out of the staging folder through them.
        if (staged & FILE_ATTRIBUTE_REPARSE_POINT)
            throw InstallFailure("Eintrag ist weder Datei noch Ordner (etwa eine Verkn\u00fcpfung): " + relative);
        const DWORD existing = GetFileAttributesW(widePath(target_, relative).c_str());
        // Attributes that can't be read count as nothing being there.
        const bool there = existing != INVALID_FILE_ATTRIBUTES;
        if (staged & FILE_ATTRIBUTE_DIRECTORY) {
            if (there && !(existing & FILE_ATTRIBUTE_DIRECTORY))
                throw InstallFailure("Ein Ordner kann keine vorhandene Datei ersetzen: " + relative);
            // Only a missing folder is noted, but its contents are looked at in both cases. With
            // lib present and lib/new.dll not, the plan gets just the added file.
            if (!there)
                folders_.push_back({JournalEntry::Kind::folder, relative});
            for (const std::wstring& name : childrenOf(widePath(staging_, relative)))
                collect(relative + "/" + utf16ToUtf8(name));
            return;
        }
        if (there && (existing & FILE_ATTRIBUTE_DIRECTORY))
            throw InstallFailure("Eine Datei kann keinen vorhandenen Ordner ersetzen: " + relative);
        files_.push_back({there ? JournalEntry::Kind::replaced : JournalEntry::Kind::added, relative});
    }

    std::string staging_;
    std::string target_;
    std::vector<JournalEntry> folders_;
    std::vector<JournalEntry> files_;
};

// A fresh file only, UTF-8: the script writes its own log when it fails.
void writeLog(const std::wstring& path, const std::string& text)
{
    // CREATE_NEW fails when the file exists, so a log already written under this name is kept.
    // Errors are not passed on, as the install has failed by then anyway.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace

RecoveryOutcome recoverInstall(const std::string& target) { return updater::recoverInstall(*openInstallFolder(target)); }

InstallOutcome installPackage(const std::string& package, const std::string& target)
{
    InstallOutcome outcome;
    const std::wstring stem = runFileStem();
    // With an empty stem no log path is set, and runUnpackScript then refuses to run, so nothing
    // gets installed.
    if (!stem.empty())
        outcome.logPath = utf16ToUtf8(stem + L".log");
    const std::unique_ptr<InstallFolder> folder = openInstallFolder(target);
    const std::string staging = target + "/" + stagingName;
    // The same folder as staging, in the spelling for Windows and PowerShell; Planner gets the
    // UTF-8 one and converts each path itself.
    const std::wstring wideStaging = widePath(target, stagingName);
    std::string failure;
    // Declared after folder, so that it is destroyed first, while the folder still exists.
    const InstallLock lock(*folder);
    if (!lock.held()) {
        failure = "Der Programmordner wird gerade von einem anderen Update ge\u00e4ndert: " + target;
    } else if (recoverLocked(*folder) == RecoveryOutcome::incomplete) {
        // An earlier run that was cut short is finished or undone first; without its old
        // version whole nothing new goes in.
        failure = "Ein unterbrochenes fr\u00fcheres Update konnte nicht zur\u00fcckgenommen werden: " + target;
    } else if (!CreateDirectoryW(wideStaging.c_str(), nullptr)) {
        failure = "Entpackordner konnte nicht angelegt werden: " + utf16ToUtf8(wideStaging);
    } else if (!runUnpackScript(utf8ToUtf16(package), wideStaging, stem)) {
        // The script's own log says why, when it got that far.
        recoverLocked(*folder);
        // Returns without writeLog, which would have only a general message to add to what the
        // script reports.
        return outcome;
    } else {
        try {
            installStep("extracted");
            // Planning only reads, so a refusal here comes before this package has changed a
            // program file.
            const std::vector<JournalEntry> plan = Planner(staging, target).plan();
            installJournalled(*folder, plan);
            recoverLocked(*folder); // the journal says done: the old copies go
            // The package goes after the recovery, so that an exception before this point leaves
            // it for another attempt.
            DeleteFileW(utf8ToUtf16(package).c_str());
            outcome.installed = true;
            return outcome;
        } catch (const InstallFailure& error) {
            failure = error.what();
        } catch (const std::exception& error) {
            failure = std::string("Unerwarteter Fehler: ") + error.what();
        }
        // Reached only from the two handlers, since success returns above; the lock is still held.
        recoverLocked(*folder); // the old version back, whole
    }
    if (!stem.empty())
        writeLog(stem + L".log", "Das Update konnte nicht installiert werden.\r\n" + failure + "\r\nUpdate-Paket: "
                                     + package + "\r\nProgrammordner: " + target + "\r\n");
    return outcome;
}

} // namespace updater::win
