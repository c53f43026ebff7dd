#include "maintenance/update_storage.h"

#include "core/app_identity.h"
#include "core/iso_time.h"
#include "core/json_read.h"
#include "core/json_writer.h"
#include "core/own_error.h"
#include "core/platform_files.h"
#include "core/platform_path.h"
#include "core/run_in_pool.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace app {

namespace {

const QString kUpdateStateFile = u"update_state.json"_s;
// A state file is a few dozen bytes; a larger one is not ours.
constexpr qint64 kMaxStateFileBytes = 64 * 1024;

} // namespace

QString UpdateStorage::file(const QString& name) { return joinPath(appSupportFolder(), name); }

QString UpdateStorage::writeUpdateState(const QString& path, const QString& checkedAt)
{
    JsonWriter out;
    out.beginObject();
    out.field("lastCheckedAt"_L1, checkedAt);
    out.endObject();
    const QString temporary = path + ".tmp"_L1;
    QString error = writeFileDurably(temporary, out.bytes());
    if (error.isEmpty()) {
        error = replaceFile(temporary, path);
        if (!error.isEmpty())
            QFile::remove(temporary);
    }
    return error;
}

QString UpdateStorage::readUpdateState(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxStateFileBytes)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxStateFileBytes));
    if (!document.isObject())
        return {};
    return json::textOr(document.object().value("lastCheckedAt"_L1), {});
}

QCoro::Task<QString> UpdateStorage::markUpdateCheck(QDateTime nowUtc)
{
    const QString checkedAt = isoTimeText(nowUtc.toMSecsSinceEpoch());
    auto write = [path = file(kUpdateStateFile), checkedAt] { return writeUpdateState(path, checkedAt); };
    const QString error = co_await runInPool(std::move(write));
    if (!error.isEmpty())
        throw OwnError(u"Der Zeitpunkt der Prüfung konnte nicht gespeichert werden: "_s + error);
    co_return checkedAt;
}

QCoro::Task<QString> UpdateStorage::lastUpdateCheck()
{
    auto read = [path = file(kUpdateStateFile)] { return readUpdateState(path); };
    co_return co_await runInPool(std::move(read));
}

} // namespace app
