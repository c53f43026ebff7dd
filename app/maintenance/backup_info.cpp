/*
 * Reads and writes the small JSON record of one backup; both methods must use the same three keys,
 * since BackupService stores the record with toJson and later reads it with fromJson.
 */
#include "maintenance/backup_info.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace app {

std::optional<BackupInfo> BackupInfo::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    BackupInfo info;
    info.path = json::textOr(object.value("path"_L1), {});
    if (info.path.isEmpty())
        return std::nullopt;
    info.createdAt = json::textOr(object.value("createdAt"_L1), {});
    // Only the path is required: no value here gives 0 files.
    info.fileCount = json::truncatedNumber(object, "fileCount"_L1).value_or(0);
    return info;
}

QByteArray BackupInfo::toJson() const
{
    JsonWriter out;
    out.beginObject();
    out.field("path"_L1, path);
    out.field("createdAt"_L1, createdAt);
    out.field("fileCount"_L1, fileCount);
    out.endObject();
    return out.take();
}

} // namespace app
