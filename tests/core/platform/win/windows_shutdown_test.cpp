// The Windows shutdown calls under wine, with a recorder in place of shutdown.exe.
#include "core/platform/win/windows_shutdown.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

using namespace app::win;

namespace {

std::wstring besideTest(const std::wstring& name)
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// Hands the recorder its file through an environment variable, which a child process inherits. The
// process id in the name keeps parallel runs from sharing a record.
class WindowsShutdownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        record_ = besideTest(L"shutdown_record_" + std::to_wstring(GetCurrentProcessId()) + L".txt");
        // The recorder appends, so a file left over from an earlier run would mix with the new
        // record.
        DeleteFileW(record_.c_str());
        SetEnvironmentVariableW(L"SHUTDOWN_RECORD", record_.c_str());
    }
    void TearDown() override { DeleteFileW(record_.c_str()); }

    // Gives an empty string when there is no record yet, which waitForRecord relies on.
    std::string recorded() const
    {
        std::string bytes;
        if (FILE* in = _wfopen(record_.c_str(), L"rb")) {
            char chunk[256];
            size_t got = 0;
            while ((got = std::fread(chunk, 1, sizeof(chunk), in)) > 0)
                bytes.append(chunk, got);
            std::fclose(in);
        }
        // The recorder wrote wide characters; the tests use ASCII only.
        std::string narrow;
        // Each wide character is two bytes with the low one first, so every second byte is the
        // ASCII text: 20 00 2F 00 61 00 becomes " /a". The bound i + 1 leaves out half a character
        // at the end.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            narrow += bytes[i];
        return narrow;
    }
    bool waitForRecord() const
    {
        // Waits about 20 seconds at most, 1000 times 20 ms. The file exists as soon as the
        // recorder opens it, before its text is written, so an empty record does not count yet.
        for (int i = 0; i < 1000; ++i) {
            if (GetFileAttributesW(record_.c_str()) != INVALID_FILE_ATTRIBUTES && !recorded().empty())
                return true;
            Sleep(20);
        }
        return false;
    }

    std::wstring record_;
};

TEST_F(WindowsShutdownTest, TheStartPassesSlashSAndDoesNotWait)
{
    EXPECT_EQ(startWindowsShutdown(besideTest(L"shutdown_recorder.exe")), std::wstring());
    ASSERT_TRUE(waitForRecord());
    // The leading space belongs to the record: the recorder keeps everything after the closing
    // quote of the program name.
    EXPECT_EQ(recorded(), " /s /t 0");
}

TEST_F(WindowsShutdownTest, TheAbortWaitsForTheProgramAndIgnoresItsExitCode)
{
    EXPECT_EQ(abortWindowsShutdown(besideTest(L"shutdown_recorder.exe")), std::wstring());
    // Already written: the call returned only after the recorder ended (with code 3).
    EXPECT_EQ(recorded(), " /a");
}

TEST_F(WindowsShutdownTest, AMissingProgramGivesTheSystemsTextAndRecordsNothing)
{
    const std::wstring missing = besideTest(L"no_such_shutdown.exe");
    EXPECT_FALSE(startWindowsShutdown(missing).empty());
    EXPECT_FALSE(abortWindowsShutdown(missing).empty());
    // SetUp deleted the file, so its absence shows that no recorder ran.
    EXPECT_EQ(GetFileAttributesW(record_.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsShutdownProgram, IsShutdownExeInTheSystemFolder)
{
    std::wstring program = systemShutdownProgram();
    // Windows paths ignore case and the system folder may be spelled System32, so the comparison
    // is made in lower case.
    for (wchar_t& c : program)
        c = wchar_t(towlower(c));
    const std::wstring tail = L"\\system32\\shutdown.exe";
    // Without this check a shorter path would make the subtraction below wrap around.
    ASSERT_GE(program.size(), tail.size());
    EXPECT_EQ(program.substr(program.size() - tail.size()), tail);
}

} // namespace
