#pragma once

// DPAPI for the Windows form of platform_secrets: a secret sealed for the current user of
// this computer. Qt-free, so the Windows lane compiles and tests it.
#include <cstddef>
#include <optional>
#include <string>

namespace app::win {

struct SealedBytes {
    std::string sealed;
    std::wstring error; // empty on success
};

// CryptProtectData without any dialog.
SealedBytes sealForUser(const char* plain, std::size_t size);

// CryptUnprotectData without any dialog; none when the blob is damaged or was sealed for
// another user or computer. The caller wipes the result after use.
std::optional<std::string> openForUser(const std::string& sealed);

// Overwrites the text's bytes in a way the compiler keeps.
void wipe(std::string& text);

} // namespace app::win
