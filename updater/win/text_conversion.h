#pragma once

#include <string>
#include <string_view>

namespace updater::win {

// UTF-16 to UTF-8; empty when the text is empty or not valid UTF-16 (a lone surrogate).
std::string utf16ToUtf8(std::wstring_view text);
// UTF-8 to UTF-16; invalid bytes become U+FFFD; empty when nothing converts.
std::wstring utf8ToUtf16(std::string_view text);

} // namespace updater::win
