// The kill-on-close job under wine, with a helper program as the child.
#include "core/platform/win/child_job.h"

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

// A failed start is only recorded and leaves the handles null, so callers assert on hProcess. They
// also own and close both handles.
PROCESS_INFORMATION startHelper(const std::wstring& arguments)
{
    std::wstring line = L"\"" + besideTest(L"job_child.exe") + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line, so it needs a mutable buffer.
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &started));
    return started;
}

} // namespace

TEST(ChildJobTest, AChildIsPutIntoTheJob)
{
    const PROCESS_INFORMATION child = startHelper(L"sleep");
    ASSERT_NE(child.hProcess, nullptr);
    EXPECT_EQ(killWithThisProgram(child.dwProcessId), L"");
    TerminateProcess(child.hProcess, 0);
    WaitForSingleObject(child.hProcess, 10000);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_NE(killWithThisProgram(0xFFFFFFF0UL), L"") << "no such process";
}

TEST(ChildJobTest, TheChildEndsWithItsParent)
{
    // The process id in the name keeps simultaneous runs apart.
    const std::wstring record = besideTest(L"job_child_" + std::to_wstring(GetCurrentProcessId()) + L".txt");
    DeleteFileW(record.c_str());
    const PROCESS_INFORMATION parent = startHelper(L"parent \"" + record + L"\"");
    ASSERT_NE(parent.hProcess, nullptr);
    ASSERT_EQ(WaitForSingleObject(parent.hProcess, 30000), WAIT_OBJECT_0);
    // Starts as a failure, so an unread exit code cannot pass for success.
    DWORD code = 1;
    GetExitCodeProcess(parent.hProcess, &code);
    CloseHandle(parent.hThread);
    CloseHandle(parent.hProcess);
    ASSERT_EQ(code, 0u);
    unsigned long id = 0;
    FILE* in = _wfopen(record.c_str(), L"rb");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(std::fscanf(in, "%lu", &id), 1);
    std::fclose(in);
    DeleteFileW(record.c_str());
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
    if (!child)
        return; // gone already
    // The child may end slightly after its parent, hence the wait. The result is kept so that a
    // survivor is terminated before the failure is reported.
    const DWORD waited = WaitForSingleObject(child, 20000);
    if (waited != WAIT_OBJECT_0)
        TerminateProcess(child, 0);
    CloseHandle(child);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the child outlived its parent";
}
