// The command lines of the installer, updater and PowerShell starts under wine: a recorder
// child tells which arguments it received.
#include "core/platform/win/windows_process.h"

#include "win_test_files.h"

#include <gtest/gtest.h>

#include <vector>

using namespace win_test;

namespace {

// Paths of users: blanks, umlauts, both quote kinds, the characters cmd would expand or
// split at, and backslashes before a quote and at the end.
const std::vector<std::wstring>& awkwardArguments()
{
    static const std::vector<std::wstring> arguments = {
        L"C:\\Users\\J\u00fcrgen M\u00fcller\\Downloads\\Zorvik Setup 1.6.exe",
        L"D:\\Musik & Co\\100% \"live\"\\",
        L"%APPDATA%\\it's \u2019quoted\u2019",
        L"a\\\\\"b",
        L"trailing\\\\",
        L"",
        L"tab\there",
        L"/VERYSILENT",
        L"$ErrorActionPreference='Stop'; Expand-Archive -LiteralPath 'C:\\Users\\O''Brien \u00c4\\u.zip' -Force",
    };
    return arguments;
}

std::vector<std::wstring> recordedArguments(const std::string& record)
{
    std::vector<std::wstring> arguments;
    std::size_t start = 0;
    for (std::size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(fromUtf8(record.substr(start, end - start)));
    return arguments;
}

TEST(WindowsProcess, ArgumentsAreQuotedOnlyWhereTheChildWouldSplitOrUnescape)
{
    struct Case {
        std::wstring argument;
        std::wstring quoted;
    };
    const Case cases[] = {
        {L"/VERYSILENT", L"/VERYSILENT"},
        {L"C:\\a\\b\\", L"C:\\a\\b\\"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"C:\\a b\\", L"\"C:\\a b\\\\\""},
        {L"100%&x", L"100%&x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::win::quoteArgument(c.argument), c.quoted) << toUtf8(c.argument);
}

TEST(WindowsProcess, AProgramRunToItsEndReceivesEveryArgumentUnchanged)
{
    for (const auto captured : {app::win::Captured::standardOutput, app::win::Captured::standardError}) {
        const app::win::ProgramRun run =
            app::win::runToEnd(besideTest(L"argv_recorder.exe"), awkwardArguments(), captured);
        ASSERT_EQ(run.startError, L"");
        EXPECT_EQ(run.exitCode, 7u);
        EXPECT_EQ(recordedArguments(run.output), awkwardArguments());
    }
}

// The bootstrap's PowerShell start: the five arguments, the command with its quoted paths as one.
TEST(WindowsProcess, ThePowerShellCommandArrivesAsOneArgument)
{
    const std::vector<std::wstring> arguments = {
        L"-NoProfile", L"-ExecutionPolicy", L"Bypass", L"-Command",
        L"$ErrorActionPreference='Stop'; Expand-Archive -LiteralPath 'C:\\Temp\\M\u00fcller & S\u00f6hne\\"
        L"100% \u2019\u2019neu\u2019\u2019.zip' -DestinationPath 'C:\\Temp\\x y\\extract_1' -Force"};
    const app::win::ProgramRun run =
        app::win::runToEnd(besideTest(L"argv_recorder.exe"), arguments, app::win::Captured::standardError);
    ASSERT_EQ(run.startError, L"");
    EXPECT_EQ(recordedArguments(run.output), arguments);
}

// explorer.exe reads "/select," and the quoted path by rules of its own: the text goes as it is.
TEST(WindowsProcess, NativeArgumentsArriveUnquoted)
{
    const std::wstring path = L"C:\\Musik & Co\\100% J\u00fcrgen\\it's.mp3";
    const app::win::ProgramRun run = app::win::runToEndWithNativeArguments(
        besideTest(L"argv_recorder.exe"), L"/select,\"" + path + L"\"", app::win::Captured::standardOutput);
    ASSERT_EQ(run.startError, L"");
    EXPECT_EQ(recordedArguments(run.output), std::vector<std::wstring>{L"/select," + path});
    const std::wstring explorer = app::win::windowsFolderProgramPath(L"explorer.exe");
    EXPECT_EQ(explorer.substr(1, 2), L":\\");
    EXPECT_EQ(explorer.substr(explorer.size() - 13), L"\\explorer.exe");
}

TEST(WindowsProcess, ADetachedProgramReceivesEveryArgumentUnchanged)
{
    const Folder folder(L"detached");
    const std::wstring record = folder.file(L"argv.bin");
    SetEnvironmentVariableW(L"ARGV_RECORD", record.c_str());
    const std::wstring error = app::win::startDetached(besideTest(L"argv_recorder.exe"), awkwardArguments());
    SetEnvironmentVariableW(L"ARGV_RECORD", nullptr);
    ASSERT_EQ(error, L"");
    // Not waited for by the call; the recorder moves its record in place in one step. The
    // bound only ends a hung run.
    for (int i = 0; i < 3000 && !exists(record); ++i)
        Sleep(20);
    EXPECT_EQ(recordedArguments(readAll(record)), awkwardArguments());
}

TEST(WindowsProcess, AMissingProgramGivesTheSystemsText)
{
    const std::wstring missing = besideTest(L"kein programm.exe");
    EXPECT_NE(app::win::startDetached(missing, {}), L"");
    EXPECT_NE(app::win::runToEnd(missing, {}, app::win::Captured::standardOutput).startError, L"");
}

TEST(WindowsProcess, SystemProgramsComeFromTheSystemFolder)
{
    const std::wstring path = app::win::systemProgramPath(L"WindowsPowerShell\\v1.0\\powershell.exe");
    ASSERT_GT(path.size(), 40u);
    EXPECT_EQ(path.substr(1, 2), L":\\");
    EXPECT_EQ(path.substr(path.size() - 38), L"\\WindowsPowerShell\\v1.0\\powershell.exe");
}

} // namespace
