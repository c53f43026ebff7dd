/*
 * Runs the MP3 tag writers against small files built in memory and checks the result byte for byte
 * or through the tag readers. A typical case assembles a tag with tag() or frame(), appends
 * audio(), stores it with place(), runs one write to completion, and walks the file again.
 * Successful writes must leave the audio and the untouched frames as they were; refused ones must
 * leave the whole file and its folder unchanged. The tables of damaged tags are also registered as
 * seeds, and a later case feeds the seed corpus to the fuzz entry, whole and cut short.
 */
#include "audio_test_files.h"

#include "core/task.h"
#include "library/tags/audio_file_reader.h"
#include "library/tags/id3_tags.h"
#include "library/tags/mp3_tag_writer.h"
#include "support/mp3_tag_writer_fuzz_entry.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QDateTime>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <vector>

namespace app {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the same namespace as
// TagWriteResult. With it, a failed comparison against kWritten shows the error text and not a
// dump of raw object bytes.
inline void PrintTo(const TagWriteResult& r, std::ostream* out)
{
    *out << (r.written ? "written" : "not written") << " '" << r.error.toStdString() << "'";
}
} // namespace app

namespace {

using namespace app;
using namespace audio_test;
using testing_support::makeTempFolder;
using testing_support::runTask;
using Frames = QList<std::pair<QByteArray, QByteArray>>;

// Takes ints so that values such as 0xFF can be listed without a narrowing error. The length comes
// from the number of values, so zero bytes stay in the array, which a plain string literal would
// cut at the first NUL.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out += char(value);
    return out;
}

// The tone without any tag: the audio part every case compares against.
const QByteArray& audio()
{
    // Read from disk on the first call and kept for the rest of the run. Callers get a reference
    // to the shared array and must not change it; adding to it with + makes a new array.
    static const QByteArray tone = readAll(plainMp3());
    return tone;
}

// Puts the content into a temporary folder and returns the full path. Cases that count the files
// in that folder afterwards depend on the song being the only one there, so helpers must not leave
// anything beside it.
QString place(const QByteArray& content, const QString& name = QStringLiteral("song.mp3"))
{
    return testing_support::writeFile(makeTempFolder() + QLatin1Char('/') + name, content);
}

// Leaves every field but the path at its default. Passed to the full writer, such blank fields
// mean that the matching frames are dropped, so a case sets the values it wants to see in the tag.
DesktopLibraryTrackFields fieldsFor(const QString& path)
{
    DesktopLibraryTrackFields fields;
    fields.path = path;
    return fields;
}

// Runs the asynchronous writer to its end before returning, so the caller may read the file at
// once. The default options carry no comment, rating, play count or frame filter.
TagWriteResult writeMetadata(const QString& path, const DesktopLibraryTrackFields& fields,
                             const TagWriteOptions& options = {})
{
    return runTask(writeEmbeddedMetadata(path, DesktopLibraryTrack(fields), options));
}

TagWriteResult writeRating(const QString& path, qint64 stars) { return runTask(writeEmbeddedRating(path, stars)); }

// Comparing with this checks two things at once: the write took place and the error text is empty.
// A skipped file gives TagWriteResult{} instead, and a refusal gives an error.
const TagWriteResult kWritten{true, {}};

// Lists the ids in tag order, duplicates included. A file in which the walk finds no tag gives an
// empty list, so comparing with a list of ids also proves that a tag is there.
QList<QByteArray> frameIds(const QByteArray& file)
{
    QList<QByteArray> ids;
    if (const auto walk = walkId3v2(file))
        for (const Id3v2Frame& frame : walk->frames)
            ids.append(frame.id);
    return ids;
}

// Returns the body of the first frame with the id, so a second one with the same id goes unseen. A
// missing frame and a frame without a body both give an empty array. The file must hold a tag the
// walk accepts, because the result of the walk is dereferenced straight away.
QByteArray frameBody(const QByteArray& file, const QByteArray& id)
{
    const auto walk = walkId3v2(file);
    for (const Id3v2Frame& frame : walk->frames)
        if (frame.id == id)
            return walk->body(file, frame).toByteArray();
    return {};
}

// The bytes after the tag a writer produced (its declared end).
QByteArray afterTag(const QByteArray& file) { return file.mid(10 + qint64(syncSafeInt(file, 6))); }

// Copies the UTF-16 code units as they lie in memory, which is little-endian order on the usual
// desktop machines. There is no byte order mark and no terminator; callers put FF FE in front
// themselves. A character outside the basic plane takes four bytes, as a surrogate pair.
QByteArray utf16Le(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Hidden files are listed too, so a temporary file with a leading dot that a writer left behind
// would show up in the comparisons.
QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

struct FfmpegRun {
    // Stays -1 unless the process ended normally, so a crash cannot pass for the exit code 0 that
    // the decoding check expects.
    int exitCode = -1;
    QString errorOutput;
};

// Needs the bundled executable, whose optional path is dereferenced unchecked. The error stream is
// kept because ffmpeg prints the description of its input there, including the tag title that two
// cases look for.
FfmpegRun ffmpeg(const QStringList& arguments)
{
    QProcess process;
    process.start(*bundledFfmpegExecutable(), arguments);
    process.waitForFinished(20000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

// The full writer puts the new text frames first and the frames it doesn't own behind them in
// their old order: the old TIT2 is replaced, TPE1 is new, and APIC, COMM and TXXX follow byte for
// byte. The 2048 bytes of padding are not carried over.
TEST(Mp3TagWriter, RebuildKeepsForeignFramesInOrderDropsPaddingAndKeepsAudio)
{
    const QByteArray apic = "\0image/jpeg\0\x03\0" + QByteArray(300, '\xAB');
    const QByteArray comm = QByteArrayLiteral("\0eng\0old comment");
    const QByteArray txxx = QByteArrayLiteral("\0MOOD\0calm");
    const QByteArray original = tag(3,
                                    {{"TIT2", latin1Text("Old")},
                                     {"APIC", apic},
                                     {"COMM", comm},
                                     {"TXXX", txxx}},
                                    2048)
        + audio();
    const QString path = place(original);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // Read back rather than compared with the literal set above, because Qt also reports the
    // rights of the current user as separate flags. The check on ReadOther further down proves
    // that the restriction took effect, so a result with default rights would be noticed.
    const QFile::Permissions permissions = QFile::permissions(path);

    DesktopLibraryTrackFields fields = fieldsFor(path);
    fields.title = QStringLiteral("New Title");
    // The surrounding blanks must not reach the file: the TPE1 body below is the encoding byte 1,
    // the mark FF FE and the six letters alone.
    fields.artist = QStringLiteral("  Artist  ");
    ASSERT_EQ(writeMetadata(path, fields), kWritten);

    const QByteArray written = readAll(path);
    // The first six bytes are the marker, version 3.0 and flags 0. The size after them is left out
    // here and is tested indirectly, through afterTag(), which uses it to find the audio.
    EXPECT_EQ(written.left(6), bytes({'I', 'D', '3', 3, 0, 0}));
    EXPECT_EQ(frameIds(written), (QList<QByteArray>{"TIT2", "TPE1", "APIC", "COMM", "TXXX"}));
    EXPECT_EQ(frameBody(written, "APIC"), apic);
    EXPECT_EQ(frameBody(written, "COMM"), comm);
    EXPECT_EQ(frameBody(written, "TPE1"), QByteArray("\x01\xFF\xFE", 3) + utf16Le(QStringLiteral("Artist")));
    const auto walk = walkId3v2(written);
    EXPECT_EQ(walk->stoppedAt, walk->tagEnd); // no padding
    EXPECT_EQ(afterTag(written), audio());
    EXPECT_EQ(QFile::permissions(path), permissions);
    EXPECT_FALSE(permissions & QFile::ReadOther);
    // A rebuild must leave exactly the song in its folder, with no working copy beside it.
    EXPECT_EQ(filesIn(QFileInfo(path).absolutePath()), QStringList{QStringLiteral("song.mp3")});

    const DesktopLibraryTrack read = trackFromFile(path, QFileInfo(path).absolutePath(), {std::nullopt});
    EXPECT_EQ(read.title(), QStringLiteral("New Title"));
    EXPECT_EQ(read.artist(), QStringLiteral("Artist"));
}

// Uses ffmpeg as an independent reader, so a mistake shared by the project's own writer and reader
// would still show. Both tag versions are covered because they store frame sizes and text in
// different ways.
TEST(Mp3TagWriter, FfmpegDecodesTheWrittenFileWithTheSameDurationAndShowsTheTitle)
{
    for (const int version : {3, 4}) {
        const QString path = place(tag(version, {{"TIT2", latin1Text("Old")}}, 512) + audio());
        const AudioProbe before = probeAudioFile(path);
        DesktopLibraryTrackFields fields = fieldsFor(path);
        fields.title = QStringLiteral("Überschrift");
        TagWriteOptions options;
        options.comment = QStringLiteral("a comment");
        options.playCount = 3;
        options.rating = 4;
        ASSERT_EQ(writeMetadata(path, fields, options), kWritten) << version;

        // Decodes the whole file into the null output. Tag bytes that spilled into the audio, or a
        // wrong tag size, can make the decoder report errors that the unchanged duration alone
        // would not reveal.
        EXPECT_EQ(ffmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                          QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")})
                      .exitCode,
                  0)
            << version;
        EXPECT_EQ(probeAudioFile(path).durationMs, before.durationMs) << version;
        // Without this, two failed probes would compare as equal empty values and the duration
        // check above would pass without having measured anything.
        EXPECT_TRUE(before.durationMs.has_value());
        EXPECT_TRUE(ffmpeg({QStringLiteral("-hide_banner"), QStringLiteral("-i"), path})
                        .errorOutput.contains(QStringLiteral("Überschrift")))
            << version;
    }
}

// One row of the parameterised round trip. The fields and options go into the writer; the other
// members say what the readers must find and in which order the frames must stand.
struct RoundTrip {
    const char* name;
    int inputVersion; // 0: no tag
    DesktopLibraryTrackFields fields;
    TagWriteOptions options;
    Id3v2Tags expected;
    // An empty value means that the written file has no rating at all, as with an untagged input.
    // That differs from 0, which the row with minus one star expects.
    std::optional<int> expectedRating;
    QList<QByteArray> expectedIds;

    // Found by GoogleTest through the argument type, so that a failure prints the case name and
    // not the bytes of the struct.
    friend void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.name; }
};

// The mirror of tags(): the same four arguments fill the writer's input here and the reader's
// expected result there, so a row can show both sides next to each other.
DesktopLibraryTrackFields values(QString title, QString album, QString year, std::optional<double> bpm)
{
    DesktopLibraryTrackFields fields;
    fields.title = std::move(title);
    fields.album = std::move(album);
    fields.year = std::move(year);
    fields.bpm = bpm;
    return fields;
}

Id3v2Tags tags(QString title, QString album, QString year, std::optional<double> bpm)
{
    Id3v2Tags out;
    out.title = std::move(title);
    out.album = std::move(album);
    out.year = std::move(year);
    out.bpm = bpm;
    return out;
}

TagWriteOptions withExtra(QList<std::pair<QString, QString>> extra)
{
    TagWriteOptions options;
    options.extraText = std::move(extra);
    return options;
}

TagWriteOptions withRating(qint64 stars)
{
    TagWriteOptions options;
    options.rating = stars;
    return options;
}

// Each row assumes the old tag that the test body builds, in which TKEY and POPM are the only
// frames the writer does not replace by itself. A change to that tag changes the expected ids and
// the expected rating of nearly every row.
std::vector<RoundTrip> roundTrips()
{
    // The tempo goes in as 120.4 and is expected back as 120, since the frame holds a whole
    // number.
    DesktopLibraryTrackFields full = values(QStringLiteral("T"), QStringLiteral("Al"), QStringLiteral("1999"), 120.4);
    full.artist = QStringLiteral("Ar");
    full.genre = QStringLiteral("Ge");
    full.composer = QStringLiteral("Co");
    full.publisher = QStringLiteral("Pu");
    full.producer = QStringLiteral("Pr");
    Id3v2Tags fullTags = tags(QStringLiteral("T"), QStringLiteral("Al"), QStringLiteral("1999"), 120);
    fullTags.artist = QStringLiteral("Ar");
    fullTags.genre = QStringLiteral("Ge");
    fullTags.composer = QStringLiteral("Co");
    fullTags.publisher = QStringLiteral("Pu");
    fullTags.producer = QStringLiteral("Pr");
    const QList<QByteArray> v3Ids{"TIT2", "TPE1", "TALB", "TCON", "TYER", "TBPM", "TCOM", "TPUB", "TPRO"};
    // The two versions differ in one place of the list: the year is the fifth frame and is called
    // TYER in version 3 and TDRC in version 4.
    QList<QByteArray> v4Ids = v3Ids;
    v4Ids[4] = "TDRC";
    // The note lies outside the basic plane, so it needs a surrogate pair in version 3's UTF-16
    // and four bytes in version 4's UTF-8.
    const QString wide = QStringLiteral("Stück \U0001F3B5");
    const QList<QByteArray> kept{"TKEY", "POPM"};
    const QList<QByteArray> rated{"POPM", "TKEY"}; // the new rating stands before the carried frame
    // In the row on extra frames, the key TKEYS is cut to TKEY and appended after the text frames,
    // while TALB takes the place of the album frame and so reads as Extra. TIT is too short for a
    // key, yet its blank value makes the writer pass over it; with a value, a three-character key
    // is refused, as the refusal cases show.
    return {
        {"all fields, version 3", 3, full, {}, fullTags, 2, v3Ids + kept},
        {"all fields, version 4", 4, full, {}, fullTags, 2, v4Ids + kept},
        {"all fields, no tag", 0, full, {}, fullTags, std::nullopt, v3Ids},
        {"outside the basic plane, version 3", 3, values(wide, {}, {}, std::nullopt), {},
         tags(wide, {}, {}, std::nullopt), 2, QList<QByteArray>{"TIT2"} + kept},
        {"outside the basic plane, version 4", 4, values(wide, {}, {}, std::nullopt), {},
         tags(wide, {}, {}, std::nullopt), 2, QList<QByteArray>{"TIT2"} + kept},
        {"bpm none and blank values write nothing", 3, values(QStringLiteral("  "), {}, {}, std::nullopt), {},
         Id3v2Tags{}, 2, kept},
        {"extra standard id replaces in place, others append, long keys cut", 3,
         values(QStringLiteral("T"), QStringLiteral("Al"), {}, std::nullopt),
         withExtra({{QStringLiteral("TKEYS"), QStringLiteral("Am")},
                    {QStringLiteral("TALB"), QStringLiteral("Extra")},
                    {QStringLiteral("TIT"), QStringLiteral("  ")}}),
         tags(QStringLiteral("T"), QStringLiteral("Extra"), {}, std::nullopt), 2, {"TIT2", "TALB", "TKEY", "POPM"}},
        {"extra frame with an empty value is removed", 3, values(QStringLiteral("T"), {}, {}, std::nullopt),
         withExtra({{QStringLiteral("TKEY"), QString()}}), tags(QStringLiteral("T"), {}, {}, std::nullopt), 2,
         {"TIT2", "POPM"}},
        {"seven stars replace a foreign rating", 3, values({}, {}, {}, std::nullopt), withRating(7), Id3v2Tags{}, 5,
         rated},
        {"minus one star", 4, values({}, {}, {}, std::nullopt), withRating(-1), Id3v2Tags{}, 0, rated},
        {"three stars", 3, values({}, {}, {}, std::nullopt), withRating(3), Id3v2Tags{}, 3, rated},
    };
}

class Mp3TagRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Mp3TagRoundTrip, ReadsBackWithTheReaders)
{
    // Every row runs against the same old tag, unless the input version is 0. Its TYER and TDRC
    // stand there together so that both year frames must go, whichever one the tag version calls
    // for. The foreign POPM holds rating byte 0x40, which reads as two stars; that is the 2 in
    // most rows.
    const RoundTrip& c = GetParam();
    // The old tag holds a frame of every replaced kind; TKEY and POPM stay unless replaced.
    const Frames old{{"TIT2", latin1Text("old")}, {"TKEY", latin1Text("C")}, {"TALB", latin1Text("old")},
                     {"TBPM", latin1Text("99")}, {"TYER", latin1Text("1800")}, {"TDRC", latin1Text("1700")},
                     {"POPM", QByteArray("other@x\0\x40\0\0\0\x07", 13)}};
    const QByteArray input = c.inputVersion == 0 ? audio() : tag(c.inputVersion, old, 64) + audio();
    const QString path = place(input);
    DesktopLibraryTrackFields fields = c.fields;
    fields.path = path;
    ASSERT_EQ(writeMetadata(path, fields, c.options), kWritten);

    const QByteArray written = readAll(path);
    // A file without a tag gets one of version 3; a tagged file keeps its version.
    const int version = c.inputVersion == 0 ? 3 : c.inputVersion;
    EXPECT_EQ(int(written[3]), version);
    EXPECT_EQ(parseId3v2Tags(written), c.expected);
    EXPECT_EQ(parseEmbeddedRating(written), c.expectedRating);
    EXPECT_EQ(frameIds(written), c.expectedIds);
    EXPECT_EQ(afterTag(written), audio());
    // Every text frame uses the version's encoding.
    for (const QByteArray& id : frameIds(written)) {
        // Frames that were written anew must use the encoding of the version: byte 3 for UTF-8 in
        // version 4, byte 1 and the mark FF FE in version 3. The carried TKEY is told apart by its
        // old Latin-1 body, so a TKEY set through the extra frames is still checked.
        const QByteArray body = frameBody(written, id);
        if (!id.startsWith('T') || body == latin1Text("C")) // the carried TKEY
            continue;
        if (version == 4)
            EXPECT_EQ(body.left(1), bytes({3})) << id.constData();
        else
            EXPECT_EQ(body.left(3), bytes({1, 0xFF, 0xFE})) << id.constData();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Mp3TagRoundTrip, ::testing::ValuesIn(roundTrips()),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) {
                             // Test names may hold only letters, digits and underscores, so "minus
                             // one star" becomes minus_one_star. Names must stay different after
                             // this change. The cast keeps isalnum within its valid range for
                             // characters with the high bit set.
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Pins the exact layout of the frames that carry more than a text: the language and the empty
// description before a comment or lyrics, the four-byte counter, and the rating with its owner.
TEST(Mp3TagWriter, CommentLyricsPlayCountAndRatingFramesHaveTheirExactBytes)
{
    struct Case {
        int version;
        QByteArray commentBody;
    };
    const QString text = QStringLiteral("Grüße");
    // Version 3 needs a mark for the empty description as well as for the text: 1 + 3 + 4 + 2 = 10
    // bytes come before the text. In version 4 the description is a single NUL, giving 5. The
    // literals are split before "eng" because \x01e would be read as one longer escape.
    for (const Case& c : {Case{3, QByteArray("\x01" "eng" "\xFF\xFE\0\0" "\xFF\xFE", 10) + utf16Le(text)},
                          Case{4, QByteArray("\x03" "eng" "\0", 5) + text.toUtf8()}}) {
        const QString path = place(tag(c.version, {{"COMM", QByteArrayLiteral("\0deu\0alt")}}) + audio());
        TagWriteOptions options;
        // The blanks and the line break around the text must be gone in the frame. The lyrics are
        // passed without them, so both frames can be compared with the same body.
        options.comment = QStringLiteral("  ") + text + QStringLiteral("\n");
        options.lyrics = text;
        // A negative count is stored as 0, not as the large number its low 32 bits would give.
        options.playCount = -5;
        options.rating = 4;
        ASSERT_EQ(writeMetadata(path, fieldsFor(path), options), kWritten);
        const QByteArray written = readAll(path);
        EXPECT_EQ(frameIds(written), (QList<QByteArray>{"COMM", "USLT", "PCNT", "POPM"}));
        EXPECT_EQ(frameBody(written, "COMM"), c.commentBody);
        EXPECT_EQ(frameBody(written, "USLT"), c.commentBody);
        EXPECT_EQ(frameBody(written, "PCNT"), bytes({0, 0, 0, 0}));
        EXPECT_EQ(frameBody(written, "POPM"), QByteArray(kPopmOwner) + bytes({0, 196, 0, 0, 0, 0}));
    }
    const QString path = place(audio());
    TagWriteOptions options;
    // Cut to its low 32 bits this would be stored as 5. The writer must stop at the largest value
    // of the four-byte counter instead, hence the four FF bytes.
    options.playCount = (qint64(1) << 32) + 5;
    ASSERT_EQ(writeMetadata(path, fieldsFor(path), options), kWritten);
    EXPECT_EQ(frameBody(readAll(path), "PCNT"), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    // An untagged file keeps all of its bytes behind the new tag.
    EXPECT_EQ(afterTag(readAll(path)), audio());
}

// With onlyFrames set, the title, artist, comment and rating passed alongside must not reach the
// file. The first write changes a tempo and the second removes it.
TEST(Mp3TagWriter, ANarrowedRebuildReplacesOnlyItsFrames)
{
    const QByteArray mood("\0mood\0calm", 10);
    const QString path = place(tag(3, {{"TIT2", latin1Text("Old")}, {"TBPM", latin1Text("90")}, {"TXXX", mood}}, 100) + audio());
    DesktopLibraryTrackFields fields = fieldsFor(path);
    fields.title = QStringLiteral("New");
    fields.artist = QStringLiteral("Band");
    // 128.6 is rounded to 129. The text grows from two digits to three, so one of the 100 padding
    // bytes is used up and the audio stays where it was.
    fields.bpm = 128.6;
    TagWriteOptions options;
    options.onlyFrames = QList<QByteArray>{"TBPM"};
    options.comment = QStringLiteral("not written");
    options.rating = 5;
    ASSERT_EQ(writeMetadata(path, fields, options), kWritten);
    // A tempo alone is patched where it stands: the padding takes the extra digit.
    EXPECT_EQ(readAll(path),
              tag(3, {{"TIT2", latin1Text("Old")}, {"TBPM", latin1Text("129")}, {"TXXX", mood}}, 99) + audio());

    // A missing tempo with TBPM in the filter means removal of the frame, not that it is left
    // alone. The other two frames must still be there.
    fields.bpm = std::nullopt;
    ASSERT_EQ(writeMetadata(path, fields, options), kWritten);
    EXPECT_EQ(frameIds(readAll(path)), (QList<QByteArray>{"TIT2", "TXXX"}));
}

// An empty album drops TALB rather than writing an empty frame. The reader then falls back to the
// ID3v1 block at the end of the file, which the writer leaves in place, so the user sees the old
// block's album.
TEST(Mp3TagWriter, EmptiedAlbumRemovesTheFrameAndTheId3v1AlbumShows)
{
    const QByteArray v1 = id3v1("v1 title", "v1 artist", "v1 album", "1990", 0);
    const QString path = place(tag(3, {{"TIT2", latin1Text("T")}, {"TALB", latin1Text("Tagged")}}) + audio() + v1);
    DesktopLibraryTrackFields fields = fieldsFor(path);
    fields.title = QStringLiteral("T");
    ASSERT_EQ(writeMetadata(path, fields), kWritten);
    const QByteArray written = readAll(path);
    EXPECT_FALSE(frameIds(written).contains("TALB"));
    EXPECT_TRUE(written.endsWith(v1));
    EXPECT_EQ(trackFromFile(path, QFileInfo(path).absolutePath(), {std::nullopt}).album(), QStringLiteral("v1 album"));
}

// The POPM already in the tag has no NUL after an owner and so no rating byte to patch. The first
// write must add a frame of its own, and the second must find that new frame and change one byte
// in it.
TEST(Mp3TagWriter, RatingWriterInsertsBeforePaddingThenPatchesInPlace)
{
    // The new frame takes 29 bytes: a header of 10 and a body of 19. Of 100 padding bytes 71
    // remain and the file keeps its size; 20 are too few, so the tag grows by the full 29 and the
    // old padding stays behind the frame.
    for (const int padding : {100, 20}) {
        SCOPED_TRACE(padding);
        const QByteArray original
            = tag(4, {{"TIT2", latin1Text("T")}, {"POPM", QByteArrayLiteral("no rating byte")}}, padding) + audio();
        const QString path = place(original);
        ASSERT_EQ(writeRating(path, 4), kWritten);
        const QByteArray inserted = readAll(path);
        // The end of the existing frames: 10 bytes of tag header, 12 for TIT2 with its two-byte
        // body and 24 for POPM with its fourteen-byte body.
        const qint64 insertAt = 10 + 12 + 24;
        const bool room = padding >= 29;
        // Padding with room takes the frame; else the tag grows by it.
        ASSERT_EQ(inserted.size(), original.size() + (room ? 0 : 29));
        // The ten header bytes are skipped because the size in them may change; the frames before
        // the new one must not.
        EXPECT_EQ(inserted.left(insertAt).mid(10), original.left(insertAt).mid(10));
        EXPECT_EQ(syncSafeInt(inserted, 6), syncSafeInt(original, 6) + (room ? 0 : 29));
        EXPECT_EQ(inserted.mid(insertAt, 29), "POPM" + syncSafe(19) + bytes({0, 0}) + QByteArray(kPopmOwner)
                                                  + bytes({0, 196, 0, 0, 0, 0}));
        EXPECT_EQ(inserted.mid(insertAt + 29), room ? QByteArray(padding - 29, '\0') + audio() : original.mid(insertAt));
        EXPECT_EQ(parseEmbeddedRating(inserted), 4);

        ASSERT_EQ(writeRating(path, 2), kWritten);
        QByteArray expected = inserted;
        // The rating byte lies behind the frame header, the 13 characters of the owner and their
        // NUL. Two stars are stored as 64 where four were 196, and no other byte of the file may
        // differ.
        expected[insertAt + 10 + 14] = char(64);
        EXPECT_EQ(readAll(path), expected);
        EXPECT_EQ(parseEmbeddedRating(readAll(path)), 2);
    }
}

// The player's own writes (play count, rating, tempo) keep the file's modification time, so
// the scan and the phone sync still know the file; an edit of the user's gives it a new one.
TEST(Mp3TagWriter, OwnAutomaticWritesKeepTheModificationTime)
{
    // A date well in the past, so that a write which does not restore the time shows clearly. The
    // milliseconds also test that the time is not rounded to whole seconds on the way.
    const QDateTime then = QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9, 123), Qt::UTC);
    // Builds a new tagged file for each row and sets its time through the open handle. The handle
    // is closed on return, before a writer touches the file.
    const auto placed = [&] {
        const QString path = place(tag(3, {{"TIT2", latin1Text("T")}}, 200) + audio());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(then, QFileDevice::FileModificationTime));
        return path;
    };
    const auto modified = [](const QString& path) { return QFileInfo(path).lastModified().toUTC(); };
    TagWriteOptions tempoOnly;
    tempoOnly.onlyFrames = QList<QByteArray>{"TBPM"};
    tempoOnly.keepModifiedTime = true;
    // Sets a title besides the tempo. The automatic write ignores it through its filter, while the
    // user's edit uses the same fields without options and writes both.
    const auto tempo = [](const QString& path) {
        DesktopLibraryTrackFields fields = fieldsFor(path);
        fields.title = QStringLiteral("Neu");
        fields.bpm = 128.0;
        return fields;
    };
    const struct {
        const char* name;
        std::function<TagWriteResult(const QString&)> write;
        bool kept;
    } cases[] = {
        {"play count", [](const QString& p) { return runTask(writeEmbeddedPlayCount(p, 7)); }, true},
        {"rating", [](const QString& p) { return writeRating(p, 4); }, true},
        {"tempo", [&](const QString& p) { return writeMetadata(p, tempo(p), tempoOnly); }, true},
        {"the user's edit", [&](const QString& p) { return writeMetadata(p, tempo(p)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = placed();
        ASSERT_EQ(modified(path), then);
        const QByteArray before = readAll(path);
        const TagWriteResult result = c.write(path);
        ASSERT_TRUE(result.written) << result.error.toStdString();
        // Makes sure the write changed the file; otherwise an unchanged modification time would
        // prove nothing.
        EXPECT_NE(readAll(path), before);
        EXPECT_EQ(modified(path) == then, c.kept);
    }
}

// The smallest tag with a rating: a tag header of 10 bytes and a POPM frame of 29, without
// padding. The header declares 29, as the tag size does not count the header itself. Seven stars
// count as five and give the byte 255.
TEST(Mp3TagWriter, RatingWriterOnAnUntaggedFileAddsThirtyNineBytes)
{
    const QString path = place(audio());
    ASSERT_EQ(writeRating(path, 7), kWritten);
    const QByteArray written = readAll(path);
    EXPECT_EQ(written.size(), audio().size() + 39);
    EXPECT_EQ(written.left(39), "ID3" + bytes({3, 0, 0}) + syncSafe(29) + "POPM" + bigEndian(19) + bytes({0, 0})
                                    + QByteArray(kPopmOwner) + bytes({0, 255, 0, 0, 0, 0}));
    EXPECT_EQ(written.mid(39), audio());
}

// The ending is compared without regard to case, so SONG.MP3 is written. Other endings are passed
// over: the result is neither written nor an error, which callers must keep apart from a refusal.
TEST(Mp3TagWriter, OnlyLowerCaseMp3EndingsAfterLoweringAreWritten)
{
    const QString upper = place(audio(), QStringLiteral("SONG.MP3"));
    EXPECT_EQ(writeRating(upper, 3), kWritten);
    EXPECT_EQ(parseEmbeddedRating(readAll(upper)), 3);
    for (const QString& name : {QStringLiteral("song.m4a"), QStringLiteral("song.mp3.bak")}) {
        const QString other = place(audio(), name);
        EXPECT_EQ(writeRating(other, 3), TagWriteResult{});
        EXPECT_EQ(writeMetadata(other, fieldsFor(other)), TagWriteResult{});
        EXPECT_EQ(readAll(other), audio());
    }
}

struct Refusal {
    const char* name;
    QByteArray content;
    // Picks the writer under test, and only the full writer uses the options of the row.
    bool metadata; // else the rating writer
    TagWriteOptions options;
};

// A refusal has to be complete: no byte of the song changes, no temporary file stays, and the
// error names the path.
TEST(Mp3TagWriter, RefusedWritesLeaveTheFileUntouched)
{
    // The declared size runs 1000 bytes past the end of the file.
    const QByteArray tooLong = "ID3" + bytes({3, 0, 0}) + syncSafe(quint32(audio().size() + 1000))
        + frame(3, "TIT2", latin1Text("T")) + audio();
    // A frame key needs four characters that Latin-1 can hold. The last row has four characters
    // but one of them is outside that range, so its refusal can't come from the length check.
    const std::vector<Refusal> cases = {
        {"size beyond the end, full writer", tooLong, true, {}},
        {"size beyond the end, rating writer inserting", tooLong, false, {}},
        {"three-character key", audio(), true, withExtra({{QStringLiteral("TXX"), QStringLiteral("v")}})},
        {"key outside Latin-1", audio(), true, withExtra({{QStringLiteral("T\u0100XY"), QStringLiteral("v")}})},
    };
    for (const Refusal& c : cases) {
        const QString path = place(c.content);
        // The rating writer would have to insert a frame here, which moves the audio and so
        // depends on a tag size that can be true.
        const TagWriteResult result = c.metadata ? writeMetadata(path, fieldsFor(path), c.options) : writeRating(path, 3);
        EXPECT_FALSE(result.written) << c.name;
        EXPECT_TRUE(result.error.contains(path)) << c.name << " " << result.error.toStdString();
        EXPECT_EQ(readAll(path), c.content) << c.name;
        EXPECT_EQ(filesIn(QFileInfo(path).absolutePath()).size(), 1) << c.name;
    }

    // A folder whose name ends in .mp3 passes the check of the ending, so the failure must come
    // from opening it. A missing file must likewise give an error and not the silent result for
    // other endings.
    const QString folder = makeTempFolder() + QStringLiteral("/x.mp3");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(writeMetadata(folder, fieldsFor(folder)).error.isEmpty());
    EXPECT_FALSE(writeRating(folder, 2).error.isEmpty());
    EXPECT_FALSE(writeRating(makeTempFolder() + QStringLiteral("/missing.mp3"), 2).error.isEmpty());
}

// Overwriting the one rating byte moves nothing, so a declared size beyond the end of the file
// does not matter here. The same header is refused when a frame has to be inserted.
TEST(Mp3TagWriter, RatingPatchNeedsNoSizeCheck)
{
    const QByteArray content = "ID3" + bytes({3, 0, 0}) + syncSafe(quint32(audio().size() + 1000))
        + frame(3, "POPM", QByteArray(kPopmOwner) + bytes({0, 1, 0, 0, 0, 0})) + audio();
    const QString path = place(content);
    ASSERT_EQ(writeRating(path, 5), kWritten);
    QByteArray expected = content;
    // The tag header, the frame header and the 14 bytes of the owner with its NUL come before the
    // rating byte.
    expected[10 + 10 + 14] = char(255);
    EXPECT_EQ(readAll(path), expected);
}

TEST(Mp3TagWriter, TagTheWalkCannotGetThroughIsNotRebuilt)
{
    // The second frame claims more bytes than the tag holds; the walk stops there, and a
    // rebuild would drop the frames after it.
    QByteArray content = tag(3, {{"TXXX", latin1Text("kept")}, {"TOPE", latin1Text("dropped")}}, 16);
    // Overwrites the size field of the second frame: 10 bytes of tag header, 15 for the first
    // frame (a header of 10 and a body of 5) and 4 for the id of the second.
    content.replace(10 + 15 + 4, 4, bigEndian(0x7FFFFFF0));
    const QString path = place(content + audio());
    DesktopLibraryTrackFields fields = fieldsFor(path);
    fields.title = QStringLiteral("T");
    const TagWriteResult result = writeMetadata(path, fields);
    EXPECT_FALSE(result.written);
    EXPECT_TRUE(result.error.endsWith(QStringLiteral("beschädigt und kann nicht sicher geändert werden."))) << result.error.toStdString();
    EXPECT_EQ(readAll(path), content + audio());
}

// A version 3 writer's unsynchronisation: a 00 after every FF of the tag.
QByteArray unsynchronisedTag(const Frames& frames)
{
    // The tag header is left out because its flag byte has to announce the scheme in plain form.
    // The frame sizes are set before the zero bytes go in, so they count the plain bytes, while
    // the tag size below counts the lengthened content.
    const QByteArray plain = tag(3, frames).mid(10);
    QByteArray content;
    for (const char c : plain) {
        content += c;
        if (c == '\xFF')
            content += '\0';
    }
    return "ID3" + bytes({3, 0, 0x80}) + syncSafe(quint32(content.size())) + content;
}

TEST(Mp3TagWriter, UnsynchronisedTagsAreWrittenBackPlainUnderFlagsZero)
{
    // Holds FF twice, once in the middle and once as the last byte, where the inserted zero falls
    // between this frame and the next. Reading it back unchanged needs the zeros removed over the
    // whole tag, not just within a body.
    const QByteArray picture = bytes({0, 'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g', 0, 3, 0, 0xFF, 0xD8, 0xFF});
    const QByteArray content = unsynchronisedTag({{"APIC", picture}, {"TIT2", latin1Text("T")}}) + audio();

    const QString full = place(content);
    DesktopLibraryTrackFields fields = fieldsFor(full);
    fields.title = QStringLiteral("New");
    ASSERT_EQ(writeMetadata(full, fields), kWritten);
    const QByteArray rebuilt = readAll(full);
    EXPECT_EQ(int(rebuilt[5]), 0);
    EXPECT_EQ(frameBody(rebuilt, "APIC"), picture);
    EXPECT_EQ(afterTag(rebuilt), audio());

    // The first round rates a file that is still unsynchronised; the second rates the one rebuilt
    // above, which is already plain. Both must end with flags 0 and the same picture.
    for (const int round : {1, 2}) {
        const QString rated = round == 1 ? place(content) : full;
        ASSERT_EQ(writeRating(rated, 3), kWritten);
        const QByteArray written = readAll(rated);
        EXPECT_EQ(int(written[5]), 0);
        EXPECT_EQ(frameBody(written, "APIC"), picture);
        EXPECT_EQ(parseEmbeddedRating(written), 3);
        EXPECT_EQ(afterTag(written), audio());
    }
    // Patching an unsynchronised tag that already has a rating.
    const QByteArray ratedContent
        = unsynchronisedTag({{"APIC", picture}, {"POPM", QByteArray(kPopmOwner) + bytes({0, 0xFF, 0, 0, 0, 0})}})
        + audio();
    const QString patched = place(ratedContent);
    ASSERT_EQ(writeRating(patched, 1), kWritten);
    const QByteArray written = readAll(patched);
    EXPECT_EQ(int(written[5]), 0);
    EXPECT_EQ(frameBody(written, "APIC"), picture);
    EXPECT_EQ(parseEmbeddedRating(written), 1);
    EXPECT_EQ(afterTag(written), audio());
}

// One input, the value to write and the complete file expected afterwards. The tempo cases use the
// same struct, with count as the whole number of beats they expect.
struct PlayCountRow {
    const char* name;
    QByteArray content;
    qint64 count;
    QByteArray expected; // empty: the write is refused and the file stays as it was
};

// Compares whole files, so a stray change anywhere outside the counter fails the row. The writer
// patches the first PCNT that has at least four bytes, keeps its width, and otherwise adds a frame
// of 14 bytes: into the padding if there is room, else by growing the tag.
TEST(Mp3TagWriter, PlayCountWriterChangesOnlyTheCounter)
{
    const QByteArray t = latin1Text("T");
    const QByteArray picture = bytes({0, 'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g', 0, 3, 0, 0xFF, 0xD8, 0xFF});
    // Five bytes standing for 258. Counters longer than four bytes must keep their width, so
    // writing 7 gives four zeros and a 7.
    const QByteArray counter5 = bytes({0, 0, 0, 1, 2});
    // A v4 tag with a footer right at its end.
    const auto footed = [](const QByteArray& frames) {
        const QByteArray size = syncSafe(quint32(frames.size()));
        return "ID3" + bytes({4, 0, 0x10}) + size + frames + "3DI" + bytes({4, 0, 0x10}) + size;
    };
    // The last frame runs three bytes past the declared end.
    const QByteArray titleFrame = frame(3, "TIT2", latin1Text("Title"));
    // The title frame has 16 bytes and the tag declares 13. The writer must count the frame in
    // full, so the size afterwards is 16 + 14 = 30, and the new counter goes behind the true end
    // of the title.
    const QByteArray pastEnd = "ID3" + bytes({3, 0, 0}) + syncSafe(quint32(titleFrame.size() - 3)) + titleFrame;
    // The declared size runs 1000 bytes past the end of the file.
    const QByteArray beyond = "ID3" + bytes({3, 0, 0}) + syncSafe(quint32(audio().size() + 1000));
    // The second frame claims far more bytes than the tag holds. The place after the last frame is
    // therefore unknown, and inserting is refused.
    QByteArray unreadable = tag(3, {{"TXXX", latin1Text("kept")}, {"TOPE", latin1Text("dropped")}}, 16);
    unreadable.replace(10 + 15 + 4, 4, bigEndian(0x7FFFFFF0));

    // An empty expected value marks a refusal. The pairs with a tag beyond the end of the file
    // show the difference: patching 1 to 300 succeeds since nothing moves, while inserting into
    // the same kind of tag is refused.
    const std::vector<PlayCountRow> rows = {
        {"v3 counter of 4 bytes", tag(3, {{"TIT2", t}, {"PCNT", bigEndian(41)}, {"TALB", t}}, 50) + audio(), 42,
         tag(3, {{"TIT2", t}, {"PCNT", bigEndian(42)}, {"TALB", t}}, 50) + audio()},
        {"v4 counter of 5 bytes", tag(4, {{"PCNT", counter5}, {"TIT2", t}}) + audio(), 7,
         tag(4, {{"PCNT", bytes({0, 0, 0, 0, 7})}, {"TIT2", t}}) + audio()},
        {"clamped to 32 bits", tag(3, {{"PCNT", counter5}}) + audio(), qint64(1) << 40,
         tag(3, {{"PCNT", bytes({0, 0xFF, 0xFF, 0xFF, 0xFF})}}) + audio()},
        {"clamped to 0", tag(3, {{"PCNT", bigEndian(9)}}) + audio(), -5, tag(3, {{"PCNT", bigEndian(0)}}) + audio()},
        {"the first counter of 4 bytes", tag(3, {{"PCNT", bytes({0, 0, 9})}, {"PCNT", bigEndian(1)}, {"PCNT", bigEndian(1)}}) + audio(), 2,
         tag(3, {{"PCNT", bytes({0, 0, 9})}, {"PCNT", bigEndian(2)}, {"PCNT", bigEndian(1)}}) + audio()},
        {"short counter passed over, padding takes the new frame", tag(3, {{"PCNT", bytes({0, 0, 9})}, {"TIT2", t}}, 30) + audio(), 3,
         tag(3, {{"PCNT", bytes({0, 0, 9})}, {"TIT2", t}, {"PCNT", bigEndian(3)}}, 16) + audio()},
        {"no counter, no padding: the tag grows by 14", tag(4, {{"TIT2", t}}) + audio(), 1,
         tag(4, {{"TIT2", t}, {"PCNT", bigEndian(1)}}) + audio()},
        {"untagged: a new v3 tag of 24 bytes", audio(), 5,
         "ID3" + bytes({3, 0, 0}) + syncSafe(14) + "PCNT" + bigEndian(4) + bytes({0, 0}) + bigEndian(5) + audio()},
        {"v4 footer follows the new size", footed(frame(4, "TXXX", latin1Text("x"))) + audio(), 6,
         footed(frame(4, "TXXX", latin1Text("x")) + frame(4, "PCNT", bigEndian(6))) + audio()},
        {"last frame past the tag end", pastEnd + audio(), 8,
         "ID3" + bytes({3, 0, 0}) + syncSafe(quint32(titleFrame.size() + 14)) + titleFrame
             + frame(3, "PCNT", bigEndian(8)) + audio()},
        {"unsynchronised v3, inserted", unsynchronisedTag({{"APIC", picture}, {"TIT2", t}}) + audio(), 4,
         tag(3, {{"APIC", picture}, {"TIT2", t}, {"PCNT", bigEndian(4)}}) + audio()},
        // The two bytes unsynchronisation took stay as padding.
        {"unsynchronised v3, patched", unsynchronisedTag({{"APIC", picture}, {"PCNT", bigEndian(1)}}) + audio(), 2,
         tag(3, {{"APIC", picture}, {"PCNT", bigEndian(2)}}, 2) + audio()},
        {"tag beyond the end, counter patched in place", beyond + frame(3, "PCNT", bigEndian(1)) + audio(), 300,
         beyond + frame(3, "PCNT", bigEndian(300)) + audio()},
        {"tag beyond the end, inserting", beyond + frame(3, "TIT2", t) + audio(), 1, {}},
        {"a walk that cannot get through, inserting", unreadable + audio(), 1, {}},
        {"version 2 tag", "ID3" + bytes({2, 0, 0}) + syncSafe(10) + QByteArray(10, '\0') + audio(), 1, {}},
    };
    for (const PlayCountRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = place(row.content);
        const TagWriteResult result = runTask(writeEmbeddedPlayCount(path, row.count));
        // On a refusal the error must begin with the path and the file must be as it was; on
        // success the result must carry no error at all.
        if (row.expected.isEmpty()) {
            EXPECT_FALSE(result.written);
            EXPECT_TRUE(result.error.startsWith(path)) << result.error.toStdString();
            EXPECT_EQ(readAll(path), row.content);
        } else {
            EXPECT_EQ(result, kWritten);
            EXPECT_EQ(readAll(path), row.expected);
        }
        EXPECT_EQ(filesIn(QFileInfo(path).absolutePath()).size(), 1);
    }

    const QString folder = makeTempFolder() + QStringLiteral("/x.mp3");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(runTask(writeEmbeddedPlayCount(folder, 1)).error.isEmpty());
    EXPECT_FALSE(runTask(writeEmbeddedPlayCount(makeTempFolder() + QStringLiteral("/missing.mp3"), 1)).error.isEmpty());
    // Another ending is passed over without an error, even though the content is the same MP3
    // audio.
    const QString flac = place(audio(), QStringLiteral("song.flac"));
    EXPECT_EQ(runTask(writeEmbeddedPlayCount(flac, 1)), TagWriteResult{});
    EXPECT_EQ(readAll(flac), audio());
}

// The tempo is patched like the counter: the padding takes a change of width, so a tagged
// file with room keeps its size; every other frame stays byte for byte.
TEST(Mp3TagWriter, TempoWriterPatchesTheFrameTheReaderReads)
{
    const QByteArray t = latin1Text("T");
    const QByteArray picture = bytes({0, 'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g', 0, 3, 0, 0xFF, 0xD8, 0xFF});
    const QByteArray tempo128 = latin1Text("128");
    // Patched tempo frames are written in Latin-1 whatever the version. The UTF-16 text of 95 took
    // 7 bytes and the new one takes 4, so the padding grows by 3; turning 99 into 128 uses up the
    // one padding byte there is. With two TBPM frames the reader takes the last, so that one has
    // to be patched.
    const std::vector<PlayCountRow> rows = {
        {"same width, patched in place", tag(3, {{"TIT2", t}, {"TBPM", latin1Text("120")}}, 40) + audio(), 128,
         tag(3, {{"TIT2", t}, {"TBPM", tempo128}}, 40) + audio()},
        {"UTF-16 text of 95 becomes three digits, padding takes the change",
         tag(3, {{"TBPM", bytes({1, 0xFF, 0xFE, '9', 0, '5', 0})}, {"APIC", picture}}, 1024) + audio(), 128,
         tag(3, {{"TBPM", tempo128}, {"APIC", picture}}, 1024 + 3) + audio()},
        {"three digits into exactly enough padding", tag(4, {{"TBPM", latin1Text("99")}, {"TIT2", t}}, 1) + audio(), 128,
         tag(4, {{"TBPM", tempo128}, {"TIT2", t}}) + audio()},
        {"the last readable frame is the one read", tag(3, {{"TBPM", latin1Text("60")}, {"TBPM", latin1Text("70")}}, 20)
             + audio(), 90,
         tag(3, {{"TBPM", latin1Text("60")}, {"TBPM", latin1Text("90")}}, 20) + audio()},
        {"no frame: padding takes a new one", tag(3, {{"TIT2", t}}, 1024) + audio(), 128,
         tag(3, {{"TIT2", t}, {"TBPM", tempo128}}, 1024 - 14) + audio()},
        {"no frame, no padding: the tag grows by 14", tag(4, {{"TIT2", t}}) + audio(), 128,
         tag(4, {{"TIT2", t}, {"TBPM", tempo128}}) + audio()},
        {"untagged: a new v3 tag", audio(), 128, tag(3, {{"TBPM", tempo128}}) + audio()},
        {"version 2 tag", "ID3" + bytes({2, 0, 0}) + syncSafe(10) + QByteArray(10, '\0') + audio(), 128, {}},
    };
    // The options of an automatic tempo write. The filter is what keeps the title set in the loop
    // out of the file.
    TagWriteOptions tempoOnly;
    tempoOnly.onlyFrames = QList<QByteArray>{"TBPM"};
    tempoOnly.keepModifiedTime = true;
    for (const PlayCountRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = place(row.content);
        DesktopLibraryTrackFields fields = fieldsFor(path);
        fields.title = QStringLiteral("not written");
        // The fraction makes rounding part of every row: 127.7 must be stored as 128 and 89.7 as
        // 90. Cutting it off would give one less.
        fields.bpm = double(row.count) - 0.3;
        const TagWriteResult result = writeMetadata(path, fields, tempoOnly);
        if (row.expected.isEmpty()) {
            EXPECT_FALSE(result.written);
            EXPECT_EQ(readAll(path), row.content);
            continue;
        }
        ASSERT_EQ(result, kWritten);
        EXPECT_EQ(readAll(path), row.expected);
        const std::optional<Id3v2Walk> walk = walkId3v2(readAll(path));
        ASSERT_TRUE(walk);
        // Checks through the reader that the frame just patched is also the one whose value is
        // shown, which the comparison of bytes alone does not say.
        EXPECT_EQ(id3v2TagsOf(*walk, readAll(path)).bpm, double(row.count));
    }
}

// A rebuild writes a plain header with flags 0, so neither the extended header nor the footer may
// remain: left over, their bytes would lie between the frames and the audio. The rating writer
// works differently and keeps the footer.
TEST(Mp3TagWriter, ExtendedHeaderAndFooterAreNotCarried)
{
    // Version 3 extended header: size 6, then 6 bytes.
    const QByteArray extended = bigEndian(6) + QByteArray(6, '\0');
    const QByteArray frames3 = frame(3, "TXXX", latin1Text("x"));
    const QByteArray v3 = "ID3" + bytes({3, 0, 0x40}) + syncSafe(quint32(extended.size() + frames3.size())) + extended
        + frames3 + audio();
    // Version 4 with a footer right at the tag end.
    const QByteArray frames4 = frame(4, "TXXX", latin1Text("x"));
    const QByteArray size4 = syncSafe(quint32(frames4.size()));
    const QByteArray v4 = "ID3" + bytes({4, 0, 0x10}) + size4 + frames4 + "3DI" + bytes({4, 0, 0x10}) + size4 + audio();
    for (const QByteArray& content : {v3, v4}) {
        const QString path = place(content);
        DesktopLibraryTrackFields fields = fieldsFor(path);
        fields.title = QStringLiteral("T");
        ASSERT_EQ(writeMetadata(path, fields), kWritten);
        const QByteArray written = readAll(path);
        EXPECT_EQ(int(written[5]), 0);
        EXPECT_EQ(frameIds(written), (QList<QByteArray>{"TIT2", "TXXX"}));
        EXPECT_EQ(afterTag(written), audio());
    }
    // The rating writer keeps the footer but brings its size up to date.
    const QString path = place(v4);
    // The rating frame is inserted in front of the footer. The footer then starts at the new tag
    // end, its size field six bytes in must match the header's, and the audio follows after its
    // ten bytes.
    ASSERT_EQ(writeRating(path, 2), kWritten);
    const QByteArray written = readAll(path);
    const qint64 tagEnd = 10 + qint64(syncSafeInt(written, 6));
    EXPECT_EQ(written.mid(tagEnd, 3), QByteArray("3DI"));
    EXPECT_EQ(syncSafeInt(written, tagEnd + 6), syncSafeInt(written, 6));
    EXPECT_EQ(written.mid(tagEnd + 10), audio());
    EXPECT_EQ(parseEmbeddedRating(written), 2);
}

// Calls the function that computes the change with the start of a file and a stated file size, so
// no file of that size has to exist.
TEST(Mp3TagWriter, SizesBeyondTheSyncSafeRangeAreRefused)
{
    // A tag that already declares nearly the largest size cannot grow by a rating frame.
    const QByteArray start = "ID3" + bytes({3, 0, 0}) + syncSafe(0x0FFFFFF0) + frame(3, "TIT2", latin1Text("T"));
    const TagRewrite rewrite = patchMp3Rating(start, qint64(0x20000000), 3);
    EXPECT_FALSE(rewrite.error.isEmpty());
    EXPECT_TRUE(rewrite.head.isEmpty());
}

// Waits for one write and notes its number, so the log shows the order in which the writes
// finished. The task is taken by value and lives in the coroutine; the log is only pointed to and
// must outlast it.
QCoro::Task<> recordWrite(QCoro::Task<TagWriteResult> write, int id, std::vector<std::pair<int, TagWriteResult>>* log)
{
    TagWriteResult result = co_await std::move(write);
    log->emplace_back(id, result);
}

// Starts three writes without waiting between them. They must neither overlap nor overtake each
// other, since each works on what the one before left in the file.
TEST(Mp3TagWriter, WritesOfOneFileRunInRequestOrder)
{
    const QString path = place(tag(3, {{"TIT2", latin1Text("old")}}, 100) + audio());
    std::vector<std::pair<int, TagWriteResult>> log;
    DesktopLibraryTrackFields first = fieldsFor(path);
    first.title = QStringLiteral("First");
    TagWriteOptions counted;
    counted.playCount = 12;
    DesktopLibraryTrackFields second = fieldsFor(path);
    second.title = QStringLiteral("Second");
    detach(recordWrite(writeEmbeddedMetadata(path, DesktopLibraryTrack(first), counted), 1, &log));
    detach(recordWrite(writeEmbeddedRating(path, 5), 2, &log));
    detach(recordWrite(writeEmbeddedMetadata(path, DesktopLibraryTrack(second)), 3, &log));
    // The log and the path are locals of the test, so it has to wait here until all three
    // coroutines have reported.
    ASSERT_TRUE(testing_support::waitUntil([&] { return log.size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].first, i + 1);
        EXPECT_EQ(log[i].second, kWritten);
    }
    const QByteArray written = readAll(path);
    // The order shows that each write built on the last: the first put PCNT behind its title, the
    // rating was added at the end, and the third replaced the title while keeping both.
    EXPECT_EQ(parseId3v2Tags(written).title, QStringLiteral("Second"));
    EXPECT_EQ(frameIds(written), (QList<QByteArray>{"TIT2", "PCNT", "POPM"}));
    EXPECT_EQ(parseEmbeddedRating(written), 5);
    EXPECT_EQ(afterTag(written), audio());
}

// Tags as real collections hold them: damaged, old or written by buggy taggers.
QByteArray flaggedFrame(const QByteArray& id, const QByteArray& sizeField, const QByteArray& body, quint8 format)
{
    // The size field is passed as ready bytes so that a case can store a wrong or differently
    // encoded size. The second flag byte holds the format flags, such as compression or
    // unsynchronisation; the status flags stay 0.
    return id + sizeField + bytes({0, format}) + body;
}

QByteArray rawTag(int version, const QByteArray& content, quint8 flags = 0)
{
    // The size follows from the content, which goes in untouched. Flags can thus be set without
    // the data they announce, as the case of the missing extended header needs.
    return "ID3" + bytes({version, 0, flags}) + syncSafe(quint32(content.size())) + content;
}

const QByteArray& coverPicture()
{
    // The signature of a PNG followed by 400 patterned bytes; it serves for comparing bytes and is
    // not a picture that can be decoded. Its length pushes the frame past 127 bytes, where plain
    // and syncsafe size fields begin to differ.
    static const QByteArray picture = [] {
        QByteArray data("\x89PNG\r\n\x1a\n", 8);
        for (int i = 0; i < 400; ++i)
            data += char(i * 7);
        return data;
    }();
    return picture;
}

// 13 bytes of encoding, type, picture kind and empty description before the picture. The explicit
// length is needed because the literal starts with a NUL.
const QByteArray apicBody = QByteArray("\0image/png\0\3\0", 13) + coverPicture();
const QString kFolderName = QStringLiteral("*"); // the album is the folder's name

// One damaged or unusual tag with what the reader must show for it and how the writers must treat
// it. The values include those that come from the ID3v1 block or from the name of the file when
// the tag gives none.
struct CollectionRow {
    const char* name;
    QByteArray tag; // the bytes before the audio
    QByteArray id3v1;
    QString title, artist, album, genre, year;
    int rating = 0;
    bool cover = false;
    QString refusal;        // the error both writers give; empty: both write
    QList<QByteArray> kept; // frames that every write keeps as they were
    // Set where the tag ends in at least the 29 bytes of padding a rating frame needs, so the
    // first rating must leave the file size unchanged.
    bool paddingTakesRating = false;
};

// Title Lied and artist Datei in a row mean that the tag gave no usable value and the file name
// "Datei - Lied.mp3" supplied it. Where an ID3v1 block has the value, it comes before the file
// name.
std::vector<CollectionRow> collectionRows()
{
    // A rating of another program: the owner with its NUL makes 18 bytes, then the byte 128, which
    // reads as three stars, and a counter of 9.
    const QByteArray popm = QByteArray("other@example.org\0", 18) + bytes({128, 0, 0, 0, 9});
    // Version 2.2 has ids of three characters and sizes of three bytes, with no flags. The reader
    // takes nothing from it and both writers refuse it.
    const QByteArray v22 = QByteArray("TT2") + bytes({0, 0, 6}) + latin1Text("Titel") + QByteArray("TP1")
        + bytes({0, 0, 10}) + latin1Text("Interpret");
    // qCompress puts four bytes with the length in front of the zlib stream. Version 2.4 stores
    // that length in its own syncsafe form, so they are cut off here and the row adds the proper
    // field.
    const QByteArray compressed = qCompress(apicBody).mid(4);
    // The artist frame claims a size far beyond the tag. The title before it can still be read,
    // while the artist falls back to the file name and the composer behind it is out of reach.
    QByteArray broken = frame(3, "TIT2", latin1Text("Titel")) + "TPE1" + bigEndian(0x7FFFFFF0) + bytes({0, 0})
        + latin1Text("Interpret") + frame(3, "TCOM", latin1Text("Komponist")) + QByteArray(40, '\0');
    const QString unknown = QStringLiteral("Unbekanntes Genre");
    // The row with its own unsynchronisation stores FF 00 E0 and must read as FF E0 between A and
    // B. In the compressed row the cover is unpacked, but the encrypted artist can't be read, so
    // the ID3v1 artist shows. A year of 0 counts as none and gives way to 1999.
    return {
        {"ID3v2.2", "ID3" + bytes({2, 0, 0}) + syncSafe(quint32(v22.size())) + v22, {}, "Lied", "Datei", kFolderName,
         unknown, "", 0, false, "Das Tag-Format ID3v2.2 dieser Datei kann nicht sicher geändert werden.", {}},
        {"version 4 sizes stored plainly",
         rawTag(4, flaggedFrame("APIC", bigEndian(quint32(apicBody.size())), apicBody, 0)
                       + flaggedFrame("TIT2", bigEndian(6), latin1Text("Titel"), 0)
                       + flaggedFrame("TPE1", bigEndian(10), latin1Text("Interpret"), 0) + QByteArray(64, '\0')),
         {}, "Titel", "Interpret", kFolderName, unknown, "", 0, true, {}, {"APIC"}, true},
        {"extended-header flag without the header",
         rawTag(3, frame(3, "TIT2", latin1Text("Titel")) + frame(3, "TXXX", latin1Text("x")) + QByteArray(40, '\0'),
                0x40),
         {}, "Titel", "Datei", kFolderName, unknown, "", 0, false, {}, {"TXXX"}, true},
        {"empty frame amid the tag",
         tag(3, {{"TIT2", latin1Text("Titel")}, {"TXXX", {}}, {"TPE1", latin1Text("Interpret")}, {"POPM", popm},
                 {"PCNT", bytes({0, 0, 0, 7})}, {"COMM", QByteArray("\0eng\0Kommentar", 14)},
                 {"TRCK", latin1Text("3")}, {"TCOM", latin1Text("Komponist")}, {"TYER", latin1Text("1987")}}),
         {}, "Titel", "Interpret", kFolderName, unknown, "1987", 3, false, {}, {"TXXX", "PCNT", "COMM", "TRCK"}},
        {"bytes the walk cannot get past", rawTag(3, broken), {}, "Titel", "Datei", kFolderName, unknown, "", 0, false,
         "Das ID3v2-Tag dieser Datei ist beschädigt und kann nicht sicher geändert werden.", {}},
        {"frame with its own unsynchronisation",
         rawTag(4, flaggedFrame("TIT2", syncSafe(6), bytes({0, 'A', 0xFF, 0, 0xE0, 'B'}), 0x02)
                       + flaggedFrame("TXXX", syncSafe(5), bytes({0, 'x', 0xFF, 0, 0xF0}), 0x02) + QByteArray(40, '\0')),
         {}, QStringLiteral("A\u00FF\u00E0B"), "Datei", kFolderName, unknown, "", 0, false, {}, {"TXXX"}, true},
        {"compressed and encrypted frames",
         rawTag(4, flaggedFrame("APIC", syncSafe(quint32(4 + compressed.size())),
                                syncSafe(quint32(apicBody.size())) + compressed, 0x09)
                       + flaggedFrame("TPE1", syncSafe(5), bytes({0x80}) + latin1Text("Geh"), 0x04)
                       + frame(4, "TALB", latin1Text("Album"))),
         id3v1("", "V1 Interpret", "", "", 255), "Lied", "V1 Interpret", "Album", unknown, "", 0, true, {},
         {"APIC", "TPE1"}},
        {"numeric genre and a year that is none",
         tag(3, {{"TIT2", latin1Text("Titel")}, {"TCON", latin1Text("(13)")}, {"TYER", latin1Text("0")}}),
         id3v1("", "", "", "1999", 255), "Titel", "Datei", kFolderName, "Pop", "1999", 0, false, {}, {}},
    };
}

// Runs while the program starts. It must stand below apicBody and kFolderName, as namespace-level
// objects of one source file are initialised in the order they are written. 600 filler bytes take
// the place of the audio.
const SeedRegistration collectionSeeds([] {
    std::vector<QByteArray> inputs;
    for (const CollectionRow& row : collectionRows())
        inputs.push_back(row.tag + QByteArray(600, '\x55') + row.id3v1);
    return inputs;
}());

QByteArray sha256(const QByteArray& content) { return QCryptographicHash::hash(content, QCryptographicHash::Sha256); }

// Flags and body of each frame with the id.
QList<std::pair<quint16, QByteArray>> rawFrame(const QByteArray& file, const QByteArray& id)
{
    // Packs both flag bytes into one number, status flags high, so that a frame whose body
    // survived but whose flags were lost counts as changed. The size field is not part of the
    // result, since a rebuild may encode it anew.
    QList<std::pair<quint16, QByteArray>> out;
    if (const auto walk = walkId3v2(file)) {
        for (const Id3v2Frame& frame : walk->frames) {
            if (frame.id == id)
                out.append({quint16(frame.statusFlags << 8 | frame.formatFlags), walk->body(file, frame).toByteArray()});
        }
    }
    return out;
}

// Takes each tag through the reader, two ratings and one rebuild on the same file, so every step
// meets what the step before left. The expected rating therefore changes from the row's own to 3
// and then 5.
TEST(Mp3TagWriter, TagsFromRealCollectionsReadAndWriteSafely)
{
    for (const CollectionRow& row : collectionRows()) {
        SCOPED_TRACE(row.name);
        const QByteArray original = row.tag + audio() + row.id3v1;
        const QString path = place(original, QStringLiteral("Datei - Lied.mp3"));
        const QString folder = QFileInfo(path).absolutePath();
        const QString album = row.album == kFolderName ? QFileInfo(folder).fileName() : row.album;
        // Reads the file the way the library does and compares every value of the row. Only title
        // and rating are parameters, as no write of this test may alter the others, including the
        // values that come from fallbacks.
        const auto expectRead = [&](const QString& title, int rating) {
            const DesktopLibraryTrack read = trackFromFile(path, folder, {std::nullopt});
            EXPECT_EQ(read.title(), title);
            EXPECT_EQ(read.artist(), row.artist);
            EXPECT_EQ(read.album(), album);
            EXPECT_EQ(read.genre(), row.genre);
            EXPECT_EQ(read.year(), row.year);
            EXPECT_EQ(read.rating(), rating);
            EXPECT_EQ(read.coverPath().isEmpty(), !row.cover);
            if (row.cover)
                EXPECT_EQ(readAll(read.coverPath()), coverPicture());
            return read;
        };
        const DesktopLibraryTrack track = expectRead(row.title, row.rating);

        if (!row.refusal.isEmpty()) {
            // Both writers must give the same German reason, preceded by the path, and the file
            // must not change.
            for (const TagWriteResult& result : {writeRating(path, 3), writeMetadata(path, track.fields())}) {
                EXPECT_FALSE(result.written);
                EXPECT_EQ(result.error, path + QStringLiteral(": ") + row.refusal);
            }
            EXPECT_EQ(sha256(readAll(path)), sha256(original));
            continue;
        }
        // The kept frames stand in the written tag as they were; a rebuild drops an empty one.
        const auto expectKept = [&](const QByteArray& written, bool rebuilt = false) {
            // Looks for each original frame among the written ones with the same id, wherever it
            // stands. The rating writer leaves an empty frame alone; a rebuild removes it, as some
            // readers stop there.
            for (const QByteArray& id : row.kept) {
                for (const auto& frame : rawFrame(original, id)) {
                    if (rebuilt && frame.second.isEmpty())
                        EXPECT_FALSE(rawFrame(written, id).contains(frame)) << id.toStdString();
                    else
                        EXPECT_TRUE(rawFrame(written, id).contains(frame)) << id.toStdString();
                }
                // A row that names an id its tag does not hold would pass the loop above without a
                // comparison; this catches it.
                EXPECT_FALSE(rawFrame(original, id).isEmpty()) << id.toStdString();
            }
            EXPECT_EQ(afterTag(written), audio() + row.id3v1);
        };

        // A rating written twice updates the one frame it finds.
        ASSERT_EQ(writeRating(path, 3), kWritten);
        const QByteArray rated = readAll(path);
        expectRead(row.title, 3);
        expectKept(rated);
        if (row.paddingTakesRating)
            EXPECT_EQ(rated.size(), original.size());
        ASSERT_EQ(writeRating(path, 5), kWritten);
        const QByteArray ratedTwice = readAll(path);
        expectRead(row.title, 5);
        // Both writes are compared with each other, not with the original, since the first may
        // have added a frame beside a foreign one. The second must add none and keep the file
        // size.
        EXPECT_EQ(frameIds(ratedTwice).count("POPM"), frameIds(rated).count("POPM"));
        EXPECT_EQ(ratedTwice.size(), rated.size());
        expectKept(ratedTwice);

        // Changes the title alone and passes no rating in the options. The rating of 5 must
        // survive, although the fields still hold the value read before the two writes.
        DesktopLibraryTrackFields edited = track.fields();
        edited.title = QStringLiteral("Neu");
        ASSERT_EQ(writeMetadata(path, edited), kWritten);
        const QByteArray rebuilt = readAll(path);
        const auto walk = walkId3v2(rebuilt);
        ASSERT_TRUE(walk.has_value());
        EXPECT_TRUE(walk->reachedEnd);
        // A rebuild has to store version 4 sizes in syncsafe form, also when the old tag had them
        // plain.
        EXPECT_FALSE(walk->plainFrameSizes);
        expectRead(QStringLiteral("Neu"), 5);
        expectKept(rebuilt, true);
    }
}

// Values the reader only derived from the file and folder names stay out of the tag.
TEST(Mp3TagWriter, FallbackValuesAreNotWrittenButTypedValuesAre)
{
    // The artist in the tag is the very text the reader uses when it knows no artist. It must be
    // kept, as it is a real frame and not a fallback.
    const QString path = place(tag(3, {{"TPE1", latin1Text("Unbekannter Interpret")}}) + audio(),
                               QStringLiteral("Datei - Lied.mp3"));
    const QString folder = QFileInfo(path).absolutePath();
    const DesktopLibraryTrack read = trackFromFile(path, folder, {std::nullopt});
    ASSERT_EQ(read.title(), QStringLiteral("Lied"));
    ASSERT_EQ(read.genre(), QStringLiteral("Unbekanntes Genre"));
    DesktopLibraryTrackFields edited = read.fields();
    // The only changed field. Title, album and genre go back to the writer with the values the
    // reader made up, and the expected ids show that none of them becomes a frame.
    edited.year = QStringLiteral("2001");
    ASSERT_EQ(writeMetadata(path, edited), kWritten);
    // The artist was in the tag, so it stays; title, album and genre were fallbacks.
    EXPECT_EQ(frameIds(readAll(path)), (QList<QByteArray>{"TYER", "TPE1"}));
    EXPECT_EQ(trackFromFile(path, folder, {std::nullopt}).fields().title, QStringLiteral("Lied"));

    // Typed values differ from the fallbacks and so get frames. The album is still the name of the
    // folder and stays out.
    edited.title = QStringLiteral("Lied (live)");
    edited.genre = QStringLiteral("Jazz");
    ASSERT_EQ(writeMetadata(path, edited), kWritten);
    EXPECT_EQ(frameIds(readAll(path)), (QList<QByteArray>{"TIT2", "TCON", "TYER", "TPE1"}));
    // Once the tag holds a title, a title typed equal to the file name is written too.
    edited.title = QStringLiteral("Lied");
    ASSERT_EQ(writeMetadata(path, edited), kWritten);
    EXPECT_EQ(parseId3v2Tags(readAll(path)).title, QStringLiteral("Lied"));
}

// Each frame's header and body, in the order of the tag, for the frames with the id.
QList<QByteArray> rawFrames(const QByteArray& file, const QByteArray& id)
{
    // Compares more strictly than rawFrame: the size field is included, so a frame that was merely
    // written again with the same text in another form fails. The offsets belong to the bytes the
    // walk went over, hence walkedBytes() and not the file itself.
    QList<QByteArray> out;
    if (const auto walk = walkId3v2(file))
        for (const Id3v2Frame& frame : walk->frames)
            if (frame.id == id)
                out.append(walk->walkedBytes(file).sliced(frame.headerOffset, 10 + frame.size).toByteArray());
    return out;
}

// One edit as the editor makes it, with the frames that must survive byte for byte, the ones that
// must be new, and the order of all of them.
struct KeepCase {
    const char* name;
    QByteArray tag;
    // The editor's change to the track the reader built from the file.
    std::function<void(DesktopLibraryTrack::Changes&)> edit;
    Id3v2Tags expected; // what the reader reads after the write
    QList<QByteArray> identical; // frames whose bytes stay as they were
    QList<std::pair<QByteArray, QByteArray>> bodies; // frames written anew: id and body
    QList<QByteArray> ids; // the written tag's frame order
};

// In the expected order the frames of changed fields come first and the kept ones follow as they
// stood. An edit of the artist thus gives TPE1 before TIT2, although the old tag had them the
// other way round.
std::vector<KeepCase> keepCases()
{
    // Two values parted by a NUL, which the reader joins as "A; B". The split literal stops \x03
    // from taking the A as a further hex digit, and the length of 4 keeps what follows the NUL.
    const QByteArray twoArtists("\x03" "A\0B", 4);
    // Each of the two UTF-16 values has its own byte order mark, and the NUL between them takes
    // two bytes. Writing the joined text back would lose this form.
    const QByteArray utf16Artists = bytes({1, 0xFF, 0xFE, 'A', 0, 0, 0, 0xFF, 0xFE, 'B', 0});
    // Starts from empty tags, so a row names just the fields it expects and every other one must
    // be unset after the write.
    const auto read = [](auto assign) {
        Id3v2Tags tags;
        assign(tags);
        return tags;
    };
    // Several rows hold a value the reader shows differently from what is stored: (80) as Folk, or
    // 2004-05-06 as 2004. Writing the shown text back would lose the reference or the month and
    // day, so an unchanged field has to keep its frame.
    return {
        {"v2.4 artist A NUL B, the title edited",
         tag(4, {{"TIT2", QByteArray("\x03" "Old")}, {"TPE1", twoArtists}}),
         [](DesktopLibraryTrack::Changes& c) { c.title = QStringLiteral("New"); },
         read([](Id3v2Tags& t) { t.title = "New"; t.artist = "A; B"; }), {"TPE1"},
         {{"TIT2", QByteArray("\x03" "New")}}, {"TIT2", "TPE1"}},
        {"v2.4 artist A NUL B, the artist changed to C",
         tag(4, {{"TIT2", QByteArray("\x03" "Old")}, {"TPE1", twoArtists}}),
         [](DesktopLibraryTrack::Changes& c) { c.artist = QStringLiteral("C"); },
         read([](Id3v2Tags& t) { t.title = "Old"; t.artist = "C"; }), {"TIT2"}, {{"TPE1", QByteArray("\x03" "C")}},
         {"TPE1", "TIT2"}},
        {"UTF-16 artist list, the title edited", tag(3, {{"TIT2", latin1Text("Old")}, {"TPE1", utf16Artists}}),
         [](DesktopLibraryTrack::Changes& c) { c.title = QStringLiteral("New"); },
         read([](Id3v2Tags& t) { t.title = "New"; t.artist = "A; B"; }), {"TPE1"}, {}, {"TIT2", "TPE1"}},
        // The new frames stand first and the empty frame is gone, so readers that stop at
        // it see them.
        {"size-0 TXXX before the text frames", tag(3, {{"TXXX", {}}, {"TIT2", latin1Text("Old")}, {"TPE1", latin1Text("Band")}}),
         [](DesktopLibraryTrack::Changes& c) { c.title = QStringLiteral("New"); },
         read([](Id3v2Tags& t) { t.title = "New"; t.artist = "Band"; }), {"TPE1"}, {}, {"TIT2", "TPE1"}},
        {"genre reference (80) kept with the genre unchanged",
         tag(3, {{"TCON", latin1Text("(80)")}, {"TALB", latin1Text("Old")}}),
         [](DesktopLibraryTrack::Changes& c) { c.album = QStringLiteral("New"); },
         read([](Id3v2Tags& t) { t.genre = "Folk"; t.album = "New"; }), {"TCON"}, {}, {"TALB", "TCON"}},
        {"a changed genre is one value", tag(4, {{"TCON", QByteArray("\x03" "Rock\0Pop", 9)}}),
         [](DesktopLibraryTrack::Changes& c) { c.genre = QStringLiteral("Jazz"); },
         read([](Id3v2Tags& t) { t.genre = "Jazz"; }), {}, {{"TCON", QByteArray("\x03" "Jazz")}}, {"TCON"}},
        {"v2.4 genre list kept when the year changes", tag(4, {{"TCON", QByteArray("\x03" "Rock\0Pop", 9)}}),
         [](DesktopLibraryTrack::Changes& c) { c.year = QStringLiteral("1999"); },
         read([](Id3v2Tags& t) { t.genre = "Rock; Pop"; t.year = "1999"; }), {"TCON"},
         {{"TDRC", QByteArray("\x03" "1999")}}, {"TDRC", "TCON"}},
        {"a full recording date kept with the year unchanged",
         tag(4, {{"TDRC", QByteArray("\x03" "2004-05-06")}, {"TYER", QByteArray("\x03" "2004")}, {"TIT2", QByteArray("\x03" "Old")}}),
         [](DesktopLibraryTrack::Changes& c) { c.title = QStringLiteral("New"); },
         read([](Id3v2Tags& t) { t.title = "New"; t.year = "2004"; }), {"TDRC", "TYER"}, {},
         {"TIT2", "TDRC", "TYER"}},
        {"a broken frame stays behind the new ones",
         tag(3, {{"TIT2", latin1Text("Old")}, {"ti t", latin1Text("?")}, {"TPE1", latin1Text("Band")}}),
         [](DesktopLibraryTrack::Changes& c) { c.title = QStringLiteral("New"); },
         read([](Id3v2Tags& t) { t.title = "New"; t.artist = "Band"; }), {"ti t", "TPE1"}, {}, {"TIT2", "ti t", "TPE1"}},
    };
}

// Registers the same tags as seeds, without audio behind them, before any test starts.
const SeedRegistration keepSeeds([] {
    std::vector<QByteArray> inputs;
    for (const KeepCase& c : keepCases())
        inputs.push_back(c.tag);
    return inputs;
}());

TEST(Mp3TagWriter, AnEditReplacesOnlyTheFramesOfChangedFields)
{
    for (const KeepCase& c : keepCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray before = c.tag + audio();
        const QString path = place(before);
        const QString folder = QFileInfo(path).absolutePath();
        // The edit starts from what the reader made of the file, as in the editor. A field with
        // the same text afterwards counts as unchanged, and that is how the writer knows which
        // frames to leave alone.
        const DesktopLibraryTrack track = trackFromFile(path, folder, {std::nullopt});
        DesktopLibraryTrack::Changes changes;
        c.edit(changes);
        ASSERT_EQ(writeMetadata(path, track.copyWith(changes).fields()), kWritten);

        const QByteArray after = readAll(path);
        EXPECT_EQ(parseId3v2Tags(after), c.expected);
        for (const QByteArray& id : c.identical)
            EXPECT_EQ(rawFrames(after, id), rawFrames(before, id)) << id.constData();
        for (const auto& [id, body] : c.bodies)
            EXPECT_EQ(frameBody(after, id), body) << id.constData();
        EXPECT_EQ(frameIds(after), c.ids);
        EXPECT_EQ(afterTag(after), audio());
    }
}

// Another tag reader sees the new title although an empty frame stood before the old one.
TEST(Mp3TagWriter, OtherReadersSeeTheNewFramesPastAnEmptyOne)
{
    // The empty TXXX stands in front on purpose: a reader that takes a frame of size 0 for the
    // start of the padding would never reach the title after it.
    const QString path = place(tag(3, {{"TXXX", {}}, {"TIT2", latin1Text("Old")}}) + audio());
    const DesktopLibraryTrack track = trackFromFile(path, QFileInfo(path).absolutePath(), {std::nullopt});
    DesktopLibraryTrack::Changes changes;
    changes.title = QStringLiteral("Neuer Titel");
    ASSERT_EQ(writeMetadata(path, track.copyWith(changes).fields()), kWritten);
    EXPECT_TRUE(ffmpeg({QStringLiteral("-hide_banner"), QStringLiteral("-i"), path})
                    .errorOutput.contains(QStringLiteral("Neuer Titel")));
}

// The editor's round trip: read, edit one field, write, read again, edit another field.
TEST(Mp3TagWriter, AnUnchangedMultiValueFieldSurvivesEdits)
{
    // 18 bytes: the encoding byte, two names of eight characters and the NUL between them.
    const QByteArray artists("\x03" "Artist A\0Artist B", 18);
    const QString path = place(tag(4, {{"TPE1", artists}, {"TCON", QByteArray("\x03" "Rock\0Pop", 9)}}) + audio());
    const QString folder = QFileInfo(path).absolutePath();
    // Two rounds are needed because a fault in the first may show only when its result is read and
    // written again.
    for (const QString& title : {QStringLiteral("Eins"), QStringLiteral("Zwei")}) {
        const DesktopLibraryTrack track = trackFromFile(path, folder, {std::nullopt});
        EXPECT_EQ(track.artist(), QStringLiteral("Artist A; Artist B"));
        EXPECT_EQ(track.genre(), QStringLiteral("Rock; Pop"));
        DesktopLibraryTrack::Changes changes;
        changes.title = title;
        TagWriteOptions options;
        options.rating = 3;
        options.playCount = 2;
        ASSERT_EQ(writeMetadata(path, track.copyWith(changes).fields(), options), kWritten);
        // The displayed text would look the same if the list had been flattened to one value,
        // since the reader joins the names with "; ". Only the stored bytes show the difference.
        EXPECT_EQ(frameBody(readAll(path), "TPE1"), artists);
        EXPECT_EQ(trackFromFile(path, folder, {std::nullopt}).title(), title);
    }
}

// A bogus frame size in a large file: the values before it are read from a small part of
// the file, and the writers refuse with the damaged-tag text and leave the file alone.
TEST(Mp3TagWriter, ABogusFrameSizeInALargeFileIsNotFollowed)
{
    // 2 GiB is more than the 1,900,000,000 bytes the damaged frame claims. The claim therefore
    // fits within the file, and only the size of the tag shows that it is wrong.
    const qint64 length = 2LL << 30;
    QByteArray head = tag(3, {{"TIT2", latin1Text("Vorher")}}, 0);
    head += "TPE1" + bigEndian(1'900'000'000) + QByteArray(2, '\0') + latin1Text("Band");
    // The tag size is set again after the damaged frame was added, so the tag ends right after
    // "Band" and the audio follows it.
    head.replace(6, 4, syncSafe(quint32(head.size() - 10)));
    head += audio();
    const QString path = place(head);
    {
        QFile file(path);
        // Extends the file with zeros without writing them, which on many file systems takes no
        // disk space.
        if (!file.resize(length))
            GTEST_SKIP() << "no room for a 2 GiB file";
    }
#ifdef Q_OS_UNIX
    // st_blocks counts units of 512 bytes. More than 64 MiB in use means that the file system
    // filled the gap for real, so the file is removed and the test skipped.
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || qint64(status.st_blocks) * 512 > (64LL << 20)) {
        QFile::remove(path);
        GTEST_SKIP() << "the file system makes no sparse files";
    }
#else
    QFile::remove(path);
    GTEST_SKIP() << "sparse files are made only on Unix here";
#endif
    const QDateTime modified = QFileInfo(path).lastModified();

    // The reader must stay below 1 MiB even though the frame claims almost 2 GB; following the
    // claim would load most of the file into memory.
    EXPECT_LT(readId3v2TagBytes(path).size(), 1 << 20);
    const DesktopLibraryTrack track = trackFromFile(path, QFileInfo(path).absolutePath(), {std::nullopt});
    EXPECT_EQ(track.title(), QStringLiteral("Vorher"));

    const TagWriteResult rated = writeRating(path, 4);
    EXPECT_FALSE(rated.written);
    EXPECT_TRUE(rated.error.contains(QStringLiteral("beschädigt"))) << rated.error.toStdString();
    DesktopLibraryTrack::Changes changes;
    changes.title = QStringLiteral("Nachher");
    const TagWriteResult rebuilt = writeMetadata(path, track.copyWith(changes).fields());
    EXPECT_FALSE(rebuilt.written);
    EXPECT_TRUE(rebuilt.error.contains(QStringLiteral("beschädigt"))) << rebuilt.error.toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), length);
    // Comparing the first bytes, the length and the modification time is enough here and spares
    // reading 2 GiB. The song must also still be alone in its folder.
    EXPECT_EQ(file.read(head.size()), head);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    EXPECT_EQ(filesIn(QFileInfo(path).absolutePath()).size(), 1);
    file.close();
    QFile::remove(path);
}

// The fuzz target's writer entry over the reading tests' byte fixtures and their cuts.
TEST(Mp3TagWriter, SeedCorpusWritesAndReadsBackClean)
{
    std::vector<QByteArray> seeds = seedCorpus();
    // Guards against an empty or nearly empty corpus, with which the loop below would pass without
    // having tried much.
    ASSERT_GT(seeds.size(), 50u);
    seeds.push_back(tag(3, {{"TIT2", latin1Text("T")}}, 10) + audio());
    // An extended header that claims more than the tag and the file hold.
    seeds.push_back("ID3" + bytes({3, 0, 0x40}) + syncSafe(20) + bigEndian(0x7FFFFFF0) + QByteArray(40, '\0'));
    seeds.push_back("ID3" + bytes({4, 0, 0x40}) + syncSafe(20) + syncSafe(0x0FFFFFF0) + QByteArray(40, '\0'));
    // A frame with an invalid id after one whose syncsafe and plain sizes differ.
    seeds.push_back("ID3" + bytes({4, 0, 0}) + syncSafe(222) + "TXXX" + bytes({0, 0, 1, 0x48, 0, 0})
                    + QByteArray(200, 'x') + "TI\xCA" "2" + bytes({0, 0, 0, 2, 0, 0, 0, 'x'}));
    // The last frame runs past the declared tag end, plain and unsynchronised.
    for (const quint8 flags : {0x00, 0x80}) {
        QByteArray straddling = tag(3, {{"TIT2", latin1Text("Titel")}, {"TALB", latin1Text("Album")}}, 0, flags);
        // Declares three bytes less than the frames take, so the album frame crosses the tag end
        // in both the plain and the flagged form.
        straddling.replace(6, 4, syncSafe(quint32(straddling.size() - 10 - 3)));
        seeds.push_back(straddling + audio().left(64));
    }
    for (const QByteArray& seed : seeds) {
        testing_support::feedMp3TagWriters(seed);
        // Cuts the seed after 0, 7, 14 bytes and so on up to 294, which ends it inside tag
        // headers, frame headers and bodies. The limit of 300 keeps the number of runs per seed at
        // 43 or less, however long the seed is.
        for (qsizetype cut = 0; cut < std::min<qsizetype>(seed.size(), 300); cut += 7)
            testing_support::feedMp3TagWriters(QByteArrayView(seed).first(cut));
    }
}

} // namespace

namespace {

// A file system of its own, 1 MiB, where the machine lets the tests mount one.
class SmallVolume {
public:
    // Mounting needs rights that many machines do not grant. A failure is therefore no error:
    // mounted() stays false, the folder is an ordinary one, and the caller must ask before relying
    // on the size limit.
    SmallVolume() : folder_(makeTempFolder() + QStringLiteral("/klein"))
    {
        QDir().mkpath(folder_);
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=1m"), QStringLiteral("tmpfs"), folder_});
        // The exit code only counts once the process has finished normally, so the three
        // conditions are tested in this order.
        mounted_ = mount.waitForFinished(30000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    }
    ~SmallVolume()
    {
        // Unmounts only what the constructor mounted. Files still open on the volume would keep it
        // busy, so they have to be closed before the object goes.
        if (mounted_)
            QProcess::execute(QStringLiteral("umount"), {folder_});
    }
    bool mounted() const { return mounted_; }
    const QString& folder() const { return folder_; }

private:
    QString folder_;
    bool mounted_ = false;
};

// A tag write on a full disk is refused before it starts, with a German reason; the file is
// as it was, no temporary file stays, and with room again the same write goes through.
TEST(Mp3TagWriter, AFullDiskRefusesTheWriteAndLeavesTheFile)
{
    // Declared first so that it is destroyed last, after the other locals of the test.
    SmallVolume volume;
    if (!volume.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Fills more than half of the 1 MiB volume. A rewritten copy of at least 600 KiB does not fit
    // into the remaining 424 KiB or less.
    QByteArray content = audio();
    while (content.size() < 600 * 1024)
        content += audio();
    const QString path = testing_support::writeFile(volume.folder() + QStringLiteral("/gross.mp3"), content);
    DesktopLibraryTrackFields fields = fieldsFor(path);
    fields.title = QStringLiteral("Neu");
    const TagWriteResult refused = writeMetadata(path, fields);
    EXPECT_FALSE(refused.written);
    // The reason stands right after the path; the figures in the brackets are not compared, since
    // the free space depends on the file system.
    EXPECT_TRUE(refused.error.startsWith(path + QStringLiteral(": nicht genug freier Speicher (")))
        << refused.error.toStdString();
    EXPECT_EQ(readAll(path), content);
    EXPECT_EQ(filesIn(volume.folder()), QStringList{QStringLiteral("gross.mp3")});

    // Room again: a shorter file fits beside itself.
    content.truncate(300 * 1024);
    testing_support::writeFile(path, content);
    EXPECT_EQ(writeMetadata(path, fields), kWritten);
    EXPECT_EQ(filesIn(volume.folder()), QStringList{QStringLiteral("gross.mp3")});
}

} // namespace
