#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "document/own_tag_write.h"
#include "library/tags/audio_file_reader.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QLatin1StringView>
#include <QString>

#include <optional>

namespace app {

class JsonWriter;

// One audio file of the sync selection with what the phone receives of it. Built from
// the file and the library when the selection is loaded; never stored.
struct APP_EXPORT SyncSong {
    QString sourcePath;
    QString fileName;
    // "pc:" + path + "|" + size + "|" + modification time: the song's identity on the phone.
    QString sourceId;
    QString title;
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<QString> genre;
    std::optional<QString> year;
    std::optional<QString> composer;
    std::optional<QString> publisher;
    std::optional<qint64> bpm;
    qint64 sizeBytes = 0;
    QString addedAtIso;
    qint64 rating = 0;
    qint64 playCount = 0;
    std::optional<QString> lastPlayedIso;
    // Only for the cover upload; never sent as a field.
    QString coverPath;

    // How a file outside the library is read: without FFmpeg, since a song holds neither
    // the duration nor the bitrate it would give.
    static TrackReadOptions fileReadOptions();

    // The song of a file. Reads its status and, without a library track, the track from
    // the file; blocking and free of application state. Throws FileSystemError when the
    // file's status cannot be read.
    // `ownWrite` is what the program's own growing tag writes left of the file: while the file
    // is as they left it, the identity keeps the size the phone knows.
    static SyncSong build(const QString& path, const std::optional<QString>& lastPlayedIso,
                          const std::optional<DesktopLibraryTrack>& libraryTrack, qint64 libraryPlayCount,
                          qint64 libraryRating, const TrackReadOptions& readOptions = fileReadOptions(),
                          const std::optional<OwnTagWrite>& ownWrite = std::nullopt);
    // build in the thread pool.
    static QCoro::Task<SyncSong> fromFile(QString path, std::optional<QString> lastPlayedIso,
                                          std::optional<DesktopLibraryTrack> libraryTrack, qint64 libraryPlayCount,
                                          qint64 libraryRating, std::optional<OwnTagWrite> ownWrite = std::nullopt);

    // Metadata, rating, play count and cover taken from the track; identity kept.
    SyncSong copyWithMetadata(const DesktopLibraryTrack& track) const;
    SyncSong withPlayCount(qint64 count) const;

    // The seventeen members of the song object, without braces, so callers may add theirs.
    void writeMembers(JsonWriter& writer, QLatin1StringView playCountMaster = QLatin1StringView("pc")) const;
    void toJson(JsonWriter& writer, QLatin1StringView playCountMaster = QLatin1StringView("pc")) const;
    QByteArray toJsonBytes(QLatin1StringView playCountMaster = QLatin1StringView("pc")) const;
    // About the bytes toJson writes, rather more than less: a body of many songs is
    // reserved once from the sum.
    qsizetype jsonSizeHint() const;

    bool operator==(const SyncSong&) const = default;
};

// "pc:" + the path + "|" + the size + "|" + the modification time, written as
// isoTimeText writes it (UTC, yyyy-MM-ddTHH:mm:ss.zzzZ).
APP_EXPORT QString syncSourceId(const QString& path, qint64 sizeBytes, const QString& modifiedText);

} // namespace app
