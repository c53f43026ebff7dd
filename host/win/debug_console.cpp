#include "debug_console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace host::win {

void attachDebugConsole()
{
    const bool console = AttachConsole(ATTACH_PARENT_PROCESS) || (IsDebuggerPresent() && AllocConsole());
    if (!console)
        return;
    if (!std::freopen("CONOUT$", "w", stdout))
        _dup2(_fileno(stdout), 1);
    if (!std::freopen("CONOUT$", "w", stderr))
        _dup2(_fileno(stdout), 2);
    // The C++ streams were unusable without a console; let them write through stdio again.
    std::ios::sync_with_stdio(true);
    std::cout.clear();
    std::cerr.clear();
    std::clog.clear();
}

} // namespace host::win
