// The SHA-256 of update packages under wine, against known digests.
#include "core/platform/win/windows_hash.h"

#include "win_test_files.h"

#include <gtest/gtest.h>

using namespace win_test;

namespace {

TEST(WindowsHash, AFileGivesItsKnownDigest)
{
    std::string large(2'500'000, '\0'); // more than one read of a megabyte
    // The bytes run 3, 10, 17 and so on, repeating after 251. That period does not divide a
    // megabyte, so pieces hashed twice or in the wrong order would change the digest.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = char((i * 7 + 3) % 251);
    struct Case {
        std::string bytes;
        const char* digest;
    };
    const Case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {large, "41f6acef918c70b44b6fe048056118cce39b62f93563309e6eb20a9d677fd06b"},
    };
    const Folder folder(L"hash");
    for (const Case& c : cases) {
        // Every case uses the same path. writeAll truncates it, so the empty case also shows that
        // nothing of "abc" is left.
        const std::wstring path = folder.file(L"Paket \u00e4 & 100%.zip");
        ASSERT_TRUE(writeAll(path, c.bytes));
        // "none" stands for a missing digest, so a failed read shows up as an ordinary mismatch.
        EXPECT_EQ(app::win::fileSha256(path).value_or("none"), c.digest) << c.bytes.size() << " bytes";
    }
}

TEST(WindowsHash, AMissingFileGivesNoDigest)
{
    const Folder folder(L"hash missing");
    EXPECT_FALSE(app::win::fileSha256(folder.file(L"nicht da.zip")));
}

} // namespace
