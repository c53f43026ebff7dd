#include "library/tags/id3_tags.h"

#include "core/json/json_read.h"
#include "library/tags/audio_file_io.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <limits>

#include <zlib.h>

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

// Values of a single-byte text split at NUL: each trimmed, empty ones dropped. A byte-order
// mark some writers put in front of each value is dropped too.
QStringList nulSeparated(const QString& text)
{
    QStringList values;
    for (QStringView piece : QStringView(text).split(u'\0')) {
        QString value = piece.toString();
        value.remove(QChar(u'\uFEFF'));
        value = value.trimmed();
        if (!value.isEmpty())
            values.append(std::move(value));
    }
    return values;
}

// Without a byte-order mark a value is big-endian, unless its bytes are plainly
// little-endian: every high byte (odd index) zero and every low byte not.
bool plainlyLittleEndian(QByteArrayView value)
{
    if (value.size() < 2)
        return false;
    for (qint64 at = 0; at + 1 < value.size(); at += 2) {
        if (byteAt(value, at) == 0 || byteAt(value, at + 1) != 0)
            return false;
    }
    return true;
}

// Values of a UTF-16 text: each ends at a code unit 0 and may start with its own
// byte-order mark; a value without one keeps the previous value's byte order.
QStringList utf16Values(QByteArrayView text)
{
    QStringList values;
    std::optional<bool> previousOrder;
    qint64 at = 0;
    while (at + 1 < text.size()) {
        qint64 end = at;
        while (end + 1 < text.size() && !(text[end] == '\0' && text[end + 1] == '\0'))
            end += 2;
        QByteArrayView value = text.sliced(at, std::min<qint64>(end, text.size()) - at);
        bool littleEndian = false;
        if (value.size() >= 2 && byteAt(value, 0) == 0xFF && byteAt(value, 1) == 0xFE) {
            littleEndian = true;
            value = value.sliced(2);
        } else if (value.size() >= 2 && byteAt(value, 0) == 0xFE && byteAt(value, 1) == 0xFF) {
            value = value.sliced(2);
        } else {
            littleEndian = previousOrder.value_or(plainlyLittleEndian(value));
        }
        previousOrder = littleEndian;
        QString out;
        out.reserve(value.size() / 2);
        for (qint64 i = 0; i + 1 < value.size(); i += 2) {
            const char16_t first = byteAt(value, i);
            const char16_t second = byteAt(value, i + 1);
            const char16_t unit = littleEndian ? char16_t(first | second << 8) : char16_t(first << 8 | second);
            if (unit != 0xFEFF)
                out.append(QChar(unit));
        }
        out = out.trimmed();
        if (!out.isEmpty())
            values.append(std::move(out));
        at = end + 2;
    }
    return values;
}

// The index just past the terminator of a text starting at `from`, or -1.
qint64 afterTerminator(QByteArrayView body, qint64 from, bool wide)
{
    if (!wide) {
        const qint64 at = body.sliced(from).indexOf('\0');
        return at < 0 ? -1 : from + at + 1;
    }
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

// The classic ID3v1 genres (0-79), then the extensions of later players (80-191). The
// ID3v1 genre byte reads only the first 52.
constexpr std::array<const char*, 192> kId3Genres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "Alternative Rock", "Bass", "Soul",
    "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial",
    // 52
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta",
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz",
    "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    // 80
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebop", "Latin", "Revival",
    "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A Cappella",
    "Euro-House", "Dance Hall",
    // 126
    "Goa", "Drum & Bass", "Club-House", "Hardcore Techno", "Terror", "Indie", "BritPop",
    "Worldbeat", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal", "Black Metal",
    "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Thrash Metal",
    "Anime", "JPop", "Synthpop",
    // 148
    "Abstract", "Art Rock", "Baroque", "Bhangra", "Big Beat", "Breakbeat", "Chillout", "Downtempo",
    "Dub", "EBM", "Eclectic", "Electro", "Electroclash", "Emo", "Experimental", "Garage", "Global",
    "IDM", "Illbient", "Industro-Goth", "Jam Band", "Krautrock", "Leftfield", "Lounge", "Math Rock",
    "New Romantic", "Nu-Breakz", "Post-Punk", "Post-Rock", "Psytrance", "Shoegaze", "Space Rock",
    "Trop Rock", "World Music", "Neoclassical", "Audiobook", "Audio Theatre", "Neue Deutsche Welle",
    "Podcast", "Indie Rock", "G-Funk", "Dubstep", "Garage Rock", "Psybient",
};
constexpr int kId3v1GenreCount = 52;


} // namespace

bool hasMp3Tags(const QString& path) { return path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive); }

quint32 syncSafeInt(QByteArrayView bytes, qint64 offset)
{
    if (offset < 0 || offset + 4 > bytes.size())
        return 0;
    return quint32(byteAt(bytes, offset) & 0x7F) << 21 | quint32(byteAt(bytes, offset + 1) & 0x7F) << 14
        | quint32(byteAt(bytes, offset + 2) & 0x7F) << 7 | quint32(byteAt(bytes, offset + 3) & 0x7F);
}

QByteArray syncSafeBytes(qint64 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (21 - 7 * i)) & 0x7F);
    return out;
}

QByteArrayView Id3v2Walk::walkedBytes(QByteArrayView input) const
{
    return deunsynchronised ? QByteArrayView(deunsynchronisedBytes) : input;
}

QByteArrayView Id3v2Walk::body(QByteArrayView input, const Id3v2Frame& frame) const
{
    return walkedBytes(input).sliced(frame.bodyOffset, frame.size);
}

namespace {

bool isFrameIdByte(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isValidFrameId(QByteArrayView bytes, qint64 at)
{
    return at >= 0 && at + 4 <= bytes.size() && std::all_of(bytes.begin() + at, bytes.begin() + at + 4, isFrameIdByte);
}

// How far a last frame may run past the tag's declared end and still be read.
constexpr qint64 kFrameSlackPastTag = 1 << 20;

// Frame walking over the walked bytes of one tag.
class FrameWalker {
public:
    FrameWalker(QByteArrayView bytes, int version, qint64 tagEnd) : bytes_(bytes), version_(version), tagEnd_(tagEnd) {}

    // True when the bytes from `at` to the tag end are all zero (or there are none).
    bool isPaddingFrom(qint64 at)
    {
        if (at >= tagEnd_)
            return true;
        // Bytes that are not there are not known to be padding.
        if (tagEnd_ > bytes_.size())
            return false;
        const qint64 end = tagEnd_;
        if (!lastNonZero_) {
            qint64 last = end - 1;
            while (last >= 0 && bytes_[last] == '\0')
                --last;
            lastNonZero_ = last;
        }
        return at > *lastNonZero_;
    }

    qint64 sizeAt(qint64 at, bool plain) const
    {
        return version_ == 4 && !plain ? qint64(syncSafeInt(bytes_, at)) : qint64(bigEndian32(bytes_, at));
    }

    // Walks from `start`, reading version 4 sizes as syncsafe unless `plain`.
    bool walk(qint64 start, bool plain, Id3v2Walk& out, qint64 removed)
    {
        out.frames.clear();
        out.neededInputLength.reset();
        const qint64 length = bytes_.size();
        qint64 position = start;
        bool stoppedAtFrame = false;
        while (position + 10 <= tagEnd_ && position + 10 <= length) {
            const QByteArrayView id = bytes_.sliced(position, 4);
            if (std::all_of(id.begin(), id.end(), [](char c) { return isLatin1Space(quint8(c)); }))
                break;
            const qint64 size = sizeAt(position + 4, plain);
            if (size < 1) {
                // An empty frame with a proper id is skipped; anything else ends the walk.
                if (size == 0 && isValidFrameId(bytes_, position)) {
                    out.frames.append(Id3v2Frame{id.toByteArray(), position, position + 10, 0,
                                                 quint8(bytes_[position + 8]), quint8(bytes_[position + 9])});
                    position += 10;
                    continue;
                }
                break;
            }
            const qint64 bodyEnd = position + 10 + size;
            // A size far past the declared end is damage, not a last frame that runs a
            // little long: following it would read a large file to its end.
            if (bodyEnd > tagEnd_ + kFrameSlackPastTag) {
                stoppedAtFrame = true;
                break;
            }
            if (bodyEnd > length) {
                out.neededInputLength = bodyEnd + removed;
                stoppedAtFrame = true;
                break;
            }
            out.frames.append(Id3v2Frame{id.toByteArray(), position, position + 10, size, quint8(bytes_[position + 8]),
                                         quint8(bytes_[position + 9])});
            position = bodyEnd;
        }
        out.stoppedAt = position;
        out.reachedEnd = !stoppedAtFrame && (position >= tagEnd_ || isPaddingFrom(position));
        return true;
    }

private:
    QByteArrayView bytes_;
    int version_;
    qint64 tagEnd_;
    std::optional<qint64> lastNonZero_;
};

// Where the frames start: after an extended header when the flag announces one and one
// is there. Some writers set the flag without writing the header; a frame id right after
// the tag header with an implausible extended-header size tells that case apart.
qint64 firstFramePosition(QByteArrayView bytes, int version, quint8 flags, qint64 tagEnd)
{
    if (!(flags & 0x40))
        return 10;
    // Version 3 counts the size field out, version 4 counts it in.
    qint64 end = 10;
    bool plausible = false;
    if (version == 3) {
        const qint64 size = bytes.size() >= 14 ? qint64(bigEndian32(bytes, 10)) : -1;
        end = size < 0 ? 10 : 14 + size;
        plausible = size == 6 || size == 10;
    } else {
        const qint64 size = qint64(syncSafeInt(bytes, 10));
        const bool syncSafe = bytes.size() >= 14
            && std::none_of(bytes.begin() + 10, bytes.begin() + 14, [](char c) { return quint8(c) & 0x80; });
        end = 10 + size;
        plausible = syncSafe && size >= 6 && end <= tagEnd;
    }
    if (!plausible && 14 <= tagEnd && isValidFrameId(bytes, 10))
        return 10;
    return end;
}

} // namespace

std::optional<int> id3v2HeaderVersion(QByteArrayView bytes)
{
    if (bytes.size() < 10 || !bytes.startsWith("ID3"))
        return std::nullopt;
    return int(byteAt(bytes, 3));
}

std::optional<Id3v2Walk> walkId3v2(QByteArrayView input)
{
    if (!hasUsableHeader(input))
        return std::nullopt;
    Id3v2Walk walk;
    walk.version = byteAt(input, 3);
    walk.flags = byteAt(input, 5);
    walk.tagEnd = 10 + qint64(syncSafeInt(input, 6));

    // Version 4 unsynchronises frame by frame (see frameData).
    qint64 removed = 0;
    if (walk.version == 3 && (walk.flags & 0x80)) {
        walk.deunsynchronisedBytes = undoUnsynchronisation(input, walk.tagEnd, removed);
        walk.deunsynchronised = true;
        walk.tagEnd -= removed;
    }
    const QByteArrayView bytes = walk.walkedBytes(input);
    const qint64 start = firstFramePosition(bytes, walk.version, walk.flags, walk.tagEnd);
    FrameWalker walker(bytes, walk.version, walk.tagEnd);
    walker.walk(start, false, walk, removed);
    // A version 4 tag whose syncsafe sizes do not lead cleanly to its end is tried with
    // plain sizes, as some writers stored them; the plain walk wins only when it does.
    const auto clean = [](const Id3v2Walk& w, QByteArrayView b) {
        return w.reachedEnd && std::all_of(w.frames.begin(), w.frames.end(), [&](const Id3v2Frame& f) {
                   return isValidFrameId(b, f.headerOffset);
               });
    };
    if (walk.version == 4 && !clean(walk, bytes)) {
        Id3v2Walk plain = walk;
        walker.walk(start, true, plain, removed);
        // Invalid ids alone do not decide: the plain walk must then read as many frames.
        const bool better = !walk.reachedEnd || plain.frames.size() >= walk.frames.size();
        // A guessed size must also keep the frame inside the declared tag.
        const bool inside = std::all_of(plain.frames.begin(), plain.frames.end(),
                                        [&](const Id3v2Frame& f) { return f.bodyOffset + f.size <= walk.tagEnd; });
        if (better && inside && clean(plain, bytes) && plain.frames != walk.frames) {
            walk = std::move(plain);
            walk.plainFrameSizes = true;
        }
    }
    // An extended header that claims more than the tag leaves nothing walked.
    if (start > walk.tagEnd)
        walk.reachedEnd = false;
    return walk;
}

namespace {

// Inflates a zlib stream into at most `limit` bytes; none when the stream is broken.
std::optional<QByteArray> inflateZlib(QByteArrayView compressed, qint64 limit)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    QByteArray out;
    out.resize(std::min<qint64>(limit, std::max<qint64>(compressed.size() * 4, 1024)));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = uInt(std::min<qint64>(compressed.size(), std::numeric_limits<uInt>::max()));
    int status = Z_OK;
    while (status == Z_OK) {
        if (qint64(stream.total_out) == out.size()) {
            if (out.size() >= limit)
                break;
            out.resize(std::min<qint64>(limit, out.size() * 2));
        }
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
        stream.avail_out = uInt(std::min<qint64>(out.size() - qint64(stream.total_out), std::numeric_limits<uInt>::max()));
        status = inflate(&stream, Z_NO_FLUSH);
    }
    const qint64 produced = qint64(stream.total_out);
    inflateEnd(&stream);
    if (status != Z_STREAM_END && status != Z_OK)
        return std::nullopt;
    out.truncate(produced);
    return out;
}

// The largest frame inflated: a cover of many MB fits, a decompression bomb does not.
constexpr qint64 kInflateLimit = 64 * 1024 * 1024;

// Frame format flags by version: grouping, compression, encryption, unsynchronisation,
// data-length indicator.
struct FormatFlags {
    bool grouping = false;
    bool compressed = false;
    bool encrypted = false;
    bool unsynchronised = false;
    bool dataLength = false;
};

FormatFlags formatFlagsOf(int version, quint8 format)
{
    if (version == 4)
        return {bool(format & 0x40), bool(format & 0x08), bool(format & 0x04), bool(format & 0x02), bool(format & 0x01)};
    return {bool(format & 0x20), bool(format & 0x80), bool(format & 0x40), false, false};
}

QByteArray withoutUnsynchronisation(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size());
    for (qint64 i = 0; i < data.size(); ++i) {
        out.append(data[i]);
        if (data[i] == '\xFF' && i + 1 < data.size() && data[i + 1] == '\0')
            ++i;
    }
    return out;
}

} // namespace

bool isPlainFrame(const Id3v2Walk& walk, const Id3v2Frame& frame)
{
    const FormatFlags f = formatFlagsOf(walk.version, frame.formatFlags);
    return !f.grouping && !f.compressed && !f.encrypted && !f.unsynchronised && !f.dataLength;
}

std::optional<Id3v2FrameData> frameData(const Id3v2Walk& walk, QByteArrayView input, const Id3v2Frame& frame)
{
    const QByteArrayView body = walk.body(input, frame);
    if (frame.formatFlags == 0 || isPlainFrame(walk, frame))
        return Id3v2FrameData{body, {}};
    const FormatFlags f = formatFlagsOf(walk.version, frame.formatFlags);
    if (f.encrypted)
        return std::nullopt;
    qint64 at = 0;
    qint64 expected = -1;
    if (walk.version == 4) {
        at += f.grouping ? 1 : 0;
        // Compression comes with a data-length indicator.
        if (f.dataLength || f.compressed) {
            if (at + 4 > body.size())
                return std::nullopt;
            expected = qint64(syncSafeInt(body, at));
            at += 4;
        }
    } else {
        if (f.compressed) {
            if (at + 4 > body.size())
                return std::nullopt;
            expected = qint64(bigEndian32(body, at));
            at += 4;
        }
        at += f.grouping ? 1 : 0;
    }
    if (at > body.size())
        return std::nullopt;
    Id3v2FrameData out{body.sliced(at), {}};
    if (f.unsynchronised) {
        out.storage = withoutUnsynchronisation(out.data);
        out.data = out.storage;
    }
    if (f.compressed) {
        const qint64 limit = expected > 0 ? std::min(expected, kInflateLimit) : kInflateLimit;
        std::optional<QByteArray> inflated = inflateZlib(out.data, limit);
        if (!inflated)
            return std::nullopt;
        out.storage = std::move(*inflated);
        out.data = out.storage;
    }
    return out;
}

QStringList decodeId3TextValues(QByteArrayView body)
{
    if (body.isEmpty())
        return {};
    const quint8 encoding = byteAt(body, 0);
    const QByteArrayView text = body.sliced(1);
    if (encoding == 3)
        return nulSeparated(QString::fromUtf8(text));
    if (encoding == 0)
        return nulSeparated(QString::fromLatin1(text));
    return utf16Values(text);
}

QString decodeId3Text(QByteArrayView body) { return decodeId3TextValues(body).join(QStringLiteral("; ")); }

Id3v2Tags id3v2TagsOf(const Id3v2Walk& walk, QByteArrayView input)
{
    Id3v2Tags tags;
    std::optional<QString> tdrc;
    QString tyer;
    std::optional<QString> tbpm;
    for (const Id3v2Frame& frame : walk.frames) {
        const QByteArray& id = frame.id;
        if (id.size() != 4 || (id[0] != 'T'))
            continue;
        const auto text = [&]() -> std::optional<QString> {
            // An encrypted frame, or one whose flags cannot be undone, counts as absent.
            const std::optional<Id3v2FrameData> data = frameData(walk, input, frame);
            return data ? std::optional<QString>(decodeId3Text(data->data)) : std::nullopt;
        };
        QString* target = nullptr;
        if (id == "TIT2")
            target = &tags.title;
        else if (id == "TPE1")
            target = &tags.artist;
        else if (id == "TALB")
            target = &tags.album;
        else if (id == "TCOM")
            target = &tags.composer;
        else if (id == "TPUB")
            target = &tags.publisher;
        else if (id == "TPRO")
            target = &tags.producer;
        else if (id == "TYER")
            target = &tyer;
        if (target) {
            if (std::optional<QString> value = text())
                *target = std::move(*value);
        } else if (id == "TCON") {
            // Each value is resolved on its own: version 4 lists "17" NUL "80".
            if (const std::optional<Id3v2FrameData> data = frameData(walk, input, frame)) {
                QStringList genres;
                for (const QString& value : decodeId3TextValues(data->data)) {
                    const QString genre = resolveId3Genre(value);
                    if (!genres.contains(genre))
                        genres.append(genre);
                }
                tags.genre = genres.join(QStringLiteral("; "));
            }
        } else if (id == "TDRC") {
            if (std::optional<QString> value = text())
                tdrc = std::move(value);
        } else if (id == "TBPM") {
            if (std::optional<QString> value = text())
                tbpm = std::move(value);
        }
    }
    // A TDRC frame wins even when empty: version 4 files keep a stale TYER.
    tags.year = plausibleYear(tdrc.value_or(tyer));
    if (tbpm)
        tags.bpm = json::parseReal(tbpm->replace(QLatin1Char(','), QLatin1Char('.')));
    return tags;
}

std::optional<int> embeddedRatingOf(const Id3v2Walk& walk, QByteArrayView input)
{
    for (const Id3v2Frame& frame : walk.frames) {
        if (frame.id != "POPM")
            continue;
        const std::optional<Id3v2FrameData> data = frameData(walk, input, frame);
        if (!data)
            continue;
        const QByteArrayView body = data->data;
        const qint64 ownerEnd = body.indexOf('\0');
        if (ownerEnd >= 0 && ownerEnd + 1 < body.size())
            return popmToStars(byteAt(body, ownerEnd + 1));
    }
    return std::nullopt;
}

namespace {

// A linked picture names its data by URL under the MIME type "-->".
bool isLinkedPicture(QByteArrayView body)
{
    const qint64 mimeEnd = body.size() > 1 ? afterTerminator(body, 1, false) : -1;
    return mimeEnd > 0 && body.sliced(1, mimeEnd - 2) == QByteArrayView("-->");
}

} // namespace

std::optional<EmbeddedPicture> embeddedPictureOf(const Id3v2Walk& walk, QByteArrayView input)
{
    // The first APIC frame that can be read and holds its picture is used; an encrypted
    // one counts as absent, a linked one is passed over.
    std::optional<Id3v2FrameData> data;
    for (const Id3v2Frame& frame : walk.frames) {
        if (frame.id == "APIC" && (data = frameData(walk, input, frame)) && !isLinkedPicture(data->data))
            break;
        data.reset();
    }
    if (!data)
        return std::nullopt;
    const QByteArrayView body = data->data;
    if (body.size() < 8)
        return std::nullopt;
    const quint8 encoding = byteAt(body, 0);
    const qint64 mimeEnd = afterTerminator(body, 1, false);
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
    return EmbeddedPicture{body.sliced(dataStart), png ? QStringLiteral("png") : QStringLiteral("jpg"),
                           data->storage.isNull() ? walk.deunsynchronisedBytes : data->storage};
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
                     plausibleYear(id3v1Field(block, 93, 4)), id3v1Genre(byteAt(block, 127))};
}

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
    if (code < 0 || code >= kId3v1GenreCount)
        return {};
    return QString::fromLatin1(kId3Genres[code]);
}

QString id3GenreName(int code)
{
    if (code < 0 || code >= int(kId3Genres.size()))
        return {};
    return QString::fromLatin1(kId3Genres[code]);
}

QString resolveId3Genre(const QString& text)
{
    if (text.isEmpty())
        return text;
    const auto named = [](QStringView reference) -> std::optional<QString> {
        if (reference == u"RX")
            return QStringLiteral("Remix");
        if (reference == u"CR")
            return QStringLiteral("Cover");
        if (reference.isEmpty() || reference.size() > 3
            || !std::all_of(reference.begin(), reference.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        const QString genre = id3GenreName(reference.toInt());
        return genre.isEmpty() ? std::nullopt : std::optional<QString>(genre);
    };
    if (const std::optional<QString> plain = named(text))
        return *plain;
    // "(13)", "(13)(17)", "(3)Dance"; "((" starts a text that begins with "(".
    std::optional<QString> first;
    bool firstSeen = false;
    qsizetype at = 0;
    while (at < text.size() && text[at] == u'(' && !(at + 1 < text.size() && text[at + 1] == u'(')) {
        const qsizetype close = text.indexOf(u')', at + 1);
        if (close < 0)
            return text;
        if (!firstSeen)
            first = named(QStringView(text).sliced(at + 1, close - at - 1));
        firstSeen = true;
        at = close + 1;
    }
    if (at == 0)
        return text;
    QString rest = text.mid(at).trimmed();
    if (rest.startsWith(QLatin1String("((")))
        rest.remove(0, 1);
    if (!rest.isEmpty())
        return rest;
    // An unknown reference stays as written.
    return first ? *first : text;
}

QString plausibleYear(const QString& text)
{
    if (text.size() < 4 || !std::all_of(text.begin(), text.begin() + 4, [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return {};
    return text.left(4);
}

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
    if (walk && walk->neededInputLength && *walk->neededInputLength <= fileLength)
        readUpTo(*walk->neededInputLength);
    return prefix;
}

namespace {

bool isValueFrame(QByteArrayView id, bool withPictures)
{
    static constexpr const char* kIds[] = {"TIT2", "TPE1", "TALB", "TCON", "TYER", "TDRC",
                                           "TBPM", "TCOM", "TPUB", "TPRO", "POPM"};
    if (withPictures && id == QByteArrayView("APIC"))
        return true;
    return std::any_of(std::begin(kIds), std::end(kIds), [&](const char* known) { return id == QByteArrayView(known); });
}

} // namespace

QByteArray readId3v2ValueTag(QIODevice& file, qint64 fileLength, QByteArray prefix, bool withPictures)
{
    const auto whole = [&] { return readId3v2TagRegion(file, fileLength, prefix); };
    if (prefix.size() < std::min<qint64>(10, fileLength)) {
        if (!file.seek(prefix.size()))
            return prefix;
        prefix += file.read(std::min<qint64>(10, fileLength) - prefix.size());
    }
    if (!hasUsableHeader(prefix))
        return prefix;
    const int version = byteAt(prefix, 3);
    const quint8 flags = byteAt(prefix, 5);
    // A tag-wide unsynchronisation or an extended header needs the tag as a whole.
    if ((version == 3 && (flags & 0x80)) || (flags & 0x40))
        return whole();
    const qint64 tagEnd = 10 + qint64(syncSafeInt(prefix, 6));

    // `length` bytes at `at`, from the prefix when it holds them, else from the file.
    QByteArray piece;
    const auto bytesAt = [&](qint64 at, qint64 length) -> std::optional<QByteArrayView> {
        if (at + length <= prefix.size())
            return QByteArrayView(prefix).sliced(at, length);
        if (!file.seek(at))
            return std::nullopt;
        piece.resize(length);
        if (file.read(piece.data(), length) != length)
            return std::nullopt;
        return QByteArrayView(piece);
    };

    QByteArray content(10, '\0'); // the header is filled in at the end
    qint64 position = 10;
    bool clean = true; // every id valid and the walk got to the end, so no other reading applies
    bool stopped = false;
    while (position + 10 <= tagEnd && position + 10 <= fileLength) {
        const std::optional<QByteArrayView> header = bytesAt(position, 10);
        if (!header)
            return whole();
        const QByteArray head = header->toByteArray();
        const QByteArrayView id = QByteArrayView(head).first(4);
        if (std::all_of(id.begin(), id.end(), [](char c) { return isLatin1Space(quint8(c)); })) {
            clean = false;
            stopped = true;
            break;
        }
        const qint64 size = version == 4 ? qint64(syncSafeInt(head, 4)) : qint64(bigEndian32(head, 4));
        if (size < 1) {
            if (size == 0 && isValidFrameId(head, 0)) {
                position += 10;
                continue;
            }
            // Zero padding ends the walk cleanly only when it runs to the declared end.
            if (version == 4 && std::any_of(head.begin(), head.end(), [](char c) { return c != '\0'; }))
                clean = false;
            else if (version == 4) {
                for (qint64 at = position + 10; at < std::min(tagEnd, fileLength) && clean;) {
                    const qint64 chunk = std::min<qint64>(std::min(tagEnd, fileLength) - at, 1 << 16);
                    const std::optional<QByteArrayView> rest = bytesAt(at, chunk);
                    clean = rest && std::all_of(rest->begin(), rest->end(), [](char c) { return c == '\0'; });
                    at += chunk;
                }
                clean = clean && tagEnd <= fileLength;
            }
            stopped = true;
            break;
        }
        const qint64 bodyEnd = position + 10 + size;
        if (bodyEnd > tagEnd + kFrameSlackPastTag || bodyEnd > fileLength) {
            clean = false;
            stopped = true;
            break;
        }
        clean = clean && isValidFrameId(head, 0);
        if (isValueFrame(id, withPictures)) {
            content += head;
            if (position + 10 + size <= prefix.size()) {
                content += QByteArrayView(prefix).sliced(position + 10, size);
            } else {
                // Read in place: a picture of many MB is not copied again.
                const qsizetype at = content.size();
                content.resize(at + size);
                if (!file.seek(position + 10) || file.read(content.data() + at, size) != size)
                    return whole();
            }
        }
        position = bodyEnd;
    }
    // Where the loop ran out of room, any bytes left before the declared end must be zero.
    if (version == 4 && clean && !stopped && position < tagEnd) {
        const std::optional<QByteArrayView> rest =
            tagEnd <= fileLength ? bytesAt(position, tagEnd - position) : std::nullopt;
        clean = rest && std::all_of(rest->begin(), rest->end(), [](char c) { return c == '\0'; });
    }
    // A version 4 walk that does not read cleanly may be read with plain sizes instead,
    // which needs every byte.
    if (version == 4 && !clean)
        return whole();
    if (content.size() - 10 > kSyncSafeMax)
        return whole();
    content.replace(0, 6, QByteArrayView(prefix).first(6));
    content[5] = '\0';
    content.replace(6, 4, syncSafeBytes(content.size() - 10));
    return content;
}

QByteArray readId3v2TagBytes(const QString& path)
{
    if (!hasMp3Tags(path))
        return {};
    QFile file(path);
    if (!openRegularFile(file))
        return {};
    return readId3v2TagRegion(file, file.size());
}

QByteArray readId3v2ValueBytes(const QString& path, bool withPictures)
{
    if (!hasMp3Tags(path))
        return {};
    QFile file(path);
    if (!openRegularFile(file))
        return {};
    return readId3v2ValueTag(file, file.size(), {}, withPictures);
}

Id3v2Tags readId3v2Tags(const QString& path) { return parseId3v2Tags(readId3v2ValueBytes(path, false)); }

std::optional<int> readEmbeddedRating(const QString& path)
{
    return parseEmbeddedRating(readId3v2ValueBytes(path, false));
}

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
