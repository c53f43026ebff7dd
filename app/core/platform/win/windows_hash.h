#pragma once

// The SHA-256 of a file through the system's own hash provider (CNG). Qt-free, so the
// Windows lane compiles and tests it.
#include <optional>
#include <string>

namespace app::win {

// The digest in lower-case hex; none when the file cannot be opened or read.
std::optional<std::string> fileSha256(const std::wstring& path);

} // namespace app::win
