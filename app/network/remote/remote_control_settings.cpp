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

std::optional<RemoteControlSettings> readSettingsFile(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return std::nullopt;
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxFileBytes)
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::nullopt;
    try {
        bool created = false;
        RemoteControlSettings settings = RemoteControlSettings::fromJson(
            document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()), created);
        // Settings made up in place of the file's are written like those of a missing file.
        if (created)
            return std::nullopt;
        return settings;
    } catch (const json::JsonTypeError&) {
        return std::nullopt;
    }
}

QString writeSettingsFile(const QString& path, const QByteArray& bytes)
{
    if (QString error = createFolder(QFileInfo(path).absolutePath()); !error.isEmpty())
        return error;
    return replaceFileDurably(path, bytes);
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

QCoro::Task<RemoteControlSettings> RemoteControlSettingsStore::load(QString* saveError) const
{
    auto reading = [path = file()] { return readSettingsFile(path); };
    const std::optional<RemoteControlSettings> read = co_await runInPool(std::move(reading), &settingsFilePool());
    if (read)
        co_return *read;
    const RemoteControlSettings created = RemoteControlSettings::create();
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
