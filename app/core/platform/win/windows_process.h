#pragma once

// Process starts and the process end of the Windows form of platform_process. Qt-free, so
// the Windows lane compiles and tests them. Each argument reaches the child unchanged: the
// command line is quoted by the rules CommandLineToArgvW and the C runtime read it back with.
#include <string>
#include <vector>

namespace app::win {

// Ends the process at once with the exit code (ExitProcess).
[[noreturn]] void endProcessNow(unsigned code);

// One argument in the form the child's parser reads back as that argument.
std::wstring quoteArgument(const std::wstring& argument);
// The program, quoted, then each argument quoted, separated by blanks.
std::wstring commandLineOf(const std::wstring& program, const std::vector<std::wstring>& arguments);

// <system folder>\<relative>: a bare name would be searched for in the program's own folder
// and the current folder first. Empty when the system folder cannot be read.
std::wstring systemProgramPath(const std::wstring& relative);

// Starts the program detached: no inherited handles, no console window, not waited for.
// Empty on success, else the system's description.
std::wstring startDetached(const std::wstring& program, const std::vector<std::wstring>& arguments);

// One standard stream of a program run to its end, without a window.
enum class Captured { standardOutput, standardError };
struct ProgramRun {
    std::wstring startError; // empty when the program ran
    unsigned long exitCode = 0;
    std::string output;      // the captured stream, cut at kMaxCapturedBytes
};
inline constexpr std::size_t kMaxCapturedBytes = 1 << 20;

// Runs the program and waits for its end; the other two streams go to NUL.
ProgramRun runToEnd(const std::wstring& program, const std::vector<std::wstring>& arguments, Captured captured);
// The same with the arguments as one text that is not quoted, for a program that reads its
// command line by rules of its own (explorer.exe's "/select,").
ProgramRun runToEndWithNativeArguments(const std::wstring& program, const std::wstring& arguments, Captured captured);

// <Windows folder>\<relative>, as systemProgramPath for the Windows folder itself.
std::wstring windowsFolderProgramPath(const std::wstring& relative);

} // namespace app::win
