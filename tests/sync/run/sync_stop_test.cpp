// The user's stop at each step of a run, while that step's request is out at the fake phone:
// the run ends as stopped, never as a failure or a lost connection.
#include "phone_link_fixture.h"

#include "library/library_state.h"
#include "library/tags/track_covers.h"
#include "support/track_builder.h"

#include <QDir>

using namespace app;
using namespace phone_link;
using namespace testing_support;
using namespace Qt::StringLiterals;
using fakephone::FakeFault;
using Kind = fakephone::FakeFault::Kind;

namespace {

qint64 requestsTo(const fakephone::FakePhone& fake, const QByteArray& path)
{
    const QList<fakephone::FakeRequest> requests = fake.requests();
    return std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; });
}

class SyncStopTest : public PhoneLinkTest {
protected:
    void SetUp() override
    {
        PhoneLinkTest::SetUp();
        folder_ = makeTempFolder();
        connectWith(QStringLiteral("4711"));
        ASSERT_TRUE(sync().phoneConnected);
        ASSERT_TRUE(waitLogged(QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt.")));
        ASSERT_TRUE(QDir().mkpath(coversFolder()));
    }

    // Two songs, the first already on the phone (so the metadata step has work), a cover for
    // the second and a playlist of both: every step of the run sends a request.
    void selectEverything(int round)
    {
        QList<SyncSong> songs;
        QList<DesktopLibraryTrack> tracks;
        for (int i = 0; i < 2; ++i) {
            const QString path
                = writeFile(QDir(folder_).filePath(u"runde %1 lied %2.mp3"_s.arg(round).arg(i)), QByteArray(900 + i, 'm'));
            const DesktopLibraryTrack track = makeTrack(path);
            tracks << track;
            SyncSong song = runTask(SyncSong::fromFile(path, std::nullopt, track, 0, 0), 30000);
            song.coverPath = writeFile(QDir(coversFolder()).filePath(u"c%1%2.jpg"_s.arg(round).arg(i)),
                                       QByteArray("\xFF\xD8\xFF", 3) + QByteArray(64, 'c'));
            songs << song;
        }
        fakephone::FakeSong held;
        held.sourceId = songs[0].sourceId;
        held.members.insert(u"sourcePath"_s, songs[0].sourcePath);
        phone.seedSong(held);
        const SyncPlaylist list{u"Liste %1"_s.arg(round), u"C:\\Listen\\l.m3u"_s,
                                {normalize(songs[0].sourcePath), normalize(songs[1].sourcePath)}};
        page->setState([&] {
            page->library().replaceLibraryTracks(tracks);
            sync().selection.syncSongs = songs;
            sync().selection.syncPlaylists = {list};
            sync().discardPreparedSession();
        });
    }
    QList<SyncHistoryEntry> history()
    {
        const QList<SyncProfile> saved = savedProfiles();
        return saved.isEmpty() ? QList<SyncHistoryEntry>() : saved.first().syncHistory();
    }

    QString folder_;
};

TEST_F(SyncStopTest, AStopWhileAStepHasItsRequestOutCancelsTheRun)
{
    const struct {
        const char* step;
        QByteArray route;
    } steps[] = {
        {"play counts", "/library/tracks"}, {"uploads", "/sync/track"},        {"metadata", "/sync/metadata"},
        {"playlists", "/sync/playlists"},   {"covers", "/sync/cover"},         {"closing", "/sync/session/finish"},
    };
    int round = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        selectEverything(++round);
        phone.clearFaults();
        const qint64 before = requestsTo(phone, s.route);
        // The phone takes the request and says nothing until the stop closes it.
        if (s.route == "/sync/track")
            phone.holdUploads(true);
        else
            phone.inject(QString::fromLatin1(s.route), FakeFault::of(Kind::Stall, 600000), int(before) + 1);
        const auto done = startTask(sync().startSync());
        ASSERT_TRUE(waitUntil([&] { return requestsTo(phone, s.route) > before; }, 30000)) << logTexts().join(u'\n').toStdString();
        sync().requestStopSync();
        ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
        phone.holdUploads(false);
        EXPECT_EQ(sync().syncStatus, u"Sync abgebrochen"_s) << logTexts().join(u'\n').toStdString();
        EXPECT_TRUE(sync().phoneConnected);
        EXPECT_FALSE(sync().syncRunning);
        ASSERT_FALSE(history().isEmpty());
        EXPECT_EQ(history().first().result, u"cancelled"_s);
    }
}

} // namespace
