#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// ID3v2 (versions 3 and 4) and ID3v1 tags of MP3 files: the header and frame walk shared
// with the tag writer, the text values, the POPM rating and the embedded picture.
// Every function over bytes is pure and never throws; the file wrappers yield the empty
// value on any failure.
namespace app {

// Tags are read only from paths that end in ".mp3", in any letter case.
APP_EXPORT bool hasMp3Tags(const QString& path);

// The low 7 bits of the four bytes at offset, most significant first (28 bits); 0 when
// the four bytes are not all inside.
APP_EXPORT quint32 syncSafeInt(QByteArrayView bytes, qint64 offset);
// The largest value a syncsafe integer holds.
inline constexpr qint64 kSyncSafeMax = 0x0FFFFFFF;
// The four bytes syncSafeInt reads back as the value's low 28 bits.
APP_EXPORT QByteArray syncSafeBytes(qint64 value);

struct Id3v2Frame {
    QByteArray id; // the four header bytes, untrimmed
    qint64 headerOffset = 0;
    qint64 bodyOffset = 0;
    qint64 size = 0;
    quint8 statusFlags = 0; // the two flag bytes of the frame header
    quint8 formatFlags = 0;

    bool operator==(const Id3v2Frame&) const = default;
};

// The result of walking a tag. Offsets refer to the walked bytes: the input itself, or,
// when a version 3 tag was de-unsynchronised, deunsynchronisedBytes (the header, the tag
// with every FF 00 turned into FF, then the input after the tag unchanged).
struct APP_EXPORT Id3v2Walk {
    int version = 0; // 3 or 4
    quint8 flags = 0;
    qint64 tagEnd = 0; // 10 + declared size (minus the bytes de-unsynchronisation removed)
    QList<Id3v2Frame> frames;
    qint64 stoppedAt = 0; // where the walk ended: padding, a bad frame or the tag end
    bool deunsynchronised = false;
    QByteArray deunsynchronisedBytes;
    // A version 4 tag whose frame sizes a buggy writer stored as plain numbers.
    bool plainFrameSizes = false;
    // The walk got past every byte up to the declared end: it stopped there, at zero
    // padding that runs to it, or after a last frame that runs past it. Writers change a
    // tag's layout only then; otherwise they would drop what the walk could not read.
    bool reachedEnd = false;
    // Set when the walk stopped at a frame whose body runs past the end of the input: the
    // input length (in input offsets) that would hold that frame. A reader that holds only
    // the start of a file reads up to there when the file is that long and walks again.
    // A frame that would end more than 1 MiB past the declared end is taken for damage:
    // the walk stops there without asking for more, and does not reach the end.
    std::optional<qint64> neededInputLength;

    QByteArrayView walkedBytes(QByteArrayView input) const;
    QByteArrayView body(QByteArrayView input, const Id3v2Frame& frame) const;
};

// None when the bytes hold no usable tag: fewer than 10 bytes, no "ID3", or a major
// version other than 3 or 4. The input length counts as the file length.
APP_EXPORT std::optional<Id3v2Walk> walkId3v2(QByteArrayView bytes);

// The major version byte of a tag header at the start of the bytes (any value, also 2),
// or none without "ID3" in at least 10 bytes.
APP_EXPORT std::optional<int> id3v2HeaderVersion(QByteArrayView bytes);

// What a frame holds once its format flags are undone: the grouping, encryption and
// data-length bytes skipped, a frame's own unsynchronisation undone, zlib compression
// inflated. None for an encrypted frame or one whose flags cannot be undone: such a
// frame counts as absent. `data` points into the input (or the walk's bytes) or into
// `storage`.
struct Id3v2FrameData {
    QByteArrayView data;
    QByteArray storage;
};
APP_EXPORT std::optional<Id3v2FrameData> frameData(const Id3v2Walk& walk, QByteArrayView input,
                                                   const Id3v2Frame& frame);
// True when the frame's body is its data as it stands (no format flag that changes it).
APP_EXPORT bool isPlainFrame(const Id3v2Walk& walk, const Id3v2Frame& frame);

// The values of a text frame body (encoding byte, then NUL-separated values), each
// trimmed, empty ones dropped.
APP_EXPORT QStringList decodeId3TextValues(QByteArrayView body);
// The text of a text frame body: its values joined with "; ".
APP_EXPORT QString decodeId3Text(QByteArrayView body);

struct Id3v2Tags {
    QString title;
    QString artist;
    QString album;
    QString genre;
    QString composer;
    QString publisher;
    QString producer;
    QString year;
    std::optional<double> bpm;

    bool operator==(const Id3v2Tags&) const = default;
};

struct Id3v1Tags {
    QString title;
    QString artist;
    QString album;
    QString year;
    QString genre;

    bool operator==(const Id3v1Tags&) const = default;
};

// A picture found in an APIC frame. data points into the input, or into `storage` when the
// tag was de-unsynchronised (storage shares the walk's bytes and keeps them alive).
struct EmbeddedPicture {
    QByteArrayView data;
    QString extension; // "png" or "jpg"
    QByteArray storage;
};

APP_EXPORT Id3v2Tags id3v2TagsOf(const Id3v2Walk& walk, QByteArrayView input);
APP_EXPORT std::optional<int> embeddedRatingOf(const Id3v2Walk& walk, QByteArrayView input);
APP_EXPORT std::optional<EmbeddedPicture> embeddedPictureOf(const Id3v2Walk& walk, QByteArrayView input);

// Walk and read in one step, for bytes from the start of a file.
APP_EXPORT Id3v2Tags parseId3v2Tags(QByteArrayView bytes);
APP_EXPORT std::optional<int> parseEmbeddedRating(QByteArrayView bytes);
APP_EXPORT std::optional<EmbeddedPicture> parseEmbeddedPicture(QByteArrayView bytes);
// The ID3v1 block in the last 128 of the bytes.
APP_EXPORT Id3v1Tags parseId3v1Tags(QByteArrayView bytes);

// Stars for a POPM rating byte.
APP_EXPORT int popmToStars(quint8 rating);
// The genre of an ID3v1 genre byte; empty beyond the 52 classic genres.
APP_EXPORT QString id3v1Genre(int code);
// The genre of a numeric reference in a TCON frame, from the common list of 192 codes
// (the classic ones plus the later extensions); empty beyond it.
APP_EXPORT QString id3GenreName(int code);
// One TCON value with its numeric references resolved: "80" and "(80)" give "Folk", "(RX)"
// "Remix", "(CR)" "Cover"; a text after the references wins ("(3)Dance" gives "Dance").
// Unknown numbers stay as written.
APP_EXPORT QString resolveId3Genre(const QString& text);
// The year text when it starts with four digits, else empty.
APP_EXPORT QString plausibleYear(const QString& text);

// The bytes from the start of the file that hold its tag: the header, the tag up to its
// declared end (bounded by the file length) and, when the last frame's body runs on past
// the tag end, the rest of that frame. `prefix` is what the caller already read from the
// start; it is used as it is when it holds the tag. No usable tag: the prefix (at least
// the first 10 bytes). A read error gives what was read.
APP_EXPORT QByteArray readId3v2TagRegion(QIODevice& file, qint64 fileLength, QByteArray prefix = {});

// The tag as the readers of values need it, for a prefix as above: only the frames they
// decode (the text values and POPM, and APIC when pictures are wanted) are read, each with
// its header, under a header that declares just them; other frames are never read. A tag
// that cannot be walked frame by frame (unsynchronised as a whole, with an extended header,
// or a version 4 tag whose sizes do not lead cleanly to its end) is read as
// readId3v2TagRegion reads it. The readers give the same values from either.
APP_EXPORT QByteArray readId3v2ValueTag(QIODevice& file, qint64 fileLength, QByteArray prefix = {},
                                        bool withPictures = true);

// The file wrappers; non-MP3 paths and unreadable files give the empty value.
APP_EXPORT Id3v2Tags readId3v2Tags(const QString& path);
APP_EXPORT Id3v1Tags readId3v1Tags(const QString& path);
APP_EXPORT std::optional<int> readEmbeddedRating(const QString& path);
// The tag region of an MP3 file, or empty.
APP_EXPORT QByteArray readId3v2TagBytes(const QString& path);
// readId3v2ValueTag of an MP3 file, or empty.
APP_EXPORT QByteArray readId3v2ValueBytes(const QString& path, bool withPictures);

} // namespace app
