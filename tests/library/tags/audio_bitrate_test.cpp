/*
 * Checks how bitrates and durations are read from the bytes of MP3, WAV and FLAC files. Small
 * builders put together headers byte by byte, and tables of named cases pair each input with the
 * expected value, where std::nullopt means that nothing can be read. The pure readers are tested
 * on these bytes first, then the same kinds of content are written to files and read through the
 * file and track functions. The last test encodes tones with FFmpeg and compares header durations,
 * track durations and the probe workers' results with FFmpeg's own figure.
 */
#include "audio_test_files.h"

#include "library/tags/audio_bitrate.h"
#include "library/tags/audio_file_reader.h"
#include "library/tags/audio_probe_workers.h"
#include "support/test_support.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace app;
using namespace audio_test;

// Takes ints because 0xFF in a braced list of char would be a narrowing error. Zero bytes are
// kept, which a plain string literal would cut off.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out += char(value);
    return out;
}

// The lowest byte goes first, as RIFF files need it: 44100 is 0xAC44 and becomes 44 AC 00 00.
QByteArray littleEndian(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
    return out;
}

struct BitrateCase {
    const char* name;
    QByteArray input;
    std::optional<qint64> expected;
};

// A 417-byte MPEG-1 Layer III frame at 128 kbit/s, 44.1 kHz stereo, with `inside` after
// the header and its 32 bytes of side information.
QByteArray frame128(const QByteArray& inside = {})
{
    // The header and side information take 36 bytes, so `inside` may hold up to 381. Anything
    // longer would push the next frame away from offset 417, where the reader looks for it. The
    // length follows from 144 * 128000 / 44100 = 417.9, rounded down.
    QByteArray frame = bytes({0xFF, 0xFB, 0x90, 0x00}) + QByteArray(32, '\0') + inside;
    return frame + QByteArray(417 - frame.size(), '\0');
}

// 1000 frames of 1152 samples at 44.1 kHz hold 208980 audio bytes at 64 kbit/s.
std::vector<BitrateCase> vbrCases()
{
    // 1000 * 1152 / 44100 is 26.12 seconds, and 208980 * 8 bits over that time is 64 kbit/s. The
    // byte total also counts the 417-byte frame that carries the header. Xing and Info store
    // frames before bytes, VBRI the other way round, hence the swapped order in its case.
    const QByteArray counts = bigEndian(1000) + bigEndian(208980 + 417);
    // Starts with a valid 64 kbit/s header, whose frame would be 208 bytes long. The bytes 208
    // further on lie within the padding of the first real frame and hold no header, so the reader
    // has to move on and report 128.
    const QByteArray junk = bytes({0xFF, 0xFB, 0x50, 0x00}) + QByteArray(50, '\x11');
    return {
        {"Xing header", frame128("Xing" + bigEndian(3) + counts) + frame128(), 64},
        {"Info header", frame128("Info" + bigEndian(3) + counts) + frame128(), 64},
        {"VBRI header", frame128("VBRI" + bytes({0, 1, 0, 0, 0, 50}) + bigEndian(208980 + 417) + bigEndian(1000))
                            + frame128(),
         64},
        {"Xing header without a byte count", frame128("Xing" + bigEndian(1) + bigEndian(1000)) + frame128(), 128},
        {"false sync in junk before the audio", junk + frame128() + frame128(), 128},
        {"a header no other follows", bytes({0xFF, 0xFB, 0x50, 0x00}) + QByteArray(300, '\x11'), std::nullopt},
    };
}

std::vector<BitrateCase> mp3Cases()
{
    const QByteArray layer3Index9 = bytes({0xFF, 0xFB, 0x90, 0x00});
    // In the noise case the bytes FF FF FB 90 pass as a sync but have bitrate index 15, so the
    // search goes on one byte later and finds FF FB 90 00. A lone header at the end of the input
    // is accepted, as there are no bytes in which a following frame could be looked for.
    return {
        {"MPEG-1 Layer III index 9", layer3Index9, 128},
        {"MPEG-1 Layer II index 14", bytes({0xFF, 0xFD, 0xE0, 0x00}), 384},
        {"MPEG-1 Layer I index 14", bytes({0xFF, 0xFF, 0xE0, 0x00}), 448},
        {"MPEG-2 Layer III index 9", bytes({0xFF, 0xF3, 0x90, 0x00}), 80},
        {"MPEG-2 Layer I index 9", bytes({0xFF, 0xF7, 0x90, 0x00}), 144},
        {"MPEG-2.5 Layer III index 14", bytes({0xFF, 0xE3, 0xE0, 0x00}), 160},
        {"after noise and a false sync", "abc" + bytes({0xFF, 0xFF}) + layer3Index9.mid(1), 128},
        {"reserved version skipped", bytes({0xFF, 0xEB, 0x90, 0x00}) + bytes({0xFF, 0xFB, 0x50, 0x00}), 64},
        {"reserved layer", bytes({0xFF, 0xF9, 0x90, 0x00}), std::nullopt},
        {"bitrate index 0", bytes({0xFF, 0xFB, 0x00, 0x00}), std::nullopt},
        {"bitrate index 15", bytes({0xFF, 0xFB, 0xF0, 0x00}), std::nullopt},
        {"sample-rate index 3", bytes({0xFF, 0xFB, 0x9C, 0x00}), std::nullopt},
        {"header in the last four bytes", QByteArray(100, '\0') + layer3Index9, 128},
        {"header cut short", layer3Index9.left(3), std::nullopt},
        {"no header", QByteArray(5000, '\x12'), std::nullopt},
        // The tag is skipped whatever its version, even when its bytes look like audio.
        {"after a version 2 tag", "ID3" + bytes({2, 0, 0}) + syncSafe(4) + layer3Index9 + bytes({0xFF, 0xFB, 0x50, 0x00}),
         64},
        {"tag longer than the bytes", "ID3" + bytes({3, 0, 0}) + syncSafe(5000) + layer3Index9, std::nullopt},
    };
}

// A WAV file start: RIFF header, then the chunks.
QByteArray wav(const QList<std::pair<QByteArray, QByteArray>>& chunks)
{
    QByteArray body = "WAVE";
    for (const auto& [id, content] : chunks) {
        body += id + littleEndian(quint32(content.size())) + content;
        // Chunks start at even offsets. The size field holds the length without the padding byte,
        // so a reader has to add it itself: "abc" is stored as size 3 and takes up 4 bytes.
        if (content.size() % 2)
            body += '\0';
    }
    return "RIFF" + littleEndian(quint32(body.size())) + body;
}

QByteArray fmt(quint32 bytesPerSecond)
{
    // Only the byte rate varies; the other fields describe 16-bit stereo at 44.1 kHz throughout. A
    // result that changes between cases therefore comes from the byte rate alone.
    return bytes({1, 0, 2, 0}) + littleEndian(44100) + littleEndian(bytesPerSecond) + bytes({4, 0, 16, 0});
}

std::vector<BitrateCase> wavCases()
{
    const QByteArray cd = fmt(44100 * 4);
    // 176400 bytes per second are 1411.2 kbit/s, and 62563 give 500.504, which rounds up. In the
    // FFFFFFFF case the chunk's content starts at offset 20; with 32-bit sums, 20 + 0xFFFFFFFF
    // plus the padding byte wraps back to 20, exactly where "fmt " stands, and 1411 would come out
    // instead of no value.
    return {
        {"44.1 kHz 16-bit stereo", wav({{"fmt ", cd}, {"data", QByteArray(8, '\0')}}), 1411},
        {"rounded to the nearest", wav({{"fmt ", fmt(62563)}}), 501},
        {"chunk of odd size before fmt", wav({{"LIST", "abc"}, {"fmt ", cd}}), 1411},
        {"chunk size FFFFFFFF", "RIFF" + littleEndian(100) + "WAVE" + "junk" + littleEndian(0xFFFFFFFF) + "fmt "
                                    + littleEndian(16) + cd,
         std::nullopt},
        {"zero bytes per second", wav({{"fmt ", fmt(0)}}), std::nullopt},
        {"fmt cut short", wav({{"data", QByteArray(20, '\0')}}) + "fmt " + littleEndian(16) + cd.left(4),
         std::nullopt},
        {"no fmt chunk", wav({{"data", QByteArray(40, '\0')}}), std::nullopt},
        {"not WAVE", "RIFF" + littleEndian(40) + "AVI " + "fmt " + littleEndian(16) + cd, std::nullopt},
        {"fewer than 28 bytes", wav({{"fmt ", cd}}).left(27), std::nullopt},
    };
}

// A FLAC start: marker, STREAMINFO header and block with the given rate and sample count.
QByteArray flac(quint64 sampleRate, quint64 samples)
{
    // Packs 20 bits of sample rate, 3 of channels minus one, 5 of sample size minus one and 36 of
    // sample count into one word, written highest byte first. Larger arguments would spill into
    // the neighbouring fields. With 10 bytes before it and 16 after it the block has its 34 bytes,
    // and the whole start has 42.
    const quint64 word = sampleRate << 44 | quint64(1) << 41 | quint64(15) << 36 | samples;
    QByteArray streamInfo(10, '\0');
    for (int i = 0; i < 8; ++i)
        streamInfo += char((word >> (56 - 8 * i)) & 0xFF);
    streamInfo += QByteArray(16, '\0');
    return "fLaC" + bytes({0x80, 0, 0, 34}) + streamInfo;
}

struct FlacCase {
    const char* name;
    QByteArray input;
    qint64 fileLength;
    std::optional<qint64> expected;
};

std::vector<FlacCase> flacCases()
{
    // The file length is passed separately because the input holds only the first bytes.
    // 30,000,000 * 8 bits over 240 s is 1000 kbit/s; 8000 bits over 3 s is 2.67 and rounds to 3.
    return {
        {"30,000,000 bytes over 240 s", flac(44100, 44100 * 240), 30000000, 1000},
        {"rounded to the nearest", flac(48000, 48000 * 3), 1000, 3},
        {"sample rate 0", flac(0, 44100), 30000000, std::nullopt},
        {"sample count 0", flac(44100, 0), 30000000, std::nullopt},
        {"fewer than 42 bytes", flac(44100, 44100).left(41), 30000000, std::nullopt},
        {"not fLaC", "fLaX" + flac(44100, 44100).mid(4), 30000000, std::nullopt},
    };
}

// The lambda runs while the program starts up, before main(). The tables are functions and not
// global objects, so they can be built here without depending on the order in which globals are
// set up.
const SeedRegistration bitrateSeeds([] {
    std::vector<QByteArray> inputs;
    for (const BitrateCase& c : mp3Cases())
        inputs.push_back(c.input);
    for (const BitrateCase& c : vbrCases())
        inputs.push_back(c.input);
    for (const BitrateCase& c : wavCases())
        inputs.push_back(c.input);
    for (const FlacCase& c : flacCases())
        inputs.push_back(c.input);
    return inputs;
}());

TEST(AudioBitrateTest, Mp3FirstFrameHeaderDecides)
{
    for (const BitrateCase& c : mp3Cases())
        EXPECT_EQ(readMp3BitrateKbps(c.input), c.expected) << c.name;
}

TEST(AudioBitrateTest, Mp3VbrHeaderGivesTheAverageAndFalseSyncsAreSkipped)
{
    for (const BitrateCase& c : vbrCases())
        EXPECT_EQ(readMp3BitrateKbps(c.input), c.expected) << c.name;
}

TEST(AudioBitrateTest, WavFmtChunkDecides)
{
    for (const BitrateCase& c : wavCases())
        EXPECT_EQ(readWavBitrateKbps(c.input), c.expected) << c.name;
}

TEST(AudioBitrateTest, FlacAverageOverTheWholeFile)
{
    for (const FlacCase& c : flacCases())
        EXPECT_EQ(readFlacAverageBitrateKbps(c.input, c.fileLength), c.expected) << c.name;
}

// A tag longer than the header window (a large cover): the frames right after the tag
// decide, not FFmpeg's figure for the whole file, which counts the cover.
TEST(AudioBitrateTest, FramesAfterATagLongerThanTheHeaderWindowDecide)
{
    const QByteArray priv = tag(3, {{"PRIV", QByteArray(140000, 'p')}});
    const QByteArray cover = tag(3, {{"APIC", QByteArray::fromHex("00696d6167652f6a7065670003") + QByteArray(300 * 1024, 'c')}});
    const QByteArray frames = frame128() + frame128() + frame128();
    QByteArray overlong = tag(3, {{"PRIV", QByteArray(140000, 'p')}});
    // Overwrites just the four size bytes in the tag header, so the tag claims 900000 bytes while
    // the file stays much shorter. The frames behind it must not be taken for audio.
    overlong.replace(6, 4, syncSafe(900000));
    const struct {
        const char* name;
        QByteArray content;
        std::optional<qint64> expected;
    } cases[] = {
        {"private frame", priv + frames, 128},
        {"300 KB cover before real audio", cover + readAll(plainMp3()), 128},
        {"junk between tag and audio", priv + QByteArray(3000, '\x11') + frames, 128},
        {"Xing header after the tag", cover + frame128("Xing" + bigEndian(3) + bigEndian(1000) + bigEndian(208980 + 417)) + frames, 64},
        {"no audio after the tag", priv + QByteArray(5000, 't'), std::nullopt},
        {"tag longer than the file", overlong + frames, std::nullopt},
        {"audio beyond the small read", priv + QByteArray(kMp3AfterTagBytes, '\0') + frames, std::nullopt},
    };
    const QString folder = testing_support::makeTempFolder();
    // The case name is also the file name, so it has to be unique in its table and free of path
    // separators. The direct call and the full track read must agree, also where there is no
    // value.
    for (const auto& c : cases) {
        const QString path = testing_support::writeFile(folder + u'/' + QLatin1String(c.name) + QStringLiteral(".mp3"), c.content);
        EXPECT_EQ(readAudioBitrateKbps(path, std::nullopt), c.expected) << c.name;
        EXPECT_EQ(trackFromFile(path, folder, TrackReadOptions{std::nullopt}).bitrateKbps(), c.expected) << c.name;
    }
    EXPECT_EQ(readAudioBitrateKbps(plainMp3(), std::nullopt), 128);
}

// A track's MP3 is read from a small first read on; where that read does not decide, the
// bitrate is still the one the whole head (and the small read after a long tag) gives.
TEST(AudioBitrateTest, SmallFirstReadGivesTheBitrateOfTheWholeHead)
{
    const QByteArray small = tag(3, {{"TIT2", latin1Text("t")}});
    const QByteArray priv = tag(3, {{"PRIV", QByteArray(140000, 'p')}});
    const QByteArray frames = frame128() + frame128() + frame128();
    // Pads with junk up to an absolute offset, which places what follows exactly around a read
    // boundary. `end` must not be smaller than the bytes already there.
    const auto junkTo = [](const QByteArray& before, qint64 end) { return before + QByteArray(end - before.size(), '\x11'); };
    // A 64 kbit/s header whose follower, 208 bytes on, is junk.
    const QByteArray falseSync = bytes({0xFF, 0xFB, 0x50, 0x00}) + QByteArray(1000, '\x11');
    // Placed 40 bytes before the end of the first read, this frame has its "Xing" letters at
    // offset 36, in the last four bytes read, and its counts beyond them. The false sync, 100
    // bytes before that end, expects its follower 108 bytes past it. In both cases the small read
    // cannot decide, and a hasty answer would be 128 or 64 respectively.
    const QByteArray xing = frame128("Xing" + bigEndian(3) + bigEndian(1000) + bigEndian(208980 + 417));
    const struct {
        const char* name;
        QByteArray content;
        std::optional<qint64> expected;
    } cases[] = {
        {"junk past the first read", small + QByteArray(20000, '\x11') + frames, 128},
        {"false sync at the end of the first read", junkTo(small, kMp3FirstReadBytes - 100) + falseSync + frames, 128},
        {"Xing fields past the first read", junkTo(small, kMp3FirstReadBytes - 40) + xing + frames, 64},
        {"audio past the head", small + QByteArray(kBitrateHeadBytes, '\x11') + frames, std::nullopt},
        {"junk past the first read after a long tag", priv + QByteArray(20000, '\x11') + frames, 128},
    };
    const QString folder = testing_support::makeTempFolder();
    for (const auto& c : cases) {
        const QString path = testing_support::writeFile(folder + u'/' + QLatin1String(c.name) + QStringLiteral(".mp3"), c.content);
        EXPECT_EQ(readAudioBitrateKbps(path, std::nullopt), c.expected) << c.name;
        EXPECT_EQ(trackFromFile(path, folder, TrackReadOptions{std::nullopt}).bitrateKbps(), c.expected) << c.name;
    }
}

} // namespace

namespace {

QString lameTone(const QString& name, const QString& source, const QStringList& codec)
{
    // The codec arguments come after the input, so FFmpeg applies them to the output file and not
    // to the generated tone.
    return made(name, QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                                  QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}
                          + codec);
}

QString sineOf(double seconds, int rate = 44100)
{
    // The sample rate also picks the MPEG version of the encoded file: 44100 and 48000 give
    // MPEG-1, 22050 and 24000 MPEG-2, 8000 and 11025 MPEG-2.5.
    return QStringLiteral("sine=frequency=330:duration=%1:sample_rate=%2").arg(seconds).arg(rate);
}

// fromHeader is true as well for files without such a header whose size and constant bitrate are
// enough. It says whether the header reader must give a value or must decline.
struct DurationKind {
    const char* name;
    QString path;
    bool fromHeader; // FFmpeg takes the duration from a header's frame count
};

// Each MP3 kind, from each place FFmpeg takes its duration: Info (CBR), Xing (VBR) and VBRI
// headers in several MPEG versions and channel modes, no header (the estimate from size and
// bitrate), a large tag before the audio, and files whose header FFmpeg does not use.
std::vector<DurationKind> durationKinds()
{
    const QString folder = testing_support::makeTempFolder();
    // Turns off both the Xing or Info frame and the leading ID3v2 tag, so the file begins directly
    // with an audio frame.
    const QStringList bare{QStringLiteral("-write_xing"), QStringLiteral("0"), QStringLiteral("-id3v2_version"),
                           QStringLiteral("0")};
    const QString cbr = lameTone(QStringLiteral("dk_cbr.mp3"), sineOf(3.3), {QStringLiteral("-b:a"), QStringLiteral("128k")});
    const QString vbr = lameTone(QStringLiteral("dk_vbr.mp3"), sineOf(4.7), {QStringLiteral("-q:a"), QStringLiteral("3")});
    const QString cbrBare =
        lameTone(QStringLiteral("dk_cbr_bare.mp3"), sineOf(3.1), QStringList{QStringLiteral("-b:a"), QStringLiteral("128k")} + bare);
    const QString vbrBare =
        lameTone(QStringLiteral("dk_vbr_bare.mp3"), sineOf(3.9), QStringList{QStringLiteral("-q:a"), QStringLiteral("5")} + bare);
    // The first frame of the bare CBR file carries a VBRI header claiming 321 frames.
    QByteArray vbri = readAll(cbrBare);
    const QByteArray vbriHeader = "VBRI" + QByteArray::fromHex("000100000032") + bigEndian(321 * 417)
                                  + bigEndian(321) + QByteArray::fromHex("0000000100020000");
    // Offset 36 is behind the frame header and side information. Replacing as many bytes as are
    // inserted keeps the file length and the later frames in place. The claimed 321 frames last
    // 8.39 s against 3.1 s of tone, so a duration taken from the file size could not pass for the
    // header's.
    vbri.replace(36, vbriHeader.size(), vbriHeader);
    const QByteArray picture = QByteArray::fromHex("00696d6167652f6a7065670003") + QByteArray(300 * 1024, '\x42');
    const QByteArray largeTag = tag(3, {{"TIT2", latin1Text("Gross")}, {"APIC", picture}}) + readAll(vbr);
    // Two encodings one after the other: the file is far longer than its header declares.
    const QByteArray concatenated = readAll(cbr) + readAll(cbr);
    // Bytes between the tag and the frame: FFmpeg looks for the header only right after the tag.
    const QByteArray junkBeforeFrame = tag(3, {{"TIT2", latin1Text("Luecke")}}) + QByteArray(300, '\0') + readAll(vbr);
    const QByteArray withId3v1 = readAll(vbr) + id3v1("Titel", "Interpret", "Album", "2001", 17);
    const auto bareTone = [&](const char* name, const QString& source, const QStringList& codec) {
        return lameTone(QString::fromLatin1(name), source, codec + bare);
    };
    const QString cbr320Bare = bareTone("dk_cbr320_bare.mp3", sineOf(2.4), {QStringLiteral("-b:a"), QStringLiteral("320k")});
    // Without a header FFmpeg estimates from the size and the bitrate of the first frames it
    // reads: a bitrate that changes early makes its average; one that changes late does not.
    const QByteArray briefly128 =
        readAll(bareTone("dk_short128.mp3", sineOf(0.5), {QStringLiteral("-b:a"), QStringLiteral("128k")})) + readAll(cbr320Bare);
    // The first 3.1 s at 128 kbit/s set the estimate for the whole file: about 145600 bytes at
    // 16000 per second make 9.1 s, although only 5.5 s of sound are there. The reader has to match
    // FFmpeg's figure, not the true length.
    const QByteArray long128 = readAll(cbrBare) + readAll(cbr320Bare);
    const auto write = [&](const char* name, const QByteArray& content) {
        return testing_support::writeFile(folder + u'/' + QString::fromLatin1(name), content);
    };
    return {
        {"CBR with an Info header", cbr, true},
        {"VBR with a Xing header", vbr, true},
        {"VBR with a VBRI header", write("vbri.mp3", vbri), true},
        {"CBR without a header", cbrBare, true},
        {"CBR without a header at 320 kbit/s", cbr320Bare, true},
        {"CBR without a header, mono at 48 kHz",
         bareTone("dk_cbr_mono48_bare.mp3", sineOf(2.6, 48000),
                  {QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-b:a"), QStringLiteral("96k")}),
         true},
        {"MPEG-2 CBR without a header",
         bareTone("dk_mpeg2_bare.mp3", sineOf(2.9, 24000), {QStringLiteral("-b:a"), QStringLiteral("48k")}), true},
        {"MPEG-2.5 CBR without a header",
         bareTone("dk_mpeg25_bare.mp3", sineOf(3.3, 11025), {QStringLiteral("-b:a"), QStringLiteral("32k")}), true},
        {"CBR without a header after a large tag",
         write("large tag cbr.mp3", tag(3, {{"TIT2", latin1Text("Gross")}, {"APIC", picture}}) + readAll(cbrBare)), true},
        {"CBR without a header, an ID3v1 block after it",
         write("cbr id3v1.mp3", readAll(cbrBare) + id3v1("Titel", "Interpret", "Album", "2001", 17)), true},
        {"a bitrate that changes after the first frames", write("changes early.mp3", briefly128), false},
        {"a bitrate that changes late", write("changes late.mp3", long128), true},
        {"VBR without a header", vbrBare, false},
        {"a large tag before a Xing header", write("large tag.mp3", largeTag), true},
        {"an ID3v1 block after the audio", write("id3v1.mp3", withId3v1), true},
        {"ID3v2.4 and MPEG-1 mono at 48 kHz",
         lameTone(QStringLiteral("dk_mono48.mp3"), sineOf(2.2, 48000),
                  {QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-q:a"), QStringLiteral("2"),
                   QStringLiteral("-metadata"), QStringLiteral("title=Vier")}),
         true},
        {"MPEG-2 at 22.05 kHz",
         lameTone(QStringLiteral("dk_mpeg2.mp3"), sineOf(2.9, 22050), {QStringLiteral("-b:a"), QStringLiteral("64k")}),
         true},
        {"MPEG-2.5 mono VBR at 8 kHz",
         lameTone(QStringLiteral("dk_mpeg25.mp3"), sineOf(3.7, 8000),
                  {QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-q:a"), QStringLiteral("6")}),
         true},
        {"two files joined", write("joined.mp3", concatenated), false},
        {"junk between tag and header", write("junk.mp3", junkBeforeFrame), false},
    };
}

// The durations the header gives are FFmpeg's "Duration:"; a track read with FFmpeg gets
// FFmpeg's duration for every kind, and one read from the header alone gets it exactly for
// the kinds whose duration FFmpeg itself takes from the header or the size and bitrate. The
// probe workers, which take the rest, give FFmpeg's for every kind too.
TEST(Mp3HeaderDurationTest, EqualsFfmpegsDurationForEachMp3Kind)
{
    // The two option sets separate the sources of a duration. Without the probe worker the track
    // read relies on the FFmpeg program; with ffmpeg reset it has only the header, and a kind the
    // header cannot settle ends up with no duration.
    TrackReadOptions programOnly;
    programOnly.probeWorker.reset();
    TrackReadOptions headerOnly;
    headerOnly.ffmpeg.reset();
    headerOnly.headerDurations = true;
    const std::vector<DurationKind> kinds = durationKinds();
    QStringList paths;
    for (const DurationKind& kind : kinds)
        paths.append(kind.path);
    const std::optional<QString> worker = bundledProbeWorkerExecutable();
    ASSERT_TRUE(worker);
    ProbeWorkerOptions workerOptions;
    workerOptions.program = *worker;
    // The files are probed as one batch. The loop below matches results to kinds by index, so it
    // needs one result per path, in the order of the paths.
    const QList<AudioProbe> fromWorkers = probeAudioFilesWithWorkers(paths, workerOptions);
    for (qsizetype i = 0; i < qsizetype(kinds.size()); ++i) {
        const DurationKind& kind = kinds[size_t(i)];
        SCOPED_TRACE(kind.name);
        const std::optional<qint64> ffmpeg = probeAudioFile(kind.path).durationMs;
        EXPECT_EQ(fromWorkers[i].durationMs, ffmpeg);
        // Without this check two missing durations would compare equal and the kind would pass
        // with nothing measured.
        ASSERT_TRUE(ffmpeg);
        const QByteArray content = readAll(kind.path);
        // The content is the complete file, so its size is also the file length that the estimate
        // from size and bitrate needs.
        const std::optional<qint64> header = readMp3HeaderDurationMs(content, content.size());
        EXPECT_EQ(header.has_value(), kind.fromHeader);
        if (header)
            EXPECT_EQ(*header, *ffmpeg);
        const QString folder = QFileInfo(kind.path).path();
        EXPECT_EQ(trackFromFile(kind.path, folder, programOnly).durationMs(), ffmpeg);
        const std::optional<qint64> alone = trackFromFile(kind.path, folder, headerOnly).durationMs();
        // For a kind that is not settled by the header the track must stay without a duration; a
        // close but wrong estimate counts as a failure.
        EXPECT_EQ(alone, kind.fromHeader ? ffmpeg : std::nullopt);
    }
}

} // namespace
