// A song keeps its identity through the player's own play-count writes: plays on both sides
// between three syncs re-upload nothing, the phone holds one copy, and the counts agree.
#include "phone_link_fixture.h"

#include "core/platform/platform_files.h"
#include "library/library_state.h"
#include "library/tags/mp3_tag_writer.h"
#include "support/track_builder.h"

#include <QDir>
#include <QFile>

using namespace app;
using namespace phone_link;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

// An MP3 as players write them: an ID3v2.3 tag with room to spare, then the audio.
QByteArray taggedMp3(int seed)
{
    constexpr int padding = 1024;
    QByteArray file("ID3\x03\x00\x00", 6);
    file += char(0);
    file += char(0);
    file += char(padding >> 7);
    file += char(padding & 0x7F);
    file += QByteArray(padding, '\0');
    for (int i = 0; i < 4000; ++i)
        file += char((i * 37 + seed * 11) & 0xFF);
    return file;
}

class SyncIdentityTest : public PhoneLinkTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        PhoneLinkTest::SetUp();
        folder_ = makeTempFolder();
        connectWith(QStringLiteral("4711"));
        ASSERT_TRUE(sync().phoneConnected);
        ASSERT_TRUE(waitLogged(QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt.")));
        QList<DesktopLibraryTrack> tracks;
        for (int i = 0; i < 3; ++i) {
            const QString path = writeFile(QDir(folder_).filePath(u"lied %1.mp3"_s.arg(i)), taggedMp3(i));
            tracks << makeTrack(path, [&](DesktopLibraryTrackFields& f) {
                f.title = u"Lied %1"_s.arg(i);
                f.artist = u"Band"_s;
            });
        }
        page->setState([&] { page->library().replaceLibraryTracks(tracks); });
        QList<SyncProfile> profiles = sync().deviceProfiles.syncProfiles;
        SyncProfile::Changes changes;
        changes.sources = QList<ProfileSource>{ProfileSource::folder(folder_)};
        changes.phoneIsPlayCountMaster = GetParam();
        profiles[0] = profiles[0].copyWith(changes);
        setProfiles(profiles);
        runTask(sync().deviceProfiles.saveProfiles(), 30000);
    }

    // A counted play as the player records it: the library's count, then the counter frame.
    void playOnPc(qsizetype track, int plays)
    {
        for (int i = 0; i < plays; ++i) {
            LibraryState& lib = page->library();
            DesktopLibraryTrack::Changes changes;
            changes.playCount = lib.libraryTracks()[track].playCount() + 1;
            const DesktopLibraryTrack updated = lib.libraryTracks()[track].copyWith(changes);
            page->setState([&] { lib.replaceLibraryTrack(track, updated); });
            const TagWriteResult written = runTask(writeEmbeddedPlayCount(updated.path(), updated.playCount()), 30000);
            ASSERT_TRUE(written.written) << written.error.toStdString();
            page->setState([&] { lib.noteOwnTagWrite(updated.path(), written); });
        }
    }
    qint64 pcCount(qsizetype track) { return page->library().libraryTracks()[track].playCount(); }
    QString sourceIdOf(qsizetype track)
    {
        const QString path = page->library().libraryTracks()[track].path();
        for (const SyncSong& song : std::as_const(sync().syncSongs))
            if (song.sourcePath == path)
                return song.sourceId;
        return {};
    }
    void syncNow()
    {
        runTask(sync().loadProfileSources(*sync().deviceProfiles.activeProfile()), 30000);
        runTask(sync().startSync(), 60000);
        ASSERT_EQ(sync().syncStatus, u"Sync abgeschlossen"_s) << logTexts().join(u'\n').toStdString();
    }

    QString folder_;
};

TEST_P(SyncIdentityTest, PlaysBetweenSyncsReUploadNothing)
{
    const QString path = page->library().libraryTracks()[0].path();
    const std::optional<FileStatus> before = readFileStatus(path);
    ASSERT_TRUE(before);
    syncNow();
    ASSERT_EQ(phone.songs().size(), 3);
    const qint64 uploads = phone.requestsTo("/sync/track");
    ASSERT_EQ(uploads, 3);
    const QString id = sourceIdOf(0);
    // The first run that finds the songs on the phone sets where the counting starts.
    syncNow();
    ASSERT_EQ(phone.requestsTo("/sync/track"), uploads);

    qint64 phonePlays = 0;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        playOnPc(0, 5);
        // The counter frame changed the file, not its identity.
        const std::optional<FileStatus> after = readFileStatus(path);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->modifiedMs, before->modifiedMs);
        EXPECT_EQ(after->size, before->size);
        ASSERT_TRUE(phone.playOnPhone(id, 2));
        phonePlays += 2;
        syncNow();
        EXPECT_EQ(sourceIdOf(0), id);
        EXPECT_EQ(phone.requestsTo("/sync/track"), uploads); // nothing sent again
        EXPECT_EQ(phone.songs().size(), 3);                  // one copy each
        // Both sides count every play once: five on the PC, two on the phone, per round.
        EXPECT_EQ(pcCount(0), round * 5 + phonePlays);
        EXPECT_EQ(phone.song(id)->playCount, round * 5 + phonePlays);
        EXPECT_EQ(sync().syncErrorCount, 0);
    }
}

// The phone starts from the count the upload sent: plays on either side right after the run
// that uploaded a song are counted once, and plays made only on the phone reach the PC.
TEST_P(SyncIdentityTest, PlaysRightAfterTheUploadRunAreCountedOnce)
{
    QList<qint64> truth{6, 2, 0};
    page->setState([&] {
        LibraryState& lib = page->library();
        for (qsizetype i = 0; i < truth.size(); ++i)
            lib.replaceLibraryTrack(i, lib.libraryTracks()[i].copyWith({.playCount = truth[i]}));
    });
    syncNow();
    ASSERT_EQ(phone.requestsTo("/sync/track"), 3);
    const QStringList ids{sourceIdOf(0), sourceIdOf(1), sourceIdOf(2)};
    for (qsizetype i = 0; i < ids.size(); ++i)
        ASSERT_EQ(phone.song(ids[i])->playCount, truth[i]);

    struct Round {
        int pc[3];
        int phone[3];
    };
    // Right after the upload run; then plays only on the phone; then on both sides.
    const Round rounds[] = {{{2, 0, 0}, {2, 0, 3}}, {{0, 0, 0}, {0, 4, 1}}, {{1, 3, 1}, {1, 1, 2}}};
    int number = 0;
    for (const Round& round : rounds) {
        SCOPED_TRACE(++number);
        for (qsizetype i = 0; i < ids.size(); ++i) {
            playOnPc(i, round.pc[i]);
            if (round.phone[i] > 0)
                ASSERT_TRUE(phone.playOnPhone(ids[i], round.phone[i]));
            truth[i] += round.pc[i] + round.phone[i];
        }
        syncNow();
        for (qsizetype i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sourceIdOf(i), ids[i]);
            EXPECT_EQ(pcCount(i), truth[i]);
            EXPECT_EQ(phone.song(ids[i])->playCount, truth[i]);
        }
        EXPECT_EQ(phone.requestsTo("/sync/track"), 3);
        EXPECT_EQ(phone.songs().size(), 3);
        EXPECT_EQ(sync().syncErrorCount, 0);
    }
}

// Files whose tag has no room for a new frame grow with the first play, rating or tempo; the
// phone still knows them by the identity it got, so nothing is sent twice.
TEST_P(SyncIdentityTest, GrowingOwnWritesSendNothingAgain)
{
    // Untagged, and tagged without padding.
    QByteArray padless("ID3\x03\x00\x00\x00\x00\x00\x0c" "TIT2\x00\x00\x00\x02\x00\x00\x00T", 22);
    for (qsizetype i = 0; i < 3; ++i) {
        const QByteArray audio = taggedMp3(int(i)).mid(10 + 1024);
        writeFile(page->library().libraryTracks()[i].path(), i == 1 ? padless + audio : audio);
    }
    syncNow();
    ASSERT_EQ(phone.requestsTo("/sync/track"), 3);
    const QStringList ids{sourceIdOf(0), sourceIdOf(1), sourceIdOf(2)};
    QList<qint64> sizes;
    for (const QString& path : {page->library().libraryTracks()[0].path(), page->library().libraryTracks()[1].path()})
        sizes << readFileStatus(path)->size;

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        playOnPc(0, 1);
        playOnPc(1, 1);
        runTask(page->library().setTrackRating(page->library().libraryTracks()[1], round), 30000);
        TagWriteOptions tempoOnly;
        tempoOnly.onlyFrames = QList<QByteArray>{"TBPM"};
        tempoOnly.keepModifiedTime = true;
        const DesktopLibraryTrack track = page->library().libraryTracks()[2];
        const TagWriteResult tempo = runTask(
            writeEmbeddedMetadata(track.path(), track.copyWith({.bpm = 100.0 + round}), tempoOnly), 30000);
        ASSERT_TRUE(tempo.written) << tempo.error.toStdString();
        page->setState([&] { page->library().noteOwnTagWrite(track.path(), tempo); });
        syncNow();
        EXPECT_EQ(phone.requestsTo("/sync/track"), 3); // nothing sent again
        EXPECT_EQ(phone.songs().size(), 3);
        for (qsizetype i = 0; i < ids.size(); ++i)
            EXPECT_EQ(sourceIdOf(i), ids[i]);
        EXPECT_EQ(sync().syncErrorCount, 0);
    }
    // The files did grow.
    EXPECT_GT(readFileStatus(page->library().libraryTracks()[0].path())->size, sizes[0]);
    EXPECT_GT(readFileStatus(page->library().libraryTracks()[1].path())->size, sizes[1]);
    // The note survives a restart: it is part of the library document.
    EXPECT_TRUE(page->library().ownTagWrites.contains(normalize(page->library().libraryTracks()[0].path())));
}

INSTANTIATE_TEST_SUITE_P(BothMasters, SyncIdentityTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "PhoneMaster" : "PcMaster"; });

} // namespace
