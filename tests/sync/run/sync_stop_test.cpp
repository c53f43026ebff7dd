// The user's stop at each step of a run, while that step's request is out at the fake phone:
// the run ends as stopped, never as a failure or a lost connection.
#include "phone_link_fixture.h"

#include "library/library_state.h"
#include "library/tags/track_covers.h"
#include "support/track_builder.h"
#include "ui/page_frame.h"

#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>

using namespace app;
using namespace phone_link;
using namespace testing_support;
using namespace Qt::StringLiterals;
using fakephone::FakeFault;
using Kind = fakephone::FakeFault::Kind;

namespace {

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
        // A stalled request outlasts every wait of these tests: only the stop can end it.
        api().timeouts.getHead = std::chrono::milliseconds(600000);
        api().timeouts.postHead = std::chrono::milliseconds(600000);
        api().timeouts.replyFloorWindow = std::chrono::milliseconds(600000);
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
        {"prepare", "/sync/session/prepare"},
        {"play counts", "/library/tracks"}, {"uploads", "/sync/track"},        {"metadata", "/sync/metadata"},
        {"playlists", "/sync/playlists"},   {"covers", "/sync/cover"},         {"closing", "/sync/session/finish"},
    };
    int round = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        selectEverything(++round);
        phone.clearFaults();
        const qint64 before = phone.requestsTo(s.route);
        // The phone takes the request and says nothing until the stop closes it.
        if (s.route == "/sync/track")
            phone.holdUploads(true);
        else
            phone.inject(QString::fromLatin1(s.route), FakeFault::of(Kind::Stall, 600000), int(before) + 1);
        const auto done = startTask(sync().startSync());
        ASSERT_TRUE(waitUntil([&] { return phone.requestsTo(s.route) > before; }, 30000)) << logTexts().join(u'\n').toStdString();
        ASSERT_FALSE(*done);
        // The user's own button, offered from the start on.
        const std::unique_ptr<QWidget> screen(sync().syncPage());
        screen->resize(1100, 900);
        screen->show();
        QCoreApplication::processEvents();
        qobject_cast<PageWidget*>(screen.get())->refresh();
        auto* stop = screen->findChild<QPushButton*>(u"stopSync"_s);
        ASSERT_NE(stop, nullptr);
        ASSERT_TRUE(stop->isEnabled());
        QTest::mouseClick(stop, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
        phone.holdUploads(false);
        EXPECT_EQ(sync().syncStatus, u"Sync abgebrochen"_s) << logTexts().join(u'\n').toStdString();
        EXPECT_TRUE(sync().phoneConnected);
        EXPECT_FALSE(sync().syncRunning);
        ASSERT_EQ(history().size(), round);
        EXPECT_EQ(history().first().result, u"cancelled"_s);
    }
    EXPECT_TRUE(logged(u"Manifest-Pruefung abgebrochen."_s));
    for (const QString& line : logTexts())
        EXPECT_FALSE(line.startsWith(u"Manifest-Pruefung fehlgeschlagen"_s)) << line.toStdString();
}

// The status poll and the pairing ask the phone beside the step the user waits on: a stop
// still closes that step's request.
TEST_F(SyncStopTest, AStopReachesThePrepareWhileThePollWaitsToo)
{
    selectEverything(1);
    phone.inject(u"/sync/session/prepare"_s, FakeFault::of(Kind::Stall, 600000), int(phone.requestsTo("/sync/session/prepare")) + 1);
    const auto done = startTask(sync().startSync());
    ASSERT_TRUE(waitUntil([&] { return sync().phoneBusy && phone.requestsTo("/sync/session/prepare") > 0; }, 30000));
    phone.inject(u"/sync/status"_s, FakeFault::of(Kind::Stall, 600000), int(phone.requestsTo("/sync/status")) + 1);
    const qint64 polls = phone.requestsTo("/sync/status");
    const auto poll = startTask(sync().refreshStatus());
    ASSERT_TRUE(waitUntil([&] { return phone.requestsTo("/sync/status") > polls; }, 30000));
    sync().requestStopSync();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
    EXPECT_EQ(sync().syncStatus, u"Sync abgebrochen"_s);
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(history().first().result, u"cancelled"_s);
    EXPECT_FALSE(*poll);
    phone.endStalls();
    ASSERT_TRUE(waitUntil([&] { return *poll; }, 30000));
}

// After a stop the user waits for the closing request only briefly, however long the phone
// keeps it: the run's own and the clean-up's second one have a short limit of their own.
TEST_F(SyncStopTest, AfterAStopTheClosingRequestsWaitOnlyBriefly)
{
    selectEverything(1);
    phone.holdUploads(true);
    phone.inject(u"/sync/session/finish"_s, FakeFault::of(Kind::Stall, 600000).repeated());
    const auto done = startTask(sync().startSync());
    ASSERT_TRUE(waitUntil([&] { return phone.requestsTo("/sync/track") > 0; }, 30000));
    sync().requestStopSync();
    for (int closing = 1; closing <= 2; ++closing) {
        SCOPED_TRACE(closing);
        std::shared_ptr<HttpClient> client;
        ASSERT_TRUE(waitUntil(
            [&] {
                client = api().activeHttpClient.lock();
                return phone.requestsTo("/sync/session/finish") == closing && client && !client->totalDeadlines().empty();
            },
            30000));
        const QTimer* deadline = client->totalDeadlines().front();
        EXPECT_LE(deadline->interval(), 5000);
        testing_support::fireTimer(*deadline);
    }
    ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
    phone.holdUploads(false);
    EXPECT_EQ(sync().syncStatus, u"Sync abgebrochen"_s);
    EXPECT_TRUE(sync().phoneConnected);
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(history().first().result, u"cancelled"_s);
}

// A disconnect during a run keeps the run's entry with the phone it ran against, even when
// another phone connects before the run has ended.
TEST_F(SyncStopTest, ARunBrokenOffByADisconnectKeepsItsEntryWithItsPhone)
{
    // Only the fake ends the closing requests.
    api().timeouts.leaveTotal = std::chrono::milliseconds(600000);
    selectEverything(1);
    phone.holdUploads(true);
    phone.inject(u"/sync/session/finish"_s, FakeFault::of(Kind::Stall, 600000).repeated());
    const auto done = startTask(sync().startSync());
    ASSERT_TRUE(waitUntil([&] { return phone.requestsTo("/sync/track") > 0; }, 30000));
    runTask(sync().disconnectPhone(), 30000);
    ASSERT_TRUE(waitUntil([&] { return phone.requestsTo("/sync/session/finish") > 0; }, 30000));
    ASSERT_FALSE(*done);

    useAddressOf(second);
    page->setState([&] { sync().selection.syncPlaylists.clear(); });
    connectWith(u"4711"_s);
    ASSERT_TRUE(sync().phoneConnected);
    ASSERT_EQ(sync().phoneDeviceId, second.deviceId());
    ASSERT_TRUE(waitUntil(
        [&] {
            phone.endStalls();
            return *done;
        },
        30000));
    phone.holdUploads(false);

    const QList<SyncProfile> saved = savedProfiles();
    const auto of = [&](const QString& device) {
        const auto it = std::find_if(saved.begin(), saved.end(), [&](const SyncProfile& p) { return p.deviceId() == device; });
        return it == saved.end() ? std::optional<SyncProfile>() : std::optional<SyncProfile>(*it);
    };
    ASSERT_TRUE(of(phone.deviceId()));
    ASSERT_TRUE(of(second.deviceId()));
    ASSERT_EQ(of(phone.deviceId())->syncHistory().size(), 1);
    const SyncHistoryEntry entry = of(phone.deviceId())->syncHistory().first();
    EXPECT_EQ(entry.result, u"cancelled"_s);
    EXPECT_EQ(entry.playlists, 1);
    EXPECT_TRUE(of(second.deviceId())->syncHistory().isEmpty());
}

// "Verbindung trennen" while a phone step waits on a silent or trickling phone: the step ends
// at once and says it was broken off, not that it failed.
class DisconnectBreakOffTest : public PhoneLinkTest {
protected:
    void SetUp() override
    {
        PhoneLinkTest::SetUp();
        pairWithPhone();
        runTask(sync().disconnectPhone(), 30000);
        // Only the break-off may end a request.
        api().timeouts.getHead = std::chrono::milliseconds(600000);
        api().timeouts.postHead = std::chrono::milliseconds(600000);
    }
};

TEST_F(DisconnectBreakOffTest, ADisconnectBreaksOffAStepThatWaitsOnThePhone)
{
    const struct {
        const char* what;
        QString route;
        FakeFault fault;
        bool connected; // the step runs against a connected phone
        std::function<QCoro::Task<>(SyncState&)> step;
        QString line;
        QString status;
    } cases[] = {
        {"connect, silent", u"/health"_s, FakeFault::of(Kind::Stall, 600000), false,
         [](SyncState& s) { return s.connect(); }, u"Verbindungsaufbau abgebrochen."_s, u"Nicht verbunden"_s},
        {"connect, trickling", u"/sync/status"_s, FakeFault::of(Kind::Trickle, 0, 0), false,
         [](SyncState& s) { return s.connect(); }, u"Verbindungsaufbau abgebrochen."_s, u"Nicht verbunden"_s},
        {"prepare, silent", u"/sync/session/prepare"_s, FakeFault::of(Kind::Stall, 600000), true,
         [](SyncState& s) -> QCoro::Task<> { co_await s.prepareSession(); }, u"Manifest-Pruefung abgebrochen."_s, u"Verbindung getrennt"_s},
        {"the phone's library, trickling", u"/library/tracks"_s, FakeFault::of(Kind::Trickle, 0, 0), true,
         [](SyncState& s) { return s.syncChangesFromPhone(); }, u"Handy-Abgleich abgebrochen."_s,
         u"Verbindung getrennt"_s},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        phone.clearFaults();
        if (c.connected) {
            connectWith(QString());
            ASSERT_TRUE(sync().phoneConnected);
            const QString path = QDir(makeTempFolder()).filePath(u"lied %1.mp3"_s.arg(++round));
            const SyncSong song = runTask(SyncSong::fromFile(writeFile(path, QByteArray(700, 'm')), std::nullopt,
                                                             makeTrack(path), 0, 0),
                                          30000);
            page->setState([&] { sync().selection.syncSongs = {song}; });
            // The phone's library is fetched only when the phone is the master.
            QList<SyncProfile> profiles = sync().deviceProfiles.syncProfiles;
            ASSERT_FALSE(profiles.isEmpty());
            SyncProfile::Changes changes;
            changes.phoneIsPlayCountMaster = true;
            profiles[0] = profiles[0].copyWith(changes);
            setProfiles(profiles);
        }
        const qint64 before = phone.requestsTo(c.route.toLatin1());
        const int signOffs = phone.signOffs();
        phone.inject(c.route, c.fault, int(before) + 1);
        const auto done = startTask(c.step(sync()));
        ASSERT_TRUE(waitUntil([&] { return phone.requestsTo(c.route.toLatin1()) > before; }, 30000));
        ASSERT_FALSE(*done);
        ASSERT_TRUE(sync().phoneBusy);
        EXPECT_TRUE(sync().mayDisconnect());
        runTask(sync().disconnectPhone(), 30000);
        ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
        EXPECT_FALSE(sync().phoneConnected);
        EXPECT_FALSE(sync().phoneBusy);
        EXPECT_EQ(sync().syncStatus, c.status);
        EXPECT_TRUE(logged(c.line)) << logTexts().join(u'\n').toStdString();
        EXPECT_EQ(phone.signOffs(), signOffs + (c.connected ? 1 : 0));
        for (const QString& line : logTexts())
            EXPECT_FALSE(line.contains(u"fehlgeschlagen"_s)) << line.toStdString();
    }
    // A busy step that offered no request is not the disconnect's to break off.
    connectWith(QString());
    ASSERT_TRUE(sync().phoneConnected);
    page->setState([&] { sync().phoneBusy = true; });
    EXPECT_FALSE(sync().mayDisconnect());
    runTask(sync().disconnectPhone(), 30000);
    EXPECT_TRUE(sync().phoneConnected);
    page->setState([&] { sync().phoneBusy = false; });
}

// The sign-off waits briefly, however long the phone keeps it.
TEST_F(DisconnectBreakOffTest, TheSignOffOfADisconnectWaitsOnlyBriefly)
{
    connectWith(QString());
    ASSERT_TRUE(sync().phoneConnected);
    phone.inject(u"/sync/disconnect"_s, FakeFault::of(Kind::Stall, 600000));
    const auto done = startTask(sync().disconnectPhone());
    std::shared_ptr<HttpClient> client;
    ASSERT_TRUE(waitUntil(
        [&] {
            client = api().activeHttpClient.lock();
            return phone.requestsTo("/sync/disconnect") > 0 && client && !client->totalDeadlines().empty();
        },
        30000));
    const QTimer* deadline = client->totalDeadlines().front();
    EXPECT_LE(deadline->interval(), 5000);
    testing_support::fireTimer(*deadline);
    ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
    EXPECT_FALSE(sync().phoneConnected);
    EXPECT_FALSE(sync().phoneBusy);
    EXPECT_EQ(sync().syncStatus, u"Verbindung getrennt"_s);
    ASSERT_FALSE(logTexts().isEmpty());
    EXPECT_TRUE(logTexts().last().startsWith(u"Das Handy war nicht mehr erreichbar; Verbindung wird lokal beendet: "_s));
}

} // namespace
