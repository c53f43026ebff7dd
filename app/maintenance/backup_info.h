#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace app {

// One backup archive: where it is, when it was made and how many data files it holds.
struct APP_EXPORT BackupInfo {
    QString path;
    QString createdAt;
    qint64 fileCount = 0;

    // None for a value that is no object or without a path; a "fileCount" that is no
    // number throws json::JsonTypeError.
    static std::optional<BackupInfo> fromJson(const QJsonValue& value);
    QByteArray toJson() const;

    bool operator==(const BackupInfo&) const = default;
};

} // namespace app
