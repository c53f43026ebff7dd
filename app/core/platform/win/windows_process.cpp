/*
 * Builds command lines, starts programs with them and finds the full paths of system programs.
 * startDetached lets the child go at once, while runToEnd and runToEndWithNativeArguments share
 * runCommandLine, which captures one stream through a pipe. There the order matters: this process
 * gives up its write end before it reads, and reads to the end before it waits for the exit code.
 */
#include "core/platform/win/windows_process.h"

#include "core/platform/win/windows_error.h"

#include <windows.h>

#include <algorithm>

namespace app::win {

namespace {

std::vector<wchar_t> writableLine(const std::wstring& line)
{
    // CreateProcessW may write into the buffer.
    std::vector<wchar_t> buffer(line.begin(), line.end());
    // The iterators leave out the terminator, which CreateProcessW needs to find the end.
    buffer.push_back(L'\0');
    return buffer;
}

// Sole owner of a Win32 handle. CreateFileW reports failure as INVALID_HANDLE_VALUE; it is stored
// as nullptr, so one test covers both forms. Copying is barred because two owners would close the
// same handle twice.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    // For calls that write a handle. A handle already held would be overwritten without being
    // closed, so this is for an empty object.
    HANDLE* out() { return &handle_; }
    void reset()
    {
        if (handle_)
            CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

ProgramRun runCommandLine(const std::wstring& program, const std::wstring& commandLine, Captured captured);

Handle openNulDevice()
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Open for reading and writing, as the same handle serves as the child's input and as the sink
    // of the stream not captured.
    return Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              OPEN_EXISTING, 0, nullptr));
}

} // namespace

void endProcessNow(unsigned code) { ExitProcess(code); }

std::wstring quoteArgument(const std::wstring& argument)
{
    // An empty argument is quoted as well: without "" it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    // Length of the current run of backslashes, held back until the next character decides its
    // form. For a\"b the run is 1, so the quote is preceded by 3 backslashes: "a\\\"b".
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there they are doubled, and the quote escaped.
        if (c == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote, too.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring commandLineOf(const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    // A program path never holds a quote; it is quoted whole, backslashes as they are.
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments)
        line += L' ' + quoteArgument(argument);
    return line;
}

std::wstring systemProgramPath(const std::wstring& relative)
{
    std::vector<wchar_t> folder(MAX_PATH + 1);
    UINT length = GetSystemDirectoryW(folder.data(), UINT(folder.size()));
    // On success the length excludes the terminator; for a buffer too small it is the size needed.
    // A length that does not fit thus means a second try with more room.
    if (length >= folder.size()) {
        folder.resize(length + 1);
        length = GetSystemDirectoryW(folder.data(), UINT(folder.size()));
    }
    if (length == 0 || length >= folder.size())
        return {};
    std::wstring path(folder.data(), length);
    // A folder that is a drive's root already ends in a backslash.
    if (path.back() != L'\\')
        path += L'\\';
    return path + relative;
}

std::wstring windowsFolderProgramPath(const std::wstring& relative)
{
    wchar_t folder[MAX_PATH + 1];
    const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH + 1);
    // The fixed buffer gets no second try: a longer folder gives an empty path.
    if (length == 0 || length > MAX_PATH)
        return {};
    std::wstring path(folder, length);
    if (path.back() != L'\\')
        path += L'\\';
    return path + relative;
}

std::wstring startDetached(const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    std::vector<wchar_t> line = writableLine(commandLineOf(program, arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                        &startup, &process))
        return lastErrorText();
    // Closing the handles does not end the child; it only gives up this process's hold on it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

ProgramRun runToEnd(const std::wstring& program, const std::vector<std::wstring>& arguments, Captured captured)
{
    return runCommandLine(program, commandLineOf(program, arguments), captured);
}

ProgramRun runToEndWithNativeArguments(const std::wstring& program, const std::wstring& arguments, Captured captured)
{
    // The caller answers for any quoting inside the arguments; only the program is quoted here.
    return runCommandLine(program, L"\"" + program + L"\" " + arguments, captured);
}

namespace {

ProgramRun runCommandLine(const std::wstring& program, const std::wstring& commandLine, Captured captured)
{
    ProgramRun run;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle readEnd;
    Handle writeEnd;
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &inheritable, 0)) {
        run.startError = lastErrorText();
        return run;
    }
    // Only the child's end is inherited.
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    Handle nul = openNulDevice();

    // Exactly the three standard handles are inherited, nothing else of this process.
    HANDLE inherited[] = {writeEnd.get(), nul.get()};
    SIZE_T size = 0;
    // This first call is expected to fail: it only reports the size the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    // The list lives in storage and keeps a pointer to inherited, so both must last until the
    // process is created. Without a NUL handle only the first entry is passed.
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)
        || !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                      nul.get() ? sizeof(inherited) : sizeof(HANDLE), nullptr, nullptr)) {
        run.startError = lastErrorText();
        return run;
    }
    STARTUPINFOEXW startup{};
    // The size of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT and the
    // attribute list.
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = captured == Captured::standardOutput ? writeEnd.get() : nul.get();
    startup.StartupInfo.hStdError = captured == Captured::standardError ? writeEnd.get() : nul.get();
    startup.lpAttributeList = attributes;

    std::vector<wchar_t> line = writableLine(commandLine);
    PROCESS_INFORMATION process{};
    // Inheritance must be on for the handle list to work; the list then narrows it.
    const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                        nullptr, nullptr, &startup.StartupInfo, &process);
    // Read at once, since the clean-up calls below may change the last error.
    const DWORD startCode = started ? 0 : GetLastError();
    DeleteProcThreadAttributeList(attributes);
    // The pipe ends at the child's exit only once this process holds no write end.
    writeEnd.reset();
    if (!started) {
        run.startError = systemErrorText(startCode);
        return run;
    }
    Handle processHandle(process.hProcess);
    CloseHandle(process.hThread);

    // Read to the end; what is beyond the bound is drained, so the child never blocks on a full pipe.
    char chunk[4096];
    DWORD got = 0;
    // Once the last write end is closed, ReadFile fails with a broken pipe, which is the normal
    // end of this loop.
    while (ReadFile(readEnd.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) {
        // With 1,048,000 bytes held the room is 576, so a full chunk adds 576 bytes and later ones
        // add none.
        const std::size_t room = kMaxCapturedBytes - std::min(run.output.size(), kMaxCapturedBytes);
        run.output.append(chunk, std::min<std::size_t>(got, room));
    }
    // The child may close its stream before it exits, so the pipe's end alone does not mean an
    // exit code is there.
    WaitForSingleObject(processHandle.get(), INFINITE);
    DWORD code = 0;
    // If the exit code cannot be read, the error number takes its place and startError stays
    // empty.
    if (!GetExitCodeProcess(processHandle.get(), &code))
        code = GetLastError();
    run.exitCode = code;
    return run;
}

} // namespace

} // namespace app::win
