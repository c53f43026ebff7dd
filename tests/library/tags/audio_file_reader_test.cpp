/*
 * Checks how a track is built from an audio file: its tags, its name and folder, its headers, its
 * cover and the FFmpeg probe. library() makes one set of files on first use, and the tests share
 * it, so they must not change it. Each entry of trackCases() names a file of that set and edits
 * the fields of untagged() into the expected track. The same cases serve the plain read, the read
 * completed by a batched probe and the concurrent read. Files that must fail to open, and the pure
 * text functions, are tested apart from this set.
 */
#include "audio_test_files.h"

#include "library/tags/audio_file_io.h"
#include "library/tags/audio_file_reader.h"
#include "library/tags/track_covers.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace app;
using namespace audio_test;
using testing_support::makeTempFolder;
using testing_support::writeFile;

// One fixed time for all files makes the added date predictable. The milliseconds are part of it,
// so a reader that dropped them would fail.
const QString kModified = QStringLiteral("2024-05-01T12:30:05.123Z");

// The tone lasts two seconds, which the duration checks and the FLAC bitrate below count on.
QStringList toneArguments(const QStringList& codec)
{
    return QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=440:duration=2")}
        + codec;
}

// Each "key=value" text needs its own -metadata option in front of it.
QStringList metadata(const QStringList& pairs)
{
    QStringList arguments;
    for (const QString& pair : pairs)
        arguments << QStringLiteral("-metadata") << pair;
    return arguments;
}

void setModified(const QString& path)
{
    QFile file(path);
    // The time can be set only on an open file, and ReadWrite opens it without cutting its
    // content.
    if (!file.open(QIODevice::ReadWrite)
        || !file.setFileTime(QDateTime::fromString(kModified, Qt::ISODateWithMs), QFileDevice::FileModificationTime))
        throw std::runtime_error("cannot set the time of " + path.toStdString());
}

// A POPM body is an owner text ended by a zero byte, one rating byte and a counter. The explicit
// length 6 keeps the zero byte, which a plain literal would lose.
QByteArray popm(int rating) { return QByteArray("rater\0", 6) + char(rating) + QByteArray(4, '\0'); }

// One music folder with an album folder of files, made once per test run.
struct Library {
    QString music;
    QString album; // "Album Ordner" inside music
    QString withFolderImage;
    QString png;
};

// The local static is built on the first call, so tests can run alone or in any order and FFmpeg
// makes the files just once.
const Library& library()
{
    static const Library made = [] {
        Library l;
        l.music = makeTempFolder() + QStringLiteral("/Musik");
        l.album = l.music + QStringLiteral("/Album Ordner");
        l.withFolderImage = l.music + QStringLiteral("/Mit Bild");
        QDir().mkpath(l.album);
        QDir().mkpath(l.withFolderImage);
        l.png = smallPng();
        const QString a = l.album + u'/';
        const QByteArray plain = readAll(plainMp3());
        // FFmpeg takes the output path last, after the options that apply to it.
        const auto ffmpeg = [&](const QString& name, const QStringList& arguments) { runFfmpeg(arguments + QStringList{a + name}); };
        // Copying the stream keeps the audio of the plain MP3 unchanged, so the copies are all
        // expected at 128 kb/s.
        const QStringList copyPlain{QStringLiteral("-i"), plainMp3(), QStringLiteral("-c"), QStringLiteral("copy")};
        ffmpeg(QStringLiteral("tagged.mp3"),
               copyPlain + QStringList{QStringLiteral("-id3v2_version"), QStringLiteral("3"), QStringLiteral("-write_id3v1"), QStringLiteral("1")}
                   + metadata({QStringLiteral("title=Titel"), QStringLiteral("artist=Interpret"), QStringLiteral("album=Album"),
                               QStringLiteral("genre=Rock"), QStringLiteral("composer=Komponist"),
                               QStringLiteral("publisher=Verlag"), QStringLiteral("date=1999")}));
        ffmpeg(QStringLiteral("v24.mp3"), copyPlain + QStringList{QStringLiteral("-id3v2_version"), QStringLiteral("4")}
                                               + metadata({QStringLiteral("date=2004-05-06")}));
        // The first map takes the audio of the MP3, the second the picture. Since it is copied and
        // not encoded again, its bytes can later be compared with the PNG.
        ffmpeg(QStringLiteral("cover.mp3"),
               QStringList{QStringLiteral("-i"), plainMp3(), QStringLiteral("-i"), l.png, QStringLiteral("-map"), QStringLiteral("0:a"),
                           QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-c"), QStringLiteral("copy"),
                           QStringLiteral("-id3v2_version"), QStringLiteral("3")});
        // The same embedded picture in a folder that also has an image file, to show which of the
        // two is used.
        QFile::copy(a + QStringLiteral("cover.mp3"), l.withFolderImage + QStringLiteral("/cover.mp3"));
        // The content is no real picture; the test compares just the path.
        writeFile(l.withFolderImage + QStringLiteral("/folder.jpg"), "jpeg");
        ffmpeg(QStringLiteral("Artist - Title - Live.flac"),
               toneArguments({QStringLiteral("-c:a"), QStringLiteral("flac")})
                   + metadata({QStringLiteral("title=Flac Titel"), QStringLiteral("artist=Flac Interpret"),
                               QStringLiteral("genre=Jazz")}));
        ffmpeg(QStringLiteral("Song.ogg"),
               toneArguments({QStringLiteral("-c:a"), QStringLiteral("libvorbis")}) + metadata({QStringLiteral("title=Ogg Titel")}));
        // 44100 samples of 16 bits on 2 channels make 1411200 bits a second, hence the 1411 kb/s
        // expected for this file.
        ffmpeg(QStringLiteral("cd.wav"), toneArguments({QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-ar"),
                                                        QStringLiteral("44100"), QStringLiteral("-ac"), QStringLiteral("2")}));
        writeFile(a + QStringLiteral(" - Title.mp3"), plain);
        // The two tags disagree on the title, and artist, album, year and genre stand just in the
        // ID3v1 block at the end, so the result shows for each field which tag it came from.
        writeFile(a + QStringLiteral("merge.mp3"),
                  tag(3,
                      {{"TIT2", latin1Text("V2 Titel")}, {"TPRO", latin1Text("Produzent")}, {"TBPM", latin1Text("120,5")},
                       {"POPM", popm(196)}},
                      64)
                      + plain + id3v1("V1 Titel", "V1 Interpret", "V1 Album", "1998", 17));
        // The empty TDRC hides the TYER beside it: the expected track has no year, not 1999.
        writeFile(a + QStringLiteral("tdrc.mp3"), tag(4, {{"TYER", latin1Text("1999")}, {"TDRC", latin1Text("")}}) + plain);
        QByteArray version2 = tag(3, {{"TIT2", latin1Text("V2 Titel")}}) + plain + id3v1("V1 Titel", "", "", "", 52);
        // Byte 3 follows the letters "ID3" and holds the major version. Changing it afterwards
        // leaves a tag whose size is still right but whose version is 2.
        version2[3] = 2;
        writeFile(a + QStringLiteral("version2.mp3"), version2);
        // The track for this file is expected with the fallback genre, so 255 must not be read as
        // the number of a genre.
        writeFile(a + QStringLiteral("genre255.mp3"), plain + id3v1("", "", "", "", 255));
        writeFile(a + QStringLiteral("empty.mp3"), {});
        // Done last, since writing or copying a file sets its time anew.
        for (const QString& folder : {l.album, l.withFolderImage}) {
            for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files))
                setModified(file.filePath());
        }
        return l;
    }();
    return made;
}

struct TrackCase {
    QString file; // in the album folder
    // Changes only what differs from untagged(), so a field that a case does not mention must keep
    // its fallback.
    std::function<void(DesktopLibraryTrackFields&)> expect;
};

// The values every track of the album folder shares, without tags.
DesktopLibraryTrackFields untagged(const QString& path)
{
    DesktopLibraryTrackFields f;
    f.path = path;
    f.sourceFolder = library().music;
    f.fileName = QFileInfo(path).fileName();
    // completeBaseName() cuts at the last dot only, so dots within a name stay in the title.
    f.title = QFileInfo(path).completeBaseName();
    f.artist = QStringLiteral("Unbekannter Interpret");
    // Without an album tag the name of the containing folder is used.
    f.album = QStringLiteral("Album Ordner");
    f.genre = QStringLiteral("Unbekanntes Genre");
    // A track's added date is the modification time of its file, which setModified() has fixed.
    f.addedAtIso = kModified;
    // Read from the file itself, as the size of FFmpeg's output is not known beforehand.
    f.sizeBytes = QFileInfo(path).size();
    f.metadataFieldsIndexed = true;
    return f;
}

std::vector<TrackCase> trackCases()
{
    return {
        {QStringLiteral("tagged.mp3"),
         [](DesktopLibraryTrackFields& f) {
             f.title = QStringLiteral("Titel");
             f.artist = QStringLiteral("Interpret");
             f.album = QStringLiteral("Album");
             f.genre = QStringLiteral("Rock");
             f.composer = QStringLiteral("Komponist");
             f.publisher = QStringLiteral("Verlag");
             f.year = QStringLiteral("1999");
             f.bitrateKbps = 128;
         }},
        {QStringLiteral("v24.mp3"),
         [](DesktopLibraryTrackFields& f) {
             // The tag holds the full date 2004-05-06; the year alone is kept.
             f.year = QStringLiteral("2004");
             f.bitrateKbps = 128;
         }},
        // Each field from ID3v2 when set there, else from ID3v1.
        {QStringLiteral("merge.mp3"),
         [](DesktopLibraryTrackFields& f) {
             f.title = QStringLiteral("V2 Titel");
             f.artist = QStringLiteral("V1 Interpret");
             f.album = QStringLiteral("V1 Album");
             f.genre = QStringLiteral("Rock");
             f.producer = QStringLiteral("Produzent");
             f.year = QStringLiteral("1998");
             // The frame text is "120,5", so a decimal comma has to be accepted.
             f.bpm = 120.5;
             // The POPM byte 196 stands for four stars on the track's scale.
             f.rating = 4;
             f.bitrateKbps = 128;
         }},
        {QStringLiteral("tdrc.mp3"), [](DesktopLibraryTrackFields& f) { f.bitrateKbps = 128; }},
        // The version 2 tag is ignored, its ID3v1 block still read, the frame header still found.
        {QStringLiteral("version2.mp3"),
         [](DesktopLibraryTrackFields& f) {
             // The ID3v2 title "V2 Titel" must not show up here. Artist and album are empty in the
             // ID3v1 block and so keep their fallbacks.
             f.title = QStringLiteral("V1 Titel");
             f.bitrateKbps = 128;
         }},
        {QStringLiteral("genre255.mp3"), [](DesktopLibraryTrackFields& f) { f.bitrateKbps = 128; }},
        {QStringLiteral(" - Title.mp3"),
         [](DesktopLibraryTrackFields& f) {
             // Nothing stands before the separator, so the artist is empty and not the "unknown"
             // text, which is for names without an artist part.
             f.artist = QString();
             f.title = QStringLiteral("Title");
             f.bitrateKbps = 128;
         }},
        // Tags of other formats are never read, whatever the file holds.
        {QStringLiteral("Artist - Title - Live.flac"),
         [](DesktopLibraryTrackFields& f) {
             // The file does carry title, artist and genre tags, but the name wins. It is split at
             // the first " - ", so the second one stays in the title.
             f.artist = QStringLiteral("Artist");
             f.title = QStringLiteral("Title - Live");
             // File size in bits over the two seconds of the tone, in thousands: 100000 bytes
             // would give 400 kb/s.
             f.bitrateKbps = qRound64(f.sizeBytes * 8 / 2.0 / 1000);
         }},
        {QStringLiteral("Song.ogg"),
         [](DesktopLibraryTrackFields& f) { f.bitrateKbps = probeAudioFile(f.path).bitrateKbps; }},
        {QStringLiteral("cd.wav"), [](DesktopLibraryTrackFields& f) { f.bitrateKbps = 1411; }},
        {QStringLiteral("cover.mp3"),
         [](DesktopLibraryTrackFields& f) {
             // The cover is stored outside the music folder, under a name derived from the track's
             // path and the picture type.
             f.coverPath = coversFolder() + u'/' + coverFileName(f.path, QStringLiteral("png"));
             f.bitrateKbps = 128;
         }},
    };
}

TEST(AudioFileReaderTest, BuildsTracksFromRealFiles)
{
    for (const TrackCase& c : trackCases()) {
        const QString path = library().album + u'/' + c.file;
        SCOPED_TRACE(c.file.toStdString());
        const DesktopLibraryTrack track = trackFromFile(path, library().music);
        ASSERT_TRUE(track.durationMs().has_value());
        // Encoders pad the audio, so the length is checked within 150 ms.
        EXPECT_NEAR(double(*track.durationMs()), 2000, 150);
        DesktopLibraryTrackFields expected = untagged(path);
        // The measured length is copied over after its own check, so the comparison below can
        // demand equality of the whole track.
        expected.durationMs = track.durationMs();
        c.expect(expected);
        EXPECT_EQ(track, DesktopLibraryTrack(expected));
    }
}

// A leading number before " - " is the track's position: it never becomes the artist.
TEST(AudioFileReaderTest, NameFallbacksTellATrackNumberFromAnArtist)
{
    // Only a single number, with or without blanks around it, is dropped as a position: "2Pac" and
    // "1 2" stay artists. Without a separator the number is all there is, so "06" becomes the
    // title.
    const struct {
        const char* name;
        const char* title;
        const char* artist;
    } cases[] = {
        {"06 - Titel.opus", "Titel", "Unbekannter Interpret"},
        {"01 - Titel - Live.flac", "Titel - Live", "Unbekannter Interpret"},
        {" 12  - Titel.mp3", "Titel", "Unbekannter Interpret"},
        {"Artist - Titel.flac", "Titel", "Artist"},
        {"2Pac - Titel.mp3", "Titel", "2Pac"},
        {"1 2 - Titel.mp3", "Titel", "1 2"},
        {" - Titel.mp3", "Titel", ""},
        {"06.mp3", "06", "Unbekannter Interpret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path does not have to exist; the fallbacks come from its text.
        const NameFallbacks fallbacks = nameFallbacksOf(QStringLiteral("/musik/Album/") + QString::fromUtf8(c.name));
        EXPECT_EQ(fallbacks.title, QString::fromUtf8(c.title));
        EXPECT_EQ(fallbacks.artist, QString::fromUtf8(c.artist));
        EXPECT_EQ(fallbacks.album, QStringLiteral("Album"));
    }
}

TEST(AudioFileReaderTest, EmbeddedPictureIsWrittenOutAndFolderImageWins)
{
    const DesktopLibraryTrack embedded = trackFromFile(library().album + QStringLiteral("/cover.mp3"), library().music);
    EXPECT_TRUE(embedded.coverPath().endsWith(QStringLiteral(".png")));
    EXPECT_EQ(readAll(embedded.coverPath()), readAll(library().png));

    const QString path = library().withFolderImage + QStringLiteral("/cover.mp3");
    // The nullopt option reads without FFmpeg, which covers do not need.
    const DesktopLibraryTrack withImage = trackFromFile(path, library().music, {std::nullopt});
    EXPECT_EQ(withImage.coverPath(), library().withFolderImage + QStringLiteral("/folder.jpg"));
    // With a folder image present, the embedded picture must not even be written out.
    EXPECT_FALSE(QFile::exists(coversFolder() + u'/' + coverFileName(path, QStringLiteral("png"))));
}

// Without FFmpeg the headers still give bitrates; the batched probe completes the tracks
// to exactly what a read with FFmpeg gives.
TEST(AudioFileReaderTest, TracksWithoutFfmpegCompleteWithTheBatchedProbe)
{
    QStringList paths;
    for (const TrackCase& c : trackCases())
        paths << library().album + u'/' + c.file;
    // Adds a file on which the probe finds nothing, so completing a track with an empty result is
    // covered as well.
    paths << library().album + QStringLiteral("/empty.mp3");
    const QList<AudioProbe> probes = probeAudioFiles(paths);
    ASSERT_EQ(probes.size(), paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        const DesktopLibraryTrack without = trackFromFile(paths[i], library().music, {std::nullopt});
        EXPECT_EQ(without.durationMs(), std::nullopt);
        const QString extension = audioExtension(paths[i]);
        // For Ogg the bitrate comes from FFmpeg alone, and an empty file has no header to read. In
        // the other files the header is enough.
        if (extension == QLatin1String("ogg") || paths[i].endsWith(QLatin1String("empty.mp3")))
            EXPECT_EQ(without.bitrateKbps(), std::nullopt);
        else
            EXPECT_TRUE(without.bitrateKbps().has_value());
        // Relies on the probes being in the order of the paths.
        EXPECT_EQ(completeWithProbe(without, probes[i]), trackFromFile(paths[i], library().music));
    }
}

// The scan reads several tracks at once; the same file read twice at once writes its
// cover twice.
TEST(AudioFileReaderTest, ConcurrentReadsGiveTheSameTracks)
{
    const TrackReadOptions options{std::nullopt};
    std::vector<QString> paths;
    // Four rounds put every file into the list four times, so reads of one file can overlap.
    for (int round = 0; round < 4; ++round) {
        for (const TrackCase& c : trackCases())
            paths.push_back(library().album + u'/' + c.file);
    }
    // Sized before the threads start: each call then fills only its own element, and no lock is
    // needed.
    std::vector<std::optional<DesktopLibraryTrack>> tracks(paths.size());
    std::vector<std::size_t> indexes(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        indexes[i] = i;
    // A pool of its own gives four threads whatever the size of the global pool.
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    // Returns only when every index is done, so the results can be read afterwards without further
    // waiting.
    QtConcurrent::blockingMap(&pool, indexes, [&](std::size_t i) {
        tracks[i].emplace(trackFromFile(paths[i], library().music, options));
    });
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(tracks[i], trackFromFile(paths[i], library().music, options)) << paths[i].toStdString();
}

TEST(AudioFileReaderTest, ZeroLengthMp3GivesAnUntaggedTrack)
{
    const QString path = library().album + QStringLiteral("/empty.mp3");
    // Nothing is added to the fallbacks: an empty file is a valid track without duration and
    // bitrate, not an error.
    EXPECT_EQ(trackFromFile(path, library().music), DesktopLibraryTrack(untagged(path)));
}

TEST(AudioFileReaderTest, UnreadableFilesFail)
{
    const QString folder = makeTempFolder();
    // A folder with an audio extension: its name passes for a track, but it cannot be read as a
    // file.
    QDir().mkpath(folder + QStringLiteral("/x.mp3"));
    const QString fifo = folder + QStringLiteral("/hang.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString vanished = writeFile(folder + QStringLiteral("/gone.mp3"), readAll(plainMp3()));
    // The file is listed first and removed afterwards, as when it vanishes between a scan and the
    // read.
    const QStringList listed = QDir(folder).entryList(QDir::Files | QDir::System);
    ASSERT_TRUE(listed.contains(QStringLiteral("gone.mp3")));
    QFile::remove(vanished);
    // A name that is not UTF-8: Qt leaves it out of listings, and its decoded text names
    // no file.
    const QByteArray rawName = QFile::encodeName(folder) + "/bad\xFF.mp3";
    // Created through the system call, since the raw byte 0xFF would not survive the way through a
    // QString.
    const int descriptor = ::open(rawName.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(descriptor, 0);
    ::close(descriptor);
    const QString badName = QFile::decodeName(rawName);
    EXPECT_FALSE(QDir(folder).entryList(QDir::Files).contains(QFileInfo(badName).fileName()));

    // No writer ever opens the pipe: a reader that opened it would wait here for good.
    for (const QString& path : {folder + QStringLiteral("/missing.mp3"), vanished, folder + QStringLiteral("/x.mp3"), fifo, badName}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(trackFromFile(path, folder), FileSystemError);
    }
    // Qt cannot see the name, so the run's folder clean-up could not remove it.
    ::unlink(rawName.constData());
}

// The stored modification text is written without Qt's formatter and must read as Qt's.
TEST(AudioFileReaderTest, ModificationTextIsQtsIsoText)
{
    // The values lie on the edges: the epoch and its neighbours on both sides, a leap day, the
    // first millisecond of the year 10000 and the last one before the year 1. At the far ends the
    // text must still match whatever Qt returns.
    const qint64 cases[] = {0, 1, 999, -1, 1700000000123, 951782400000 /* 2000-02-29 */,
                            253402300799999 /* the last ms of 9999 */, 253402300800000, -62135596800001};
    for (const qint64 ms : cases) {
        const QString qt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
        EXPECT_EQ(modifiedIsoOf(FileStatus{true, 0, ms}), qt) << ms;
    }
}

TEST(AudioFileReaderTest, AwaitableFormRunsInThePool)
{
    const QString path = library().album + QStringLiteral("/merge.mp3");
    const TrackReadOptions options{std::nullopt};
    EXPECT_EQ(testing_support::runTask(readTrackFromFile(path, library().music, options)),
              trackFromFile(path, library().music, options));
    // The error is raised in the pool and must reach the code that awaits the task.
    EXPECT_THROW(testing_support::runTask(readTrackFromFile(path + QStringLiteral(".gone"), library().music, options)),
                 FileSystemError);
}

TEST(AudioFileReaderTest, RecognisesAudioFilesByExtension)
{
    // What counts is the text after the last dot, in any letter case: "a.mp3.txt" is no audio
    // file, while ".flac" is. A bare "mp3" without a dot is accepted too, and a name ending in a
    // dot is not.
    const std::pair<const char*, bool> cases[] = {
        {"D:\\Musik\\Track.MP3", true}, {"D:\\Musik\\clip.mp4", false}, {"/m/a.m4a", true},  {"/m/a.aac", true},
        {"/m/a.wav", true},             {"/m/a.FLAC", true},            {"/m/a.ogg", true},  {"/m/a.opus", true},
        {"/m/a.wma", true},             {"/m/a.aiff", true},            {"/m/a.aif", true},  {"/m/a.mp3.txt", false},
        {"/m/noextension", false},      {"mp3", true},                  {"/m/.flac", true},  {"/m/a.", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(isAudioFile(QString::fromUtf8(path)), expected) << path;
}

} // namespace
