#include "sync/records/sync_profile_store.h"

#include "core/app_support_writes.h"
#include "core/file_error_text.h"

#include "core/app_identity.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "core/platform/platform_files.h"
#include "core/platform/platform_path.h"
#include "core/platform/platform_secrets.h"
#include "core/run_in_pool.h"
#include "sync/sync_error.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace app {

namespace {

const QString kKeyUnreadable = QStringLiteral("Der Schlüssel für die Handy-Freigaben ist nicht lesbar: ");

QString unreadableCopyOf(const QString& file) { return file + QStringLiteral(".unreadable"); }

// Beside the profiles: where the key of their sealed tokens was kept.
QString keyPlaceMarkerOf(const QString& file) { return file + QStringLiteral(".keyplace"); }

void rememberKeyPlace(const QString& file)
{
    QFile marker(keyPlaceMarkerOf(file));
    SecretKeyPlace place = SecretKeyPlace::Unknown;
    if (marker.open(QIODevice::ReadOnly))
        place = secretKeyPlaceNamed(QString::fromUtf8(marker.read(64)).trimmed());
    setRememberedSecretKeyPlace(place);
}

struct ReadOutcome {
    QList<SyncProfile> profiles;
    QString keyNotice;
    // Profiles whose sealed token the key out of reach kept closed, and why.
    QSet<QString> outOfReach;
    QString outOfReachProblem;
    QString error;
    bool contentError = false;
    bool keptCopy = false;
};

struct ParsedFile {
    bool present = false;
    QByteArray bytes;
    QJsonDocument json;
    QString error;
    bool contentError = false;
};

void parseTree(ParsedFile& parsed)
{
    QJsonParseError parseError;
    parsed.json = QJsonDocument::fromJson(parsed.bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        parsed.error = QStringLiteral("Ungültiges JSON an Position %1: %2").arg(parseError.offset).arg(parseError.errorString());
        parsed.contentError = true;
    }
}

// The file's bytes; the tree only when `tree`.
ParsedFile readFile(const QString& path, bool tree)
{
    ParsedFile parsed;
    const QFileInfo info(path);
    if (!info.exists())
        return parsed;
    parsed.present = true;
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        parsed.error = QStringLiteral("Die Datei %1 konnte nicht gelesen werden: %2")
                           .arg(path, info.isFile() ? fileErrorText(file) : QStringLiteral("keine Datei"));
        return parsed;
    }
    parsed.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        parsed.error = QStringLiteral("Die Datei %1 konnte nicht gelesen werden: %2").arg(path, fileErrorText(file));
        return parsed;
    }
    if (tree)
        parseTree(parsed);
    return parsed;
}

// The profiles of a parsed document; a wrongly typed field throws json::JsonTypeError.
QList<SyncProfile> readProfiles(const QJsonDocument& json)
{
    QList<SyncProfile> profiles;
    if (!json.isArray())
        return profiles;
    const QJsonArray elements = json.array();
    profiles.reserve(elements.size());
    for (const QJsonValue& element : elements) {
        if (auto profile = SyncProfile::fromJson(element))
            profiles.append(std::move(*profile));
    }
    return profiles;
}

ReadOutcome performLoad(const QString& path)
{
    ReadOutcome outcome;
    ParsedFile parsed = readFile(path, false);
    if (!parsed.present)
        return outcome;
    // The usual file goes straight into the records; anything unusual gets Qt's verdict.
    std::optional<QList<SyncProfile>> streamed;
    if (parsed.error.isEmpty())
        streamed = SyncProfile::listFromJsonText(parsed.bytes);
    if (streamed) {
        outcome.profiles = std::move(*streamed);
    } else if (parsed.error.isEmpty()) {
        parseTree(parsed);
        if (parsed.error.isEmpty()) {
            try {
                outcome.profiles = readProfiles(parsed.json);
            } catch (const std::exception& e) {
                parsed.error = errorMessage(e);
                parsed.contentError = true;
            }
        }
    }
    if (!parsed.error.isEmpty()) {
        outcome.profiles.clear();
        outcome.error = parsed.error;
        outcome.contentError = parsed.contentError;
        if (parsed.contentError)
            outcome.keptCopy = replaceFileDurably(unreadableCopyOf(path), parsed.bytes).isEmpty();
        return outcome;
    }
    // A plain token from an older file is the token itself; a protected one that cannot be
    // opened here reads as none. With a key that exists but is out of reach this run, the
    // file keeps it for the next one (see performSave).
    rememberKeyPlace(path);
    bool unopened = false;
    for (SyncProfile& profile : outcome.profiles) {
        const QString& stored = profile.trustedToken();
        if (stored.isEmpty() || !isProtectedSecret(stored))
            continue;
        const std::optional<QString> token = unprotectSecret(stored);
        unopened = unopened || !token;
        if (!token)
            outcome.outOfReach.insert(profile.profileId());
        profile = profile.copyWith({.trustedToken = token.value_or(QString())});
    }
    if (unopened) {
        const SecretKeyStatus status = secretKeyStatus();
        if (status == SecretKeyStatus::Unavailable) {
            outcome.outOfReachProblem = secretKeyProblem();
            outcome.keyNotice = QStringLiteral("Die Handy-Freigaben bleiben gespeichert, sind in diesem Lauf aber nicht "
                                               "nutzbar: ")
                                + outcome.outOfReachProblem;
        } else {
            outcome.outOfReach.clear();
            if (status == SecretKeyStatus::Unreadable)
                outcome.keyNotice = kKeyUnreadable + secretKeyProblem();
        }
    }
    return outcome;
}

struct WriteOutcome {
    QString error;
    bool own = false;
    // Said once to the user: what this save could not keep.
    QString notice = {};
};

// Whether the file holds a protected token that this save would drop.
bool fileHoldsProtectedToken(const QString& path)
{
    const ParsedFile parsed = readFile(path, true);
    if (!parsed.present || !parsed.error.isEmpty() || !parsed.json.isArray())
        return false;
    for (const QJsonValue& element : parsed.json.array()) {
        if (isProtectedSecret(element.toObject().value("trustedToken"_L1).toString()))
            return true;
    }
    return false;
}

// A sealed token of the file and the client id it belongs to.
struct SealedToken {
    QString clientId;
    QString sealed;
};

// The sealed tokens of the file by profile id, as they are written there.
QHash<QString, SealedToken> sealedTokensIn(const QString& path)
{
    QHash<QString, SealedToken> sealed;
    const ParsedFile parsed = readFile(path, true);
    if (!parsed.present || !parsed.error.isEmpty() || !parsed.json.isArray())
        return sealed;
    for (const QJsonValue& element : parsed.json.array()) {
        try {
            if (const auto profile = SyncProfile::fromJson(element); profile && isProtectedSecret(profile->trustedToken()))
                sealed.insert(profile->profileId(), SealedToken{profile->trustedClientId(), profile->trustedToken()});
        } catch (const std::exception&) {
            // A damaged entry keeps nothing.
        }
    }
    return sealed;
}

WriteOutcome performSave(const QString& path, const QList<SyncProfile>& profiles)
{
    bool hasToken = false;
    for (const SyncProfile& profile : profiles)
        hasToken = hasToken || !profile.trustedToken().isEmpty();
    rememberKeyPlace(path);
    const SecretKeyStatus status = secretKeyStatus();
    // A key out of reach this run: a sealed token of the file that this run could not open
    // (the list holds no token under the same client id) is written again as it is, so the
    // next run still opens it. A trust reset (no client id) or a new pairing is the user's
    // newer word and keeps its place.
    QHash<QString, SealedToken> kept;
    if (status == SecretKeyStatus::Unavailable) {
        kept = sealedTokensIn(path);
    } else if (status == SecretKeyStatus::Unreadable && (hasToken || fileHoldsProtectedToken(path))) {
        // With an unreadable key, tokens can neither be sealed nor kept: refuse rather than
        // lose the ones in the file.
        return {kKeyUnreadable + secretKeyProblem(), true};
    }

    // One buffer for the whole file; a sealed token is longer than the plain one.
    qsizetype estimate = 2;
    for (const SyncProfile& profile : profiles)
        estimate += profile.jsonSizeHint() + 256;
    JsonWriter writer(estimate);
    QStringList unsealed;
    writer.beginArray();
    for (const SyncProfile& profile : profiles) {
        if (const auto sealed = kept.constFind(profile.profileId());
            sealed != kept.constEnd() && profile.trustedToken().isEmpty() && !profile.trustedClientId().isEmpty()
            && profile.trustedClientId() == sealed->clientId) {
            profile.copyWith({.trustedToken = sealed->sealed}).toJson(writer);
            continue;
        }
        if (profile.trustedToken().isEmpty()) {
            profile.toJson(writer);
            continue;
        }
        if (status == SecretKeyStatus::Unavailable) {
            // Nothing can be sealed this run: the new pairing holds until the program ends.
            // The file keeps the pairing it had, which a later run with the key may open.
            if (const auto sealed = kept.constFind(profile.profileId()); sealed != kept.constEnd())
                profile.copyWith({.trustedClientId = sealed->clientId, .trustedToken = sealed->sealed}).toJson(writer);
            else
                profile.copyWith({.trustedToken = QString()}).toJson(writer);
            unsealed.append(profile.name());
            continue;
        }
        const SealedSecret sealed = protectSecret(profile.trustedToken());
        if (!sealed.error.isEmpty())
            return {kKeyUnreadable + sealed.error, true};
        profile.copyWith({.trustedToken = sealed.value}).toJson(writer);
    }
    writer.endArray();

    const QString folder = QFileInfo(path).path();
    if (const QString error = createFolder(folder); !error.isEmpty())
        return {QStringLiteral("Der Ordner %1 konnte nicht angelegt werden: %2").arg(QDir::toNativeSeparators(folder), error)};
    ReplaceStep failed = ReplaceStep::write;
    if (const QString error = replaceFileDurably(path, writer.bytes(), {.failedStep = &failed}); !error.isEmpty()) {
        if (failed == ReplaceStep::write)
            return {QStringLiteral("Die Datei %1.tmp konnte nicht geschrieben werden: %2").arg(path, error)};
        return {QStringLiteral("Die Datei %1 konnte nicht ersetzt werden: %2").arg(path, error)};
    }
    // Where the key lives now, for the next run; a failure here only loses the hint.
    if (const QString place = secretKeyPlaceName(secretKeyPlace()); !place.isEmpty()) {
        QFile marker(keyPlaceMarkerOf(path));
        const bool same = marker.open(QIODevice::ReadOnly) && QString::fromUtf8(marker.read(64)).trimmed() == place;
        marker.close();
        if (!same)
            replaceFileDurably(keyPlaceMarkerOf(path), place.toUtf8());
    }
    if (!unsealed.isEmpty())
        return {{}, false,
                QStringLiteral("Die neue Freigabe für %1 gilt nur bis zum Beenden des Programms, weil der Schlüssel nicht "
                               "erreichbar ist: %2")
                    .arg(unsealed.join(QStringLiteral(", ")), secretKeyProblem())};
    return {};
}

const QString kFolderUnknown = QStringLiteral("Der Ordner für die Geräteprofile ist nicht bekannt.");

} // namespace

UnreadableProfilesError::UnreadableProfilesError(const QString& message, bool keptCopy)
    : std::runtime_error(message.toStdString()), keptCopy_(keptCopy)
{
}

UnreadableProfilesError::~UnreadableProfilesError() = default;

struct SyncProfileStore::Queue {
    // Completes when the last save started so far has ended.
    QFuture<void> tail;
    int running = 0;
    QString keyNotice;
    QSet<QString> outOfReach;
    QString outOfReachProblem;
    QString lastSaveNotice;
};

SyncProfileStore::SyncProfileStore() : queue_(std::make_shared<Queue>()) {}

SyncProfileStore::~SyncProfileStore() = default;

QString SyncProfileStore::file()
{
    const QString folder = QDir::toNativeSeparators(appSupportFolder());
    return folder.isEmpty() ? QString() : joinPath(folder, QLatin1String(kFileName));
}

bool SyncProfileStore::idle() const { return queue_->running == 0; }

QString SyncProfileStore::takeKeyNotice() { return std::exchange(queue_->keyNotice, {}); }

QString SyncProfileStore::trustOutOfReach(const QString& profileId) const
{
    return queue_->outOfReach.contains(profileId) ? queue_->outOfReachProblem : QString();
}

QCoro::Task<QList<SyncProfile>> SyncProfileStore::load()
{
    const QString path = file();
    if (path.isEmpty())
        throw std::runtime_error(kFolderUnknown.toStdString());
    const std::shared_ptr<Queue> queue = queue_;
    auto job = [path] { return performLoad(path); };
    ReadOutcome outcome = co_await runInPool(std::move(job));
    queue->keyNotice = outcome.keyNotice;
    queue->outOfReach = std::move(outcome.outOfReach);
    queue->outOfReachProblem = std::move(outcome.outOfReachProblem);
    if (!outcome.error.isEmpty()) {
        if (outcome.contentError)
            throw UnreadableProfilesError(outcome.error, outcome.keptCopy);
        throw std::runtime_error(outcome.error.toStdString());
    }
    co_return std::move(outcome.profiles);
}

QCoro::Task<> SyncProfileStore::save(QList<SyncProfile> profiles)
{
    // Only the queue is used from here on: the store may be gone when a step resumes.
    const std::shared_ptr<Queue> queue = queue_;
    QPromise<void> done;
    done.start();
    QFuture<void> previous = std::exchange(queue->tail, done.future());
    ++queue->running;
    // Ends this turn however the save ends, so the next one may start.
    struct TurnEnd {
        Queue& queue;
        QPromise<void>& done;
        ~TurnEnd()
        {
            --queue.running;
            done.finish();
        }
    } turnEnd{*queue, done};

    if (!previous.isFinished())
        co_await previous;
    const QString path = file();
    if (path.isEmpty())
        throw std::runtime_error(kFolderUnknown.toStdString());
    auto job = [path, profiles = std::move(profiles)] { return performSave(path, profiles); };
    auto entering = appSupportWrites().enter();
    const AppSupportWrites::Pass pass = co_await entering;
    const WriteOutcome outcome = co_await runInPool(std::move(job));
    // Said once, not at every save.
    if (!outcome.notice.isEmpty() && outcome.notice != queue->lastSaveNotice)
        queue->keyNotice = outcome.notice;
    queue->lastSaveNotice = outcome.notice;
    if (outcome.own)
        throw SyncError(outcome.error);
    if (!outcome.error.isEmpty())
        throw std::runtime_error(outcome.error.toStdString());
}

QCoro::Task<> SyncProfileStore::waitForSaves()
{
    const QFuture<void> last = queue_->tail;
    if (!last.isFinished())
        co_await last;
}

} // namespace app
