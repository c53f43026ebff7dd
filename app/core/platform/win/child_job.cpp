/*
 * Ties child processes to the life of this program. A single job object, made on first use, is set
 * to kill its processes when its last handle closes, and each process given by id is assigned to
 * it. If making the job fails, the error code is kept instead, so every later call reports that
 * same error.
 */
#include "core/platform/win/child_job.h"

#include <windows.h>

#include <mutex>

namespace app::win {

namespace {

std::wstring systemErrorText(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text ? std::wstring(text, length) : L"Fehler " + std::to_wstring(code);
    if (text)
        LocalFree(text);
    // System messages usually end in a line break, which would disturb a text shown inline.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message;
}

struct Job {
    HANDLE handle = nullptr;
    DWORD error = 0;
};

// Never closed: the system closes it as the program ends, and that ends the children.
const Job& programJob()
{
    static const Job job = [] {
        Job made;
        made.handle = CreateJobObjectW(nullptr, nullptr);
        if (!made.handle) {
            made.error = GetLastError();
            return made;
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(made.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            // Read before CloseHandle, which could overwrite it.
            made.error = GetLastError();
            CloseHandle(made.handle);
            made.handle = nullptr;
        }
        return made;
    }();
    return job;
}

} // namespace

std::wstring killWithThisProgram(unsigned long processId)
{
    const Job& job = programJob();
    if (!job.handle)
        return systemErrorText(job.error);
    // The two access rights that assigning a process to a job requires.
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, processId);
    if (!process)
        return systemErrorText(GetLastError());
    const BOOL assigned = AssignProcessToJobObject(job.handle, process);
    const DWORD error = assigned ? 0 : GetLastError();
    // Membership does not depend on this handle, so it can be closed at once.
    CloseHandle(process);
    return assigned ? std::wstring() : systemErrorText(error);
}

} // namespace app::win
