#include "library/tags/mp3_tag_writer.h"

#include "document/track_numbers.h"
#include "library/tags/audio_file_reader.h"
#include "library/tags/id3_tags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

namespace app {

namespace {

static_assert(sizeof(kPopmOwner) == 14, "the POPM owner is 13 bytes");

QByteArray bigEndianBytes(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (24 - 8 * i)) & 0xFF);
    return out;
}

QByteArray frameSizeBytes(int version, qint64 size, bool plain = false)
{
    return version == 4 && !plain ? syncSafeBytes(size) : bigEndianBytes(quint32(size));
}

QByteArray utf16LeBytes(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

QByteArray textBody(int version, const QString& text)
{
    if (version == 4)
        return QByteArray(1, '\x03') + text.toUtf8();
    return QByteArray("\x01\xFF\xFE", 3) + utf16LeBytes(text);
}

QByteArray descriptiveTextBody(int version, const QString& text)
{
    if (version == 4)
        return QByteArray("\x03" "eng" "\0", 5) + text.toUtf8();
    return QByteArray("\x01" "eng" "\xFF\xFE\0\0" "\xFF\xFE", 10) + utf16LeBytes(text);
}

QByteArray playCountBody(qint64 count)
{
    return bigEndianBytes(quint32(std::clamp<qint64>(count, 0, 0xFFFFFFFFLL)));
}

QByteArray ratingBody(quint8 rating)
{
    return QByteArray(kPopmOwner, 13) + '\0' + char(rating) + QByteArray(4, '\0');
}

// Appends one frame; false when its size cannot be written for the version.
bool appendFrame(QByteArray& out, int version, const QByteArray& id, const QByteArray& body)
{
    if (version == 4 && body.size() > kSyncSafeMax)
        return false;
    if (body.size() > 0xFFFFFFFFLL)
        return false;
    out += id.left(4);
    out += frameSizeBytes(version, body.size());
    out += QByteArray(2, '\0');
    out += body;
    return true;
}

QByteArray tagHeader(int version, qint64 size)
{
    QByteArray header("ID3");
    header += char(version);
    header += '\0';
    header += '\0';
    return header + syncSafeBytes(size);
}

qint64 declaredTagEnd(QByteArrayView fileStart) { return 10 + qint64(syncSafeInt(fileStart, 6)); }

// The end of a version 4 footer right at the tag end, or the tag end itself.
qint64 endAfterFooter(const Id3v2Walk& walk, QByteArrayView fileStart, qint64 tagEnd)
{
    if (walk.version == 4 && (walk.flags & 0x10) && tagEnd + 10 <= fileStart.size()
        && fileStart.sliced(tagEnd, 3) == QByteArrayView("3DI"))
        return tagEnd + 10;
    return tagEnd;
}

QString tooLargeError() { return QStringLiteral("Das ID3v2-Tag würde größer, als ein Tag sein darf."); }
QString beyondEndError() { return QStringLiteral("Das ID3v2-Tag reicht laut Kopf über das Ende der Datei hinaus."); }
QString unreadableTagError()
{
    return QStringLiteral("Das ID3v2-Tag dieser Datei ist beschädigt und kann nicht sicher geändert werden.");
}
QString unsupportedVersionError(int version)
{
    return QStringLiteral("Das Tag-Format ID3v2.%1 dieser Datei kann nicht sicher geändert werden.").arg(version);
}

// A tag header whose layout the writers do not know (version 2, or any other than 3 and 4).
std::optional<QString> unsupportedTag(QByteArrayView fileStart)
{
    const std::optional<int> version = id3v2HeaderVersion(fileStart);
    if (version && *version != 3 && *version != 4)
        return unsupportedVersionError(*version);
    return std::nullopt;
}

bool isLatin1(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
}

QString bpmText(const std::optional<double>& bpm)
{
    const std::optional<double> known = knownBpm(bpm);
    return known ? QString::number(std::llround(*known)) : QString();
}

// The first frame's position in the walked bytes: after an extended header, if any.
qint64 firstFramePosition(const Id3v2Walk& walk)
{
    const qint64 first = walk.frames.isEmpty() ? walk.stoppedAt : walk.frames.first().headerOffset;
    return std::min(first, walk.tagEnd);
}

// Where a new frame goes: where the walk stopped, ahead of any padding, but at most at the
// tag end, unless the last frame read runs past it; that frame is never cut.
qint64 insertPosition(const Id3v2Walk& walk)
{
    const qint64 lastFrameEnd = walk.frames.isEmpty() ? 0 : walk.frames.last().bodyOffset + walk.frames.last().size;
    return std::max(std::min(walk.stoppedAt, walk.tagEnd), lastFrameEnd);
}

} // namespace

quint8 starsToPopm(qint64 stars)
{
    switch (std::clamp<qint64>(stars, 0, 5)) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return 64;
    case 3:
        return 128;
    case 4:
        return 196;
    default:
        return 255;
    }
}

namespace {

// The track's value for one of the name-derived fields, or empty when it is only the
// reader's fallback and the file's tags held no value for the field.
QString ownValue(const QString& value, const QString& fallback, const QString& fromId3v2, const QString& fromId3v1)
{
    const QString trimmed = value.trimmed();
    if (!trimmed.isEmpty() && trimmed == fallback.trimmed() && fromId3v2.isEmpty() && fromId3v1.isEmpty())
        return {};
    return trimmed;
}

} // namespace

TagRewrite rebuildMp3Tag(QByteArrayView fileStart, qint64 fileLength, const DesktopLibraryTrack& track,
                         const TagWriteOptions& options, const QString& path, QByteArrayView fileEnd)
{
    TagRewrite rewrite;
    // Keys are checked first: nothing is written for a request that cannot be honoured.
    QList<std::pair<QByteArray, QString>> extra;
    for (const auto& [key, value] : options.extraText) {
        const QString text = value.trimmed();
        if (!text.isEmpty() && (key.size() < 4 || !isLatin1(key))) {
            rewrite.error = QStringLiteral("Ungültige ID3v2-Frame-Kennung \"%1\"").arg(key);
            return rewrite;
        }
        extra.append({key.left(4).toLatin1(), text});
    }
    if (const std::optional<QString> unsupported = unsupportedTag(fileStart)) {
        rewrite.error = *unsupported;
        return rewrite;
    }

    const std::optional<Id3v2Walk> walk = walkId3v2(fileStart);
    const int version = walk ? walk->version : 3;
    if (walk) {
        const qint64 tagEnd = declaredTagEnd(fileStart);
        if (tagEnd > fileLength) {
            rewrite.error = beyondEndError();
            return rewrite;
        }
        // Rebuilding from a partial walk would drop the frames it could not read.
        if (!walk->reachedEnd) {
            rewrite.error = unreadableTagError();
            return rewrite;
        }
        rewrite.resumeAt = endAfterFooter(*walk, fileStart, tagEnd);
    }

    // The reader's fallbacks stay out of the file unless its tags held them.
    const NameFallbacks fallbacks = nameFallbacksOf(path.isEmpty() ? track.path() : path);
    const Id3v2Tags id3v2 = walk ? id3v2TagsOf(*walk, fileStart) : Id3v2Tags{};
    if (fileEnd.isEmpty() && fileStart.size() == fileLength)
        fileEnd = fileStart;
    const Id3v1Tags id3v1 = parseId3v1Tags(fileEnd);

    // What the reader gives for a field now; a field whose new value equals it keeps its
    // frames byte for byte (all values of a multi-value frame, a genre reference as written).
    const auto readValue = [&](const QByteArray& id) -> std::optional<QString> {
        if (id == "TIT2")
            return id3v2.title;
        if (id == "TPE1")
            return id3v2.artist;
        if (id == "TALB")
            return id3v2.album;
        if (id == "TCON")
            return id3v2.genre;
        if (id == "TCOM")
            return id3v2.composer;
        if (id == "TPUB")
            return id3v2.publisher;
        if (id == "TPRO")
            return id3v2.producer;
        if (id == "TYER" || id == "TDRC")
            return id3v2.year;
        if (!walk || id == "TBPM")
            return std::nullopt;
        std::optional<QString> last; // a later frame replaces an earlier one, as the reader reads
        for (const Id3v2Frame& frame : walk->frames) {
            if (frame.id != id)
                continue;
            if (const std::optional<Id3v2FrameData> data = frameData(*walk, fileStart, frame))
                last = decodeId3Text(data->data);
        }
        return last;
    };
    struct FieldValue {
        QByteArray id;
        QString text;
        bool unchanged = false;
    };
    const auto field = [&](const char* id, const QString& text, const QString& value) {
        return FieldValue{id, text, std::optional<QString>(value) == readValue(id)};
    };
    const QString title = track.title().trimmed();
    const QString artist = track.artist().trimmed();
    const QString album = track.album().trimmed();
    const QString genre = track.genre().trimmed();
    QList<FieldValue> values = {
        field("TIT2", ownValue(title, fallbacks.title, id3v2.title, id3v1.title), title),
        field("TPE1", ownValue(artist, fallbacks.artist, id3v2.artist, id3v1.artist), artist),
        field("TALB", ownValue(album, fallbacks.album, id3v2.album, id3v1.album), album),
        field("TCON", ownValue(genre, unknownGenre(), id3v2.genre, id3v1.genre), genre),
        field(version == 4 ? "TDRC" : "TYER", track.year().trimmed(), track.year().trimmed()),
        FieldValue{"TBPM", bpmText(track.bpm()), track.bpm() == id3v2.bpm},
        field("TCOM", track.composer().trimmed(), track.composer().trimmed()),
        field("TPUB", track.publisher().trimmed(), track.publisher().trimmed()),
        field("TPRO", track.producer().trimmed(), track.producer().trimmed()),
    };
    QList<QByteArray> replaced = {"TIT2", "TPE1", "TALB", "TCON", "TYER", "TDRC", "TBPM", "TCOM", "TPUB", "TPRO"};
    for (const auto& entry : extra) {
        replaced.append(entry.first);
        const std::optional<QString> read = readValue(entry.first);
        const bool unchanged = read && *read == entry.second;
        const auto same = std::find_if(values.begin(), values.end(),
                                       [&entry](const FieldValue& value) { return value.id == entry.first; });
        if (same != values.end())
            *same = FieldValue{entry.first, entry.second, unchanged};
        else
            values.append(FieldValue{entry.first, entry.second, unchanged});
    }
    // An unchanged field's frames are carried, not replaced; the year keeps both its ids.
    for (const FieldValue& value : values) {
        if (!value.unchanged)
            continue;
        if (value.id == "TYER" || value.id == "TDRC")
            replaced.removeIf([](const QByteArray& id) { return id == "TYER" || id == "TDRC"; });
        else
            replaced.removeAll(value.id);
    }
    // An id given twice is replaced when any of its values changed.
    for (const FieldValue& value : values) {
        if (!value.unchanged && !replaced.contains(value.id))
            replaced.append(value.id);
    }
    values.removeIf([&](const FieldValue& value) { return !replaced.contains(value.id); });
    const QString comment = options.comment.trimmed();
    const QString lyrics = options.lyrics.trimmed();
    if (!comment.isEmpty())
        replaced.append("COMM");
    if (!lyrics.isEmpty())
        replaced.append("USLT");
    if (options.playCount)
        replaced.append("PCNT");
    if (options.rating)
        replaced.append("POPM");
    // A narrowed write leaves every frame outside its set alone.
    const auto written = [&options](const QByteArray& id) { return !options.onlyFrames || options.onlyFrames->contains(id); };
    replaced.removeIf([&](const QByteArray& id) { return !written(id); });
    values.removeIf([&](const FieldValue& value) { return !written(value.id); });

    // Built in one buffer with room for the header: a tag may hold a picture of many MB.
    // The new frames come first: a reader that stops at a broken frame further on still
    // sees them.
    QByteArray frames(10, '\0');
    bool fits = true;
    for (const FieldValue& value : values) {
        if (!value.text.isEmpty())
            fits = fits && appendFrame(frames, version, value.id, textBody(version, value.text));
    }
    if (!comment.isEmpty() && written("COMM"))
        fits = fits && appendFrame(frames, version, "COMM", descriptiveTextBody(version, comment));
    if (!lyrics.isEmpty() && written("USLT"))
        fits = fits && appendFrame(frames, version, "USLT", descriptiveTextBody(version, lyrics));
    if (options.playCount && written("PCNT"))
        fits = fits && appendFrame(frames, version, "PCNT", playCountBody(*options.playCount));
    if (options.rating && written("POPM"))
        fits = fits && appendFrame(frames, version, "POPM", ratingBody(starsToPopm(*options.rating)));
    if (walk) {
        // A frame that cannot be read (encrypted, say) is kept whatever its id: what
        // replaces it was not derived from it. A frame of size 0 holds nothing and makes
        // other readers stop, so it is dropped.
        const auto carries = [&](const Id3v2Frame& frame) {
            return frame.size > 0 && (!replaced.contains(frame.id) || !frameData(*walk, fileStart, frame));
        };
        qint64 carried = 0;
        for (const Id3v2Frame& frame : walk->frames)
            carried += carries(frame) ? 10 + frame.size : 0;
        frames.reserve(frames.size() + carried);
        const QByteArrayView bytes = walk->walkedBytes(fileStart);
        for (const Id3v2Frame& frame : walk->frames) {
            if (!carries(frame))
                continue;
            const qsizetype at = frames.size();
            frames += bytes.sliced(frame.headerOffset, 10 + frame.size);
            // Sizes a buggy writer stored plainly are written as version 4 wants them.
            if (walk->plainFrameSizes) {
                fits = fits && frame.size <= kSyncSafeMax;
                frames.replace(at + 4, 4, syncSafeBytes(frame.size));
            }
        }
    }
    if (!fits || frames.size() - 10 > kSyncSafeMax) {
        rewrite.error = tooLargeError();
        return rewrite;
    }
    frames.replace(0, 10, tagHeader(version, frames.size() - 10));
    rewrite.head = std::move(frames);
    return rewrite;
}

namespace {

// The frame a patch changes and where its value lies in the frame's data.
struct PatchedFrame {
    const Id3v2Frame* frame = nullptr;
    QByteArray data;
    qint64 valueAt = 0;
    qint64 valueWidth = 0;
};

// A change of one value in one frame: the frame's id, how to find the frame that holds the
// value, the value's bytes for a given width, and the body of a new frame.
struct FramePatch {
    QByteArray id;
    std::function<std::optional<PatchedFrame>(const Id3v2Walk&, QByteArrayView)> find;
    std::function<QByteArray(qint64 width)> value;
    QByteArray newBody;
};

// The POPM frame the reader takes the rating from: its rating byte follows the owner text.
std::optional<PatchedFrame> ratingFrameOf(const Id3v2Walk& walk, QByteArrayView fileStart)
{
    for (const Id3v2Frame& frame : walk.frames) {
        if (frame.id != "POPM")
            continue;
        const std::optional<Id3v2FrameData> data = frameData(walk, fileStart, frame);
        if (!data)
            continue;
        const qint64 ownerEnd = data->data.indexOf('\0');
        if (ownerEnd >= 0 && ownerEnd + 1 < data->data.size())
            return PatchedFrame{&frame, data->data.toByteArray(), ownerEnd + 1, 1};
    }
    return std::nullopt;
}

// The first PCNT frame with a counter of at least 4 bytes; the counter is all its data.
std::optional<PatchedFrame> playCountFrameOf(const Id3v2Walk& walk, QByteArrayView fileStart)
{
    for (const Id3v2Frame& frame : walk.frames) {
        if (frame.id != "PCNT")
            continue;
        const std::optional<Id3v2FrameData> data = frameData(walk, fileStart, frame);
        if (data && data->data.size() >= 4)
            return PatchedFrame{&frame, data->data.toByteArray(), 0, data->data.size()};
    }
    return std::nullopt;
}

// The TBPM frame the reader takes the tempo from: the last one it can read; its text is all its data.
std::optional<PatchedFrame> tempoFrameOf(const Id3v2Walk& walk, QByteArrayView fileStart)
{
    std::optional<PatchedFrame> last;
    for (const Id3v2Frame& frame : walk.frames) {
        if (frame.id != "TBPM")
            continue;
        if (const std::optional<Id3v2FrameData> data = frameData(walk, fileStart, frame))
            last = PatchedFrame{&frame, data->data.toByteArray(), 0, data->data.size()};
    }
    return last;
}

// The count, clamped to 32 bits, big-endian in `width` bytes.
QByteArray playCountBytes(qint64 count, qint64 width)
{
    const quint64 value = quint64(std::clamp<qint64>(count, 0, 0xFFFFFFFFLL));
    QByteArray out(width, '\0');
    for (qint64 i = 0; i < std::min<qint64>(width, 8); ++i)
        out[width - 1 - i] = char((value >> (8 * i)) & 0xFF);
    return out;
}

TagRewrite patchMp3Frame(QByteArrayView fileStart, qint64 fileLength, const FramePatch& patch)
{
    TagRewrite rewrite;
    if (const std::optional<QString> unsupported = unsupportedTag(fileStart)) {
        rewrite.error = *unsupported;
        return rewrite;
    }
    const std::optional<Id3v2Walk> walk = walkId3v2(fileStart);
    if (!walk) {
        QByteArray newFrame;
        appendFrame(newFrame, 3, patch.id, patch.newBody);
        rewrite.head = tagHeader(3, newFrame.size()) + newFrame;
        return rewrite;
    }

    const QByteArrayView bytes = walk->walkedBytes(fileStart);
    const qint64 tagEnd = declaredTagEnd(fileStart);
    // De-unsynchronisation shortens only the tag, so later offsets move by this much.
    const qint64 removed = tagEnd - walk->tagEnd;
    const std::optional<PatchedFrame> found = patch.find(*walk, fileStart);

    // A value of another width (a tempo of more digits) makes the frame change its size.
    const QByteArray value = found ? patch.value(found->valueWidth) : QByteArray();
    // The value is patched where it stands when the frame's body is its data.
    if (found && value.size() == found->valueWidth && !walk->deunsynchronised && isPlainFrame(*walk, *found->frame)) {
        const qint64 at = found->frame->bodyOffset + found->valueAt;
        rewrite.head = fileStart.first(at + found->valueWidth).toByteArray();
        rewrite.head.replace(at, found->valueWidth, value);
        rewrite.resumeAt = at + found->valueWidth;
        return rewrite;
    }
    // Anything else moves bytes, which needs the whole layout known.
    if (tagEnd > fileLength) {
        rewrite.error = beyondEndError();
        return rewrite;
    }
    if (!walk->reachedEnd) {
        rewrite.error = unreadableTagError();
        return rewrite;
    }

    // The new frame: a plain copy of a flagged frame with the value changed, or a frame of our own.
    QByteArray body = patch.newBody;
    if (found) {
        body = found->data;
        body.replace(found->valueAt, found->valueWidth, value);
    }
    const int version = walk->deunsynchronised ? 3 : walk->version;
    QByteArray newFrame = patch.id + frameSizeBytes(version, body.size(), walk->plainFrameSizes);
    newFrame += found ? char(found->frame->statusFlags) : '\0';
    newFrame += '\0';
    newFrame += body;

    // A last frame that runs past the declared tag end makes the tag grow to cover it.
    const qint64 framesEnd = insertPosition(*walk);
    const qint64 at = found ? found->frame->headerOffset : framesEnd;
    const qint64 removeLength = found ? 10 + found->frame->size : 0;
    const qint64 delta = newFrame.size() - removeLength;

    if (walk->deunsynchronised) {
        // Positions in the file differ from those in the walked bytes, so the tag is
        // written out whole, de-unsynchronised, under flags 0 and without an extended header.
        const qint64 first = firstFramePosition(*walk);
        const qint64 end = std::clamp<qint64>(std::max(walk->tagEnd, framesEnd), first, bytes.size());
        QByteArray content = bytes.sliced(first, end - first).toByteArray();
        const qint64 local = std::clamp(at, first, end) - first;
        content.replace(local, std::min<qint64>(removeLength, content.size() - local), newFrame);
        // The padding that unsynchronisation and the extended header took keeps the size.
        if (end == walk->tagEnd && content.size() < tagEnd - 10)
            content += QByteArray(tagEnd - 10 - content.size(), '\0');
        else if (end == walk->tagEnd && framesEnd < end && content.size() > tagEnd - 10)
            content.chop(std::min<qint64>(content.size() - (tagEnd - 10), end - framesEnd)); // spare padding
        if (content.size() > kSyncSafeMax) {
            rewrite.error = tooLargeError();
            return rewrite;
        }
        rewrite.head = tagHeader(3, content.size()) + content;
        rewrite.resumeAt = end + removed;
        return rewrite;
    }

    const qint64 padding = framesEnd < tagEnd ? tagEnd - framesEnd : 0;
    if (framesEnd <= tagEnd && delta <= padding) {
        // The padding takes the change: the file keeps its size.
        rewrite.head = fileStart.first(at).toByteArray() + newFrame
            + fileStart.sliced(at + removeLength, framesEnd - at - removeLength).toByteArray()
            + QByteArray(padding - delta, '\0');
        rewrite.resumeAt = tagEnd;
        return rewrite;
    }
    const qint64 size = std::max(tagEnd, framesEnd) - 10 + delta;
    if (size > kSyncSafeMax) {
        rewrite.error = tooLargeError();
        return rewrite;
    }
    rewrite.head = fileStart.first(at).toByteArray() + newFrame
        + fileStart.sliced(at + removeLength, framesEnd - at - removeLength).toByteArray();
    rewrite.head.replace(6, 4, syncSafeBytes(size));
    rewrite.resumeAt = framesEnd;
    const qint64 footerEnd = endAfterFooter(*walk, fileStart, tagEnd);
    if (footerEnd != tagEnd && framesEnd <= tagEnd) {
        // The footer repeats the header's size.
        QByteArray footer = fileStart.sliced(tagEnd, 10).toByteArray();
        footer.replace(6, 4, syncSafeBytes(size));
        rewrite.head += fileStart.sliced(framesEnd, tagEnd - framesEnd);
        rewrite.head += footer;
        rewrite.resumeAt = footerEnd;
    }
    return rewrite;
}

} // namespace

TagRewrite patchMp3Rating(QByteArrayView fileStart, qint64 fileLength, qint64 stars)
{
    const quint8 rating = starsToPopm(stars);
    const FramePatch patch{"POPM", ratingFrameOf, [rating](qint64) { return QByteArray(1, char(rating)); },
                           ratingBody(rating)};
    return patchMp3Frame(fileStart, fileLength, patch);
}

TagRewrite patchMp3PlayCount(QByteArrayView fileStart, qint64 fileLength, qint64 count)
{
    const FramePatch patch{"PCNT", playCountFrameOf, [count](qint64 width) { return playCountBytes(count, width); },
                           playCountBody(count)};
    return patchMp3Frame(fileStart, fileLength, patch);
}

TagRewrite patchMp3Tempo(QByteArrayView fileStart, qint64 fileLength, qint64 bpm)
{
    // Digits only: Latin-1 is the shortest text any version reads.
    const QByteArray body = QByteArray(1, '\0') + QByteArray::number(std::clamp<qint64>(bpm, 0, 999999));
    const FramePatch patch{"TBPM", tempoFrameOf, [body](qint64) { return body; }, body};
    return patchMp3Frame(fileStart, fileLength, patch);
}

} // namespace app
