#pragma once

#include "app_export.h"

#include "sync/records/profile_source.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace app {

class JsonWriter;

// One finished sync run of a device profile.
struct APP_EXPORT SyncHistoryEntry {
    static constexpr int kMaxTransferredTitles = 40;
    static constexpr int kMaxErrorDetails = 12;

    QString id;
    QString startedAtIso;
    QString finishedAtIso;
    // "completed", "cancelled", "connectionLost", "failed"; "unknown" when the file has none.
    QString result = QStringLiteral("unknown");
    qint64 sentSongs = 0;
    qint64 skippedSongs = 0;
    qint64 processedSongs = 0;
    qint64 metadataUpdated = 0;
    qint64 playCountTracks = 0;
    qint64 playlists = 0;
    qint64 transferredBytes = 0;
    qint64 errors = 0;
    QStringList transferredTitles;
    QStringList errorDetails;
    QList<ProfileSource> sourceSnapshot;

    // Whole milliseconds from start to finish; 0 when either time does not parse.
    qint64 durationMs() const;

    // None for a non-object or an entry without both times; a counter or list of
    // another JSON type throws json::JsonTypeError.
    static std::optional<SyncHistoryEntry> fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;

    bool operator==(const SyncHistoryEntry&) const = default;
};

// The sources of a list, dropping those that yield none; a non-list throws.
APP_EXPORT QList<ProfileSource> readProfileSources(const QJsonObject& object, QLatin1StringView key);
APP_EXPORT void writeProfileSources(JsonWriter& writer, const QList<ProfileSource>& sources);

} // namespace app
