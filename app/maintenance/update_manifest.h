#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace app {

// What the update server offers: the newest version, its package and a note on local data.
struct APP_EXPORT UpdateManifest {
    QString version;
    QString packageUrl;
    QString sha256; // lower case, without blanks; empty: the package cannot be verified
    QString publishedAt;
    QString notes;
    qint64 schemaVersion = 1;
    bool requiresBackup = false;
    QString message;
    QString packageType = QStringLiteral("zip"); // "installer" or "zip"

    // None for a value that is no object, or without version or package address; a
    // "schemaVersion" of another JSON type than a number throws json::JsonTypeError.
    static std::optional<UpdateManifest> fromJson(const QJsonValue& value);
    QByteArray toJson() const;

    bool isInstaller() const;
    // "Veröffentlicht am 05.03.2026" in local time, or "Neue Version verfügbar".
    QString publishedLabel() const;

    bool operator==(const UpdateManifest&) const = default;
};

} // namespace app
