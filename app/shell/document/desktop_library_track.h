#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QFileInfo>
#include <QJsonValue>
#include <QString>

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

    const QString& path() const { return f_.path; }
    const QString& sourceFolder() const { return f_.sourceFolder; }
    const QString& fileName() const { return f_.fileName; }
    const QString& title() const { return f_.title; }
    const QString& artist() const { return f_.artist; }
    const QString& album() const { return f_.album; }
    const QString& genre() const { return f_.genre; }
    const QString& composer() const { return f_.composer; }
    const QString& publisher() const { return f_.publisher; }
    const QString& producer() const { return f_.producer; }
    const QString& year() const { return f_.year; }
    const QString& addedAtIso() const { return f_.addedAtIso; }
    qint64 playCount() const { return f_.playCount; }
    qint64 rating() const { return f_.rating; }
    std::optional<double> bpm() const { return f_.bpm; }
    std::optional<qint64> bitrateKbps() const { return f_.bitrateKbps; }
    std::optional<qint64> durationMs() const { return f_.durationMs; }
    std::optional<qint64> playbackStartMs() const { return f_.playbackStartMs; }
    std::optional<qint64> playbackEndMs() const { return f_.playbackEndMs; }
    qint64 sizeBytes() const { return f_.sizeBytes; }
    const QString& coverPath() const { return f_.coverPath; }
    bool metadataFieldsIndexed() const { return f_.metadataFieldsIndexed; }

    const DesktopLibraryTrackFields& fields() const { return f_; }
    const QString& normalizedPath() const { return normalizedPath_; }
    // Last piece of the parent folder, split at the platform separator.
    QString folderName() const;

    DesktopLibraryTrack copyWith(const Changes& changes) const;


    // None for a value that is not an object or has no path; never throws.
    static std::optional<DesktopLibraryTrack> fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;
    QByteArray toJsonBytes() const;

    bool operator==(const DesktopLibraryTrack& other) const { return f_ == other.f_; }

private:
    DesktopLibraryTrackFields f_;
    QString normalizedPath_;
};

// Mappers for building path sets and file handles from tracks.
inline const QString& normalizedPathOf(const DesktopLibraryTrack& track) { return track.normalizedPath(); }
inline QFileInfo fileOfTrack(const DesktopLibraryTrack& track) { return QFileInfo(track.path()); }

// The parent folder's last piece of a path; see DesktopLibraryTrack::folderName.
APP_EXPORT QString folderNameOf(const QString& path);
// The last piece of a path split at the platform separator.
APP_EXPORT QString fileNameOf(const QString& path);

} // namespace app
