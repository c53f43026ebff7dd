#pragma once

#include "app_export.h"

#include <QString>

#include <optional>

// Secrets at rest, protected for the current user of this computer: DPAPI on Windows; on
// Linux a secret box whose key lives in the Secret Service, else in a file only the user
// can read. Both keep the key outside the application-support folder, so a copy of that
// folder on another computer cannot open what was sealed here.
//
// Blocking (the key may come over D-Bus): call from pool jobs only. The key is looked up
// once per run.
namespace app {

struct SealedSecret {
    QString value;
    // Why the key could not be read or made; empty on success. Never holds the secret.
    QString error;
};

// Whether a stored text is in the protected form (and so is no plain secret).
APP_EXPORT bool isProtectedSecret(const QString& stored);

// The protected form of the secret.
APP_EXPORT SealedSecret protectSecret(const QString& secret);

// The secret, or none when the text cannot be opened here: damaged, sealed for another
// user or computer, or the key cannot be read.
APP_EXPORT std::optional<QString> unprotectSecret(const QString& stored);

// Why a key that exists cannot be read this run; empty when it can or when there is none.
APP_EXPORT QString secretKeyProblem();

// Where the key was kept: the caller remembers it beside what it sealed, so a key that the
// Secret Service held and cannot give this run is told apart from no key at all.
enum class SecretKeyPlace { Unknown, SecretService, File };
APP_EXPORT QString secretKeyPlaceName(SecretKeyPlace place);
APP_EXPORT SecretKeyPlace secretKeyPlaceNamed(const QString& name);
// Tells where the key was kept before; call before the first sealing or opening of a run.
APP_EXPORT void setRememberedSecretKeyPlace(SecretKeyPlace place);
// Where the key used this run lives; Unknown while there is none.
APP_EXPORT SecretKeyPlace secretKeyPlace();

// Usable: found, or none yet (a new one is made). Unreadable: damaged or refused.
// Unavailable: it exists but cannot be reached this run (a locked keyring, or no Secret
// Service although it held the key); nothing may be sealed anew, and what is sealed stays.
enum class SecretKeyStatus { Usable, Unreadable, Unavailable };
APP_EXPORT SecretKeyStatus secretKeyStatus();

// Tests: where the key file lives and whether the Secret Service is asked; forgets the key
// read so far. An empty folder restores the standard place.
APP_EXPORT void setSecretKeyStorage(const QString& keyFolder, bool useSecretService);

} // namespace app
