#pragma once

// Children that end with this program, however it ends: a job object that kills its
// processes when its last handle closes, which the system does when the program dies.
// Qt-free, so the Windows lane compiles and tests it; the FFmpeg runner puts each child in.
#include <string>

namespace app::win {

// Puts the process into this program's kill-on-close job (made on first use and held until
// the program ends). Empty on success, else the system's error text.
std::wstring killWithThisProgram(unsigned long processId);

} // namespace app::win
