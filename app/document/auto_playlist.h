#pragma once

#include "app_export.h"
#include "core/ordered_set.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace app {

class JsonWriter;

// A playlist whose track list the system maintains, from the rule fields or, when
// sourcePlaylistPath is set, from that playlist file.
struct APP_EXPORT AutoPlaylist {
    QString id;
    QString name;
    // Empty means every genre.
    OrderedSet<QString> genres;
    std::optional<int> yearFrom;
    std::optional<int> yearTo;
    QString artistContains;
    std::optional<int> minimumRating;
    // The track list as of the last refresh.
    QStringList trackPaths;
    QString sourcePlaylistPath;

    // None when the value is not an object or id or name is empty. A genres or
    // trackPaths value that is present but no list throws json::JsonTypeError.
    static std::optional<AutoPlaylist> fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;
    QByteArray toJsonBytes() const;

    bool operator==(const AutoPlaylist&) const = default;
};

} // namespace app
