// glib's headers use the word "signals", which Qt defines as a macro (and the precompiled
// Qt headers come before this line): it is undefined around them.
#include <QtGlobal>
#ifndef Q_OS_WIN
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")
#include <sodium.h>
#endif

#include "core/platform/platform_secrets.h"

#include "core/file_error_text.h"
#include "core/platform/platform_files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include "core/platform/win/windows_secrets.h"
#endif

namespace app {

#ifdef Q_OS_WIN

namespace {
// Marks a sealed text; what follows it is base64.
const QString kPrefix = QStringLiteral("dpapi1:");
}

bool isProtectedSecret(const QString& stored) { return stored.startsWith(kPrefix); }

SealedSecret protectSecret(const QString& secret)
{
    // The UTF-8 copy is overwritten right after sealing and before the error check, so it is
    // cleared on both paths.
    QByteArray plain = secret.toUtf8();
    win::SealedBytes sealed = win::sealForUser(plain.constData(), std::size_t(plain.size()));
    plain.fill('\0');
    if (!sealed.error.empty())
        return {{}, QString::fromStdWString(sealed.error)};
    return {kPrefix + QString::fromLatin1(QByteArray::fromStdString(sealed.sealed).toBase64()), {}};
}

std::optional<QString> unprotectSecret(const QString& stored)
{
    // A text without the prefix gives none and is not handed back as it stands, so callers tell
    // plain text apart with isProtectedSecret.
    if (!isProtectedSecret(stored))
        return std::nullopt;
    // With the abort option a stray character fails the decoding; the default would skip it and
    // pass on altered bytes.
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    std::optional<std::string> plain = win::openForUser(decoded->toStdString());
    if (!plain)
        return std::nullopt;
    // The QString is a copy of its own, so wiping the buffer afterwards leaves the result intact.
    const QString secret = QString::fromStdString(*plain);
    win::wipe(*plain);
    return secret;
}

// This branch keeps no key of its own, so there is no key state to report or configure; the
// functions down to secretKeyStatus only fill the shared interface.
QString secretKeyProblem() { return {}; }

void setSecretKeyStorage(const QString&, bool) {}

void setRememberedSecretKeyPlace(SecretKeyPlace) {}

SecretKeyPlace secretKeyPlace() { return SecretKeyPlace::Unknown; }

SecretKeyStatus secretKeyStatus() { return SecretKeyStatus::Usable; }

#else

namespace {

// Differs from the Windows prefix, so a text sealed there is not taken for a protected one here.
const QString kPrefix = QStringLiteral("sealed1:");
// Keys from the keyring and from the file are both checked against this length before use.
constexpr qsizetype kKeyBytes = crypto_secretbox_KEYBYTES;
static_assert(kKeyBytes == 32);

// Lookup, search and store all go through this schema and kPurpose. Changing the schema name or
// the purpose would make a key already stored impossible to find.
const SecretSchema* keySchema()
{
    // Static, because the function hands out its address; the entry with the null name ends the
    // attribute list.
    static const SecretSchema schema = {
        "de.zorvik.MusicPlayer.TrustKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}
constexpr const char* kPurpose = "phone-trust-tokens";

// Unknown means not looked up yet. Only Absent lets keyForSealing make a new key; Unreadable and
// Unavailable forbid it, since a new key could not open what the existing one sealed.
enum class KeyState { Unknown, Absent, Found, Unreadable, Unavailable };

// The key state shared by the whole process; the functions that use it hold the mutex. The key
// counts only in state Found, the problem text only in Unreadable and Unavailable.
struct KeyCache {
    std::mutex mutex;
    KeyState state = KeyState::Unknown;
    QByteArray key;
    QString problem;
    QString folderOverride;
    bool useSecretService = true;
    // What the caller says about earlier runs, as opposed to place, which is where this run found
    // or stored the key.
    SecretKeyPlace remembered = SecretKeyPlace::Unknown;
    SecretKeyPlace place = SecretKeyPlace::Unknown;
};

KeyCache& cache()
{
    static KeyCache instance;
    return instance;
}

// Reads the cache without locking, so the caller must hold the mutex; the mutex is not recursive.
QString keyFolder(const KeyCache& c)
{
    if (!c.folderOverride.isEmpty())
        return c.folderOverride;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/zorvik-music-player-keys");
}

QString keyFile(const KeyCache& c) { return keyFolder(c) + QStringLiteral("/trust-token.key"); }

// What the Secret Service said: an item, none, not there at all, or an error.
enum class ServiceAnswer { Item, NoItem, NotAnswering, Failed };

// Errors that mean no Secret Service runs here or can be started: no session bus (an
// address pointing nowhere, no dbus-launch to spawn one), nobody owns the name, its
// activation failed. Only a service that answers and refuses is a reason to stop.
bool meansNoService(const GError* error)
{
    // These two domains count as a whole, whatever the code: the bus could not be reached or
    // launched.
    if (error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR)
        return true;
    if (error->domain != G_DBUS_ERROR)
        return false;
    // A code not listed here, such as access denied, counts as a service that refused, and lookUp
    // then ends in Unreadable instead of turning to the key file.
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NOT_SUPPORTED:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        return true;
    default:
        return false;
    }
}

// Takes over the error and frees it; the caller must not touch it afterwards.
QString takeMessage(GError* error)
{
    QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

// Sets the key only for Item and the problem only for NotAnswering and Failed.
ServiceAnswer lookUpInService(QByteArray* key, QString* problem)
{
    GError* error = nullptr;
    gchar* stored = secret_password_lookup_sync(keySchema(), nullptr, &error, "purpose", kPurpose, nullptr);
    if (error) {
        // Has to be decided before takeMessage, which frees the error.
        const bool absent = meansNoService(error);
        *problem = takeMessage(error);
        return absent ? ServiceAnswer::NotAnswering : ServiceAnswer::Failed;
    }
    // Null without an error covers both no item and a locked one; lookUp tells them apart with
    // lockedInService.
    if (!stored)
        return ServiceAnswer::NoItem;
    // The service stores a text password, so the key is kept as base64: 32 bytes become 44
    // characters. The decoded bytes are a separate copy, so the password can be freed next.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray(stored), QByteArray::AbortOnBase64DecodingErrors);
    secret_password_free(stored);
    // An item that is not exactly one key long is reported as damaged, not as missing, so it is
    // not replaced by a new key.
    if (!decoded || decoded.decoded.size() != kKeyBytes) {
        *problem = QStringLiteral("Der gespeicherte Schlüssel im Schlüsselbund ist beschädigt.");
        return ServiceAnswer::Failed;
    }
    *key = *decoded;
    return ServiceAnswer::Item;
}

// Whether the Secret Service holds the key in a locked collection: a lookup, which unlocks
// only through a prompt, then finds nothing.
bool lockedInService()
{
    GError* error = nullptr;
    // Without the unlock flag the search raises no prompt and still lists locked items. It runs
    // only after a lookup came back empty, so a hit here is taken as a locked key.
    GList* items = secret_password_search_sync(keySchema(), SECRET_SEARCH_ALL, nullptr, &error, "purpose", kPurpose,
                                               nullptr);
    if (error) {
        g_error_free(error);
        return false;
    }
    const bool found = items != nullptr;
    // Frees the list together with the reference it holds on each item.
    g_list_free_full(items, g_object_unref);
    return found;
}

// Whether anyone serves the Secret Service on the session bus: without it, libsecret finds
// nothing rather than failing.
bool serviceRunning()
{
    GError* error = nullptr;
    // The session connection is shared within the process; the unref below gives up only this
    // reference.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_error_free(error);
        return false;
    }
    // The question goes to the bus daemon itself, so asking does not start the service. The wait
    // is limited to 5000 ms, and an error counts as not running.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    } else {
        g_error_free(error);
    }
    g_object_unref(bus);
    return owned;
}

// The error text is dropped because keyForSealing answers a failure by writing the key file
// instead.
bool storeInService(const QByteArray& key)
{
    GError* error = nullptr;
    const QByteArray text = key.toBase64();
    const gboolean stored = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT,
                                                       "Zorvik's Music Player: Handy-Freigaben", text.constData(),
                                                       nullptr, &error, "purpose", kPurpose, nullptr);
    if (error)
        g_error_free(error);
    return stored;
}

// A key file others could read is no secret: the file must be 0600 and its folder 0700, both
// the user's own. Wider rights are narrowed; empty when that holds, else why not.
QString tightenKeyFile(const QString& folder, const QString& path)
{
    // Returns an empty text when the target has exactly the wanted mode or could be given it.
    const auto tighten = [](const QString& target, mode_t wanted) -> QString {
        struct stat status {};
        const QByteArray name = QFile::encodeName(target);
        if (::stat(name.constData(), &status) != 0)
            return QStringLiteral("%1 kann nicht geprüft werden.").arg(target);
        if (status.st_uid != ::getuid())
            return QStringLiteral("%1 gehört einem anderen Benutzer.").arg(target);
        // The mask removes the file type and keeps the special bits: a regular file with st_mode
        // 0100644 gives 0644, which is not 0600, so chmod follows. Any difference counts, so 0400
        // also becomes 0600.
        if ((status.st_mode & 07777) == wanted)
            return {};
        if (::chmod(name.constData(), wanted) != 0)
            return QStringLiteral("Die Rechte von %1 sind zu weit und lassen sich nicht einschränken.").arg(target);
        return {};
    };
    // The folder comes first; the file is looked at only when the folder holds.
    if (QString problem = tighten(folder, 0700); !problem.isEmpty())
        return problem;
    return tighten(path, 0600);
}

// Caller holds the mutex.
void lookUp(KeyCache& c)
{
    // Asks the Secret Service first, then the key file, and leaves Unknown on every path. The
    // verdict then stands, failures included, until one of the setters resets it, so later calls
    // cause no new D-Bus traffic.
    if (c.state != KeyState::Unknown)
        return;
    // If the key was last kept in the service, a service that is out of reach must not lead on to
    // the file: that would end in Absent, and a second key would be made.
    const bool inService = c.remembered == SecretKeyPlace::SecretService;
    if (c.useSecretService) {
        QByteArray key;
        QString problem;
        switch (lookUpInService(&key, &problem)) {
        case ServiceAnswer::Item:
            c.key = key;
            c.state = KeyState::Found;
            c.place = SecretKeyPlace::SecretService;
            return;
        case ServiceAnswer::Failed:
            // A service that answered with an error ends the search even when a key file exists.
            c.problem = problem;
            c.state = KeyState::Unreadable;
            return;
        case ServiceAnswer::NoItem:
            // A locked keyring must not pass for an empty one, whatever place is remembered.
            if (lockedInService()) {
                c.problem = QStringLiteral("Der Schlüsselbund mit dem Schlüssel ist gesperrt.");
                c.state = KeyState::Unavailable;
                return;
            }
            // With the service running and nothing locked, the item really is not there, and the
            // search goes on to the file even if the service was remembered.
            if (inService && !serviceRunning()) {
                c.problem = QStringLiteral("Der Schlüssel liegt im Schlüsselbund, doch kein Secret Service läuft.");
                c.state = KeyState::Unavailable;
                return;
            }
            break;
        case ServiceAnswer::NotAnswering:
            // Without that memory a missing service is normal, as on a desktop with no keyring,
            // and the key file is used.
            if (inService) {
                c.problem = QStringLiteral("Der Schlüssel liegt im Schlüsselbund, doch der Secret Service antwortet "
                                           "nicht: ")
                            + problem;
                c.state = KeyState::Unavailable;
                return;
            }
            break;
        }
    } else if (inService) {
        // Reached only when the place is remembered after setSecretKeyStorage, which clears it.
        c.problem = QStringLiteral("Der Schlüssel liegt im Schlüsselbund, der in diesem Lauf nicht gefragt wird.");
        c.state = KeyState::Unavailable;
        return;
    }
    const QString path = keyFile(c);
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one. The link test keeps such a path from
    // counting as Absent, so it ends as Unreadable below.
    if (!info.exists() && !info.isSymLink()) {
        c.state = KeyState::Absent;
        return;
    }
    QFile file(path);
    // A folder or dangling link is not opened at all, so the message has to be chosen by isFile:
    // only a failed open leaves an error in the file object.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        c.problem = info.isFile() ? fileErrorText(file) : QStringLiteral("%1 ist keine Datei.").arg(path);
        c.state = KeyState::Unreadable;
        return;
    }
    // Must hold before the key is read and accepted.
    if (const QString problem = tightenKeyFile(keyFolder(c), path); !problem.isEmpty()) {
        c.problem = problem;
        c.state = KeyState::Unreadable;
        return;
    }
    // The file holds the raw bytes, not base64. The length check also catches a read that broke
    // off early.
    const QByteArray key = file.readAll();
    if (key.size() != kKeyBytes) {
        c.problem = QStringLiteral("Die Schlüsseldatei %1 hat nicht die erwartete Länge.").arg(path);
        c.state = KeyState::Unreadable;
        return;
    }
    c.key = key;
    c.state = KeyState::Found;
    c.place = SecretKeyPlace::File;
}

QString writeKeyFile(const KeyCache& c, const QByteArray& key)
{
    // The order matters: the folder is made and narrowed before the key is written into it.
    const QString folder = keyFolder(c);
    if (const QString error = createFolder(folder); !error.isEmpty())
        return error;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The folder is the user's alone, so the file is never readable by others on the way.
    ReplaceStep failed = ReplaceStep::write;
    // failedStep reports which step went wrong, so that a failure to set the rights gets its own
    // message.
    const QString error = replaceFileDurably(
        keyFile(c), key, {.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner, .failedStep = &failed});
    if (!error.isEmpty() && failed == ReplaceStep::permissions)
        return QStringLiteral("Die Rechte der Schlüsseldatei konnten nicht gesetzt werden.");
    return error;
}

bool ensureSodium()
{
    // sodium_init gives 0 the first time, 1 when already initialised and -1 on failure. The static
    // keeps the result, so a failure lasts for the whole run.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The key for sealing, made when there is none yet; empty with `problem` set otherwise.
QByteArray keyForSealing(QString* problem)
{
    KeyCache& c = cache();
    // Held from the lookup until the new key is stored, so two threads sealing at once cannot each
    // make a key.
    const std::lock_guard lock(c.mutex);
    lookUp(c);
    if (c.state == KeyState::Found)
        return c.key;
    if (c.state == KeyState::Unreadable || c.state == KeyState::Unavailable) {
        *problem = c.problem;
        return {};
    }
    // Only Absent is left here, since lookUp never leaves Unknown behind.
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    // Set in advance for the service and corrected below when the file is used or nothing could be
    // stored.
    c.place = SecretKeyPlace::SecretService;
    // With the service switched off or the store failing, the key goes to the file.
    if (!(c.useSecretService && storeInService(key))) {
        if (const QString error = writeKeyFile(c, key); !error.isEmpty()) {
            *problem = QStringLiteral("Die Schlüsseldatei konnte nicht angelegt werden: ") + error;
            // The state stays Absent, so the next sealing tries again with a fresh key.
            c.place = SecretKeyPlace::Unknown;
            return {};
        }
        c.place = SecretKeyPlace::File;
    }
    // Cached only once it is stored, so nothing is sealed with a key that would be gone after this
    // run.
    c.key = key;
    c.state = KeyState::Found;
    return key;
}

// Never makes a key: a new one could not open anything sealed before. Empty unless a key was
// found.
QByteArray keyForOpening()
{
    KeyCache& c = cache();
    const std::lock_guard lock(c.mutex);
    lookUp(c);
    return c.state == KeyState::Found ? c.key : QByteArray();
}

} // namespace

bool isProtectedSecret(const QString& stored) { return stored.startsWith(kPrefix); }

SealedSecret protectSecret(const QString& secret)
{
    if (!ensureSodium())
        return {{}, QStringLiteral("libsodium konnte nicht gestartet werden.")};
    QString problem;
    const QByteArray key = keyForSealing(&problem);
    if (key.isEmpty())
        return {{}, problem};
    const QByteArray plain = secret.toUtf8();
    // Layout: nonce, then authentication tag, then ciphertext. With 24 and 16 bytes for the first
    // two, a secret of 5 bytes gives 45 bytes, or 60 base64 characters after the prefix.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // A new nonce for each sealing, as the cipher must not see one twice under the same key;
    // sealing the same secret again therefore gives a different text.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key.constData()));
    return {kPrefix + QString::fromLatin1(sealed.toBase64()), {}};
}

std::optional<QString> unprotectSecret(const QString& stored)
{
    if (!isProtectedSecret(stored) || !ensureSodium())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(QStringView(stored).mid(kPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    constexpr qsizetype kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Keeps the sizes below from going negative. Exactly 40 bytes is valid and stands for an empty
    // secret.
    if (!decoded || decoded.decoded.size() < kOverhead)
        return std::nullopt;
    const QByteArray key = keyForOpening();
    if (key.isEmpty())
        return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(decoded.decoded.constData());
    QByteArray plain(decoded.decoded.size() - kOverhead, Qt::Uninitialized);
    // Checks the tag before decrypting, so a wrong key or a single changed byte gives none, not
    // garbled text.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(decoded.decoded.size() - crypto_secretbox_NONCEBYTES), nonce,
                                   reinterpret_cast<const unsigned char*>(key.constData()))
        != 0)
        return std::nullopt;
    return QString::fromUtf8(plain);
}

QString secretKeyProblem()
{
    KeyCache& c = cache();
    const std::lock_guard lock(c.mutex);
    lookUp(c);
    // Absent gives an empty text too, since a key can still be made.
    return c.state == KeyState::Unreadable || c.state == KeyState::Unavailable ? c.problem : QString();
}

void setRememberedSecretKeyPlace(SecretKeyPlace place)
{
    KeyCache& c = cache();
    const std::lock_guard lock(c.mutex);
    // Repeating the same place keeps the verdict and causes no new lookup.
    if (c.remembered == place)
        return;
    c.remembered = place;
    // A key found stays; a verdict of none or unreachable is made again with what is known now.
    if (c.state != KeyState::Found) {
        c.state = KeyState::Unknown;
        c.problem.clear();
    }
}

SecretKeyPlace secretKeyPlace()
{
    KeyCache& c = cache();
    const std::lock_guard lock(c.mutex);
    // Does not look the key up itself, unlike secretKeyStatus, so it is Unknown until another call
    // has found or made the key.
    return c.state == KeyState::Found ? c.place : SecretKeyPlace::Unknown;
}

SecretKeyStatus secretKeyStatus()
{
    KeyCache& c = cache();
    const std::lock_guard lock(c.mutex);
    lookUp(c);
    // After lookUp the default covers Found and Absent.
    switch (c.state) {
    case KeyState::Unreadable:
        return SecretKeyStatus::Unreadable;
    case KeyState::Unavailable:
        return SecretKeyStatus::Unavailable;
    default:
        return SecretKeyStatus::Usable;
    }
}

void setSecretKeyStorage(const QString& keyFolder, bool useSecretService)
{
    KeyCache& c = cache();
    const std::lock_guard lock(c.mutex);
    // Only sets the cache back; the lookup under the new settings happens at the next use.
    c.folderOverride = keyFolder;
    c.useSecretService = useSecretService;
    c.state = KeyState::Unknown;
    c.key.clear();
    c.problem.clear();
    c.remembered = SecretKeyPlace::Unknown;
    c.place = SecretKeyPlace::Unknown;
    // A new run in tests: libsecret's shared connection may belong to a keyring now gone.
    if (useSecretService)
        secret_service_disconnect();
}

#endif

QString secretKeyPlaceName(SecretKeyPlace place)
{
    // These names must match those in secretKeyPlaceNamed, or a remembered place is read back as
    // Unknown.
    switch (place) {
    case SecretKeyPlace::SecretService:
        return QStringLiteral("secret-service");
    case SecretKeyPlace::File:
        return QStringLiteral("file");
    case SecretKeyPlace::Unknown:
        break;
    }
    return {};
}

SecretKeyPlace secretKeyPlaceNamed(const QString& name)
{
    if (name == QLatin1String("secret-service"))
        return SecretKeyPlace::SecretService;
    if (name == QLatin1String("file"))
        return SecretKeyPlace::File;
    // Any other text, including the empty one that Unknown is written as, ends here.
    return SecretKeyPlace::Unknown;
}

} // namespace app
