/*
 * Redirects this process's current-user registry root to a private key, writes AppsUseLightTheme
 * there and checks what titleBarDarkMode makes of it. A missing or mistyped value must give no
 * answer instead of a guess.
 */
#include "title_bar_theme.h"

#include <gtest/gtest.h>

#include <string>

using host::win::titleBarDarkMode;

namespace {

// Points this process's HKEY_CURRENT_USER at a key of its own, so the test never touches the
// user's own settings, not even outside the lane's private wine prefix.
class PrivateCurrentUser {
public:
    PrivateCurrentUser()
    {
        // The process id keeps test programs that run at the same time out of each other's key.
        const std::wstring name = L"Software\\ZorvikTests\\CurrentUser" + std::to_wstring(GetCurrentProcessId());
        path_ = name;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_,
                                  nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root_), ERROR_SUCCESS);
    }
    // The redirection has to end first. path_ is relative to the real root, so a delete under the
    // redirected one would look inside the private key and leave the real key behind.
    ~PrivateCurrentUser()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(root_);
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }

    void setValue(DWORD type, const void* data, DWORD size)
    {
        ASSERT_EQ(RegSetKeyValueW(root_, kPersonalize, L"AppsUseLightTheme", type, data, size), ERROR_SUCCESS);
    }
    void removeValue() { RegDeleteKeyValueW(root_, kPersonalize, L"AppsUseLightTheme"); }

private:
    static constexpr const wchar_t* kPersonalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    HKEY root_ = nullptr;
    std::wstring path_;
};

} // namespace

TEST(TitleBarTheme, FollowsTheAppModeAndIgnoresWhatItCannotRead)
{
    PrivateCurrentUser user;
    EXPECT_EQ(titleBarDarkMode(), std::nullopt) << "no value yet";

    const struct {
        DWORD value;
        bool dark;
    } dwords[] = {{0, true}, {1, false}, {2, false}};
    for (const auto& c : dwords) {
        user.setValue(REG_DWORD, &c.value, sizeof c.value);
        EXPECT_EQ(titleBarDarkMode(), std::optional<bool>(c.dark)) << "AppsUseLightTheme " << c.value;
    }

    // With its terminator this text takes four bytes, as many as a DWORD, so the size alone cannot
    // tell them apart and the type must be checked.
    const wchar_t text[] = L"0";
    user.setValue(REG_SZ, text, sizeof text);
    EXPECT_EQ(titleBarDarkMode(), std::nullopt) << "a text is not the DWORD Windows writes";

    user.removeValue();
    EXPECT_EQ(titleBarDarkMode(), std::nullopt);
}
