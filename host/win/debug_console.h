#pragma once

namespace host::win {

// Output goes to the console the program was started from; under a debugger without one, to
// a new console; otherwise nowhere.
void attachDebugConsole();

} // namespace host::win
