// The values of ID3 tags: text frames decoded, the tags a walk holds, the POPM rating, the
// embedded picture, the ID3v1 block and the genre tables. The walk is in id3_tags.cpp.
#include "library/tags/id3_tags.h"

#include "core/json/json_read.h"
#include "library/tags/audio_file_io.h"
#include "library/tags/id3_tag_bytes.h"

#include <QFile>

#include <algorithm>
#include <array>

namespace app {

namespace {

using id3_bytes::byteAt;
using id3_bytes::isLatin1Space;

// Values of a single-byte text split at NUL: each trimmed, empty ones dropped. A byte-order
// mark some writers put in front of each value is dropped too.
QStringList nulSeparated(const QString& text)
{
    QStringList values;
    for (QStringView piece : QStringView(text).split(u'\0')) {
        QString value = piece.toString();
        // The mark is removed wherever it stands and before trimming, so a value of only a mark
        // and spaces ends up empty and is dropped.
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
    // "41 00 42 00" passes. "00 41" fails at its first byte, and text whose high bytes are not
    // zero also fails, so both are read as big-endian. An odd last byte is not looked at.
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
    // Empty until the first value is done, so the guess from the bytes can only decide for a first
    // value without a mark.
    std::optional<bool> previousOrder;
    qint64 at = 0;
    while (at + 1 < text.size()) {
        qint64 end = at;
        // The search moves by whole code units. In big-endian "01 00 00 41" (U+0100, then "A") the
        // two zeros in the middle belong to different units and must not end the value.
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
            // After the mark FF FE, the bytes 41 00 give 0x41 | 0x00 << 8, which is "A". Units are
            // appended one by one, so the two halves of a surrogate pair stay side by side and
            // still form one character.
            const char16_t unit = littleEndian ? char16_t(first | second << 8) : char16_t(first << 8 | second);
            if (unit != 0xFEFF)
                out.append(QChar(unit));
        }
        out = out.trimmed();
        if (!out.isEmpty())
            values.append(std::move(out));
        // Skips the two terminator bytes. When no terminator was found this lands past the end of
        // the text, which ends the outer loop.
        at = end + 2;
    }
    return values;
}

// The index just past the terminator of a text starting at `from`, or -1.
qint64 afterTerminator(QByteArrayView body, qint64 from, bool wide)
{
    // The result minus `from` minus 1 is the length of the text without its terminator; callers
    // count on that. `from` must not lie past the end of `body`.
    if (!wide) {
        const qint64 at = body.sliced(from).indexOf('\0');
        return at < 0 ? -1 : from + at + 1;
    }
    // Code units are counted from `from`, not from the start of the body, because a wide text may
    // begin at an odd offset.
    for (qint64 at = from; at + 1 < body.size(); at += 2) {
        if (body[at] == '\0' && body[at + 1] == '\0')
            return at + 2;
    }
    return -1;
}

// Reads a fixed-width field padded at its end with NULs, spaces or a mix of both. The loop is
// needed because trimmed() does not remove NULs. The caller must make sure that `at` and `length`
// lie inside the block.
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

// The first byte of a text frame names its encoding and the rest is the text. An empty body has no
// such byte and gives no values.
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
    // Encodings 1 and 2 and any unknown number come here. The byte order is then found per value
    // from its mark or its bytes, not from the encoding number.
    return utf16Values(text);
}

QString decodeId3Text(QByteArrayView body) { return decodeId3TextValues(body).join(QStringLiteral("; ")); }

// `input` must be the same bytes the walk was made from, since the frames only hold offsets into
// them. Frames are taken in walk order, so of several readable frames with the same id the last
// one sets the value, while an unreadable one leaves the earlier value in place.
Id3v2Tags id3v2TagsOf(const Id3v2Walk& walk, QByteArrayView input)
{
    Id3v2Tags tags;
    // Optional, so that a TDRC frame with empty text can be told from a missing one when the year
    // is chosen below.
    std::optional<QString> tdrc;
    QString tyer;
    std::optional<QString> tbpm;
    for (const Id3v2Frame& frame : walk.frames) {
        const QByteArray& id = frame.id;
        if (id.size() != 4 || (id[0] != 'T'))
            continue;
        // Called only for frames that are wanted, because undoing a frame's flags can mean
        // inflating it.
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
                    // Compared after resolving, so "17" and "Rock" in one frame give "Rock" once.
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
    // A decimal comma is accepted: "128,5" is parsed as "128.5".
    if (tbpm)
        tags.bpm = json::parseReal(tbpm->replace(QLatin1Char(','), QLatin1Char('.')));
    return tags;
}

// A POPM body is an owner text, a NUL and the rating byte; what follows is not read. Frames that
// are unreadable or have no byte after the NUL are passed over, and the first complete one
// decides. A stored 0 returns 0 stars, which differs from none, the answer when no frame has a
// rating.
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
    // The size check comes first because a body of no bytes cannot be sliced at 1. For "-->" the
    // terminator is at index 4, so `mimeEnd` is 5 and the MIME length is 5 - 2 = 3.
    const qint64 mimeEnd = body.size() > 1 ? afterTerminator(body, 1, false) : -1;
    return mimeEnd > 0 && body.sliced(1, mimeEnd - 2) == QByteArrayView("-->");
}

} // namespace

// Splits the body into encoding byte, MIME type, NUL, picture type byte, description with its
// terminator, and picture data. Once a frame is chosen, a malformed layout gives none; later APIC
// frames are not tried.
std::optional<EmbeddedPicture> embeddedPictureOf(const Id3v2Walk& walk, QByteArrayView input)
{
    // The first APIC frame that can be read and holds its picture is used; an encrypted
    // one counts as absent, a linked one is passed over.
    std::optional<Id3v2FrameData> data;
    for (const Id3v2Frame& frame : walk.frames) {
        if (frame.id == "APIC" && (data = frameData(walk, input, frame)) && !isLinkedPicture(data->data))
            break;
        // Clears a linked picture's data, so that after the loop `data` is set only if the loop
        // was left through the break.
        data.reset();
    }
    if (!data)
        return std::nullopt;
    const QByteArrayView body = data->data;
    // Also guarantees that byte 0 and the slice from 1 below exist.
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
    // With encoding 0, "image/png" and an empty description, `mimeEnd` is 11, the picture type is
    // at 11, the description starts at 12 and the data at 13.
    const qint64 dataStart = afterTerminator(body, descriptionStart, wide);
    if (dataStart < 0 || dataStart >= body.size())
        return std::nullopt;
    const bool png = QString::fromLatin1(mime).toLower().contains(QLatin1String("png"));
    // The last member hands on the buffer the picture bytes lie in: the frame's own if frameData
    // had to build one, else the walk's. That one is empty when the frame lies directly in
    // `input`, so then `input` has to outlive any view of the picture.
    return EmbeddedPicture{body.sliced(dataStart), png ? QStringLiteral("png") : QStringLiteral("jpg"),
                           data->storage.isNull() ? walk.deunsynchronisedBytes : data->storage};
}

Id3v2Tags parseId3v2Tags(QByteArrayView bytes)
{
    // There is no walk unless the bytes start with an ID3v2 header of version 3 or 4; the tags are
    // then all left at their defaults.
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
    // The walk ends with this function, which is why the picture carries the buffer it may point
    // into.
    const std::optional<Id3v2Walk> walk = walkId3v2(bytes);
    return walk ? embeddedPictureOf(*walk, bytes) : std::nullopt;
}

Id3v1Tags parseId3v1Tags(QByteArrayView bytes)
{
    if (bytes.size() < 128)
        return {};
    // The block is the last 128 bytes, so `bytes` must end where the file ends.
    const QByteArrayView block = bytes.last(128);
    if (!block.startsWith("TAG"))
        return {};
    // The fields sit at fixed offsets: title 3, artist 33, album 63, year 93, genre 127. The
    // comment field from 97 on is not read.
    return Id3v1Tags{id3v1Field(block, 3, 30), id3v1Field(block, 33, 30), id3v1Field(block, 63, 30),
                     plausibleYear(id3v1Field(block, 93, 4)), id3v1Genre(byteAt(block, 127))};
}

// Maps the 0-255 rating to stars by ranges, so values between the usual steps also count: 1 gives
// 1 star, 64 gives 2, 128 gives 3, 196 gives 4 and 255 gives 5. Only 0 means no stars.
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
    // Codes from 52 up, among them the 255 often written for "no genre", give an empty text here,
    // although id3GenreName knows names up to 191.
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

// Turns a genre as ID3v2 writes it into a name. A bare reference is tried first, then leading
// references in parentheses with an optional text after them. Whatever cannot be resolved is
// returned as written.
QString resolveId3Genre(const QString& text)
{
    if (text.isEmpty())
        return text;
    const auto named = [](QStringView reference) -> std::optional<QString> {
        if (reference == u"RX")
            return QStringLiteral("Remix");
        if (reference == u"CR")
            return QStringLiteral("Cover");
        // At most three ASCII digits, so toInt cannot overflow. "999" passes this test but has no
        // name and counts as unknown.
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
    // Kept apart from `first`, which stays empty for an unknown reference. Otherwise "(999)(17)"
    // would take its name from the second one; as it is, the text stays unchanged.
    bool firstSeen = false;
    qsizetype at = 0;
    while (at < text.size() && text[at] == u'(' && !(at + 1 < text.size() && text[at + 1] == u'(')) {
        const qsizetype close = text.indexOf(u')', at + 1);
        // A parenthesis that is never closed is no reference, so "(17" stays as it is.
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
    // The doubled parenthesis is an escape for a single one: "(4)((Live)" gives "(Live)".
    if (rest.startsWith(QLatin1String("((")))
        rest.remove(0, 1);
    // Text after the references wins over their names: "(3)Dance" gives "Dance" from the text,
    // while "(13)(17)" has none and gives "Pop", the name of the first.
    if (!rest.isEmpty())
        return rest;
    // An unknown reference stays as written.
    return first ? *first : text;
}

QString plausibleYear(const QString& text)
{
    // The length is checked first because begin() + 4 must exist. Only the first four characters
    // count, so "2004-05-01" gives "2004" and "May 2004" gives an empty text.
    if (text.size() < 4 || !std::all_of(text.begin(), text.begin() + 4, [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return {};
    return text.left(4);
}

// `false` leaves out the pictures, which the text values do not need, so a large cover usually
// need not be read from the file.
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
    // The size check keeps the seek position from going negative on a file shorter than the block.
    if (!openRegularFile(file) || file.size() < 128 || !file.seek(file.size() - 128))
        return {};
    // A short or failed read yields fewer than 128 bytes, which parseId3v1Tags answers with empty
    // tags.
    return parseId3v1Tags(file.read(128));
}

} // namespace app
