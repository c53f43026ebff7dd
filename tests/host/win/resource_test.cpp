/*
 * Checks the resources linked into the running test program: version block, manifest and icon
 * group. The version test loads the raw block with ownVersionBlock, takes the language key from
 * its translation table and passes that key to versionString for each named string. The pointers
 * VerQueryValueW returns point into the block, so the block has to outlive them.
 */
#include "product_identity.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Calls the converter twice, first to measure and then to fill. With -1 as input length the count
// includes the terminator, so "abc" measures 4 and the last resize cuts it to 3; an empty text
// measures 1 and ends up empty.
std::wstring widened(const char* text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring result(size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), length);
    result.resize(size_t(length - 1));
    return result;
}

// A null module name means the program of this process. The checks are EXPECT because an ASSERT
// cannot be used in a function that returns a value.
std::vector<char> ownVersionBlock()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    EXPECT_GT(length, 0u);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    EXPECT_GT(size, 0u) << "no version block";
    std::vector<char> block(size);
    EXPECT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
    return block;
}

std::wstring versionString(std::vector<char>& block, const std::wstring& language, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = L"\\StringFileInfo\\" + language + L"\\" + name;
    // A value that is absent and one of length zero both give the marker text, so a failed
    // comparison shows which name is missing.
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0)
        return L"<missing>";
    return std::wstring(static_cast<const wchar_t*>(value));
}

} // namespace

TEST(Resources, VersionBlockNamesTheProgram)
{
    std::vector<char> block = ownVersionBlock();
    ASSERT_FALSE(block.empty());

    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    ASSERT_GE(length, sizeof(Translation));
    // Eight hexadecimal digits and the terminator: language 0x0409 with code page 0x04B0 gives
    // "040904B0".
    wchar_t languageKey[9];
    swprintf(languageKey, 9, L"%04X%04X", translation->language, translation->codePage);

    const struct {
        const wchar_t* name;
        std::wstring expected;
    } strings[] = {
        {L"FileDescription", L"Zorvik's Music Player"},
        {L"ProductName", L"Zorvik's Music Player"},
        {L"FileVersion", L"1.5.99+1"},
        {L"ProductVersion", L"1.5.99+1"},
        {L"InternalName", L"ZorviksMusicPlayer"},
        {L"OriginalFilename", L"tolvane.exe"},
        {L"CompanyName", widened(ZORVIK_MAKER_NAME)},
    };
    for (const auto& s : strings)
        EXPECT_EQ(versionString(block, languageKey, s.name), s.expected) << "value " << std::string(s.name, s.name + wcslen(s.name));

    VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    // MAKELONG takes the low word first, so this is major 1 in the high word and minor 5 in the
    // low word. The next line continues with 99 high and 1 low.
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD(MAKELONG(5, 1)));
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD(MAKELONG(1, 99)));
    EXPECT_EQ(fixed->dwProductVersionMS, DWORD(MAKELONG(5, 1)));
    EXPECT_EQ(fixed->dwProductVersionLS, DWORD(MAKELONG(1, 99)));
}

TEST(Resources, ManifestAsksForInvokerRightsPerMonitorDpiAndWindows10)
{
    const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr) << "no RT_MANIFEST 1";
    const HGLOBAL loaded = LoadResource(nullptr, resource);
    ASSERT_NE(loaded, nullptr);
    // The size comes from SizeofResource because resource data carries no terminator to stop at.
    const std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, resource));
    for (const char* entry : {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2<",
                              "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"})
        EXPECT_NE(manifest.find(entry), std::string::npos) << entry;
}

TEST(Resources, IconGroup101IsThere)
{
    const HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14));
    ASSERT_NE(group, nullptr) << "no RT_GROUP_ICON 101";
    EXPECT_GT(SizeofResource(nullptr, group), 6u);
    EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101)), nullptr);
}
