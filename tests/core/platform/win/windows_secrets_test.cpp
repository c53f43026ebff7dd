// DPAPI sealing under wine.
#include "core/platform/win/windows_secrets.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowsSecrets, ASealedSecretOpensToItself)
{
    for (const std::string& plain : {std::string("k\xc3\xa4sebrot-token-0123456789"), std::string(),
                                    std::string("\0zwei\0", 6)}) {
        const app::win::SealedBytes sealed = app::win::sealForUser(plain.data(), plain.size());
        ASSERT_EQ(sealed.error, L"");
        EXPECT_EQ(sealed.sealed.find("sebrot"), std::string::npos);
        const std::optional<std::string> opened = app::win::openForUser(sealed.sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, plain);
    }
}

TEST(WindowsSecrets, AnAlteredOrCutBlobIsRefused)
{
    const std::string plain = "geheimes-token";
    const std::string sealed = app::win::sealForUser(plain.data(), plain.size()).sealed;
    ASSERT_FALSE(sealed.empty());
    // One byte changed: the version, the encrypted token and its signature at the end. (The
    // header's key and algorithm fields between them Windows checks too; wine does not.)
    for (const std::size_t at : {std::size_t(0), sealed.size() - 40, sealed.size() - 1}) {
        std::string altered = sealed;
        altered[at] = char(altered[at] ^ 0x01);
        EXPECT_FALSE(app::win::openForUser(altered)) << "byte " << at;
    }
    EXPECT_FALSE(app::win::openForUser(sealed.substr(0, sealed.size() - 1)));
    EXPECT_FALSE(app::win::openForUser(std::string()));
}

TEST(WindowsSecrets, AWipedTextHoldsOnlyZeros)
{
    std::string text = "geheim";
    app::win::wipe(text);
    EXPECT_EQ(text, std::string(6, '\0'));
}

} // namespace
