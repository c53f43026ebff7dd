// Songs and playlists as the phone receives them.
#include "core/json/json_writer.h"
#include "library/tags/audio_file_io.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "sync/records/sync_playlist.h"
#include "sync/records/sync_song.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace app;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

// The milliseconds are 009 so that a lost fraction or missing leading zeros would show in the ids
// and times compared below.
const QDateTime kModified = QDateTime::fromString("2024-03-05T06:07:08.009Z", Qt::ISODateWithMs);

// A small file with a fixed modification time.
QString writeSong(const QString& folder, const QString& name, const QByteArray& content = QByteArray(100, 'x'))
{
    // The content has to be written first, because writing sets the modification time to now and
    // would undo the fixed one.
    const QString path = writeFile(folder + "/" + name, content);
    QFile file(path);
    // QFile can change the time only on an open file, and this mode leaves the content as it is.
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(file.setFileTime(kModified, QFileDevice::FileModificationTime));
    return path;
}

// Always hands over a library track, so titles and tags come from `fill` and the file supplies
// only its name, size and time. Runs the task to its end and returns the finished song.
SyncSong build(const QString& path, const TrackFill& fill, qint64 playCount = 0, qint64 rating = 0)
{
    return runTask(SyncSong::fromFile(path, std::nullopt, makeTrack(path, fill), playCount, rating));
}

// Mixes empty texts with texts of spaces, since both have to count as missing.
const TrackFill kBlank = [](DesktopLibraryTrackFields& f) {
    f.title = "  ";
    f.artist = "";
    f.album = " ";
    f.genre = "";
    f.year = "";
    f.composer = "";
    f.publisher = "";
};

TEST(SyncSong, FallsBackOnTheFileNameAndClampsTheLibraryValues)
{
    const QString folder = makeTempFolder();
    struct Case {
        const char* file;
        TrackFill fill;
        qint64 playCount;
        qint64 rating;
        QString title;
        std::optional<QString> artist;
        std::optional<qint64> bpm;
        qint64 expectedRating;
        qint64 expectedCount;
    };
    const auto withRating = [](qint64 rating, std::optional<double> bpm) {
        // Captures by copy, as the returned lambda is called long after the parameters are gone.
        return [=](DesktopLibraryTrackFields& f) {
            f.title = "T";
            f.artist = "A";
            f.rating = rating;
            f.bpm = bpm;
        };
    };
    // The name is split at its first " - ", so "X - Y - Z" gives the artist X and the title "Y -
    // Z"; without a separator there is no artist. A rating of 0 falls back on the track's 3, while
    // 7 is limited to 5. A play count of -3 becomes 0, and bpm is rounded: 127.5 to 128 and 90.4
    // to 90.
    const Case cases[] = {
        {"Some Artist - Some Title.mp3", kBlank, 0, 0, "Some Title", QString("Some Artist"), std::nullopt, 0, 0},
        {"Intro.mp3", kBlank, 0, 0, "Intro", std::nullopt, std::nullopt, 0, 0},
        {"X - Y - Z.mp3", kBlank, 0, 0, "Y - Z", QString("X"), std::nullopt, 0, 0},
        {"NoDot", kBlank, 0, 0, "NoDot", std::nullopt, std::nullopt, 0, 0},
        {"r0.mp3", withRating(3, 127.5), 5, 0, "T", QString("A"), 128, 3, 5},
        {"r7.mp3", withRating(3, 90.4), -3, 7, "T", QString("A"), 90, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = writeSong(folder, c.file);
        const SyncSong song = build(path, c.fill, c.playCount, c.rating);
        EXPECT_EQ(song.fileName, QString(c.file));
        EXPECT_EQ(song.title, c.title);
        EXPECT_EQ(song.artist, c.artist);
        EXPECT_EQ(song.bpm, c.bpm);
        EXPECT_EQ(song.rating, c.expectedRating);
        EXPECT_EQ(song.playCount, c.expectedCount);
        // The size is that of the file on disk, here the 100 bytes that writeSong puts in by
        // default.
        EXPECT_EQ(song.sizeBytes, 100);
    }
}

TEST(SyncSong, KeepsUntrimmedTagsAndDropsBlankOnes)
{
    const QString path = writeSong(makeTempFolder(), "a.mp3");
    const SyncSong song = build(path, [](DesktopLibraryTrackFields& f) {
        f.title = " Titel ";
        f.artist = " Wer ";
        f.album = " Album ";
        f.genre = "  ";
        f.year = "1999";
        f.coverPath = "/covers/a.jpg";
    });
    // Spaces around a tag are kept as they are; only a tag of nothing but spaces, like the genre,
    // becomes none.
    EXPECT_EQ(song.title, " Titel ");
    EXPECT_EQ(song.artist, QString(" Wer "));
    EXPECT_EQ(song.album, QString(" Album "));
    EXPECT_EQ(song.genre, std::nullopt);
    EXPECT_EQ(song.year, QString("1999"));
    EXPECT_EQ(song.coverPath, "/covers/a.jpg");
}

TEST(SyncSong, SourceIdFollowsPathSizeAndModificationTime)
{
    const QString path = writeSong(makeTempFolder(), "Mixed Case.mp3");
    const SyncSong song = build(path, kBlank);
    // Joins the path, the size in bytes and the modification time in UTC with milliseconds. The
    // path keeps its capitals, unlike the keys of profile sources.
    EXPECT_EQ(song.sourceId, "pc:" + path + "|100|2024-03-05T06:07:08.009Z");
    // The date of adding is the file's modification time, not the moment the song was built.
    EXPECT_EQ(song.addedAtIso, "2024-03-05T06:07:08.009Z");

    // Touching the file gives a new id, so the phone asks for it again.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(kModified.addSecs(61), QFileDevice::FileModificationTime));
    file.close();
    // Path and size are unchanged, so only the time can make the id differ: 61 seconds take
    // 06:07:08 to 06:08:09.
    EXPECT_EQ(build(path, kBlank).sourceId, "pc:" + path + "|100|2024-03-05T06:08:09.009Z");
}

TEST(SyncSong, WithoutALibraryTrackReadsTheFileAndAMissingFileFails)
{
    const QString folder = makeTempFolder();
    const QString path = writeSong(folder, "Band - Lied.mp3");
    // With no library track the file itself is read. Its 100 letters hold no tags, so the title
    // and artist come from the file name.
    const SyncSong song = runTask(SyncSong::fromFile(path, QString("2024-01-01T00:00:00.000Z"), std::nullopt, 2, 4), 30000);
    EXPECT_EQ(song.title, "Lied");
    EXPECT_EQ(song.artist, QString("Band"));
    EXPECT_EQ(song.playCount, 2);
    EXPECT_EQ(song.rating, 4);
    EXPECT_EQ(song.lastPlayedIso, QString("2024-01-01T00:00:00.000Z"));

    // A missing file fails with or without a library track, because size and modification time can
    // come only from the disk.
    EXPECT_THROW(runTask(SyncSong::fromFile(folder + "/fehlt.mp3", std::nullopt, std::nullopt, 0, 0)), FileSystemError);
    EXPECT_THROW(runTask(SyncSong::fromFile(folder + "/fehlt.mp3", std::nullopt, makeTrack(folder + "/fehlt.mp3"), 0, 0)),
                 FileSystemError);
}

TEST(SyncSong, WritesSeventeenKeysInOrderWithNulls)
{
    const QString path = writeSong(makeTempFolder(), "Intro.mp3");
    const SyncSong song = build(path, kBlank);
    // Puts each text in a one-element array, lets Qt escape it and cuts off the two brackets,
    // which leaves the quoted text. The folder is a temporary one, so the path cannot be written
    // out as a literal.
    const QByteArray expected = "{\"sourceId\":" + QJsonDocument(QJsonArray{song.sourceId}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
        + ",\"sourcePath\":" + QJsonDocument(QJsonArray{path}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
        + R"(,"fileName":"Intro.mp3","title":"Intro","artist":null,"album":null,"genre":null,"year":null,"composer":null,)"
          R"("publisher":null,"bpm":null,"sizeBytes":100,"addedAtIso":"2024-03-05T06:07:08.009Z","rating":0,)"
          R"("externalPlayCount":0,"playCountMaster":"pc","lastPlayedIso":null})";
    EXPECT_EQ(song.toJsonBytes(), expected);
    // Without an argument the master is "pc", as in the text above; the argument replaces only
    // that value.
    EXPECT_TRUE(song.toJsonBytes("phone"_L1).contains(R"("playCountMaster":"phone")"));

    // Callers extend the object with their own keys.
    JsonWriter writer;
    // writeMembers adds the keys without the braces, so the caller must open the object before it
    // and close it afterwards.
    writer.beginObject();
    song.writeMembers(writer);
    writer.field("extra"_L1, true);
    writer.endObject();
    const QJsonObject object = QJsonDocument::fromJson(writer.bytes()).object();
    // The song's 17 keys and the extra one. A key written twice would be counted once here and
    // make the number too small.
    EXPECT_EQ(object.size(), 18);
    EXPECT_TRUE(object.value("extra"_L1).toBool());
}

TEST(SyncSong, CopiesTakeMetadataOrAPlayCount)
{
    const QString path = writeSong(makeTempFolder(), "a.mp3");
    const SyncSong song = build(path, [](DesktopLibraryTrackFields& f) {
        f.title = "Alt";
        f.artist = "Alt";
    });
    // The track has another path on purpose: its metadata is taken over, but the song must keep
    // its own path and id, as checked further down.
    const SyncSong copy = song.copyWithMetadata(makeTrack("/elsewhere.mp3", [](DesktopLibraryTrackFields& f) {
        f.title = "Neu";
        f.artist = "";
        f.rating = 4;
        f.playCount = 9;
        f.bpm = 99.5;
        f.coverPath = "c.jpg";
    }));
    EXPECT_EQ(copy.title, "Neu");
    // An empty artist in the track stays an empty text, unlike composer and publisher, which
    // become null.
    EXPECT_EQ(copy.artist, QString(""));
    EXPECT_EQ(copy.rating, 4);
    EXPECT_EQ(copy.playCount, 9);
    // Rounded as in fromFile, so 99.5 becomes 100.
    EXPECT_EQ(copy.bpm, 100);
    EXPECT_EQ(copy.coverPath, "c.jpg");
    // No composer or publisher on the PC goes to the phone as null, not as "".
    EXPECT_EQ(copy.composer, std::nullopt);
    EXPECT_EQ(copy.publisher, std::nullopt);
    EXPECT_TRUE(copy.toJsonBytes().contains(R"("composer":null,"publisher":null)"));
    const SyncSong named = song.copyWithMetadata(makeTrack("/elsewhere.mp3", [](DesktopLibraryTrackFields& f) {
        f.composer = "Bach";
        f.publisher = "  ";
    }));
    EXPECT_EQ(named.composer, u"Bach"_s);
    // A publisher made of spaces counts as none as well.
    EXPECT_EQ(named.publisher, std::nullopt);
    EXPECT_EQ(copy.sourceId, song.sourceId);
    EXPECT_EQ(copy.sourcePath, song.sourcePath);
    // Returns a changed copy, so the title stays "Alt" next to the new count.
    EXPECT_EQ(song.withPlayCount(12).playCount, 12);
    EXPECT_EQ(song.withPlayCount(12).title, "Alt");
}

TEST(SyncPlaylist, NamesFromTheFile)
{
    // The playlist endings are removed whatever their case. "txt" is not one of them, so it stays
    // in the name.
    EXPECT_EQ(SyncPlaylist::fromFileOnly("/lists/Party.M3U8", {}).name, "Party");
    EXPECT_EQ(SyncPlaylist::fromFileOnly("/lists/Party.m3u", {}).name, "Party");
    EXPECT_EQ(SyncPlaylist::fromFileOnly("/lists/Party.Pls", {}).name, "Party");
    EXPECT_EQ(SyncPlaylist::fromFileOnly("/lists/Party.txt", {}).name, "Party.txt");
    const SyncPlaylist playlist = SyncPlaylist::fromFileOnly("/lists/a.m3u", {"/M/A.mp3", R"(C:\X\b.mp3)"});
    EXPECT_EQ(playlist.sourcePath, "/lists/a.m3u");
    // Entries are stored in lower case with forward slashes, which lets them match songs however
    // their path is spelled. The playlist's own path keeps its spelling.
    EXPECT_EQ(playlist.entries, QStringList({"/m/a.mp3", "c:/x/b.mp3"}));
}

TEST(SyncPlaylist, ResolvesEntriesAgainstTheSongs)
{
    // Fills only path, id and title, so the resolving can be tested without files on disk.
    const auto song = [](const QString& path, const QString& id) {
        SyncSong s;
        s.sourcePath = path;
        s.sourceId = id;
        s.title = id;
        return s;
    };
    // Two songs share a path: the later one wins, its path keeps the first position.
    const QList<SyncSong> songs = {song("/m/A.mp3", "a1"), song("/m/b.mp3", "b"), song("/m/a.mp3", "a2"), song("/m/c.mp3", "c")};
    SyncPlaylist playlist;
    playlist.name = "P";
    playlist.sourcePath = "/p.m3u";
    // Holds a path twice and one that no song has, to show how repeated and unknown entries are
    // treated.
    playlist.entries = {"/m/a.mp3", "/m/missing.mp3", "/m/b.mp3", "/m/a.mp3"};

    const QJsonObject all = QJsonDocument::fromJson(playlist.toJsonBytes(songs)).object();
    EXPECT_EQ(all.keys().size(), 5);
    // Repeated entries stay repeated and in playlist order, and the missing path is skipped. The
    // entry "/m/a.mp3" also matches "/m/A.mp3", and the later song's id a2 is used both times.
    EXPECT_EQ(all.value("sourceIds"_L1).toArray(), (QJsonArray{"a2", "b", "a2"}));
    EXPECT_EQ(all.value("entries"_L1).toArray().size(), 3);
    EXPECT_EQ(all.value("entries"_L1).toArray()[0].toObject().value("playCountMaster"_L1), "pc");
    // Lists the paths of all the songs handed in, not just those in the playlist, which is why
    // c.mp3 is there. Four songs give three paths, as two differ only in case.
    EXPECT_EQ(all.value("knownPaths"_L1).toArray(), (QJsonArray{"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}));
    // Checked on the bytes because a parsed QJsonObject no longer shows the order in which the
    // keys were written.
    EXPECT_TRUE(playlist.toJsonBytes(songs).startsWith(R"({"name":"P","sourceIds":)"));
    EXPECT_TRUE(playlist.toJsonBytes(songs).contains(R"(,"sourcePath":"/p.m3u","knownPaths":[)"));

    const QSet<QString> allowed = {"b"};
    const QJsonObject some = QJsonDocument::fromJson(playlist.toJsonBytes(songs, &allowed)).object();
    // The allowed ids narrow the resolved entries, but not the known paths: all three stay,
    // including those of songs that are left out.
    EXPECT_EQ(some.value("sourceIds"_L1).toArray(), (QJsonArray{"b"}));
    EXPECT_EQ(some.value("knownPaths"_L1).toArray().size(), 3);
}

} // namespace
