/*
 * Converts text between UTF-16 and UTF-8 in two passes over the Win32 converters: the first call
 * gets no buffer and returns the size, the second fills a string of exactly that size. A failure
 * comes back as an empty string.
 */
#include "updater/win/text_conversion.h"

#include <windows.h>

#include <limits>

namespace updater::win {

std::string utf16ToUtf8(std::wstring_view text)
{
    // The Win32 calls take int lengths and fail on zero.
    if (text.empty() || text.size() > size_t(std::numeric_limits<int>::max()))
        return {};
    const int length = int(text.size());
    // With an explicit length the size leaves out a terminator: the single unit U+20AC needs 3.
    const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0,
                                           nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string result(size_t(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, result.data(), needed, nullptr,
                            nullptr)
        != needed)
        return {};
    return result;
}

std::wstring utf8ToUtf16(std::string_view text)
{
    if (text.empty() || text.size() > size_t(std::numeric_limits<int>::max()))
        return {};
    const int length = int(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return {};
    std::wstring result(size_t(needed), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), needed) != needed)
        return {};
    return result;
}

} // namespace updater::win
