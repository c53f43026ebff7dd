/*
 * Parses the ID3 data of MP3 files: text tags, a star rating and a cover picture from the version
 * 2 tag at the start, and a few basic fields from the 128-byte block at the end. The version 2
 * readers fetch the tag region, walkId3v2 turns it into a list of frame offsets, and the
 * extracting functions pick their frames from that list. Offsets refer to the bytes the walk went
 * over, so a walk must be used with the same input it was made from. Missing or unusable tags give
 * empty results rather than errors.
 */
#include "library/id3_tags.h"

#include "core/json_read.h"
#include "library/audio_file_io.h"

#include <QFile>

#include <algorithm>
#include <array>

namespace app {

namespace {

quint8 byteAt(QByteArrayView bytes, qint64 at) { return static_cast<quint8>(bytes[at]); }

quint32 bigEndian32(QByteArrayView bytes, qint64 at)
{
    if (at < 0 || at + 4 > bytes.size())
        return 0;
    return quint32(byteAt(bytes, at)) << 24 | quint32(byteAt(bytes, at + 1)) << 16
        | quint32(byteAt(bytes, at + 2)) << 8 | quint32(byteAt(bytes, at + 3));
}

bool isLatin1Space(quint8 c) { return QChar(char16_t(c)).isSpace(); }

bool hasUsableHeader(QByteArrayView bytes)
{
    if (bytes.size() < 10 || !bytes.startsWith("ID3"))
        return false;
    const quint8 version = byteAt(bytes, 3);
    return version == 3 || version == 4;
}

// Header, then the tag with every FF 00 turned into FF, then the rest unchanged.
QByteArray undoUnsynchronisation(QByteArrayView input, qint64 tagEnd, qint64& removed)
{
    const qint64 end = std::min<qint64>(tagEnd, input.size());
    QByteArray out;
    out.reserve(input.size());
    qint64 from = 0;
    qint64 at = 10;
    while (at < end) {
        const qint64 ff = input.sliced(at, end - at).indexOf('\xFF');
        if (ff < 0)
            break;
        const qint64 next = at + ff + 1;
        // FF 00 E0 becomes FF E0, and FF 00 00 becomes FF 00: the search resumes at the dropped
        // zero and needs a new FF before it drops another.
        if (next < end && input[next] == '\0') {
            out.append(input.sliced(from, next - from));
            from = next + 1;
            ++removed;
        }
        at = next;
    }
    out.append(input.sliced(from));
    return out;
}

// NULs are removed wherever they stand, so parts separated by one are joined: A NUL B becomes AB.
QString withoutNuls(QString text)
{
    text.remove(QChar(u'\0'));
    return text.trimmed();
}

// Without a byte order mark the text is read as big-endian, so 00 41 is A, while after FF FE the
// bytes 41 00 are A. Reading ends at the first zero unit, and an odd last byte is ignored.
QString decodeUtf16(QByteArrayView text)
{
    qint64 at = 0;
    bool littleEndian = false;
    if (text.size() >= 2 && byteAt(text, 0) == 0xFF && byteAt(text, 1) == 0xFE) {
        littleEndian = true;
        at = 2;
    } else if (text.size() >= 2 && byteAt(text, 0) == 0xFE && byteAt(text, 1) == 0xFF) {
        at = 2;
    }
    QString out;
    out.reserve((text.size() - at) / 2);
    for (; at + 1 < text.size(); at += 2) {
        const char16_t first = byteAt(text, at);
        const char16_t second = byteAt(text, at + 1);
        const char16_t unit = littleEndian ? char16_t(first | second << 8) : char16_t(first << 8 | second);
        if (unit == 0)
            break;
        out.append(QChar(unit));
    }
    return out.trimmed();
}

// The index just past the terminator of a text starting at `from`, or -1.
qint64 afterTerminator(QByteArrayView body, qint64 from, bool wide)
{
    if (!wide) {
        const qint64 at = body.sliced(from).indexOf('\0');
        return at < 0 ? -1 : from + at + 1;
    }
    // Stepping by whole units from the start keeps two zero bytes that belong to neighbouring
    // characters, as in 41 00 00 42, from counting as the terminator.
    for (qint64 at = from; at + 1 < body.size(); at += 2) {
        if (body[at] == '\0' && body[at + 1] == '\0')
            return at + 2;
    }
    return -1;
}

QString id3v1Field(QByteArrayView block, qint64 at, qint64 length)
{
    QByteArrayView field = block.sliced(at, length);
    while (!field.isEmpty() && (field.back() == '\0' || isLatin1Space(quint8(field.back()))))
        field.chop(1);
    return QString::fromLatin1(field).trimmed();
}

// The index is the genre code stored in the file, so the order must stay as it is.
constexpr std::array<const char*, 52> kId3v1Genres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "Alternative Rock", "Bass", "Soul",
    "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial",
};

} // namespace

bool hasMp3Tags(const QString& path) { return path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive); }

// Each byte carries seven bits, so 00 00 02 01 is 2 * 128 + 1 = 257. An offset without four bytes
// after it gives 0.
quint32 syncSafeInt(QByteArrayView bytes, qint64 offset)
{
    if (offset < 0 || offset + 4 > bytes.size())
        return 0;
    return quint32(byteAt(bytes, offset) & 0x7F) << 21 | quint32(byteAt(bytes, offset + 1) & 0x7F) << 14
        | quint32(byteAt(bytes, offset + 2) & 0x7F) << 7 | quint32(byteAt(bytes, offset + 3) & 0x7F);
}

// The reverse of syncSafeInt: 257 becomes 00 00 02 01. Only the low 28 bits fit; higher ones are
// dropped.
QByteArray syncSafeBytes(qint64 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (21 - 7 * i)) & 0x7F);
    return out;
}

// The view may point into this walk's own buffer, so it must not outlive the walk.
QByteArrayView Id3v2Walk::walkedBytes(QByteArrayView input) const
{
    return deunsynchronised ? QByteArrayView(deunsynchronisedBytes) : input;
}

QByteArrayView Id3v2Walk::body(QByteArrayView input, const Id3v2Frame& frame) const
{
    return walkedBytes(input).sliced(frame.bodyOffset, frame.size);
}

std::optional<Id3v2Walk> walkId3v2(QByteArrayView input)
{
    if (!hasUsableHeader(input))
        return std::nullopt;
    Id3v2Walk walk;
    walk.version = byteAt(input, 3);
    walk.flags = byteAt(input, 5);
    walk.tagEnd = 10 + qint64(syncSafeInt(input, 6));

    // Version 4 unsynchronises frame by frame; that is left alone.
    qint64 removed = 0;
    if (walk.version == 3 && (walk.flags & 0x80)) {
        walk.deunsynchronisedBytes = undoUnsynchronisation(input, walk.tagEnd, removed);
        walk.deunsynchronised = true;
        // The end moves with the bytes that were dropped: 1010 with 4 removed becomes 1006,
        // matching the offsets in the shortened copy.
        walk.tagEnd -= removed;
    }
    const QByteArrayView bytes = walk.walkedBytes(input);
    const qint64 length = bytes.size();

    qint64 position = 10;
    // With a stored size of 6, the frames start at 20 in version 3 (14 + 6) and at 16 in version 4
    // (10 + 6).
    if (walk.flags & 0x40) {
        // Version 3 counts the size field out, version 4 counts it in.
        if (walk.version == 3)
            position = length >= 14 ? 14 + qint64(bigEndian32(bytes, 10)) : 10;
        else
            position = 10 + qint64(syncSafeInt(bytes, 10));
    }

    while (position + 10 <= walk.tagEnd && position + 10 <= length) {
        const QByteArrayView id = bytes.sliced(position, 4);
        if (std::all_of(id.begin(), id.end(), [](char c) { return isLatin1Space(quint8(c)); }))
            break;
        const qint64 size = walk.version == 4 ? qint64(syncSafeInt(bytes, position + 4))
                                              : qint64(bigEndian32(bytes, position + 4));
        // Zero padding ends the walk here, because its size reads as 0; the blank test above does
        // not catch NULs.
        if (size < 1)
            break;
        // A frame only has to start inside the tag; its body may run past tagEnd as long as the
        // input holds it.
        const qint64 bodyEnd = position + 10 + size;
        if (bodyEnd > length) {
            // The length is given in stored bytes, so the dropped ones are added back: an end at
            // 500 with 3 removed needs 503 bytes of input.
            walk.neededInputLength = bodyEnd + removed;
            break;
        }
        walk.frames.append(Id3v2Frame{id.toByteArray(), position, position + 10, size});
        position = bodyEnd;
    }
    walk.stoppedAt = position;
    return walk;
}

QString decodeId3Text(QByteArrayView body)
{
    if (body.isEmpty())
        return {};
    const quint8 encoding = byteAt(body, 0);
    const QByteArrayView text = body.sliced(1);
    if (encoding == 3)
        return withoutNuls(QString::fromUtf8(text));
    if (encoding == 0)
        return withoutNuls(QString::fromLatin1(text));
    return decodeUtf16(text);
}

// When an id occurs more than once, the last frame wins, because each one overwrites its target.
Id3v2Tags id3v2TagsOf(const Id3v2Walk& walk, QByteArrayView input)
{
    Id3v2Tags tags;
    std::optional<QString> tdrc;
    QString tyer;
    std::optional<QString> tbpm;
    for (const Id3v2Frame& frame : walk.frames) {
        QString* target = nullptr;
        const QByteArray& id = frame.id;
        if (id == "TIT2")
            target = &tags.title;
        else if (id == "TPE1")
            target = &tags.artist;
        else if (id == "TALB")
            target = &tags.album;
        else if (id == "TCON")
            target = &tags.genre;
        else if (id == "TCOM")
            target = &tags.composer;
        else if (id == "TPUB")
            target = &tags.publisher;
        else if (id == "TPRO")
            target = &tags.producer;
        else if (id == "TYER")
            target = &tyer;
        else if (id == "TDRC")
            target = &tdrc.emplace();
        else if (id == "TBPM")
            target = &tbpm.emplace();
        if (target)
            *target = decodeId3Text(walk.body(input, frame));
    }
    // A TDRC frame wins even when empty: version 4 files keep a stale TYER.
    tags.year = tdrc.value_or(tyer).left(4);
    if (tbpm)
        tags.bpm = json::parseReal(tbpm->replace(QLatin1Char(','), QLatin1Char('.')));
    return tags;
}

// The rating byte follows the NUL that ends the owner text; a frame too short to hold it is
// skipped and the next POPM is tried. Finding none gives no value, which differs from a rating of
// 0 stars.
std::optional<int> embeddedRatingOf(const Id3v2Walk& walk, QByteArrayView input)
{
    for (const Id3v2Frame& frame : walk.frames) {
        if (frame.id != "POPM")
            continue;
        const QByteArrayView body = walk.body(input, frame);
        const qint64 ownerEnd = body.indexOf('\0');
        if (ownerEnd >= 0 && ownerEnd + 1 < body.size())
            return popmToStars(byteAt(body, ownerEnd + 1));
    }
    return std::nullopt;
}

std::optional<EmbeddedPicture> embeddedPictureOf(const Id3v2Walk& walk, QByteArrayView input)
{
    // Only the first APIC frame is considered, even if its content turns out to be unusable.
    const auto apic = std::find_if(walk.frames.begin(), walk.frames.end(),
                                   [](const Id3v2Frame& frame) { return frame.id == "APIC"; });
    if (apic == walk.frames.end())
        return std::nullopt;
    const QByteArrayView body = walk.body(input, *apic);
    if (body.size() < 8)
        return std::nullopt;
    const quint8 encoding = byteAt(body, 0);
    const qint64 mimeEnd = afterTerminator(body, 1, false);
    // For image/png the nine characters start at 1, the NUL is at 10 and mimeEnd is 11, so the
    // length is 11 - 2 = 9.
    const QByteArrayView mime = mimeEnd < 0 ? body.sliced(1) : body.sliced(1, mimeEnd - 2);
    // Without a terminator the MIME type runs to the end, leaving no description.
    if (mimeEnd < 0 || mimeEnd + 1 >= body.size())
        return std::nullopt;
    const qint64 descriptionStart = mimeEnd + 1; // after the picture type
    // Encodings other than 0 and 3 are read as UTF-16, as the text decoder does.
    const bool wide = encoding != 0 && encoding != 3;
    const qint64 dataStart = afterTerminator(body, descriptionStart, wide);
    if (dataStart < 0 || dataStart >= body.size())
        return std::nullopt;
    const bool png = QString::fromLatin1(mime).toLower().contains(QLatin1String("png"));
    // The picture data is a view. Passing the deunsynchronised buffer along keeps its bytes alive
    // after the walk is gone; otherwise the view points into the caller's input, which must
    // outlive the result.
    return EmbeddedPicture{body.sliced(dataStart), png ? QStringLiteral("png") : QStringLiteral("jpg"),
                           walk.deunsynchronisedBytes};
}

Id3v2Tags parseId3v2Tags(QByteArrayView bytes)
{
    const std::optional<Id3v2Walk> walk = walkId3v2(bytes);
    return walk ? id3v2TagsOf(*walk, bytes) : Id3v2Tags{};
}

std::optional<int> parseEmbeddedRating(QByteArrayView bytes)
{
    const std::optional<Id3v2Walk> walk = walkId3v2(bytes);
    return walk ? embeddedRatingOf(*walk, bytes) : std::nullopt;
}

std::optional<EmbeddedPicture> parseEmbeddedPicture(QByteArrayView bytes)
{
    const std::optional<Id3v2Walk> walk = walkId3v2(bytes);
    return walk ? embeddedPictureOf(*walk, bytes) : std::nullopt;
}

Id3v1Tags parseId3v1Tags(QByteArrayView bytes)
{
    if (bytes.size() < 128)
        return {};
    const QByteArrayView block = bytes.last(128);
    if (!block.startsWith("TAG"))
        return {};
    return Id3v1Tags{id3v1Field(block, 3, 30), id3v1Field(block, 33, 30), id3v1Field(block, 63, 30),
                     id3v1Field(block, 93, 4), id3v1Genre(byteAt(block, 127))};
}

// The byte range is folded into bands: 1 to 31 is one star, 32 to 95 two, 96 to 159 three, 160 to
// 223 four and 224 to 255 five, so 196 gives 4.
int popmToStars(quint8 rating)
{
    if (rating == 0)
        return 0;
    if (rating < 32)
        return 1;
    if (rating < 96)
        return 2;
    if (rating < 160)
        return 3;
    if (rating < 224)
        return 4;
    return 5;
}

QString id3v1Genre(int code)
{
    if (code < 0 || code >= int(kId3v1Genres.size()))
        return {};
    return QString::fromLatin1(kId3v1Genres[code]);
}

// The prefix may already hold the leading bytes of the file and is only extended, so it must begin
// at offset 0. Ten bytes are read first to learn the tag size, then the tag, then, if needed, the
// rest of a last frame. When a read falls short, the bytes obtained so far are returned.
QByteArray readId3v2TagRegion(QIODevice& file, qint64 fileLength, QByteArray prefix)
{
    // Grows the prefix to `want` bytes; false when the file gave fewer.
    const auto readUpTo = [&](qint64 want) {
        if (prefix.size() >= want)
            return true;
        const qint64 had = prefix.size();
        if (!file.seek(had))
            return false;
        // Read in place: a 10 MB picture is not copied twice.
        prefix.resize(want);
        const qint64 got = file.read(prefix.data() + had, want - had);
        prefix.resize(had + std::max<qint64>(got, 0));
        return prefix.size() >= want;
    };
    if (!readUpTo(std::min<qint64>(10, fileLength)) || !hasUsableHeader(prefix))
        return prefix;
    const qint64 tagEnd = 10 + qint64(syncSafeInt(prefix, 6));
    if (!readUpTo(std::min(tagEnd, fileLength)))
        return prefix;
    const std::optional<Id3v2Walk> walk = walkId3v2(prefix);
    // One extra read is enough: a frame that runs past the input ends beyond tagEnd, where the
    // walk stops.
    if (walk && walk->neededInputLength && *walk->neededInputLength <= fileLength)
        readUpTo(*walk->neededInputLength);
    return prefix;
}

// Another extension or a file that cannot be opened gives an empty array, which the parsers turn
// into an empty result.
QByteArray readId3v2TagBytes(const QString& path)
{
    if (!hasMp3Tags(path))
        return {};
    QFile file(path);
    if (!openRegularFile(file))
        return {};
    return readId3v2TagRegion(file, file.size());
}

Id3v2Tags readId3v2Tags(const QString& path) { return parseId3v2Tags(readId3v2TagBytes(path)); }

std::optional<int> readEmbeddedRating(const QString& path) { return parseEmbeddedRating(readId3v2TagBytes(path)); }

Id3v1Tags readId3v1Tags(const QString& path)
{
    if (!hasMp3Tags(path))
        return {};
    QFile file(path);
    if (!openRegularFile(file) || file.size() < 128 || !file.seek(file.size() - 128))
        return {};
    return parseId3v1Tags(file.read(128));
}

} // namespace app
