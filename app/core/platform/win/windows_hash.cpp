/*
 * Reads a file in 1 MiB pieces, feeds them to a CNG hash and writes the 32-byte digest as 64 hex
 * digits. HashObject owns the provider and the hash; usable() must be true before add(), and
 * finish() comes once, at the end.
 */
#include "core/platform/win/windows_hash.h"

#include <windows.h>

#include <bcrypt.h>

#include <vector>

namespace app::win {

namespace {

class HashObject {
public:
    HashObject()
    {
        // CNG returns a status, with 0 for success. A handle is nulled on failure so that the
        // destructor skips it.
        if (BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
            algorithm_ = nullptr;
            return;
        }
        if (BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) != 0)
            hash_ = nullptr;
    }
    ~HashObject()
    {
        // The hash goes before the provider it was created from.
        if (hash_)
            BCryptDestroyHash(hash_);
        if (algorithm_)
            BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
    HashObject(const HashObject&) = delete;
    HashObject& operator=(const HashObject&) = delete;

    bool usable() const { return hash_ != nullptr; }
    bool add(const unsigned char* bytes, ULONG size) { return BCryptHashData(hash_, const_cast<PUCHAR>(bytes), size, 0) == 0; }
    bool finish(unsigned char (&digest)[32]) { return BCryptFinishHash(hash_, digest, sizeof(digest), 0) == 0; }

private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
};

} // namespace

std::optional<std::string> fileSha256(const std::wstring& path)
{
    // Sharing only reads keeps others from opening the file for writing meanwhile; one already
    // open for writing fails here.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    HashObject hash;
    bool ok = hash.usable();
    std::vector<unsigned char> chunk(1 << 20);
    // A successful read of 0 bytes is the file's end, so an empty file still gets a digest.
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(file, chunk.data(), DWORD(chunk.size()), &got, nullptr))
            ok = false;
        else if (got == 0)
            break;
        else
            ok = hash.add(chunk.data(), got);
    }
    CloseHandle(file);
    unsigned char digest[32];
    // finish() runs only when ok holds, so a null hash never reaches it.
    if (!ok || !hash.finish(digest))
        return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        // High half first: 0xaf gives "af".
        text += kHex[byte >> 4];
        text += kHex[byte & 0xf];
    }
    return text;
}

} // namespace app::win
