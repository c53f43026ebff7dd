/*
 * Builds a library track from one audio file by merging its status, tags, header values, cover
 * and, where needed, an FFmpeg probe. The status is checked first, and a failure there throws
 * before the audio data is read. The folder image is then looked up, because its result decides
 * whether the embedded picture is read. Tag texts win over the names taken from the path. The
 * coroutine runs the same blocking read in a pool, and a track read without FFmpeg can be given
 * its probe values afterwards.
 */
#include "library/tags/audio_file_reader.h"

#include "core/run_in_pool.h"
#include "library/tags/audio_bitrate.h"
#include "library/tags/audio_file_io.h"
#include "library/tags/id3_tags.h"
#include "library/tags/track_covers.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <system_error>

namespace app {

namespace {

// Gives a copy of the first text that is not empty, or an empty string when there is none. The
// order of the list is the order of preference, and no pointer may be null.
QString firstNonEmpty(std::initializer_list<const QString*> choices)
{
    for (const QString* choice : choices) {
        if (!choice->isEmpty())
            return *choice;
    }
    return {};
}

// What one read of the file gives: the header values, the tag's value frames and the ID3v1
// block.
struct FileContents {
    QByteArray tag;
    Id3v1Tags id3v1;
    std::optional<qint64> headerKbps;
    std::optional<qint64> headerDurationMs;
};

// The embedded picture is read only when `withPicture` (no folder image was found). An MP3
// is read from a small first read on: the tag's frames and the first audio frames, further
// bytes only where they decide.
FileContents readContents(const QString& path, qint64 length, bool mp3, const QString& extension, bool headerBitrate,
                          bool withPicture)
{
    FileContents contents;
    // With neither tags nor header values to find, the file is not even opened.
    if (!mp3 && !headerBitrate)
        return contents;
    QFile file(path);
    // A file that cannot be opened gives empty contents instead of an error, so the track is still
    // built from its names and status.
    if (!file.open(QIODevice::ReadOnly))
        return contents;
    QByteArray head = file.read(std::min(length, headerFirstReadBytes(extension)));
    const HeaderValues header = readHeaderValues(extension, head, length, file);
    contents.headerKbps = header.kbps;
    contents.headerDurationMs = header.durationMs;
    if (!mp3)
        return contents;
    contents.tag = readId3v2ValueTag(file, length, head, withPicture);
    // ID3v1 sits in the last 128 bytes. If the head already holds the whole file, it is parsed
    // from there without another read; otherwise a file of 5000 bytes is read from offset 4872. A
    // failed seek leaves these tags empty.
    if (length >= 128) {
        if (head.size() == length)
            contents.id3v1 = parseId3v1Tags(head);
        else if (file.seek(length - 128))
            contents.id3v1 = parseId3v1Tags(file.read(128));
    }
    return contents;
}

// Holds either the track or the error of a pool read, never both.
struct TrackOutcome {
    std::optional<DesktopLibraryTrack> track;
    std::exception_ptr error;
};

} // namespace

QString audioExtension(const QString& path)
{
    // A dot in a folder name counts too: "/a.b/song" gives "b/song", which matches no entry of the
    // extension list.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? path : path.mid(dot + 1)).toLower();
}

NameFallbacks nameFallbacksOf(const QString& path)
{
    const QString fileName = fileNameOf(path);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString baseName = dot < 0 ? fileName : fileName.left(dot);
    NameFallbacks fallbacks{baseName, QStringLiteral("Unbekannter Interpret"), folderNameOf(path)};
    // Only a hyphen with a space on each side splits the name. "A - B - C" gives the artist "A"
    // and the title "B - C"; "06 - Titel" gives the title "Titel" and keeps the default artist.
    const QStringList pieces = baseName.split(QStringLiteral(" - "));
    if (pieces.size() >= 2) {
        const QString first = pieces.first().trimmed();
        // "06 - Titel": a leading number is the track's position, not its artist.
        const bool trackNumber = !first.isEmpty() && std::all_of(first.begin(), first.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        if (!trackNumber)
            fallbacks.artist = first;
        fallbacks.title = pieces.mid(1).join(QStringLiteral(" - ")).trimmed();
    }
    return fallbacks;
}

QString unknownGenre() { return QStringLiteral("Unbekanntes Genre"); }

bool isAudioFile(const QString& path)
{
    static const QStringList extensions{QStringLiteral("mp3"),  QStringLiteral("m4a"), QStringLiteral("aac"),
                                        QStringLiteral("wav"),  QStringLiteral("flac"), QStringLiteral("ogg"),
                                        QStringLiteral("opus"), QStringLiteral("wma"), QStringLiteral("aiff"),
                                        QStringLiteral("aif")};
    return extensions.contains(audioExtension(path));
}

DesktopLibraryTrack trackFromFile(const QString& path, const QString& musicFolder, const TrackReadOptions& options)
{
    return trackFromFile(path, musicFolder, options, nullptr);
}

QString TrackReadCache::folderCover(const QString& trackPath)
{
    // The text before the last separator: equal texts name the same folder.
    const qsizetype end = std::max(trackPath.lastIndexOf(u'/'), trackPath.lastIndexOf(u'\\'));
    // Without a separator the position is -1, which is raised to 0 and gives an empty folder text.
    const QStringView folder = QStringView(trackPath).first(std::max<qsizetype>(end, 0));
    // The flag tells "looked up, no image" from "not looked up yet", since the cover is empty in
    // both cases.
    if (coverKnown_ && folder == coverFolder_)
        return cover_;
    coverKnown_ = false;
    cover_ = findTrackCover(trackPath); // a failure is not kept: the next file tries again
    // The view points into the caller's string, so the cache needs its own copy.
    coverFolder_ = folder.toString();
    coverKnown_ = true;
    return cover_;
}

DesktopLibraryTrack trackFromFile(const QString& path, const QString& musicFolder, const TrackReadOptions& options,
                                  TrackReadCache* cache)
{
    QString statusError;
    // One status read supplies the file check, the size and the time.
    const std::optional<FileStatus> status = readFileStatus(path, &statusError);
    if (!status)
        throw FileSystemError(QStringLiteral("Dateistatus nicht lesbar: ") + statusError, path);
    if (!status->isFile)
        throw FileSystemError(QStringLiteral("Keine Datei"), path);
    const qint64 size = status->size;
    const QString modifiedIso = modifiedIsoOf(*status);
    if (size < 0 || modifiedIso.isEmpty())
        throw FileSystemError(QStringLiteral("Dateistatus nicht lesbar"), path);

    const QString fileName = fileNameOf(path);
    const NameFallbacks fallbacks = nameFallbacksOf(path);
    const QString& folderName = fallbacks.album;
    if (folderName.isEmpty())
        throw FileSystemError(QStringLiteral("Ordner ohne Namen"), path);

    const QString extension = audioExtension(path);
    const bool mp3 = hasMp3Tags(path);
    const bool headerBitrate =
        extension == QLatin1String("mp3") || extension == QLatin1String("wav") || extension == QLatin1String("flac");
    // The folder image is looked for first: with one, the embedded picture is not read.
    QString cover = cache ? cache->folderCover(path) : findTrackCover(path);
    const FileContents contents = readContents(path, size, mp3, extension, headerBitrate, cover.isEmpty());
    // The tag is walked once, and its values, rating and picture are all taken from that walk
    // together with the same bytes.
    const std::optional<Id3v2Walk> walk = mp3 ? walkId3v2(contents.tag) : std::nullopt;
    const Id3v2Tags id3v2 = walk ? id3v2TagsOf(*walk, contents.tag) : Id3v2Tags{};
    const std::optional<int> rating = walk ? embeddedRatingOf(*walk, contents.tag) : std::nullopt;
    const Id3v1Tags& id3v1 = contents.id3v1;

    const QString& artistFallback = fallbacks.artist;
    const QString& titleFallback = fallbacks.title;

    std::optional<qint64> bitrate = contents.headerKbps;
    std::optional<qint64> duration;
    // The header's duration counts only when the header gave a bitrate too; then no probe is run.
    // Without FFmpeg and without headerDurations the duration stays empty, even if the header held
    // one.
    if ((options.ffmpeg || options.headerDurations) && contents.headerDurationMs && bitrate) {
        duration = contents.headerDurationMs;
    } else if (options.ffmpeg) {
        const AudioProbe probe = probeAudioFile(path, options.ffmpeg, options.ffmpegTimeLimitMs);
        duration = probe.durationMs;
        // The header's bitrate wins: with 320 from the header and 318 from the probe, the track
        // keeps 320.
        if (!bitrate)
            bitrate = probe.bitrateKbps;
    }
    // Reached without a folder image only, the same condition under which the picture was asked
    // for above.
    if (cover.isEmpty() && walk) {
        if (const std::optional<EmbeddedPicture> picture = embeddedPictureOf(*walk, contents.tag))
            cover = writeExtractedCover(path, *picture);
    }

    const QString genreFallback = unknownGenre();
    DesktopLibraryTrackFields f;
    f.path = path;
    f.sourceFolder = musicFolder;
    f.fileName = fileName;
    f.title = firstNonEmpty({&id3v2.title, &id3v1.title, &titleFallback});
    f.artist = firstNonEmpty({&id3v2.artist, &id3v1.artist, &artistFallback});
    f.album = firstNonEmpty({&id3v2.album, &id3v1.album, &folderName});
    f.genre = firstNonEmpty({&id3v2.genre, &id3v1.genre, &genreFallback});
    f.composer = id3v2.composer;
    f.publisher = id3v2.publisher;
    f.producer = id3v2.producer;
    // The year has no fallback from the names, so it stays empty when neither tag holds one.
    f.year = firstNonEmpty({&id3v2.year, &id3v1.year});
    // The file's modification time serves as the date added.
    f.addedAtIso = modifiedIso;
    f.playCount = 0;
    f.rating = rating.value_or(0);
    f.bpm = id3v2.bpm;
    f.bitrateKbps = bitrate;
    f.durationMs = duration;
    f.sizeBytes = size;
    f.coverPath = cover;
    f.metadataFieldsIndexed = true;
    return DesktopLibraryTrack(std::move(f));
}

// The parameters are taken by value because the coroutine can outlive the caller's arguments while
// it is suspended.
QCoro::Task<DesktopLibraryTrack> readTrackFromFile(QString path, QString musicFolder, TrackReadOptions options)
{
    // Errors travel as values: QtConcurrent would wrap a standard exception.
    auto job = [path, musicFolder, options]() {
        TrackOutcome outcome;
        try {
            outcome.track.emplace(trackFromFile(path, musicFolder, options));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };
    TrackOutcome outcome = co_await runInPool(std::move(job));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    // Without an error the track is set, since filling it is the last step inside the try block.
    co_return std::move(*outcome.track);
}

DesktopLibraryTrack completeWithProbe(const DesktopLibraryTrack& track, const AudioProbe& probe)
{
    DesktopLibraryTrackFields f = track.fields();
    // Replaces the duration unconditionally, so a probe without one clears what the track had; the
    // bitrate below is filled in only where it is missing.
    f.durationMs = probe.durationMs;
    if (!f.bitrateKbps)
        f.bitrateKbps = probe.bitrateKbps;
    return DesktopLibraryTrack(std::move(f));
}

} // namespace app
