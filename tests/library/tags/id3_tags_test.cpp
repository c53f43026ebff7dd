/*
 * Builds ID3v2 and ID3v1 tags byte by byte and checks what the walker, the text decoder and the
 * readers for tags, ratings and pictures make of them. Most cases stand in table functions that
 * serve twice: a test loops over them, and a SeedRegistration constant hands their inputs on while
 * the program starts. Further tests append filler audio and demand that reading only part of a
 * file gives the same as reading all of it. The start-up use makes order matter, since constants
 * that a table needs must be defined above the registration that calls it.
 */
#include "audio_test_files.h"

#include "library/tags/id3_tags.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace app;
using namespace audio_test;
using Frames = QList<std::pair<QByteArray, QByteArray>>;

// Takes int so that values above 127 can be written plainly, without a cast at every call; the low
// eight bits of each are kept.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out += char(value);
    return out;
}

// Unsynchronisation as a version 3 writer applies it: a 00 after every FF.
QByteArray unsynchronised(const QByteArray& content)
{
    // FF FF 78 becomes FF 00 FF 00 78. The 00 is added whatever follows, so an FF 00 in the
    // content becomes FF 00 00.
    QByteArray out;
    for (char c : content) {
        out += c;
        if (c == '\xFF')
            out += '\0';
    }
    return out;
}

QByteArray unsynchronisedTag(const Frames& frames)
{
    const QByteArray plain = tag(3, frames);
    // Drops the 10-byte header, which is written anew with the unsynchronisation flag and the
    // grown size. The frames keep the sizes they had before the 00 bytes were added, so a reader
    // must remove those bytes before it walks the frames.
    const QByteArray content = unsynchronised(plain.mid(10));
    return "ID3" + bytes({3, 0, 0x80}) + syncSafe(quint32(content.size())) + content;
}

// The header of a version 3 tag with the given declared size.
QByteArray header3(quint32 declaredSize, quint8 flags = 0)
{
    // The size counts what follows the 10 header bytes and is not compared with any content, so a
    // case can declare more or less than it supplies.
    return "ID3" + bytes({3, 0, flags}) + syncSafe(declaredSize);
}

// A frame with the given format flags and a size field as given.
QByteArray flaggedFrame(const QByteArray& id, const QByteArray& sizeField, const QByteArray& body, quint8 format)
{
    // The caller encodes the size, so a frame can carry a syncsafe or a plain one regardless of
    // the tag version. The format byte is the second of the two flag bytes, and its bits mean
    // different things in versions 3 and 4.
    return id + sizeField + bytes({0, format}) + body;
}

// A tag header over the content as it stands.
QByteArray rawTag(int version, const QByteArray& content, quint8 flags = 0)
{
    // Unlike tag(), this takes frames that are already built, so damaged or specially flagged ones
    // go in unchanged, while the declared size matches the content.
    return "ID3" + bytes({version, 0, flags}) + syncSafe(quint32(content.size())) + content;
}

// A zlib stream of the bytes.
QByteArray zlibOf(const QByteArray& data) { return qCompress(data).mid(4); }

// These two frames are 16 and 20 bytes long: a 10-byte header, the encoding byte and the text.
// Both must stay above walkSeeds, whose initialiser uses them; constants in one file are
// initialised from top to bottom.
const QByteArray title = frame(3, "TIT2", latin1Text("Titel"));
const QByteArray artist = frame(3, "TPE1", latin1Text("Interpret"));

// An absent ids value means that the input is refused as a tag, while an empty list means a valid
// tag in which no frame was found. stoppedAt counts from the start of the input, so it includes
// the 10 header bytes.
struct WalkCase {
    const char* name;
    QByteArray input;
    std::optional<std::vector<QByteArray>> ids; // none: no usable tag
    qint64 stoppedAt = -1;                      // -1: not checked
    bool deunsynchronised = false;
};

// Two limits are at work. A frame header must lie within the declared tag: with 21 declared bytes
// the tag ends at 31, the title ends at 26, and the next header would reach 36, so the walk stops
// at 26. A body may run past that end: with 12 declared bytes the tag ends at 22, yet the title,
// whose header ends at 20, is read up to 26. An empty frame with a proper id is stepped over,
// while size 0 behind an improper id ends the walk.
std::vector<WalkCase> walkCases()
{
    const QByteArray twoFrames = title + artist;
    // 200 is the smallest kind of size that tells the two encodings apart: beyond 127 a syncsafe
    // number and a plain one have different bytes.
    const QByteArray v4Body(200, 'x');
    return {
        {"fewer than 10 bytes", QByteArray("ID3\x03\0\0\0\0\0", 9), std::nullopt},
        {"version 2", "ID3" + bytes({2, 0, 0}) + syncSafe(20) + title, std::nullopt},
        {"version 5", "ID3" + bytes({5, 0, 0}) + syncSafe(20) + title, std::nullopt},
        {"version 255", "ID3" + bytes({255, 0, 0}) + syncSafe(20) + title, std::nullopt},
        {"no ID3 marker", "TAG" + bytes({3, 0, 0}) + syncSafe(20) + title, std::nullopt},
        {"two frames then padding", tag(3, {{"TIT2", latin1Text("Titel")}, {"TPE1", latin1Text("Interpret")}}, 16),
         std::vector<QByteArray>{"TIT2", "TPE1"}, 10 + twoFrames.size()},
        // Read as a plain number, 00 00 01 48 would be 328 and run past the file.
        {"version 4 sizes are syncsafe", tag(4, {{"TXXX", v4Body}, {"TIT2", latin1Text("x")}}),
         std::vector<QByteArray>{"TXXX", "TIT2"}},
        // 00 00 01 00 read plainly would take the frame past the declared tag onto letters.
        {"plain sizes never run past the tag", "ID3" + bytes({4, 0, 0}) + syncSafe(150) + "APIC" + bytes({0, 0, 1, 0, 0, 0})
                                                    + QByteArray(128, 'x') + "TPE\x90" + bytes({0x31, 0, 0, 0, 0, 0})
                                                    + QByteArray(200, 'U'),
         std::vector<QByteArray>{"APIC"}, 148},
        {"tag size larger than the file", header3(1000) + title, std::vector<QByteArray>{"TIT2"},
         10 + title.size()},
        {"frame size FFFFFFFF in version 3", header3(40) + title + "TPE1" + bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0}) + "x",
         std::vector<QByteArray>{"TIT2"}, 10 + title.size()},
        {"frame body past the file end", header3(40) + title + artist.left(artist.size() - 1),
         std::vector<QByteArray>{"TIT2"}, 10 + title.size()},
        {"frame header crossing the tag end", header3(quint32(title.size() + 5)) + twoFrames,
         std::vector<QByteArray>{"TIT2"}, 10 + title.size()},
        // Only the file length bounds a frame's body.
        {"frame body past the tag end", header3(12) + title, std::vector<QByteArray>{"TIT2"}},
        {"all-blank id", header3(40) + title + "    " + bigEndian(2) + bytes({0, 0, 0, 'x'}),
         std::vector<QByteArray>{"TIT2"}, 10 + title.size()},
        {"padding directly after the header", tag(3, {}, 30), std::vector<QByteArray>{}, 10},
        {"an empty frame is skipped", header3(40) + "TIT2" + bigEndian(0) + bytes({0, 0}) + artist,
         std::vector<QByteArray>{"TIT2", "TPE1"}, 20 + artist.size()},
        {"size 0 without a frame id stops", header3(40) + "ti 2" + bigEndian(0) + bytes({0, 0}) + artist,
         std::vector<QByteArray>{}, 10},
        {"extended header in version 3", header3(quint32(10 + twoFrames.size()), 0x40) + bigEndian(6)
                                              + QByteArray(6, '\0') + twoFrames,
         std::vector<QByteArray>{"TIT2", "TPE1"}},
        {"extended header in version 4",
         "ID3" + bytes({4, 0, 0x40}) + syncSafe(quint32(6 + 2 * 11 + 2)) + syncSafe(6) + bytes({1, 0})
             + frame(4, "TIT2", latin1Text("a")) + frame(4, "TPE1", latin1Text("b")),
         std::vector<QByteArray>{"TIT2", "TPE1"}},
        {"unsynchronised version 3",
         unsynchronisedTag({{"TIT2", latin1Text("\xFF\xFF")}, {"APIC", bytes({0xFF, 0xE0})}}),
         std::vector<QByteArray>{"TIT2", "APIC"}, -1, true},
        // Version 4 unsynchronises per frame; the flag is not acted on.
        {"unsynchronisation flag in version 4", "ID3" + bytes({4, 0, 0x80}) + syncSafe(11)
                                                    + frame(4, "TIT2", bytes({0, 0xFF})),
         std::vector<QByteArray>{"TIT2"}, -1, false},
    };
}

// The lambda is called on the spot, so the table is built once during start-up and again whenever
// a test asks for it.
const SeedRegistration walkSeeds([] {
    std::vector<QByteArray> inputs;
    for (const WalkCase& c : walkCases())
        inputs.push_back(c.input);
    return inputs;
}());

// Keeps order and repeats, so a frame that is found twice or out of turn fails the comparison.
std::vector<QByteArray> idsOf(const Id3v2Walk& walk)
{
    std::vector<QByteArray> ids;
    for (const Id3v2Frame& frame : walk.frames)
        ids.push_back(frame.id);
    return ids;
}

TEST(Id3v2WalkTest, WalksFramesAndStopsAtBadOnes)
{
    for (const WalkCase& c : walkCases()) {
        SCOPED_TRACE(c.name);
        const std::optional<Id3v2Walk> walk = walkId3v2(c.input);
        // Ends the test on a mismatch, since past the next check both optionals are dereferenced.
        ASSERT_EQ(walk.has_value(), c.ids.has_value());
        if (!walk)
            continue;
        EXPECT_EQ(idsOf(*walk), *c.ids);
        if (c.stoppedAt >= 0) {
            EXPECT_EQ(walk->stoppedAt, c.stoppedAt);
        }
        EXPECT_EQ(walk->deunsynchronised, c.deunsynchronised);
    }
}

TEST(Id3v2WalkTest, DeunsynchronisedTagGivesTheOriginalBytes)
{
    // The picture ends in FF 00 of its own, which is stored as FF 00 00. The reader has to remove
    // exactly one 00 after each FF; removing more would lose the last byte, and removing none
    // would leave FF 00 D8 at the start.
    const QByteArray picture = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0x00});
    // The length 14 is given because the text contains 00 bytes, at which a plain string literal
    // would end.
    const QByteArray input =
        unsynchronisedTag({{"TIT2", latin1Text("\xFF\xFFx")}, {"APIC", QByteArray("\0image/jpeg\0\3\0", 14) + picture}});
    EXPECT_EQ(parseId3v2Tags(input).title, QStringLiteral("\u00FF\u00FFx"));
    const std::optional<EmbeddedPicture> found = parseEmbeddedPicture(input);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->data.toByteArray(), picture);
}

TEST(Id3v2WalkTest, FrameEndingFarPastTheTagStopsTheWalk)
{
    // The tag declares 40 bytes and so ends at 50. The bad frame starts at 26 and its body at 36,
    // so a size of 1,048,576 + 30 - 16 = 1,048,590 ends at 1,048,626, exactly 1 MiB past the tag
    // end. One byte more is refused. The needed value is the total input length that would
    // complete the frame; an absent one means that reading on is pointless.
    const struct {
        const char* name;
        quint32 size;
        std::optional<qint64> needed;
    } cases[] = {
        {"size FFFFFFFF does not wrap", 0xFFFFFFFF, std::nullopt},
        {"1.9 GB", 1'900'000'000, std::nullopt},
        {"just over 1 MiB past the end", quint32((1 << 20) + 30 - title.size() + 1), std::nullopt},
        // A last frame running a little past the declared end is still read.
        {"exactly 1 MiB past the end", quint32((1 << 20) + 30 - title.size()), 50 + (1 << 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A single body byte follows, so in all four cases the frame is incomplete in this input;
        // what differs is whether more input is asked for.
        const QByteArray input = header3(40) + title + "TPE1" + bigEndian(c.size) + bytes({0, 0}) + "x";
        const std::optional<Id3v2Walk> walk = walkId3v2(input);
        ASSERT_TRUE(walk.has_value());
        EXPECT_EQ(idsOf(*walk), std::vector<QByteArray>{"TIT2"});
        EXPECT_EQ(walk->neededInputLength, c.needed);
        EXPECT_FALSE(walk->reachedEnd);
        // Frames before the bad one keep their values.
        EXPECT_EQ(parseId3v2Tags(input).title, QStringLiteral("Titel"));
    }
}

// Reading only the tag region must give what the whole file gives.
TEST(Id3v2WalkTest, TagRegionReadsMatchWholeFileReads)
{
    // 0x55 is the letter U, so the filler can pass for frame ids or complete a body that was cut
    // short.
    const QByteArray audio = QByteArray(3000, '\x55');
    for (const WalkCase& c : walkCases()) {
        const QByteArray whole = c.input + audio;
        // The prefix stands for bytes that were read before: none, a part of the header, exactly
        // the header, and one byte more than it.
        for (const qsizetype prefixLength : {qsizetype(0), qsizetype(3), qsizetype(10), qsizetype(11)}) {
            SCOPED_TRACE(std::string(c.name) + ", prefix " + std::to_string(prefixLength));
            QBuffer buffer;
            buffer.setData(whole);
            ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
            const QByteArray region = readId3v2TagRegion(buffer, whole.size(), whole.left(prefixLength));
            // The region must be the beginning of the file without gaps, so an offset in it is the
            // same offset in the file.
            EXPECT_TRUE(whole.startsWith(region));
            // The whole file is walked afresh instead of using the table's ids, because the filler
            // changes some cases. The artist frame that lacks its last byte, for example, is
            // completed by the first filler byte and is now found.
            const std::optional<Id3v2Walk> fromWhole = walkId3v2(whole);
            const std::optional<Id3v2Walk> fromRegion = walkId3v2(region);
            ASSERT_EQ(fromWhole.has_value(), fromRegion.has_value());
            if (!fromWhole)
                continue;
            EXPECT_EQ(fromRegion->frames, fromWhole->frames);
            // Each body is taken from the bytes its own walk ran over, so this compares content
            // and not just the frame entries.
            for (qsizetype i = 0; i < fromWhole->frames.size(); ++i)
                EXPECT_EQ(fromRegion->body(region, fromRegion->frames[i]).toByteArray(),
                          fromWhole->body(whole, fromWhole->frames[i]).toByteArray());
        }
    }
}

// The readers give from the value tag what they give from the whole file, for every
// fixture of the reading tests.
TEST(Id3v2WalkTest, ValueTagReadsGiveWhatWholeFileReadsGive)
{
    const QByteArray audio = QByteArray(3000, '\x55');
    // The corpus also holds inputs that are no tags at all, such as bare text bodies, for which
    // both ways of reading must agree as well.
    for (const QByteArray& seed : seedCorpus()) {
        const QByteArray whole = seed + audio;
        // The whole-file results are the reference for every combination of prefix length and
        // picture choice below.
        const Id3v2Tags tags = parseId3v2Tags(whole);
        const std::optional<int> rating = parseEmbeddedRating(whole);
        const std::optional<EmbeddedPicture> picture = parseEmbeddedPicture(whole);
        // The last length hands over the whole file as already read, so the reader must also cope
        // with a prefix that reaches past the tag.
        for (const qsizetype prefixLength : {qsizetype(0), qsizetype(10), qsizetype(64), whole.size()}) {
            for (const bool withPictures : {false, true}) {
                SCOPED_TRACE(seed.left(64).toHex(' ').toStdString() + ", prefix " + std::to_string(prefixLength));
                QBuffer buffer;
                buffer.setData(whole);
                ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
                const QByteArray read = readId3v2ValueTag(buffer, whole.size(), whole.left(prefixLength), withPictures);
                EXPECT_EQ(parseId3v2Tags(read), tags);
                EXPECT_EQ(parseEmbeddedRating(read), rating);
                const std::optional<EmbeddedPicture> found = parseEmbeddedPicture(read);
                // Without pictures wanted, nothing is required of the picture result; title,
                // rating and the rest have been compared already.
                if (!withPictures)
                    continue;
                ASSERT_EQ(found.has_value(), picture.has_value());
                if (found) {
                    EXPECT_EQ(found->data.toByteArray(), picture->data.toByteArray());
                    EXPECT_EQ(found->extension, picture->extension);
                }
            }
        }
    }
}

// A picture that is not wanted is never read, wherever it stands in the tag.
TEST(Id3v2WalkTest, ValueTagLeavesOutFramesNoReaderDecodes)
{
    // The picture and the 300,000-byte object stand before the title and the rating, so the reader
    // has to step over them to reach the values.
    const QByteArray picture = QByteArray("\0image/jpeg\0\3\0", 14) + QByteArray(600'000, '\xAB');
    for (const int version : {3, 4}) {
        const QByteArray whole = tag(version, {{"APIC", picture}, {"GEOB", QByteArray(300'000, 'g')},
                                               {"TIT2", latin1Text("Titel")}, {"POPM", QByteArray("a\0\xFF", 3)}},
                                     4096)
            + QByteArray(1000, '\x55');
        QBuffer buffer;
        buffer.setData(whole);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        const QByteArray read = readId3v2ValueTag(buffer, whole.size(), whole.left(1024), false);
        // The header, the title frame and the rating frame take 10 + 16 + 13 = 39 bytes. A limit
        // of 100 therefore leaves no room for the two big frames or for the 4096 bytes of padding.
        EXPECT_LT(read.size(), 100) << version;
        EXPECT_EQ(parseId3v2Tags(read).title, QStringLiteral("Titel")) << version;
        EXPECT_EQ(parseEmbeddedRating(read), 5) << version;
        // The same tag with pictures wanted must contain the picture. This call uses the same
        // buffer again without a prefix, so it cannot count on the device standing at its start.
        EXPECT_GT(readId3v2ValueTag(buffer, whole.size(), {}, true).size(), 600'000) << version;
    }
}

// The tag declares 12 bytes and ends at 22, but the frame header at 10 to 20 announces 5000 more.
// The region must therefore reach 5020: not cut at 22, and without the 100 filler bytes that
// follow.
TEST(Id3v2WalkTest, RegionHoldsTheLastFrameRunningPastTheTagEnd)
{
    const QByteArray body(5000, 'b');
    const QByteArray input = header3(12) + frame(3, "APIC", body) + QByteArray(100, '\x55');
    QBuffer buffer;
    buffer.setData(input);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(readId3v2TagRegion(buffer, input.size()).size(), 10 + 10 + body.size());
}

// Each byte gives its low seven bits: 00 00 01 7F is 1 * 128 + 127 = 255, and FF counts as 7F, so
// the largest result has 28 bits. With fewer than four bytes from the offset on, as in the last
// two cases, the result is 0.
TEST(SyncSafeIntTest, TakesSevenBitsOfEachByte)
{
    const struct {
        QByteArray input;
        qint64 offset;
        quint32 expected;
    } cases[] = {
        {bytes({0, 0, 0, 0}), 0, 0},
        {bytes({0, 0, 1, 0x7F}), 0, 255},
        {bytes({0x7F, 0x7F, 0x7F, 0x7F}), 0, 0x0FFFFFFF},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0, 0x0FFFFFFF},
        {bytes({9, 0, 0, 0, 2}), 1, 2},
        {bytes({1, 2, 3}), 0, 0},
        {bytes({1, 2, 3, 4}), 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(syncSafeInt(c.input, c.offset), c.expected) << c.input.toHex().toStdString();
}

// The body starts with the encoding byte; an empty body has none and decodes to empty text.
struct TextCase {
    QByteArray body;
    QString expected;
};

// Encoding 0 is Latin-1, 1 is UTF-16 with a byte-order mark, 2 is big-endian UTF-16 without one
// and 3 is UTF-8; the unknown 7 is read like 2. In UTF-16 an odd last byte is dropped, so H 00 i
// gives just H. Each value of a list may bring its own mark: one case has a little-endian A
// followed by a big-endian B.
std::vector<TextCase> textCases()
{
    // 48 00 01 01 after encoding 1 has no mark. Only its first pair looks little-endian, so it is
    // read big-endian as U+4800 U+0101. Broken text never fails as a whole: a bad UTF-8 byte
    // becomes U+FFFD, and a lone surrogate is kept as it is.
    return {
        {{}, {}},
        {QByteArray("\0  Hallo\0 ", 10), QStringLiteral("Hallo")},
        // Several values of one frame are joined with "; ", empty ones dropped.
        {QByteArray("\0A\0B\0", 5), QStringLiteral("A; B")},
        {QByteArray("\0Artist A\0\0 \0Artist B", 21), QStringLiteral("Artist A; Artist B")},
        {bytes({0, 0xE4}), QStringLiteral("\u00E4")},
        {"\x03" + QStringLiteral("Grüße ").toUtf8(), QStringLiteral("Grüße")},
        {QByteArray("\x03" "A\xFF" "B"), QStringLiteral("A\uFFFDB")},
        {QByteArray("\x03" "A\0B", 4), QStringLiteral("A; B")},
        {QByteArray("\x03" "\xEF\xBB\xBF" "Rock"), QStringLiteral("Rock")},
        {bytes({1, 0xFF, 0xFE, 'H', 0, 'i', 0}), QStringLiteral("Hi")},
        {bytes({1, 0xFE, 0xFF, 0, 'H', 0, 'i'}), QStringLiteral("Hi")},
        {bytes({1, 0xFF, 0xFE}), {}},
        {bytes({1, 0, 'H', 0, 'i'}), QStringLiteral("Hi")},
        {bytes({1, 0xFF, 0xFE, 'H', 0, 'i'}), QStringLiteral("H")},
        {bytes({1, 0xFF, 0xFE, 'A', 0, 0, 0, 'B', 0}), QStringLiteral("A; B")},
        {bytes({1, 0xFF, 0xFE, 'A', 0, 0, 0, 0xFE, 0xFF, 0, 'B', 0, 0, 0, 0}), QStringLiteral("A; B")},
        // A doubled byte-order mark leaves no U+FEFF behind.
        {bytes({1, 0xFF, 0xFE, 0xFF, 0xFE, 'A', 0}), QStringLiteral("A")},
        {bytes({1, 0xFE, 0xFF, 0xFE, 0xFF, 0, 'A'}), QStringLiteral("A")},
        // Without a mark: plainly little-endian bytes are read so, all else big-endian.
        {bytes({1, 'H', 0, 'i', 0}), QStringLiteral("Hi")},
        {bytes({1, 'H', 0, 0x01, 0x01}), QStringLiteral("\u4800\u0101")},
        {bytes({1, 0xFF, 0xFE, 0x00, 0xD8, 'A', 0}), QString(QChar(char16_t(0xD800))) + QLatin1Char('A')},
        {bytes({1, 0xFF, 0xFE, ' ', 0, 'X', 0, ' ', 0}), QStringLiteral("X")},
        {bytes({2, 0, 'H'}), QStringLiteral("H")},
        {bytes({7, 0, 'H', 0, 'i'}), QStringLiteral("Hi")},
    };
}

// These are bare frame bodies without a tag header, so the readers that expect a tag get them as
// malformed input.
const SeedRegistration textSeeds([] {
    std::vector<QByteArray> inputs;
    for (const TextCase& c : textCases())
        inputs.push_back(c.body);
    return inputs;
}());

TEST(DecodeId3TextTest, DecodesEachEncoding)
{
    // The cases have no names, so a failure is identified by the bytes of its body.
    for (const TextCase& c : textCases())
        EXPECT_EQ(decodeId3Text(c.body), c.expected) << c.body.toHex(' ').toStdString();
}

// The whole Id3v2Tags value is compared, so a case also fails when a field is filled that should
// have stayed unset.
struct TagsCase {
    const char* name;
    QByteArray input;
    Id3v2Tags expected;
};

// Covers the choice between frames as well as their decoding. A later title replaces an earlier
// one, but a frame that cannot be unpacked counts as absent, so title A survives the broken zlib
// stream behind it. TDRC decides the year over TYER even when it is empty and stands last.
std::vector<TagsCase> tagsCases()
{
    // Every field gets a different value, so two fields that are mixed up cannot cancel each other
    // out.
    Id3v2Tags all;
    all.title = QStringLiteral("T");
    all.artist = QStringLiteral("A");
    all.album = QStringLiteral("L");
    all.genre = QStringLiteral("Rock");
    all.composer = QStringLiteral("C");
    all.publisher = QStringLiteral("P");
    all.producer = QStringLiteral("R");
    all.year = QStringLiteral("1999");
    all.bpm = 128;
    // Starts from an empty Id3v2Tags and sets one field, which states that all others must stay
    // unset.
    const auto only = [](auto assign) {
        Id3v2Tags tags;
        assign(tags);
        return tags;
    };
    // In the case of plainly stored sizes, 200 is written as 00 00 00 C8. Read as syncsafe it
    // would be 72, and the next header would be sought among the x bytes, so the title is found
    // only with the plain reading. With the extended-header flag set but no such header, the bytes
    // at offset 10 are already the title frame. Genre numbers up to 191 have names; 192 and 200
    // stay as written, and text behind a reference, as in (3)Dance, wins over the number.
    return {
        {"every field",
         tag(3, {{"TIT2", latin1Text("T")}, {"TPE1", latin1Text("A")}, {"TALB", latin1Text("L")},
                 {"TCON", latin1Text("(17)")}, {"TCOM", latin1Text("C")}, {"TPUB", latin1Text("P")},
                 {"TPRO", latin1Text("R")}, {"TYER", latin1Text("1999")}, {"TBPM", latin1Text("128")}},
             10),
         all},
        {"TDRC cut to the year", tag(4, {{"TDRC", latin1Text("2004-05-06")}}),
         only([](Id3v2Tags& t) { t.year = QStringLiteral("2004"); })},
        {"an empty TDRC beats TYER", tag(3, {{"TYER", latin1Text("1999")}, {"TDRC", latin1Text("")}}), {}},
        {"TYER alone", tag(3, {{"TYER", latin1Text("1999")}}),
         only([](Id3v2Tags& t) { t.year = QStringLiteral("1999"); })},
        {"a later frame replaces an earlier one", tag(3, {{"TIT2", latin1Text("A")}, {"TIT2", latin1Text("B")}}),
         only([](Id3v2Tags& t) { t.title = QStringLiteral("B"); })},
        {"decimal comma in TBPM", tag(3, {{"TBPM", latin1Text("120,5")}}),
         only([](Id3v2Tags& t) { t.bpm = 120.5; })},
        {"TBPM that is no number", tag(3, {{"TBPM", latin1Text("schnell")}}), {}},
        {"values before a bad frame are kept",
         header3(60) + title + "TPE1" + bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0}) + "x",
         only([](Id3v2Tags& t) { t.title = QStringLiteral("Titel"); })},
        {"unknown frames are passed over", tag(3, {{"TXXX", latin1Text("x")}, {"TIT2", latin1Text("T")}}),
         only([](Id3v2Tags& t) { t.title = QStringLiteral("T"); })},
        {"version 2 tag", "ID3" + bytes({2, 0, 0}) + syncSafe(20) + title, {}},
        {"numeric genre", tag(3, {{"TCON", latin1Text("13")}}), only([](Id3v2Tags& t) { t.genre = "Pop"; })},
        {"genre reference", tag(3, {{"TCON", latin1Text("(13)")}}), only([](Id3v2Tags& t) { t.genre = "Pop"; })},
        {"text after the reference wins", tag(3, {{"TCON", latin1Text("(3)Dance")}}),
         only([](Id3v2Tags& t) { t.genre = "Dance"; })},
        {"remix", tag(3, {{"TCON", latin1Text("(RX)")}}), only([](Id3v2Tags& t) { t.genre = "Remix"; })},
        {"cover", tag(4, {{"TCON", latin1Text("(CR)")}}), only([](Id3v2Tags& t) { t.genre = "Cover"; })},
        {"extended genre reference", tag(3, {{"TCON", latin1Text("(80)")}}),
         only([](Id3v2Tags& t) { t.genre = "Folk"; })},
        {"last extended genre", tag(3, {{"TCON", latin1Text("191")}}), only([](Id3v2Tags& t) { t.genre = "Psybient"; })},
        {"version 4 genre list", tag(4, {{"TCON", QByteArray("\x03Rock\0Pop", 9)}}),
         only([](Id3v2Tags& t) { t.genre = "Rock; Pop"; })},
        {"version 4 numeric genre list", tag(4, {{"TCON", QByteArray("\x03" "17\0" "80\0" "Rock", 11)}}),
         only([](Id3v2Tags& t) { t.genre = "Rock; Folk"; })},
        {"multi-value artist", tag(4, {{"TPE1", QByteArray("\x03" "Artist A\0Artist B", 18)}}),
         only([](Id3v2Tags& t) { t.artist = "Artist A; Artist B"; })},
        {"unknown genre number", tag(3, {{"TCON", latin1Text("(192)")}}),
         only([](Id3v2Tags& t) { t.genre = "(192)"; })},
        {"unknown genre number", tag(3, {{"TCON", latin1Text("(200)")}}),
         only([](Id3v2Tags& t) { t.genre = "(200)"; })},
        {"year 0", tag(3, {{"TYER", latin1Text("0")}}), {}},
        {"year of a stray byte-order mark", tag(4, {{"TDRC", latin1Text("\xFE\xFF")}}), {}},
        {"version 4 sizes stored plainly",
         rawTag(4, flaggedFrame("TXXX", bigEndian(200), QByteArray(200, 'x'), 0)
                       + flaggedFrame("TIT2", bigEndian(2), latin1Text("T"), 0) + QByteArray(20, '\0')),
         only([](Id3v2Tags& t) { t.title = "T"; })},
        {"extended-header flag without the header",
         rawTag(3, frame(3, "TIT2", latin1Text("T")) + QByteArray(8, '\0'), 0x40),
         only([](Id3v2Tags& t) { t.title = "T"; })},
        {"frame with its own unsynchronisation",
         rawTag(4, flaggedFrame("TIT2", syncSafe(6), bytes({0, 'A', 0xFF, 0, 0xE0, 'B'}), 0x02)),
         only([](Id3v2Tags& t) { t.title = QStringLiteral("A\u00FF\u00E0B"); })},
        {"zlib frame in version 4",
         rawTag(4, flaggedFrame("TIT2", syncSafe(quint32(4 + zlibOf(latin1Text("Gepackt")).size())),
                                syncSafe(8) + zlibOf(latin1Text("Gepackt")), 0x09)),
         only([](Id3v2Tags& t) { t.title = "Gepackt"; })},
        {"zlib frame in version 3",
         rawTag(3, flaggedFrame("TIT2", bigEndian(quint32(4 + zlibOf(latin1Text("Gepackt")).size())),
                                bigEndian(8) + zlibOf(latin1Text("Gepackt")), 0x80)),
         only([](Id3v2Tags& t) { t.title = "Gepackt"; })},
        {"broken zlib stream counts as absent",
         rawTag(3, frame(3, "TIT2", latin1Text("A")) + flaggedFrame("TIT2", bigEndian(9), bigEndian(8) + "xxxxx", 0x80)),
         only([](Id3v2Tags& t) { t.title = "A"; })},
        {"an encrypted frame counts as absent",
         rawTag(3, frame(3, "TIT2", latin1Text("A")) + flaggedFrame("TIT2", bigEndian(4), bytes({0x80}) + "\0B\0", 0x40)),
         only([](Id3v2Tags& t) { t.title = "A"; })},
    };
}

// Whole tags go in here, including the compressed and the damaged ones.
const SeedRegistration tagsSeeds([] {
    std::vector<QByteArray> inputs;
    for (const TagsCase& c : tagsCases())
        inputs.push_back(c.input);
    return inputs;
}());

TEST(Id3v2TagsTest, ReadsTextFrames)
{
    for (const TagsCase& c : tagsCases())
        EXPECT_EQ(parseId3v2Tags(c.input), c.expected) << c.name;
}

// The values stand on both sides of each step: 31 and 32, 95 and 96, 159 and 160, 223 and 224.
// Zero stars come only from 0, as 1 already gives one star.
TEST(PopmToStarsTest, MapsRatingBytesToStars)
{
    const std::pair<int, int> cases[] = {{0, 0},   {1, 1},   {31, 1},  {32, 2},  {95, 2},  {96, 3},
                                         {159, 3}, {160, 4}, {196, 4}, {223, 4}, {224, 5}, {255, 5}};
    for (const auto& [rating, stars] : cases)
        EXPECT_EQ(popmToStars(quint8(rating)), stars) << rating;
}

// The body is the owner, a 00, the rating byte and a four-byte play counter of 7. Without a rating
// it ends right after the 00, which is the unusable form that two tests of the order of frames
// rely on.
QByteArray popm(const QByteArray& owner, std::optional<int> rating)
{
    QByteArray body = owner + '\0';
    if (rating)
        body += char(*rating) + bytes({0, 0, 0, 7});
    return body;
}

// An absent value means that no rating was found; 0 means that a frame was found and says 0. The
// two must not be merged.
struct RatingCase {
    const char* name;
    QByteArray input;
    std::optional<int> expected;
};

// The first frame with a rating byte decides, not the highest: 1 before 255 gives one star. A
// frame without the 00 or with nothing after it is passed over, so the 64 behind it counts and
// gives 2. The 128 behind an empty owner lies between 96 and 159 and gives 3.
std::vector<RatingCase> ratingCases()
{
    return {
        {"196", tag(3, {{"POPM", popm("Windows Media Player 9 Series", 196)}}), 4},
        {"255", tag(3, {{"POPM", popm("x", 255)}}), 5},
        {"1", tag(3, {{"POPM", popm("x", 1)}}), 1},
        {"0", tag(3, {{"POPM", popm("x", 0)}}), 0},
        {"empty owner", tag(3, {{"POPM", popm("", 128)}}), 3},
        {"no 00 after the owner, a later POPM decides", tag(3, {{"POPM", "owner"}, {"POPM", popm("x", 64)}}), 2},
        {"nothing after the 00, a later POPM decides", tag(3, {{"POPM", popm("owner", std::nullopt)}, {"POPM", popm("x", 255)}}),
         5},
        {"the first usable POPM counts", tag(3, {{"POPM", popm("a", 1)}, {"POPM", popm("b", 255)}}), 1},
        {"only unusable POPM frames", tag(3, {{"POPM", "owner"}}), std::nullopt},
        {"no POPM", tag(3, {{"TIT2", latin1Text("x")}}), std::nullopt},
        {"no tag", QByteArray("not a tag at all"), std::nullopt},
    };
}

const SeedRegistration ratingSeeds([] {
    std::vector<QByteArray> inputs;
    for (const RatingCase& c : ratingCases())
        inputs.push_back(c.input);
    return inputs;
}());

TEST(EmbeddedRatingTest, FirstPopmWithARatingByteDecides)
{
    for (const RatingCase& c : ratingCases())
        EXPECT_EQ(parseEmbeddedRating(c.input), c.expected) << c.name;
}

// The expected pair is the picture data and the file extension; none means that the frame holds no
// usable picture.
struct PictureCase {
    const char* name;
    QByteArray body; // of the first APIC frame
    std::optional<std::pair<QByteArray, QString>> expected;
};

std::vector<PictureCase> pictureCases()
{
    // The data begins like a PNG in every case, yet image/jpeg, image/gif and an empty type are
    // expected to give jpg. The extension thus follows the MIME type and not the content.
    const QByteArray data = bytes({0x89, 'P', 'N', 'G', 1, 2, 3});
    const QString png = QStringLiteral("png");
    const QString jpg = QStringLiteral("jpg");
    // Puts together the encoding byte, the MIME type with its 00, the picture type 3, the
    // description and the data. The caller supplies the description's terminator, as its width
    // depends on the encoding.
    const auto apic = [&](int encoding, const QByteArray& mime, const QByteArray& description) {
        return QByteArray(1, char(encoding)) + mime + '\0' + char(3) + description + data;
    };
    // In the UTF-16 cases the description is 41 00 00 42 00 00. The zeros at offsets 1 and 2
    // belong to two different characters; the terminator is the pair at offsets 4 and 5. A search
    // for any two zeros would start the data too early, at the 42.
    return {
        {"Latin-1 description", apic(0, "image/png", QByteArray("Cover\0", 6)), std::pair{data, png}},
        {"JPEG", apic(0, "image/jpeg", QByteArray("\0", 1)), std::pair{data, jpg}},
        {"empty MIME type", apic(0, "", QByteArray("\0", 1)), std::pair{data, jpg}},
        {"other MIME type", apic(0, "image/gif", QByteArray("\0", 1)), std::pair{data, jpg}},
        {"MIME type in capitals", apic(0, "IMAGE/PNG", QByteArray("\0", 1)), std::pair{data, png}},
        {"UTF-8 description", apic(3, "image/png", QByteArray("d\0", 2)), std::pair{data, png}},
        // The empty UTF-16 text is skipped whole: the data starts with its own first byte.
        {"UTF-16 empty description", apic(1, "image/png", bytes({0xFF, 0xFE, 0, 0})), std::pair{data, png}},
        // 00 00 at an odd offset is no UTF-16 terminator.
        {"UTF-16 terminator at an even offset", apic(2, "image/png", bytes({'A', 0, 0, 'B', 0, 0})),
         std::pair{data, png}},
        {"encoding 7 ends like UTF-16", apic(7, "image/png", bytes({'A', 0, 0, 'B', 0, 0})), std::pair{data, png}},
        {"shorter than 8 bytes", QByteArray("\0a\0\3\0xy", 7), std::nullopt},
        {"no MIME terminator", QByteArray("\0image/png-and-no-end", 21), std::nullopt},
        {"nothing after the picture type", QByteArray("\0image/png\0\3", 12), std::nullopt},
        {"no description terminator", QByteArray("\0image/png\0\3abcdef", 18), std::nullopt},
        {"empty picture", QByteArray("\0image/png\0\3desc\0", 17), std::nullopt},
        {"UTF-16 without terminator", bytes({1, 'i', 0, 3, 0xFF, 0xFE, 'a', 0, 'b'}), std::nullopt},
    };
}

TEST(EmbeddedPictureTest, ALinkedPictureIsPassedOver)
{
    const QByteArray jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 1, 2});
    // The MIME type "-->" marks a frame that holds a link instead of picture bytes.
    const QByteArray linked = QByteArray("\0-->\0\3\0", 7) + "http://example.org/cover.jpg";
    const QByteArray embedded = QByteArray("\0image/jpeg\0\3\0", 14) + jpeg;
    const QByteArray input = tag(3, {{"APIC", linked}, {"APIC", embedded}});
    const auto picture = parseEmbeddedPicture(input);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->data.toByteArray(), jpeg);
    EXPECT_EQ(picture->extension, QStringLiteral("jpg"));
    // With no other picture in the tag the result is none; the text of the link must not be
    // returned as picture data.
    EXPECT_FALSE(parseEmbeddedPicture(tag(3, {{"APIC", linked}})).has_value());
}

const SeedRegistration pictureSeeds([] {
    std::vector<QByteArray> inputs;
    // The bodies are wrapped in a version 3 tag here, because the picture reader finds them only
    // as frames of a tag.
    for (const PictureCase& c : pictureCases())
        inputs.push_back(tag(3, {{"APIC", c.body}}));
    return inputs;
}());

TEST(EmbeddedPictureTest, FindsTheDataAfterTheDescription)
{
    for (const PictureCase& c : pictureCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray input = tag(3, {{"APIC", c.body}});
        const std::optional<EmbeddedPicture> picture = parseEmbeddedPicture(input);
        // Ends the test on a mismatch, so the expected pair is read only when it exists.
        ASSERT_EQ(picture.has_value(), c.expected.has_value());
        if (picture) {
            EXPECT_EQ(picture->data.toByteArray(), c.expected->first);
            EXPECT_EQ(picture->extension, c.expected->second);
        }
    }
}

TEST(EmbeddedPictureTest, OnlyTheFirstApicIsExamined)
{
    const QByteArray good = QByteArray("\0image/png\0\3\0", 13) + "data";
    // A malformed first picture frame ends the search, although a good one follows. A linked one,
    // by contrast, is passed over, as the test of links shows.
    EXPECT_FALSE(parseEmbeddedPicture(tag(3, {{"APIC", "bad"}, {"APIC", good}})).has_value());
    // Only picture frames count for "first": a text frame in front changes nothing.
    const QByteArray input = tag(3, {{"TIT2", latin1Text("x")}, {"APIC", good}});
    const auto picture = parseEmbeddedPicture(input);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->data.toByteArray(), QByteArray("data"));
}

struct Id3v1Case {
    const char* name;
    QByteArray input;
    Id3v1Tags expected;
};

// An ID3v1 tag is a block of 128 bytes at the very end: TAG, three texts of 30 bytes, a year of 4,
// a comment of 30 and a genre byte.
std::vector<Id3v1Case> id3v1Cases()
{
    const Id3v1Tags full{QStringLiteral("Titel"), QStringLiteral("Interpret"), QStringLiteral("Album"),
                         QStringLiteral("1999"), QStringLiteral("Rock")};
    const QByteArray block = id3v1("Titel", "Interpret", "Album", "1999", 17);
    // Built by hand because the fields need mixed padding: blanks on both sides of the title, and
    // 00, blank, 00 after the artist. The parts add up to 3 + 30 + 12 + 18 + 30 + 4 + 30 + 1 = 128
    // bytes; another total would move every field.
    QByteArray padded = "TAG" + QByteArray("  Titel  ").leftJustified(30, ' ') + QByteArray("Interpret\0 \0", 12)
        + QByteArray(18, '\0') + QByteArray("Album").leftJustified(30, '\0') + "1999" + QByteArray(30, 'c') + char(17);
    // Only the genre differs from the full tag, so these cases also confirm that an unnamed genre
    // leaves the other fields intact.
    const auto withGenre = [&](quint8 genre, const char* name) {
        Id3v1Tags tags = full;
        tags.genre = QString::fromLatin1(name);
        return Id3v1Case{"genre", id3v1("Titel", "Interpret", "Album", "1999", genre), tags};
    };
    // Here 51 is the last genre with a name and 52 gives empty text, whereas the ID3v2 cases still
    // name 80 and 191. The last case drops the first byte, leaving 127, which is too short for a
    // tag.
    return {
        {"all fields", block, full},
        {"blanks and NULs trimmed", padded, full},
        {"the last 128 bytes of longer input", QByteArray(500, '\xFF') + block, full},
        {"Latin-1", id3v1("M\xF6tley", "", "", "", 255),
         Id3v1Tags{QStringLiteral("M\u00F6tley"), {}, {}, {}, {}}},
        withGenre(0, "Blues"),
        withGenre(51, "Techno-Industrial"),
        withGenre(52, ""),
        withGenre(255, ""),
        {"not TAG", "XYZ" + block.mid(3), {}},
        {"fewer than 128 bytes", block.mid(1), {}},
    };
}

const SeedRegistration id3v1Seeds([] {
    std::vector<QByteArray> inputs;
    for (const Id3v1Case& c : id3v1Cases())
        inputs.push_back(c.input);
    return inputs;
}());

// The case with 500 bytes in front shows that the block is located from the end of the input and
// not from its start.
TEST(Id3v1TagsTest, ReadsTheLast128Bytes)
{
    for (const Id3v1Case& c : id3v1Cases())
        EXPECT_EQ(parseId3v1Tags(c.input), c.expected) << c.name;
}

} // namespace
