/*
 * Seals and opens byte strings with DPAPI. Both directions copy the result out of a block the
 * system allocated and return that block with LocalFree.
 */
#include "core/platform/win/windows_secrets.h"

#include <windows.h>

#include <dpapi.h>

namespace app::win {

SealedBytes sealForUser(const char* plain, std::size_t size)
{
    DATA_BLOB in{static_cast<DWORD>(size), reinterpret_cast<BYTE*>(const_cast<char*>(plain))};
    DATA_BLOB out{};
    // With UI forbidden, a call that would need a prompt fails instead.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {{}, L"CryptProtectData meldet Fehler " + std::to_wstring(GetLastError())};
    SealedBytes result{std::string(reinterpret_cast<const char*>(out.pbData), out.cbData), {}};
    LocalFree(out.pbData);
    return result;
}

std::optional<std::string> openForUser(const std::string& sealed)
{
    std::string copy = sealed; // the call takes a writable blob
    DATA_BLOB in{static_cast<DWORD>(copy.size()), reinterpret_cast<BYTE*>(copy.data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // Zeroed before it is freed, or the plain text would linger in the heap.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
}

void wipe(std::string& text)
{
    // The length stays the same; the characters become zeros.
    if (!text.empty())
        SecureZeroMemory(text.data(), text.size());
}

} // namespace app::win
