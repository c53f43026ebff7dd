#include "library/tags/id3_tags.h"

#include "library/tags/audio_file_io.h"
#include "library/tags/id3_tag_bytes.h"

#include <QFile>

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace app {

namespace {

using id3_bytes::byteAt;
using id3_bytes::isLatin1Space;

quint32 bigEndian32(QByteArrayView bytes, qint64 at)
{
    if (at < 0 || at + 4 > bytes.size())
        return 0;
    return quint32(byteAt(bytes, at)) << 24 | quint32(byteAt(bytes, at + 1)) << 16
        | quint32(byteAt(bytes, at + 2)) << 8 | quint32(byteAt(bytes, at + 3));
}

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

} // namespace app
