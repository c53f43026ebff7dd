#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace app {

class JsonWriter;

// A playlist whose track list the user chose. Replaced whole on every edit.
struct APP_EXPORT MusicPlaylist {
    QString id;
    QString name;
    // Paths in playlist order; duplicates and paths no longer in the library stay.
    QStringList trackPaths;
    QString createdAtIso;

    // None when the value is not an object or id or name is empty. A trackPaths value
    // that is present but no list throws json::JsonTypeError.
    static std::optional<MusicPlaylist> fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;
    QByteArray toJsonBytes() const;

    bool operator==(const MusicPlaylist&) const = default;
};

} // namespace app
