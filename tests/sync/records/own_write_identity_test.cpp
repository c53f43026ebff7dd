// The program's own tag writes never give a song a new identity towards the phone, whatever
// room the file's tag has; an edit of the user's or another program's change still does.
#include "core/platform/platform_files.h"
#include "document/own_tag_write.h"
#include "library/tags/id3_tags.h"
#include "library/tags/mp3_tag_writer.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "sync/records/sync_song.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>

#include <functional>

using namespace app;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

const QDateTime kModified = QDateTime::fromString("2023-04-05T06:07:08.009Z", Qt::ISODateWithMs);

QByteArray audioBytes()
{
    QByteArray audio;
    for (int i = 0; i < 3000; ++i)
        audio += char((i * 37 + 11) & 0xFF);
    return audio;
}

// A version 3 tag with a title frame and `padding` zero bytes, then the audio; none: no tag.
QByteArray mp3(std::optional<int> padding)
{
    if (!padding)
        return audioBytes();
    // The frame: id, a big-endian size of 2, no flags, then the Latin-1 text "T".
    const QByteArray title = "TIT2" + QByteArray("\0\0\0\x02\0\0\0T", 8);
    return "ID3" + QByteArray("\x03\x00\x00", 3) + syncSafeBytes(title.size() + *padding) + title
        + QByteArray(*padding, '\0') + audioBytes();
}

QString place(const QByteArray& content)
{
    const QString path = writeFile(makeTempFolder() + u"/lied.mp3"_s, content);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(file.setFileTime(kModified, QFileDevice::FileModificationTime));
    return path;
}

qint64 sizeOf(const QString& path) { return readFileStatus(path).value().size; }

// The song the next sync sends, given what the library noted of the own writes.
SyncSong songOf(const QString& path, const std::optional<OwnTagWrite>& note)
{
    return SyncSong::build(path, std::nullopt, makeTrack(path), 0, 0, SyncSong::fileReadOptions(), note);
}

// The note after a write, as the library keeps it.
std::optional<OwnTagWrite> noted(const std::optional<OwnTagWrite>& earlier, const TagWriteResult& result)
{
    EXPECT_TRUE(result.written) << result.error.toStdString();
    EXPECT_TRUE(result.before && result.after);
    if (!result.before || !result.after)
        return earlier;
    return OwnTagWrite::afterWrite(earlier, result.before->size, result.before->modifiedMs, result.after->size,
                                   result.after->modifiedMs);
}

struct OwnWrite {
    const char* name;
    // The bytes the write adds when a frame of its own must be added.
    int frameSize;
    std::function<TagWriteResult(const QString&)> write;
};

TagWriteResult writeTempo(const QString& path, double bpm)
{
    TagWriteOptions tempoOnly;
    tempoOnly.onlyFrames = QList<QByteArray>{"TBPM"};
    tempoOnly.keepModifiedTime = true;
    const DesktopLibraryTrack track = makeTrack(path, [bpm](DesktopLibraryTrackFields& f) { f.bpm = bpm; });
    return runTask(writeEmbeddedMetadata(path, track, tempoOnly), 30000);
}

const std::vector<OwnWrite>& ownWrites()
{
    static const std::vector<OwnWrite> writes = {
        {"play", 14, [](const QString& p) { return runTask(writeEmbeddedPlayCount(p, 3), 30000); }},
        {"rating", 29, [](const QString& p) { return runTask(writeEmbeddedRating(p, 4), 30000); }},
        {"tempo", 14, [](const QString& p) { return writeTempo(p, 128); }},
    };
    return writes;
}

struct FileKind {
    const char* name;
    // The padding for a write whose new frame has `frameSize` bytes; none: untagged.
    std::function<std::optional<int>(int frameSize)> padding;
    bool grows;
};

const std::vector<FileKind>& fileKinds()
{
    static const std::vector<FileKind> kinds = {
        {"untagged", [](int) { return std::nullopt; }, true},
        {"tag without padding", [](int) { return 0; }, true},
        {"tag with exactly enough padding", [](int frame) { return frame; }, false},
        {"tag with 1 KiB of padding", [](int) { return 1024; }, false},
    };
    return kinds;
}

TEST(OwnWriteIdentity, EveryOwnWriteKeepsTheIdentityThePhoneKnows)
{
    for (const FileKind& kind : fileKinds()) {
        for (const OwnWrite& write : ownWrites()) {
            SCOPED_TRACE(std::string(kind.name) + " / " + write.name);
            const QString path = place(mp3(kind.padding(write.frameSize)));
            const qint64 sizeBefore = sizeOf(path);
            const SyncSong before = songOf(path, std::nullopt);

            const std::optional<OwnTagWrite> note = noted(std::nullopt, write.write(path));
            EXPECT_EQ(sizeOf(path) != sizeBefore, kind.grows);
            // Only a file that grew needs the note.
            EXPECT_EQ(note.has_value(), kind.grows);
            const SyncSong after = songOf(path, note);
            EXPECT_EQ(after.sourceId, before.sourceId);
            EXPECT_EQ(after.addedAtIso, before.addedAtIso);
            // An upload still sends the file as it is.
            EXPECT_EQ(after.sizeBytes, sizeOf(path));
        }
    }
}

TEST(OwnWriteIdentity, ASeriesOfOwnWritesKeepsTheFirstIdentity)
{
    for (const FileKind& kind : fileKinds()) {
        SCOPED_TRACE(kind.name);
        const QString path = place(mp3(kind.padding(14)));
        const QString id = songOf(path, std::nullopt).sourceId;
        std::optional<OwnTagWrite> note;
        for (const OwnWrite& write : ownWrites()) {
            SCOPED_TRACE(write.name);
            note = noted(note, write.write(path));
            EXPECT_EQ(songOf(path, note).sourceId, id);
        }
        note = noted(note, runTask(writeEmbeddedPlayCount(path, 4), 30000));
        note = noted(note, writeTempo(path, 91));
        EXPECT_EQ(songOf(path, note).sourceId, id);
    }
}

TEST(OwnWriteIdentity, TheUsersEditOrAnotherProgramMakesANewSong)
{
    const QString edited = place(mp3(std::nullopt));
    const QString id = songOf(edited, std::nullopt).sourceId;
    std::optional<OwnTagWrite> note = noted(std::nullopt, runTask(writeEmbeddedPlayCount(edited, 1), 30000));
    ASSERT_TRUE(note);
    // The metadata editor's write gives the file a new time.
    const DesktopLibraryTrack track = makeTrack(edited, [](DesktopLibraryTrackFields& f) { f.title = u"Neu"_s; });
    const TagWriteResult edit = runTask(writeEmbeddedMetadata(edited, track), 30000);
    ASSERT_TRUE(edit.written) << edit.error.toStdString();
    QFile touch(edited);
    ASSERT_TRUE(touch.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touch.setFileTime(kModified.addSecs(60), QFileDevice::FileModificationTime));
    touch.close();
    EXPECT_NE(songOf(edited, note).sourceId, id);
    EXPECT_EQ(noted(note, runTask(writeEmbeddedPlayCount(edited, 2), 30000)), std::nullopt);

    // Another program appends to the file and keeps its time: the size no longer matches.
    const QString rewritten = place(mp3(0));
    const QString otherId = songOf(rewritten, std::nullopt).sourceId;
    note = noted(std::nullopt, runTask(writeEmbeddedRating(rewritten, 5), 30000));
    ASSERT_TRUE(note);
    QFile other(rewritten);
    ASSERT_TRUE(other.open(QIODevice::Append));
    other.write(QByteArray(10, 'x'));
    other.close();
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    ASSERT_TRUE(other.setFileTime(kModified, QFileDevice::FileModificationTime));
    other.close();
    EXPECT_NE(songOf(rewritten, note).sourceId, otherId);
    EXPECT_EQ(songOf(rewritten, note).sourceId, songOf(rewritten, std::nullopt).sourceId);
}

} // namespace
