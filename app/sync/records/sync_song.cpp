/*
 * Builds the song record that sync hands to the phone and turns it into JSON. File status, tags or
 * a library track, and the library's play count and rating are merged in build; fromFile runs that
 * same work in the thread pool and passes its result or exception back to the awaiting caller. The
 * copy methods derive changed records and leave the original as it is. For output, toJsonBytes
 * sizes a buffer with jsonSizeHint, and toJson wraps the members from writeMembers in an object.
 */
#include "sync/records/sync_song.h"

#include "core/iso_time.h"
#include "core/json/json_writer.h"
#include "core/platform/platform_files.h"
#include "core/run_in_pool.h"
#include "document/track_numbers.h"
#include "library/tags/audio_file_io.h"
#include "library/tags/audio_file_reader.h"
#include "sync/records/sync_paths.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <exception>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Blank means empty or whitespace only; any other text is returned untrimmed, so " Rock" keeps its
// leading space.
std::optional<QString> unlessBlank(const QString& value)
{
    if (value.trimmed().isEmpty())
        return std::nullopt;
    return value;
}

// None stays none when knownBpm gives no value. Halves round away from zero: 127.5 becomes 128.
std::optional<qint64> roundedBpm(std::optional<double> bpm)
{
    const std::optional<double> known = knownBpm(bpm);
    if (!known)
        return std::nullopt;
    return static_cast<qint64>(std::llround(*known));
}

// What the pool job hands back: exactly one of the two is set, so the song may be dereferenced
// once error is known to be null.
struct SongOutcome {
    std::optional<SyncSong> song;
    std::exception_ptr error;
};

} // namespace

// The id changes with path, size or time text: on Linux, "/music/a.mp3", 1200 and "T" give
// "pc:/music/a.mp3|1200|T". Changing this format would make every song look new to phones that
// already hold it.
QString syncSourceId(const QString& path, qint64 sizeBytes, const QString& modifiedText)
{
    // The path as the file handle holds it; on Windows with its own separators, so phones
    // synced before still know their songs.
    return "pc:"_L1 + QDir::toNativeSeparators(path) + u'|' + QString::number(sizeBytes) + u'|' + modifiedText;
}

// fromFile passes these options to build, where they only matter when no library track is given
// and the tags are read from the file.
TrackReadOptions SyncSong::fileReadOptions()
{
    TrackReadOptions options;
    options.ffmpeg.reset();
    options.probeWorker.reset();
    return options;
}

// Throws FileSystemError when the status cannot be read, the path is no regular file or the size
// is negative. These checks run even with a library track, because size and modification time
// always come from the file itself.
SyncSong SyncSong::build(const QString& path, const std::optional<QString>& lastPlayedIso,
                         const std::optional<DesktopLibraryTrack>& libraryTrack, qint64 libraryPlayCount,
                         qint64 libraryRating, const TrackReadOptions& readOptions,
                         const std::optional<OwnTagWrite>& ownWrite)
{
    QString error;
    const std::optional<FileStatus> status = readFileStatus(path, &error);
    if (!status)
        throw FileSystemError(error, path);
    if (!status->isFile)
        throw FileSystemError(QStringLiteral("Keine Datei"), path);
    const qint64 size = status->size;
    if (size < 0)
        throw FileSystemError(QStringLiteral("Dateistatus nicht lesbar"), path);

    // A given library track is taken as it is, which spares reading the tags.
    const DesktopLibraryTrack track =
        libraryTrack ? *libraryTrack : trackFromFile(path, QFileInfo(path).path(), readOptions);

    SyncSong song;
    song.sourcePath = path;
    song.fileName = lastPathPiece(path);
    // Only the last dot ends the base name; a name without a dot is used whole.
    const qsizetype dot = song.fileName.lastIndexOf(u'.');
    const QString baseName = dot < 0 ? song.fileName : song.fileName.left(dot);
    const QStringList parts = baseName.split(" - "_L1);
    std::optional<QString> fallbackArtist;
    QString fallbackTitle = baseName;
    // The first " - " splits artist from title and later ones stay in the title: "A - B -
    // Live.mp3" gives artist "A" and title "B - Live". Without a separator the whole base name is
    // the title and there is no artist.
    if (parts.size() >= 2) {
        fallbackArtist = parts.first().trimmed();
        fallbackTitle = parts.mid(1).join(" - "_L1).trimmed();
    }
    song.title = track.title().trimmed().isEmpty() ? fallbackTitle : track.title();
    song.artist = track.artist().trimmed().isEmpty() ? fallbackArtist : std::optional(track.artist());
    song.album = unlessBlank(track.album());
    song.genre = unlessBlank(track.genre());
    song.year = unlessBlank(track.year());
    song.composer = unlessBlank(track.composer());
    song.publisher = unlessBlank(track.publisher());
    song.bpm = roundedBpm(track.bpm());
    song.sizeBytes = size;
    // This is the file's modification time, and it also goes into the source id below, so it must
    // be set first.
    song.addedAtIso = isoTimeText(status->modifiedMs);
    // The file's own size is what an upload sends; only the identity keeps the known one.
    const qint64 identitySize = ownWrite ? ownWrite->identitySize(size, status->modifiedMs) : size;
    song.sourceId = syncSourceId(path, identitySize, song.addedAtIso);
    // A library rating of 1 or more wins over the track's own: 0 with a track rating of 3 gives 3,
    // while 7 is cut to 5.
    song.rating = std::clamp<qint64>(libraryRating >= 1 ? libraryRating : track.rating(), 0, 5);
    song.playCount = libraryPlayCount > 0 ? libraryPlayCount : 0;
    song.lastPlayedIso = lastPlayedIso;
    song.coverPath = track.coverPath();
    return song;
}

// The parameters are taken by value because a coroutine may outlive its caller's arguments; the
// job then holds its own copies on the pool thread.
QCoro::Task<SyncSong> SyncSong::fromFile(QString path, std::optional<QString> lastPlayedIso,
                                         std::optional<DesktopLibraryTrack> libraryTrack, qint64 libraryPlayCount,
                                         qint64 libraryRating, std::optional<OwnTagWrite> ownWrite)
{
    // Errors travel as values: QtConcurrent would wrap a standard exception.
    auto job = [path, lastPlayedIso, libraryTrack, libraryPlayCount, libraryRating, ownWrite] {
        SongOutcome outcome;
        try {
            outcome.song.emplace(build(path, lastPlayedIso, libraryTrack, libraryPlayCount, libraryRating,
                                       fileReadOptions(), ownWrite));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };
    SongOutcome outcome = co_await runInPool(std::move(job));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.song);
}

// Identity, paths, size, time added and last-played time stay as they were. Unlike build, there is
// no fallback to the file name and no clamping: an empty title stays empty, and rating and play
// count are taken as the track gives them.
SyncSong SyncSong::copyWithMetadata(const DesktopLibraryTrack& track) const
{
    SyncSong copy = *this;
    copy.title = track.title();
    copy.artist = track.artist();
    copy.album = track.album();
    copy.genre = track.genre();
    copy.year = track.year();
    // The phone shows an empty text as a composer or publisher named "": none is none.
    copy.composer = unlessBlank(track.composer());
    copy.publisher = unlessBlank(track.publisher());
    copy.rating = track.rating();
    copy.playCount = track.playCount();
    copy.coverPath = track.coverPath();
    copy.bpm = roundedBpm(track.bpm());
    return copy;
}

SyncSong SyncSong::withPlayCount(qint64 count) const
{
    SyncSong copy = *this;
    copy.playCount = count;
    return copy;
}

// Writes no braces, so the caller must have an object open. The play count goes out as
// "externalPlayCount", and coverPath is not written.
void SyncSong::writeMembers(JsonWriter& writer, QLatin1StringView playCountMaster) const
{
    writer.field("sourceId"_L1, sourceId);
    writer.field("sourcePath"_L1, sourcePath);
    writer.field("fileName"_L1, fileName);
    writer.field("title"_L1, title);
    writer.field("artist"_L1, artist);
    writer.field("album"_L1, album);
    writer.field("genre"_L1, genre);
    writer.field("year"_L1, year);
    writer.field("composer"_L1, composer);
    writer.field("publisher"_L1, publisher);
    writer.field("bpm"_L1, bpm);
    writer.field("sizeBytes"_L1, sizeBytes);
    writer.field("addedAtIso"_L1, addedAtIso);
    writer.field("rating"_L1, rating);
    writer.field("externalPlayCount"_L1, playCount);
    writer.field("playCountMaster"_L1, playCountMaster);
    writer.field("lastPlayedIso"_L1, lastPlayedIso);
}

void SyncSong::toJson(JsonWriter& writer, QLatin1StringView playCountMaster) const
{
    writer.beginObject();
    writeMembers(writer, playCountMaster);
    writer.endObject();
}

qsizetype SyncSong::jsonSizeHint() const
{
    // Braces, the seventeen keys with their quotes, colons and commas, numbers of up to
    // twenty digits and the play-count master; a text takes at most three bytes per UTF-16
    // unit unless it holds control characters.
    constexpr qsizetype fixed = 2 + 141 + 17 * 4 + 5 * 20 + 16;
    // Three bytes per unit plus two quotes: a five-letter title counts 17. An absent optional
    // counts 4, the length of null.
    const auto text = [](const QString& t) { return 3 * t.size() + 2; };
    const auto optional = [&](const std::optional<QString>& t) { return t ? text(*t) : 4; };
    return fixed + text(sourcePath) + text(fileName) + text(sourceId) + text(title) + optional(artist)
        + optional(album) + optional(genre) + optional(year) + optional(composer) + optional(publisher)
        + text(addedAtIso) + optional(lastPlayedIso);
}

QByteArray SyncSong::toJsonBytes(QLatin1StringView playCountMaster) const
{
    JsonWriter writer(jsonSizeHint());
    toJson(writer, playCountMaster);
    return writer.take();
}

} // namespace app
