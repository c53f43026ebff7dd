#pragma once

#include "app_export.h"

#include "core/ordered_set.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace app {

class JsonWriter;

// The optional columns of the track table, in canonical order; stored by name.
enum class LibraryDetail {
    artist,
    album,
    genre,
    year,
    addedAt,
    lastPlayedAt,
    playCount,
    rating,
    bpm,
    bitrate,
    duration,
    sourceFolder,
    fileName,
    composer,
    publisher,
    producer,
    fileType,
    fileSize,
};

APP_EXPORT const QList<LibraryDetail>& allLibraryDetails();
APP_EXPORT QLatin1StringView libraryDetailName(LibraryDetail detail);
APP_EXPORT std::optional<LibraryDetail> libraryDetailFromName(QStringView name);
// The column's caption in the table header, the column menu and the settings chips.
APP_EXPORT QString libraryDetailLabel(LibraryDetail detail);
APP_EXPORT OrderedSet<LibraryDetail> defaultVisibleDetails();

using ColumnWidths = OrderedMap<QString, double>;

// Column and sort layout of one view of the track table.
struct APP_EXPORT LibraryViewSettings {
    OrderedSet<LibraryDetail> visibleDetails = defaultVisibleDetails();
    QList<LibraryDetail> columnOrder = allLibraryDetails();
    ColumnWidths columnWidths;
    double titleColumnWidth = 225;
    QString sortKey = QStringLiteral("title");
    bool sortAscending = true;

    static LibraryViewSettings defaults() { return {}; }
    // Never none; a visibleDetails/columnOrder that is no list or a columnWidths that is
    // no object throws json::JsonTypeError.
    static LibraryViewSettings fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;
    QByteArray toJsonBytes() const;

    bool operator==(const LibraryViewSettings&) const = default;
};

// Reading pieces shared with the library document, which stores the same values at its top level.
namespace layout {
// Columns named in the list, in canonical order; may be empty.
APP_EXPORT OrderedSet<LibraryDetail> readVisibleDetails(const QJsonObject& object, QLatin1StringView key);
// Named columns in stored order, then the missing ones in canonical order.
APP_EXPORT QList<LibraryDetail> readColumnOrder(const QJsonObject& object, QLatin1StringView key);
// Widths parsed from their text form (160 when not a number), clamped to 80..360.
APP_EXPORT ColumnWidths readColumnWidths(const QJsonObject& object, QLatin1StringView key);
APP_EXPORT double readTitleColumnWidth(const QJsonObject& object, QLatin1StringView key);
APP_EXPORT void writeDetails(JsonWriter& writer, const QList<LibraryDetail>& details);
APP_EXPORT void writeColumnWidths(JsonWriter& writer, const ColumnWidths& widths);
} // namespace layout

} // namespace app

template<>
struct std::hash<app::LibraryDetail> {
    size_t operator()(app::LibraryDetail d) const noexcept { return size_t(d); }
};
