#pragma once

#include "app_export.h"

#include "core/platform/platform_files.h"
#include "document/desktop_library_track.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Writes library values into the ID3v2 tag of MP3 files: a full rebuild of the tag and a
// change of the rating or the play count alone. Only paths ending in ".mp3" (lower case) are touched.
namespace app {

struct TagWriteOptions {
    QString comment;
    QString lyrics;
    // Frame id and text, written in this order after the standard text frames.
    QList<std::pair<QString, QString>> extraText;
    std::optional<qint64> playCount;
    std::optional<qint64> rating; // stars
    // When set, only frames with these ids are replaced or written; every other frame is
    // carried as it is (an untagged file gets a tag with just these frames).
    std::optional<QList<QByteArray>> onlyFrames;
    // The program's own automatic writes (tempo) keep the file's modification time, so the
    // file keeps its identity for the scan and the phone sync; the user's edits do not.
    bool keepModifiedTime = false;

    bool operator==(const TagWriteOptions&) const = default;
};

struct TagWriteResult {
    TagWriteResult() = default;
    TagWriteResult(bool written, QString error, std::optional<FileStatus> before = {},
                   std::optional<FileStatus> after = {})
        : written(written), error(std::move(error)), before(before), after(after)
    {
    }

    bool written = false;
    QString error; // non-empty on failure; written is then false
    // The file's status before and after a write that took place (for its identity towards
    // the phone); facts of the file, not of the outcome, so they take no part in comparisons.
    std::optional<FileStatus> before;
    std::optional<FileStatus> after;

    bool operator==(const TagWriteResult& other) const { return written == other.written && error == other.error; }
};

// The owner text of every POPM frame this program writes (13 Latin-1 bytes).
inline constexpr char kPopmOwner[] = "mp@zorvik.app";

// A new file as bytes and where the rest comes from: the new file is `head`, then the old
// file from `resumeAt` to its end. An error means nothing may be written.
struct TagRewrite {
    QByteArray head;
    qint64 resumeAt = 0;
    QString error;
};

// The pure steps. `fileStart` is the start of the file (at least its tag, the bytes of a
// last frame that runs past the tag end, and a version 4 footer); `fileLength` is the
// length of the whole file.
// `path` names the file (for the name fallbacks; empty: the track's path) and `fileEnd`
// holds its last 128 bytes (empty: taken from fileStart when that is the whole file).
// A title, artist, album or genre that is only the fallback the reader derived from the
// file and folder names, where the file's tags hold no such value, is not written.
// A field whose value equals what the reader gives from the file keeps its frames byte for
// byte (all values of a multi-value frame, a genre reference as written); only changed
// fields are written anew, as one value each. The new frames stand before the carried
// ones; a carried frame of size 0 is dropped.
APP_EXPORT TagRewrite rebuildMp3Tag(QByteArrayView fileStart, qint64 fileLength, const DesktopLibraryTrack& track,
                                    const TagWriteOptions& options, const QString& path = {},
                                    QByteArrayView fileEnd = {});
APP_EXPORT TagRewrite patchMp3Rating(QByteArrayView fileStart, qint64 fileLength, qint64 stars);
// The first PCNT frame of at least 4 bytes gets the count (clamped to 0 … 2^32 − 1) in its
// own width; without one, a 4-byte counter frame is added as the rating writer adds POPM.
APP_EXPORT TagRewrite patchMp3PlayCount(QByteArrayView fileStart, qint64 fileLength, qint64 count);

// The TBPM frame the reader reads gets the tempo as Latin-1 digits; its size may change, which
// the padding takes when it can; without one, a frame is added as the rating writer adds POPM.
APP_EXPORT TagRewrite patchMp3Tempo(QByteArrayView fileStart, qint64 fileLength, qint64 bpm);

// Stars (clamped to 0–5) as a POPM rating byte.
APP_EXPORT quint8 starsToPopm(qint64 stars);

// The play count and the rating are the program's own automatic writes: they keep the
// file's modification time. All run their file work in the thread pool; writes of one file (by normalised path)
// run one after the other in request order. Call them from the UI thread.
APP_EXPORT QCoro::Task<TagWriteResult> writeEmbeddedMetadata(QString path, DesktopLibraryTrack track,
                                                             TagWriteOptions options = {});
APP_EXPORT QCoro::Task<TagWriteResult> writeEmbeddedRating(QString path, qint64 stars);
APP_EXPORT QCoro::Task<TagWriteResult> writeEmbeddedPlayCount(QString path, qint64 count);

} // namespace app
