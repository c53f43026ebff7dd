#include "network/remote/remote_control_settings.h"

#include "core/app_identity.h"
#include "core/app_support_writes.h"
#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "core/platform/platform_files.h"
#include "core/platform/platform_path.h"
#include "core/run_in_pool.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThreadPool>

#include <optional>

namespace app {

namespace {

// The file holds two short values; anything much larger is not ours.
constexpr qint64 kMaxFileBytes = 64 * 1024;

// What the file gave: its settings, or whether it was there but unusable.
struct SettingsRead {
    std::optional<RemoteControlSettings> settings;
    bool damaged = false;
};

SettingsRead readSettingsFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return {std::nullopt, true};
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxFileBytes)
        return {std::nullopt, true};
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, true};
    try {
        bool created = false;
        RemoteControlSettings settings = RemoteControlSettings::fromJson(
            document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()), created);
        // Settings made up in place of the file's are written like those of a missing file.
        if (created)
            return {std::nullopt, true};
        return {settings, false};
    } catch (const json::JsonTypeError&) {
        return {std::nullopt, true};
    }
}

// What putting a damaged file aside gave: the name its bytes went to, or why they could not.
struct KeptAside {
    QString kept;
    QString error;
};

// The damaged file keeps its bytes under a name of its own before a new one takes its place:
// a second damaged file never takes the place of the first one kept.
KeptAside keepUnreadable(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return {};
    const QString stem = path + QStringLiteral(".unreadable");
    for (int n = 1; n <= 1000; ++n) {
        const QString kept = n == 1 ? stem : stem + u'.' + QString::number(n);
        if (QFileInfo::exists(kept) || QFileInfo(kept).isSymLink())
            continue;
        // Rename never replaces an existing file here: a name taken meanwhile is only skipped.
        if (QFile::rename(path, kept))
            return {kept, {}};
        if (!QFileInfo::exists(kept))
            break;
    }
    return {{}, QStringLiteral("%1 konnte nicht beiseitegelegt werden.").arg(QFileInfo(path).fileName())};
}

QString writeSettingsFile(const QString& path, const QByteArray& bytes)
{
    if (QString error = createFolder(QFileInfo(path).absolutePath()); !error.isEmpty())
        return error;
    // The file holds the access code: it is the user's alone.
    DurableReplaceOptions options;
    options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    return replaceFileDurably(path, bytes, options);
}

// One thread for every read and write of the file: they run in the order they were asked
// for and never overlap, so the last code saved is the one the file keeps.
QThreadPool& settingsFilePool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

} // namespace

RemoteControlSettings RemoteControlSettings::create()
{
    RemoteControlSettings settings;
    settings.token.reserve(kCodeLength);
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < kCodeLength; ++i)
        settings.token.append(QChar(kCodeAlphabet[random->bounded(int(kCodeAlphabet.size()))]));
    settings.port = kDefaultPort;
    return settings;
}

RemoteControlSettings RemoteControlSettings::fromJson(const QJsonValue& value)
{
    bool created = false;
    return fromJson(value, created);
}

RemoteControlSettings RemoteControlSettings::fromJson(const QJsonValue& value, bool& created)
{
    created = true;
    if (!value.isObject())
        return create();
    const QJsonObject object = value.toObject();
    const QString token = json::textOr(object.value(QLatin1StringView("token")), QString()).trimmed();
    const qint64 port = json::truncatedNumber(object, QLatin1StringView("port")).value_or(kDefaultPort);
    if (token.size() < kMinCodeLength)
        return create();
    created = false;
    RemoteControlSettings settings;
    settings.token = token;
    settings.port = int(json::clamp<qint64>(port, 1024, 65535));
    return settings;
}

QByteArray RemoteControlSettings::toJson() const
{
    JsonWriter writer;
    writer.beginObject();
    writer.field(QLatin1StringView("token"), token);
    writer.field(QLatin1StringView("port"), port);
    writer.endObject();
    return writer.take();
}

QString RemoteControlSettingsStore::file()
{
    return joinPath(appSupportFolder(), QStringLiteral("remote_control.json"));
}

QCoro::Task<RemoteControlSettings> RemoteControlSettingsStore::load(QString* saveError, QString* keptUnreadable) const
{
    auto reading = [path = file()] { return readSettingsFile(path); };
    const SettingsRead read = co_await runInPool(std::move(reading), &settingsFilePool());
    if (read.settings)
        co_return *read.settings;
    const RemoteControlSettings created = RemoteControlSettings::create();
    if (read.damaged) {
        auto entering = appSupportWrites().enter();
        std::optional<AppSupportWrites::Pass> pass;
        try {
            pass.emplace(co_await entering);
        } catch (const OwnError& sealed) {
            if (saveError)
                *saveError = sealed.message();
            co_return created;
        }
        auto keeping = [path = file()] { return keepUnreadable(path); };
        const KeptAside aside = co_await runInPool(std::move(keeping), &settingsFilePool());
        if (!aside.error.isEmpty()) {
            // The damaged bytes are not overwritten: the new code lives for this run only.
            if (saveError)
                *saveError = aside.error;
            co_return created;
        }
        if (keptUnreadable)
            *keptUnreadable = aside.kept;
    }
    const QString error = co_await save(created);
    if (saveError)
        *saveError = error;
    co_return created;
}

QCoro::Task<QString> RemoteControlSettingsStore::save(RemoteControlSettings settings) const
{
    auto writing = [path = file(), bytes = settings.toJson()] { return writeSettingsFile(path, bytes); };
    auto entering = appSupportWrites().enter();
    std::optional<AppSupportWrites::Pass> pass;
    try {
        pass.emplace(co_await entering);
    } catch (const OwnError& sealed) {
        co_return sealed.message();
    }
    co_return co_await runInPool(std::move(writing), &settingsFilePool());
}

} // namespace app
