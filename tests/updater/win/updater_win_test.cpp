/*
 * Checks the updater on Windows by direct calls, by installs within the test process and by
 * starting the finished program. InstallScript puts a fake PowerShell in the system folder and
 * steers it through environment variables, which child processes inherit; the fake records what it
 * was given. JournalledInstall adds a tree for the fake to unpack and a hook that breaks off the
 * install at a chosen step, after which the recovery runs on the same folder. Hook, hard link
 * switch and variables belong to the whole process, so they are set before the run they concern,
 * and hook and switch are reset for later tests.
 */
#include "updater/core/install_journal.h"
#include "updater/core/updater_run.h"
#include "updater/win/install_script.h"
#include "updater/win/text_conversion.h"
#include "updater/win/windows_system.h"

#include "product_identity.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using updater::PathKind;
using updater::win::utf16ToUtf8;
using updater::win::utf8ToUtf16;

// The expected texts are UTF-16 and are compared with the boxes after ScriptedSystem has converted
// those from UTF-8.
const std::wstring errorCaption = L"Zorvik's Music Player \u2013 Update";
const std::wstring successCaption = L"Zorvik's Music Player \u2013 Update abgeschlossen";
// The log's path follows the last newline directly, so the tests append it to this text.
const std::wstring failedText =
    L"Das Update konnte nicht installiert werden. Die vorhandene App wurde nicht entfernt. Details wurden "
    L"gespeichert unter:\n";
const std::wstring installedText =
    L"Das Update wurde erfolgreich installiert. Deine Ger\u00e4teprofile und lokalen Daten wurden nicht "
    L"ver\u00e4ndert.\n\nM\u00f6chtest du Zorvik's Music Player jetzt starten?";
// The fixed end of the script, beginning with the quote that closes the log's path. Because the
// script sets its error preference to Stop, a failing Expand-Archive reaches the catch, which
// writes the log and ends with 1.
const std::wstring scriptTail = L"'; try { Expand-Archive -LiteralPath $zip -DestinationPath $stage -Force } catch { "
                                L"$_ | Format-List * -Force | Out-File -LiteralPath $log -Encoding utf8; exit 1 }";

// A box shown during a run in this process. Errors and questions go into the same list, in the
// order they came.
struct Box {
    std::wstring caption;
    std::wstring text;
};

// The Windows system with the message boxes recorded and the question answered No.
class ScriptedSystem : public updater::win::WindowsSystem {
public:
    void showError(const std::string& caption, const std::string& text) override
    {
        boxes.push_back({utf8ToUtf16(caption), utf8ToUtf16(text)});
    }
    bool askYesNo(const std::string& caption, const std::string& text) override
    {
        boxes.push_back({utf8ToUtf16(caption), utf8ToUtf16(text)});
        // With No as the answer the updater has no program to start after a successful install.
        return false;
    }
    std::vector<Box> boxes;
};

// Wine's ntdll exports this function and that of Windows does not.
bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// GetTempPathW ends the path with a backslash, so callers append names directly.
std::wstring temporaryFolder()
{
    wchar_t folder[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder, length);
}

// The folder of the test program, where the fake PowerShell and the updater are expected too. The
// + 1 keeps the last backslash.
std::wstring ownFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// A new folder for one test, below the temporary folder.
std::wstring freshFolder(const std::wstring& name)
{
    // The process id and this counter make the parent folder new for each call. The folder inside
    // can then have exactly the name the test asks for, even twice.
    static int counter = 0;
    const std::wstring parent = temporaryFolder() + L"updater_test_" + std::to_wstring(GetCurrentProcessId()) + L"_"
                                + std::to_wstring(++counter);
    CreateDirectoryW(parent.c_str(), nullptr);
    const std::wstring folder = parent + L"\\" + name;
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << utf16ToUtf8(folder);
    return folder;
}

// The ids of this process's running children of the image.
std::vector<DWORD> childProcesses(const wchar_t* image)
{
    std::vector<DWORD> found;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // Without a snapshot the list is empty, just as when there are no such children.
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(entry.szExeFile, image) == 0)
            found.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

// Opens with full sharing, so that a handle another process or the test still holds does not get
// in the way more than it must. "<missing>" tells a missing file from an empty one.
std::string readBytes(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

// A failed ASSERT leaves just this helper. The test itself goes on, with the failure recorded.
void writeBytes(const std::wstring& path, const std::string& bytes)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << utf16ToUtf8(path);
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// True for files and folders alike.
bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Starts a child with the command line; the caller closes the handle.
PROCESS_INFORMATION startChild(std::wstring commandLine)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, which is why it is taken by value and passed
    // through data(). With no program name given, the first word of the line is the program.
    EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &process));
    // Nobody needs the thread, so only the process handle is left for the caller.
    CloseHandle(process.hThread);
    return process;
}

// One per run: each start of a program under wine costs a good part of a second.
DWORD endedProcessId()
{
    // The function runs at the first call and never again; later calls get the same id.
    static const DWORD id = [] {
        const PROCESS_INFORMATION process = startChild(L"cmd.exe /c exit 0");
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        return process.dwProcessId;
    }();
    return id;
}

// Each of the five quote kinds is doubled with itself, so a curly quote is followed by the same
// curly quote. Double quotes, backticks and dollar signs have no meaning inside single quotes and
// stay as they are.
TEST(UpdaterWin, QuotesEverySingleQuoteKindOfPowerShell)
{
    const struct {
        std::wstring text;
        std::wstring expected;
    } cases[] = {
        {L"", L""},
        {L"C:\\Programme\\Zorvik", L"C:\\Programme\\Zorvik"},
        {L"it's", L"it''s"},
        {L"''", L"''''"},
        {L"Zorvik\u2019s", L"Zorvik\u2019\u2019s"},
        {L"\u2018a\u2019b\u201Ac\u201B", L"\u2018\u2018a\u2019\u2019b\u201A\u201Ac\u201B\u201B"},
        {L"\"double\" `tick` $x", L"\"double\" `tick` $x"},
        {L"a'\u2019'b", L"a''\u2019\u2019''b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updater::win::quotePowerShellLiteral(c.text), c.expected) << utf16ToUtf8(c.text);
}

// The path is built from the system folder that Windows reports, so a powershell.exe found
// elsewhere through PATH does not count.
TEST(UpdaterWin, FindsPowerShellInTheSystemFolder)
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(updater::win::powerShellExecutablePath(),
              std::wstring(folder, length) + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
}

// A path that cannot exist, for lack of a drive, for forbidden characters or because it goes below
// a file, counts as missing and is no error of its own.
TEST(UpdaterWin, TellsFilesFoldersAndMissingPaths)
{
    const std::wstring folder = freshFolder(L"kinds");
    writeBytes(folder + L"\\file.zip", "zip");
    updater::win::WindowsSystem system;
    const struct {
        std::wstring path;
        PathKind expected;
    } cases[] = {
        {folder, PathKind::folder},
        {folder + L"\\", PathKind::folder},
        {folder + L"\\file.zip", PathKind::file},
        {folder + L"\\missing.zip", PathKind::missing},
        {folder + L"\\missing\\deeper.zip", PathKind::missing},
        {folder + L"\\file.zip\\below", PathKind::missing},
        {folder + L"\\bad<name>?", PathKind::missing},
        {L"Q:\\no drive\\x.zip", PathKind::missing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(system.pathKind(utf16ToUtf8(c.path)), c.expected) << utf16ToUtf8(c.path);
}

TEST(UpdaterWin, WaitsForARunningProcess)
{
    // Three pings about a second apart keep the process running for some two seconds.
    const PROCESS_INFORMATION ping = startChild(L"ping -n 3 127.0.0.1");
    updater::win::WindowsSystem system;
    system.waitForProcess(ping.dwProcessId);
    // A timeout of 0 only asks for the state: the process must have ended by now. The open handle
    // keeps its id from being given to another process meanwhile.
    EXPECT_EQ(WaitForSingleObject(ping.hProcess, 0), WAIT_OBJECT_0) << "the wait ended before the process";
    CloseHandle(ping.hProcess);
}

TEST(UpdaterWin, DoesNotWaitForAnEndedProcess)
{
    updater::win::WindowsSystem system;
    // Wine may still open an ended process; either way the call comes back.
    system.waitForProcess(endedProcessId());
    // Neither 0 nor the test's own id is a process to wait for; the latter would never end. Coming
    // back is the whole check.
    system.waitForProcess(0);
    system.waitForProcess(GetCurrentProcessId());
}

// Wine's own powershell.exe does nothing and exits 0, so the fake takes its place. It goes
// into the system folder: only in the lane's throw-away wine prefix.
class InstallScript : public ::testing::Test {
protected:
    // Installs the fake and prepares a package and a target whose paths hold quotes. The expected
    // quoted forms are written by hand, not made with the updater's own function, so an error
    // there cannot hide itself.
    void SetUp() override
    {
        // The skip leaves just this function, so a derived SetUp() has to ask for it before going
        // on.
        if (!underWine())
            GTEST_SKIP() << "writes into the system folder: only under wine";
        powerShell_ = updater::win::powerShellExecutablePath();
        // CreateDirectoryW makes one level at a time, hence the two calls. If a folder is there
        // already they fail, which does no harm.
        const std::wstring folder = powerShell_.substr(0, powerShell_.find_last_of(L'\\'));
        CreateDirectoryW(folder.substr(0, folder.find_last_of(L'\\')).c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
        // FALSE lets the copy replace an existing file. This also brings the fake back after the
        // test that deletes it.
        ASSERT_TRUE(CopyFileW((ownFolder() + L"fake_powershell.exe").c_str(), powerShell_.c_str(), FALSE));

        // Not a file but the beginning of two names, to which the fake adds .cmdline and .script.
        record_ = freshFolder(L"record") + L"\\run";
        SetEnvironmentVariableW(L"FAKE_POWERSHELL_RECORD", record_.c_str());
        // Quotes of both kinds in both paths.
        const std::wstring packageFolder = freshFolder(L"it's \u2019q");
        package_ = packageFolder + L"\\Zorvik's \u2019update.zip";
        quotedPackage_ = packageFolder.substr(0, packageFolder.find_last_of(L'\\') + 1) + L"it''s \u2019\u2019q\\Zorvik''s \u2019\u2019update.zip";
        // Two bytes are enough for a package here, since the fake never opens it and copies a
        // folder instead.
        writeBytes(package_, "PK");
        const std::wstring targetParent = freshFolder(L"program");
        target_ = targetParent + L"\\a'b \u2019c";
        quotedTarget_ = targetParent + L"\\a''b \u2019\u2019c";
        ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr));
        // The log's path and the target's parent stand in the expected script without doubled
        // quotes, which is right only if the temporary folder has none.
        ASSERT_EQ(temporaryFolder().find_first_of(L"'\u2018\u2019\u201A\u201B"), std::wstring::npos);
    }

    // Runs the updater within this process, with the fake ending with the given code. Both records
    // are deleted first, so scriptPath() cannot take those of an earlier run for the new ones;
    // call it after this.
    int run(const wchar_t* exitCode)
    {
        SetEnvironmentVariableW(L"FAKE_POWERSHELL_EXIT", exitCode);
        DeleteFileW((record_ + L".cmdline").c_str());
        DeleteFileW((record_ + L".script").c_str());
        updater::UpdaterOptions options;
        options.pid = std::to_string(endedProcessId());
        options.zip = utf16ToUtf8(package_);
        options.target = utf16ToUtf8(target_);
        options.app = utf16ToUtf8(target_ + L"\\tolvane.exe");
        return updater::runUpdater(options, system_);
    }

    // The script path from the recorded command line, after checking the rest of it.
    std::wstring scriptPath()
    {
        const std::string bytes = readBytes(record_ + L".cmdline");
        // The fake writes the characters without a byte order mark, two bytes each.
        const std::wstring commandLine(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
        const std::wstring head =
            L"\"" + powerShell_ + L"\" -NoProfile -NonInteractive -ExecutionPolicy Bypass -File \"";
        // The length is checked first, because the closing quote must be a character after the
        // head and not part of it.
        if (commandLine.size() < head.size() + 1 || commandLine.compare(0, head.size(), head) != 0
            || commandLine.back() != L'"') {
            ADD_FAILURE() << "command line " << utf16ToUtf8(commandLine);
            return {};
        }
        const std::wstring script = commandLine.substr(head.size(), commandLine.size() - head.size() - 1);
        const std::wstring stem = temporaryFolder() + L"zorviks_sync_update_" + std::to_wstring(GetCurrentProcessId()) + L"_";
        EXPECT_EQ(script.compare(0, stem.size(), stem), 0) << utf16ToUtf8(script);
        // What lies between the stem and the four characters of .ps1. A script ending in
        // _1234_5678.ps1, with 1234 as the process id, leaves 5678.
        const std::wstring tick = script.substr(stem.size(), script.size() - stem.size() - 4);
        EXPECT_FALSE(tick.empty());
        EXPECT_EQ(tick.find_first_not_of(L"0123456789"), std::wstring::npos) << utf16ToUtf8(script);
        EXPECT_EQ(script.substr(script.size() - 4), L".ps1");
        return script;
    }

    // Script and log share one name and differ in the ending, so the log's path follows from the
    // script's.
    static std::wstring logPathOf(const std::wstring& script) { return script.substr(0, script.size() - 4) + L".log"; }

    // The quoted forms are the two paths as they must stand in the script.
    std::wstring powerShell_, record_, package_, quotedPackage_, target_, quotedTarget_;
    ScriptedSystem system_;
};

// The whole script is compared, byte order mark included, so any change of its text must be made
// here as well.
TEST_F(InstallScript, HandsPowerShellTheScriptByteForByte)
{
    EXPECT_EQ(run(L"0"), 0);
    ASSERT_EQ(system_.boxes.size(), 1u);
    EXPECT_EQ(system_.boxes[0].caption, successCaption);
    EXPECT_EQ(system_.boxes[0].text, installedText);

    const std::wstring script = scriptPath();
    ASSERT_FALSE(script.empty());
    // The staging folder lies inside the target, so its path has the target's doubled quotes.
    const std::wstring text = L"$ErrorActionPreference='Stop'; $zip='" + quotedPackage_ + L"'; $stage='"
                              + quotedTarget_ + L"\\.zorviks_update_staging'; $log='" + logPathOf(script) + scriptTail;
    // The script is UTF-16 in little-endian order: the two bytes of the mark, then two for each
    // character.
    const std::string expected = "\xFF\xFE" + std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    EXPECT_EQ(readBytes(record_ + L".script"), expected);
    EXPECT_FALSE(exists(script)) << "the script is removed after the run";
}

// The 3 from PowerShell must come out as the updater's own 1. Any code but 0 would do for the
// fake; the box has to name the log that belongs to the script.
TEST_F(InstallScript, ReportsAFailingScriptWithTheLogPath)
{
    EXPECT_EQ(run(L"3"), 1);
    const std::wstring script = scriptPath();
    ASSERT_EQ(system_.boxes.size(), 1u);
    EXPECT_EQ(system_.boxes[0].caption, errorCaption);
    EXPECT_EQ(system_.boxes[0].text, failedText + logPathOf(script));
    EXPECT_FALSE(exists(script));
    EXPECT_TRUE(exists(package_));
}

TEST_F(InstallScript, ReportsAPowerShellThatDoesNotStart)
{
    // The next SetUp() copies the fake back into place.
    ASSERT_TRUE(DeleteFileW(powerShell_.c_str()));
    EXPECT_EQ(run(L"0"), 1);
    ASSERT_EQ(system_.boxes.size(), 1u);
    EXPECT_EQ(system_.boxes[0].caption, errorCaption);
    // Nothing was started, so no command line tells the number in the log's name. The box is
    // therefore compared only up to that point.
    const std::wstring stem = failedText + temporaryFolder() + L"zorviks_sync_update_";
    EXPECT_EQ(system_.boxes[0].text.compare(0, stem.size(), stem), 0) << utf16ToUtf8(system_.boxes[0].text);
    EXPECT_FALSE(exists(record_ + L".cmdline")) << "something else ran";
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((temporaryFolder() + L"zorviks_sync_update_*.ps1").c_str(), &found);
    // The script was written before the start failed and must be removed in this case too.
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a script was left: " << utf16ToUtf8(found.cFileName);
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

// The program itself: its command line split the Windows way, the boxes shown by wine
// without a display (they return at once; the question counts as No).
TEST_F(InstallScript, TheProgramReadsItsOwnCommandLine)
{
    // run() is not used here, so the code for the fake is set directly. The updater inherits it
    // and passes it on.
    SetEnvironmentVariableW(L"FAKE_POWERSHELL_EXIT", L"0");
    const std::wstring program = ownFolder() + L"zorviks_sync_updater.exe";
    // The first word belongs to no option and must be skipped. The paths stand in double quotes
    // because they hold blanks.
    const PROCESS_INFORMATION updater = startChild(L"\"" + program + L"\" ignored --pid " + std::to_wstring(endedProcessId())
                                                   + L" --zip \"" + package_ + L"\" --target \"" + target_
                                                   + L"\" --app \"" + target_ + L"\\tolvane.exe\"");
    ASSERT_NE(updater.hProcess, nullptr);
    if (WaitForSingleObject(updater.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(updater.hProcess, 99);
        ADD_FAILURE() << "the updater did not end (a message box waits on a display?)";
    }
    // 99 is no code the test expects, so it shows if the real one could not be read.
    DWORD exitCode = 99;
    GetExitCodeProcess(updater.hProcess, &exitCode);
    CloseHandle(updater.hProcess);
    EXPECT_EQ(exitCode, 0u);
    const std::string script = readBytes(record_ + L".script");
    // The comparison ends before the log's path, which holds the child's own process id and
    // number.
    const std::wstring zip = L"$zip='" + quotedPackage_ + L"'; $stage='" + quotedTarget_ + L"\\.zorviks_update_staging';";
    EXPECT_NE(script.find(std::string(reinterpret_cast<const char*>(zip.data()), zip.size() * 2)), std::string::npos);

    // A command line that breaks off after --zip has no package. The program must end with 1 and
    // not wait for process 1.
    const PROCESS_INFORMATION incomplete = startChild(L"\"" + program + L"\" --pid 1 --zip");
    ASSERT_NE(incomplete.hProcess, nullptr);
    if (WaitForSingleObject(incomplete.hProcess, 60000) != WAIT_OBJECT_0)
        TerminateProcess(incomplete.hProcess, 99);
    GetExitCodeProcess(incomplete.hProcess, &exitCode);
    CloseHandle(incomplete.hProcess);
    EXPECT_EQ(exitCode, 1u);
}

// Every entry below the folder with its content; folders as "/", names with "/".
void listInto(const std::wstring& folder, const std::string& prefix, std::map<std::string, std::string>& contents)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        // The key is the path from the starting folder, such as lib/plugins/audio.dll.
        const std::string relative = prefix + utf16ToUtf8(name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The entry for the folder itself makes an empty folder left behind visible too.
            contents[relative] = "/";
            listInto(folder + L"\\" + name, relative + "/", contents);
        } else {
            contents[relative] = readBytes(folder + L"\\" + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Two states of a folder can be compared with a single ==, whatever order the files were found in.
// As nothing is left out, an equal map also means that there are no stray files.
std::map<std::string, std::string> contentsOf(const std::wstring& folder)
{
    std::map<std::string, std::string> contents;
    listInto(folder, "", contents);
    return contents;
}

// The install of a package the fake PowerShell unpacks, into a program folder with an old
// version, the running updater and an older updater's stray file.
class JournalledInstall : public InstallScript {
protected:
    void SetUp() override
    {
        InstallScript::SetUp();
        // A skip or fatal failure in the base ends only the base's function. Without this check
        // the lines below would write into folders that were never made.
        if (IsSkipped() || HasFatalFailure())
            return;
        unpacked_ = freshFolder(L"unpacked");
        CreateDirectoryW((unpacked_ + L"\\lib").c_str(), nullptr);
        CreateDirectoryW((unpacked_ + L"\\lib\\plugins").c_str(), nullptr);
        writeBytes(unpacked_ + L"\\tolvane.exe", "new host");
        writeBytes(unpacked_ + L"\\lib\\app.dll", "new library");
        writeBytes(unpacked_ + L"\\lib\\plugins\\audio.dll", "new plugin");
        // This file must not reach the target: the running updater cannot be replaced by the
        // package's, and newVersion_ expects the old content.
        writeBytes(unpacked_ + L"\\zorviks_sync_updater.exe", "the package's updater");
        SetEnvironmentVariableW(L"FAKE_POWERSHELL_UNPACK", unpacked_.c_str());
        SetEnvironmentVariableW(L"FAKE_POWERSHELL_EXIT", L"0");

        CreateDirectoryW((target_ + L"\\lib").c_str(), nullptr);
        writeBytes(target_ + L"\\tolvane.exe", "old host");
        writeBytes(target_ + L"\\lib\\app.dll", "old library");
        writeBytes(target_ + L"\\zorviks_sync_updater.exe", "running updater");
        // Taken before the stray file is written. A target that equals oldVersion_ or newVersion_
        // has therefore lost the stray as well.
        oldVersion_ = contentsOf(target_);
        writeBytes(target_ + L"\\.zorviks_update_77_3.tmp", "stray of an older updater");
        newVersion_ = {{"lib", "/"},
                       {"lib/app.dll", "new library"},
                       {"lib/plugins", "/"},
                       {"lib/plugins/audio.dll", "new plugin"},
                       {"tolvane.exe", "new host"},
                       {"zorviks_sync_updater.exe", "running updater"}};
    }
    // These settings hold for the whole process and would otherwise reach the tests that follow.
    void TearDown() override
    {
        updater::setInstallStepHook({});
        updater::setHardLinksRefused(false);
        SetEnvironmentVariableW(L"FAKE_POWERSHELL_UNPACK", nullptr);
    }

    // Calls the install without the run around it: no wait, no boxes, and an InstallKilled thrown
    // by the hook comes through to the test.
    updater::InstallOutcome install()
    {
        return system_.install(utf16ToUtf8(package_), utf16ToUtf8(target_));
    }

    std::wstring unpacked_;
    // What the target must hold after going back and after a complete install.
    std::map<std::string, std::string> oldVersion_, newVersion_;
};

// For every step the install is broken off, recovered and then done again. The recovery must bring
// back one whole version, and the second install must succeed on what it leaves.
TEST_F(JournalledInstall, AKillAtEveryStepLeavesOneVersionAndNoStrayFilesAfterTheNextRun)
{
    struct Case {
        const char* step;
        updater::RecoveryOutcome outcome;
    };
    // The steps in the order the install reaches them. Just the last one leads forward to the new
    // version; even with tolvane.exe in place, the recovery still goes back.
    const std::vector<Case> withLinks = {
        {"extracted", updater::RecoveryOutcome::nothing}, // no journal yet: only the staging folder goes
        {"journal", updater::RecoveryOutcome::rolledBack},
        {"kept lib/app.dll", updater::RecoveryOutcome::rolledBack},
        {"in place lib/app.dll", updater::RecoveryOutcome::rolledBack},
        {"in place lib/plugins/audio.dll", updater::RecoveryOutcome::rolledBack},
        {"kept tolvane.exe", updater::RecoveryOutcome::rolledBack},
        {"in place tolvane.exe", updater::RecoveryOutcome::rolledBack},
        {"done", updater::RecoveryOutcome::finished},
    };
    // A volume without hard links (FAT, exFAT): the old copy is a copy.
    const std::vector<Case> withCopies = {
        {"copy made lib/app.dll", updater::RecoveryOutcome::rolledBack},
        {"kept lib/app.dll", updater::RecoveryOutcome::rolledBack},
        {"copy made tolvane.exe", updater::RecoveryOutcome::rolledBack},
        {"in place tolvane.exe", updater::RecoveryOutcome::rolledBack},
        {"done", updater::RecoveryOutcome::finished},
    };
    // Both lists go through the same loop; the bool says whether hard links are allowed.
    std::vector<std::pair<bool, Case>> runs;
    for (const Case& c : withLinks)
        runs.push_back({true, c});
    for (const Case& c : withCopies)
        runs.push_back({false, c});
    for (const auto& [links, c] : runs) {
        SCOPED_TRACE(std::string(links ? "hard links / " : "copies / ") + c.step);
        updater::setHardLinksRefused(!links);
        // A lambda cannot capture a structured binding such as c before C++20, hence this copy. It
        // must live as long as the hook, which is cleared below.
        const std::string step = c.step;
        // The exception takes the place of a kill: the install ends at this step without tidying
        // up.
        updater::setInstallStepHook([&step](const std::string& now) {
            if (now == step)
                throw updater::InstallKilled();
        });
        EXPECT_THROW(install(), updater::InstallKilled);
        updater::setInstallStepHook({});
        // The staging folder is there after each of the kills, even the one at "done", and is left
        // to the recovery.
        EXPECT_TRUE(exists(target_ + L"\\.zorviks_update_staging"));
        // The program and its library are there whole, old or new: the program can start.
        const std::string host = readBytes(target_ + L"\\tolvane.exe");
        const std::string library = readBytes(target_ + L"\\lib\\app.dll");
        EXPECT_TRUE(host == "old host" || host == "new host") << host;
        EXPECT_TRUE(library == "old library" || library == "new library") << library;

        // The next run of the updater or the next start of the program.
        const updater::RecoveryOutcome outcome = updater::recoverInstall(*updater::openInstallFolder(utf16ToUtf8(target_)));
        EXPECT_EQ(outcome, c.outcome);
        const bool done = c.outcome == updater::RecoveryOutcome::finished;
        // The whole folder is compared, so a mixture of versions, a journal or a kept copy would
        // fail.
        EXPECT_EQ(contentsOf(target_), done ? newVersion_ : oldVersion_);
        EXPECT_TRUE(exists(package_));

        // And the install then goes through.
        const updater::InstallOutcome installed = install();
        EXPECT_TRUE(installed.installed) << readBytes(utf8ToUtf16(installed.logPath));
        // The updater in the target is still the running one, although the package brought
        // another.
        EXPECT_EQ(contentsOf(target_), newVersion_);
        EXPECT_FALSE(exists(package_));

        // The old version back for the next case, with a fresh package.
        for (const auto& [name, content] : oldVersion_)
            if (content != "/")
                writeBytes(target_ + L"\\" + utf8ToUtf16(name), content);
        // The file goes before its folder, because RemoveDirectoryW takes empty folders only.
        DeleteFileW((target_ + L"\\lib\\plugins\\audio.dll").c_str());
        RemoveDirectoryW((target_ + L"\\lib\\plugins").c_str());
        writeBytes(package_, "PK");
        updater::setHardLinksRefused(false);
        // An ASSERT, since with a wrong start the remaining cases would say nothing.
        ASSERT_EQ(contentsOf(target_), oldVersion_);
    }
}

// An InstallFailure is an error the install handles itself, unlike InstallKilled. It must go back
// to the old version before it returns, with no recovery run, and write the cause to the log.
TEST_F(JournalledInstall, AFailureMidInstallPutsTheOldVersionBackAndSaysWhyInTheLog)
{
    updater::setInstallStepHook([](const std::string& now) {
        if (now == "in place lib/plugins/audio.dll")
            throw updater::InstallFailure("Datei konnte nicht umbenannt werden: audio.dll (Zugriff verweigert)");
    });
    const updater::InstallOutcome outcome = install();
    EXPECT_FALSE(outcome.installed);
    // The new plugin was already in place at this step; it and its folder have to be gone.
    EXPECT_EQ(contentsOf(target_), oldVersion_);
    EXPECT_TRUE(exists(package_));
    const std::string log = readBytes(utf8ToUtf16(outcome.logPath));
    EXPECT_NE(log.find("audio.dll (Zugriff verweigert)"), std::string::npos) << log;
    EXPECT_NE(log.find(utf16ToUtf8(target_)), std::string::npos) << log;
}

// A file held open without sharing (as a running program holds its own) cannot be put back:
// the journal stays until a later start can, and no new install goes in meanwhile.
TEST_F(JournalledInstall, AFileThatCannotBePutBackKeepsTheJournalForTheNextStart)
{
    // The last file has just been put in place, so the recovery has both files to bring back.
    updater::setInstallStepHook([](const std::string& now) {
        if (now == "in place tolvane.exe")
            throw updater::InstallKilled();
    });
    EXPECT_THROW(install(), updater::InstallKilled);
    updater::setInstallStepHook({});
    // Others may only read the file while this handle is open; writing, renaming and deleting it
    // are refused.
    const HANDLE inUse = CreateFileW((target_ + L"\\tolvane.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);

    EXPECT_EQ(updater::recoverInstall(*updater::openInstallFolder(utf16ToUtf8(target_))),
              updater::RecoveryOutcome::incomplete);
    EXPECT_TRUE(exists(target_ + L"\\.zorviks_update_journal"));
    // One file in use does not stop the recovery from dealing with the others.
    EXPECT_EQ(readBytes(target_ + L"\\lib\\app.dll"), "old library") << "the rest is put back";
    // The install has to recover first, cannot, and so puts nothing in.
    EXPECT_FALSE(install().installed);
    CloseHandle(inUse);

    // With the handle closed, the journal that was kept lets the recovery finish what it had
    // begun.
    EXPECT_EQ(updater::recoverInstall(*updater::openInstallFolder(utf16ToUtf8(target_))),
              updater::RecoveryOutcome::rolledBack);
    EXPECT_EQ(contentsOf(target_), oldVersion_);
}

// Another process holds the folder's lock: the program's start leaves the folder alone, and
// a second updater installs nothing.
TEST_F(JournalledInstall, AnInstallInProgressIsNeitherUndoneNorJoined)
{
    // This object plays the other updater. Those opened below for the same folder must find the
    // lock taken, although they are in the same process.
    const std::unique_ptr<updater::InstallFolder> updaterAtWork = updater::openInstallFolder(utf16ToUtf8(target_));
    ASSERT_TRUE(updaterAtWork->tryLock());
    // A journal written by hand, with one line for the file. Together with the two files below it
    // is the state just after tolvane.exe was replaced.
    updaterAtWork->writeDurably(updater::journalName, "installing\nR\ttolvane.exe\n");
    writeBytes(target_ + L"\\tolvane.exe.zorviks_old", "old host");
    writeBytes(target_ + L"\\tolvane.exe", "new host");
    EXPECT_EQ(updater::recoverInstall(*updater::openInstallFolder(utf16ToUtf8(target_))), updater::RecoveryOutcome::busy);
    EXPECT_EQ(readBytes(target_ + L"\\tolvane.exe"), "new host");
    EXPECT_FALSE(install().installed);
    // Nothing has changed but the lock, and now the same state is undone.
    updaterAtWork->unlock();

    EXPECT_EQ(updater::recoverInstall(*updater::openInstallFolder(utf16ToUtf8(target_))),
              updater::RecoveryOutcome::rolledBack);
    // The rest of the folder was never touched, and the recovery also clears away the stray file
    // from SetUp().
    EXPECT_EQ(contentsOf(target_), oldVersion_);
}

// The player's start runs the program with --recover: no box, nothing started, and the exit
// code says what the recovery did.
TEST_F(JournalledInstall, TheProgramsRecoveryRunSaysWhatItDidByItsExitCode)
{
    const std::wstring program = ownFolder() + L"zorviks_sync_updater.exe";
    // Starts the program for the recovery and returns its exit code. 98 and 99 stand for a run
    // that did not end or did not start, and are none of the codes expected below.
    const auto recover = [&] {
        const PROCESS_INFORMATION run = startChild(L"\"" + program + L"\" --recover \"" + target_ + L"\"");
        if (!run.hProcess)
            return DWORD(99);
        if (WaitForSingleObject(run.hProcess, 60000) != WAIT_OBJECT_0) {
            TerminateProcess(run.hProcess, 98);
            ADD_FAILURE() << "the recovery did not end";
        }
        DWORD exitCode = 99;
        GetExitCodeProcess(run.hProcess, &exitCode);
        CloseHandle(run.hProcess);
        return exitCode;
    };
    updater::setInstallStepHook([](const std::string& now) {
        if (now == "in place tolvane.exe")
            throw updater::InstallKilled();
    });
    EXPECT_THROW(install(), updater::InstallKilled);
    updater::setInstallStepHook({});
    // The install above has recorded its script. It is deleted so that the last check sees only
    // what a recovery would have started.
    DeleteFileW((record_ + L".script").c_str());

    const HANDLE inUse = CreateFileW((target_ + L"\\tolvane.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);
    // This is the program's code for a recovery that stays incomplete. The journal is kept, so the
    // later calls can go on from there.
    EXPECT_EQ(recover(), 12u) << "a file in use";
    CloseHandle(inUse);
    {
        // The test holds the lock while the program runs as another process. The block ends with
        // the folder closed again.
        const std::unique_ptr<updater::InstallFolder> updaterAtWork = updater::openInstallFolder(utf16ToUtf8(target_));
        ASSERT_TRUE(updaterAtWork->tryLock());
        EXPECT_EQ(recover(), 13u) << "another updater at work";
        EXPECT_TRUE(exists(target_ + L"\\.zorviks_update_journal"));
        updaterAtWork->unlock();
    }
    // Neither of the two attempts before has spoiled anything: the old version comes back whole.
    EXPECT_EQ(recover(), 11u);
    EXPECT_EQ(contentsOf(target_), oldVersion_);
    EXPECT_EQ(recover(), 0u) << "nothing left to do";
    EXPECT_FALSE(exists(record_ + L".script")) << "the recovery unpacks nothing";
}

// With wine's real cmd and ping, in folders whose names cmd would expand or split.
TEST(UpdaterWin, TheStagedUpdaterReplacesTheInstalledOneAfterAPause)
{
    const std::wstring installedName = utf8ToUtf16(ZORVIK_UPDATER_FILE_NAME);
    const std::wstring stagedName = utf8ToUtf16(ZORVIK_UPDATER_NEXT_FILE_NAME);
    // The names come from the product's header. These checks make a change of them show up here
    // first.
    ASSERT_EQ(installedName, L"zorviks_sync_updater.exe");
    ASSERT_EQ(stagedName, L"zorviks_sync_updater.next.exe");
    std::vector<std::wstring> folders;
    updater::win::WindowsSystem system;
    // Children already running are noted, so that only those started below are waited for.
    const std::vector<DWORD> before = childProcesses(L"cmd.exe");
    // Each start of cmd and ping costs the lane time: the other hazards share one folder.
    for (const wchar_t* name : {L"a%PATH%b", L"x & y it's \u2019q 50%off"}) {
        const std::wstring folder = freshFolder(name);
        writeBytes(folder + L"\\" + installedName, "old");
        writeBytes(folder + L"\\" + stagedName, "new");
        // The call comes back while a cmd started by it still waits to swap the files, so the
        // result is looked at further down.
        updater::scheduleSelfReplacement(system, utf16ToUtf8(folder));
        folders.push_back(folder);
    }
    // Without a staged file there is nothing to replace, and no cmd should be started.
    const std::wstring empty = freshFolder(L"nothing staged");
    writeBytes(empty + L"\\" + installedName, "old");
    updater::scheduleSelfReplacement(system, utf16ToUtf8(empty));

    // The replacement is done when its cmd ends (about two seconds of ping first): under wine
    // on loaded cores each start of cmd and ping takes its time. The bound only keeps a broken
    // run from hanging.
    std::vector<HANDLE> replacing;
    for (const DWORD id : childProcesses(L"cmd.exe"))
        if (std::find(before.begin(), before.end(), id) == before.end())
            if (const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id))
                replacing.push_back(process);
    // Three calls but two folders with a staged file: there must be exactly two new cmd processes.
    EXPECT_EQ(replacing.size(), folders.size());
    if (!replacing.empty()) {
        // TRUE waits until all of them have ended, not just the first.
        EXPECT_EQ(WaitForMultipleObjects(DWORD(replacing.size()), replacing.data(), TRUE, 80000), WAIT_OBJECT_0);
        for (const HANDLE process : replacing)
            CloseHandle(process);
    }
    for (const std::wstring& folder : folders) {
        EXPECT_EQ(readBytes(folder + L"\\" + installedName), "new") << utf16ToUtf8(folder);
        EXPECT_FALSE(exists(folder + L"\\" + stagedName)) << utf16ToUtf8(folder);
    }
    EXPECT_EQ(readBytes(empty + L"\\" + installedName), "old");
}

// Looks at the built program as a file, without running it: its headers, the names of libraries in
// it, its manifest and its version block.
TEST(UpdaterWin, TheProgramIsAStaticGuiProgramWithItsManifestAndVersion)
{
    const std::wstring program = ownFolder() + L"zorviks_sync_updater.exe";
    const std::string bytes = readBytes(program);
    ASSERT_GT(bytes.size(), 0x200u);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    // e_lfanew says where the main headers begin. It is checked against the file's size before it
    // is used as an offset.
    ASSERT_LT(size_t(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64), bytes.size());
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
    // A program of this kind opens no console window when it is started.
    EXPECT_EQ(headers->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    // A library linked dynamically would have its name in the file as plain text, in the import
    // table.
    for (const char* runtime : {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"})
        EXPECT_EQ(bytes.find(runtime), std::string::npos) << runtime;

    // Loaded as data, the file runs no code and its libraries are not looked up; its resources can
    // still be read.
    const HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    // Type 24 is the manifest, and 1 is the id under which Windows looks for a program's own.
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no manifest";
    // The text is copied, so it may still be used after the module is freed.
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, found))),
                               SizeofResource(module, found));
    // With asInvoker the program starts with the rights of its caller and Windows asks for no
    // others.
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos);
    FreeLibrary(module);

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, block.data()));
    // Reads a text from the version block. The pointer it gets leads into block, so the text is
    // copied; a name that is not there gives "<missing>".
    const auto value = [&](const wchar_t* name) {
        void* text = nullptr;
        UINT length = 0;
        // The key joins language and code page in hexadecimal: 0407 is German, and 04B0 is 1200,
        // the number of UTF-16.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040704B0\\") + name;
        return VerQueryValueW(block.data(), query.c_str(), &text, &length) && length > 0
                   ? std::wstring(static_cast<const wchar_t*>(text))
                   : std::wstring(L"<missing>");
    };
    EXPECT_EQ(value(L"OriginalFilename"), L"zorviks_sync_updater.exe");
    EXPECT_EQ(value(L"ProductName"), L"Zorvik's Music Player");
    EXPECT_EQ(value(L"FileVersion"), L"1.5.99+1");
    EXPECT_EQ(value(L"CompanyName"), utf8ToUtf16(ZORVIK_MAKER_NAME));
}

} // namespace
