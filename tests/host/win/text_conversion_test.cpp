/*
 * Converts a table of texts in both directions, then feeds in malformed ones. The two directions
 * fail differently: bad UTF-16 empties the whole result, while bad UTF-8 keeps the readable rest
 * around a U+FFFD.
 */
#include "text_conversion.h"

#include <gtest/gtest.h>

using host::win::utf16ToUtf8;
using host::win::utf8ToUtf16;

TEST(TextConversion, Utf16ToUtf8AndBack)
{
    const struct {
        std::wstring utf16;
        std::string utf8;
    } cases[] = {
        {L"", ""},
        {L"Zorvik", "Zorvik"},
        {L"Gr\u00fc\u00dfe", "Gr\xc3\xbc\xc3\x9f" "e"},
        {L"\u00c6r\u00f8", "\xc3\x86r\xc3\xb8"},
        // U+1F3B5, outside the BMP: a surrogate pair in UTF-16, four bytes in UTF-8.
        {L"\xd83c\xdfb5 Musik", "\xf0\x9f\x8e\xb5 Musik"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
    }
}

TEST(TextConversion, InvalidUtf16IsEmptyAndInvalidUtf8BecomesReplacementCharacters)
{
    // A high surrogate followed by an ordinary letter; the next line has a low surrogate alone.
    EXPECT_EQ(utf16ToUtf8(std::wstring(L"a\xd83c" L"b")), "");
    EXPECT_EQ(utf16ToUtf8(std::wstring(1, wchar_t(0xdfb5))), "");
    EXPECT_EQ(utf8ToUtf16("a\xff" "b"), L"a\ufffd" L"b");
    EXPECT_EQ(utf8ToUtf16("\xc3"), L"\ufffd");
}
