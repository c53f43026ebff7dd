#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QFileInfo>
#include <QJsonValue>
#include <QString>
#include <QTypeInfo>

#include <array>
#include <memory>
#include <optional>

namespace app {

class JsonWriter;

// Backslashes to slashes, then lower case: the identity of a file everywhere.
APP_EXPORT QString normalize(const QString& path);

// The 22 stored values of a track, in field and key order.
struct DesktopLibraryTrackFields {
    QString path;
    QString sourceFolder;
    QString fileName;
    QString title;
    QString artist;
    QString album;
    QString genre;
    QString composer;
    QString publisher;
    QString producer;
    QString year;
    QString addedAtIso;
    qint64 playCount = 0;
    qint64 rating = 0;
    std::optional<double> bpm;
    std::optional<qint64> bitrateKbps;
    std::optional<qint64> durationMs;
    std::optional<qint64> playbackStartMs;
    std::optional<qint64> playbackEndMs;
    qint64 sizeBytes = 0;
    QString coverPath;
    bool metadataFieldsIndexed = false;

    bool operator==(const DesktopLibraryTrackFields&) const = default;
};

// The keys of a track's stored values, in field order.
APP_EXPORT const std::array<QLatin1StringView, 22>& desktopLibraryTrackKeys();

// One stored value of a track as a reader found it, before the reading rules apply: a JSON
// text as it is (so that equal texts of many tracks can share one string), any other JSON
// value, or undefined for an absent key.
struct DesktopLibraryTrackValue {
    QString text;
    QJsonValue other = QJsonValue(QJsonValue::Undefined);
    bool isText = false;
};
using DesktopLibraryTrackValues = std::array<DesktopLibraryTrackValue, 22>;

// One track of the library. Immutable: changes go through copyWith, so the stored
// normalised path always belongs to `path` (documents are encoded on worker threads,
// so nothing is filled lazily).
class APP_EXPORT DesktopLibraryTrack {
public:
    // What copyWith may change; an absent value keeps the field, a set clear flag wins.
    struct Changes {
        std::optional<QString> title;
        std::optional<QString> artist;
        std::optional<QString> album;
        std::optional<QString> genre;
        std::optional<QString> composer;
        std::optional<QString> publisher;
        std::optional<QString> producer;
        std::optional<QString> year;
        std::optional<qint64> playCount;
        std::optional<qint64> rating;
        std::optional<double> bpm;
        std::optional<qint64> playbackStartMs;
        std::optional<qint64> playbackEndMs;
        std::optional<QString> coverPath;
        bool clearBpm = false;
        bool clearPlaybackStart = false;
        bool clearPlaybackEnd = false;
    };

    explicit DesktopLibraryTrack(DesktopLibraryTrackFields fields);
    // No move that empties a track: a moved-from one keeps its values.
    DesktopLibraryTrack(const DesktopLibraryTrack&) = default;
    DesktopLibraryTrack& operator=(const DesktopLibraryTrack&) = default;

    const QString& path() const { return d_->fields.path; }
    const QString& sourceFolder() const { return d_->fields.sourceFolder; }
    const QString& fileName() const { return d_->fields.fileName; }
    const QString& title() const { return d_->fields.title; }
    const QString& artist() const { return d_->fields.artist; }
    const QString& album() const { return d_->fields.album; }
    const QString& genre() const { return d_->fields.genre; }
    const QString& composer() const { return d_->fields.composer; }
    const QString& publisher() const { return d_->fields.publisher; }
    const QString& producer() const { return d_->fields.producer; }
    const QString& year() const { return d_->fields.year; }
    const QString& addedAtIso() const { return d_->fields.addedAtIso; }
    qint64 playCount() const { return d_->fields.playCount; }
    qint64 rating() const { return d_->fields.rating; }
    std::optional<double> bpm() const { return d_->fields.bpm; }
    std::optional<qint64> bitrateKbps() const { return d_->fields.bitrateKbps; }
    std::optional<qint64> durationMs() const { return d_->fields.durationMs; }
    std::optional<qint64> playbackStartMs() const { return d_->fields.playbackStartMs; }
    std::optional<qint64> playbackEndMs() const { return d_->fields.playbackEndMs; }
    qint64 sizeBytes() const { return d_->fields.sizeBytes; }
    const QString& coverPath() const { return d_->fields.coverPath; }
    bool metadataFieldsIndexed() const { return d_->fields.metadataFieldsIndexed; }

    const DesktopLibraryTrackFields& fields() const { return d_->fields; }
    const QString& normalizedPath() const { return d_->normalizedPath; }
    // Last piece of the parent folder, split at the platform separator.
    QString folderName() const;

    DesktopLibraryTrack copyWith(const Changes& changes) const;


    // None for a value that is not an object or has no path; never throws.
    static std::optional<DesktopLibraryTrack> fromJson(const QJsonValue& value);
    // The same rules over values found by key, in the order of desktopLibraryTrackKeys().
    static std::optional<DesktopLibraryTrack> fromStoredValues(const DesktopLibraryTrackValues& values);
    void toJson(JsonWriter& writer) const;
    QByteArray toJsonBytes() const;

    bool operator==(const DesktopLibraryTrack& other) const { return d_ == other.d_ || d_->fields == other.d_->fields; }
    // Both are copies of one record, which therefore holds the same values.
    bool isSameRecord(const DesktopLibraryTrack& other) const { return d_ == other.d_; }

private:
    struct Data {
        DesktopLibraryTrackFields fields;
        QString normalizedPath;
    };
    // Shared by every copy: lists of tracks are copied often (pages, queue, playlists), and a
    // copy then costs one reference instead of every field.
    std::shared_ptr<const Data> d_;
};

} // namespace app

// One shared pointer: lists move their entries as bytes.
Q_DECLARE_TYPEINFO(app::DesktopLibraryTrack, Q_RELOCATABLE_TYPE);

namespace app {

// Mappers for building path sets and file handles from tracks.
inline const QString& normalizedPathOf(const DesktopLibraryTrack& track) { return track.normalizedPath(); }
inline QFileInfo fileOfTrack(const DesktopLibraryTrack& track) { return QFileInfo(track.path()); }

// The parent folder's last piece of a path; see DesktopLibraryTrack::folderName.
APP_EXPORT QString folderNameOf(const QString& path);
// The last piece of a path split at the platform separator.
APP_EXPORT QString fileNameOf(const QString& path);

} // namespace app
