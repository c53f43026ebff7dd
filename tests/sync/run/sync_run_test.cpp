// A sync run to the fake phone: prepare, parallel uploads, stop, loss, and the history entry.
#include "phone_link_fixture.h"

#include "core/iso_time.h"
#include "library/library_state.h"
#include "support/track_builder.h"
#include "sync/run/sync_history.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

using namespace app;
using namespace phone_link;
using namespace testing_support;
using namespace Qt::StringLiterals;
using fakephone::FakeFault;
using Kind = fakephone::FakeFault::Kind;

namespace {

// Runs whole syncs against a fake phone and checks what the phone stored, what the page shows and
// what the saved history says. A test usually connects, writes small files, selects them and then
// runs startSync, which prepares a session, uploads in parallel, closes the session and records an
// entry. Faults injected by path and request number make one step fail at a known point. Helpers
// that change profiles need a connected phone first, and a new selection drops the prepared
// session so that the next run asks the phone again.
QByteArray pattern(qint64 size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    // The first term alone repeats after 256 bytes. Adding i / 251 shifts the pattern as the file
    // goes on, so a lost or doubled block shows up in a comparison, and the seed makes files of
    // equal size differ.
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 131 + seed * 17 + i / 251) & 0xFF);
    return data;
}

class SyncRunTest : public PhoneLinkTest {
protected:
    void SetUp() override
    {
        PhoneLinkTest::SetUp();
        folder_ = makeTempFolder();
    }

    // Connected, with the pairing given up, so only the run talks to the phone.
    void connectPhone()
    {
        connectWith(QStringLiteral("4711"));
        ASSERT_TRUE(sync().phoneConnected);
        ASSERT_TRUE(waitLogged(QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt.")));
    }
    // Works on the first profile, which exists once a phone has connected. Profiles are changed
    // through a copy, and setProfiles puts the whole list back.
    void setParallel(int p)
    {
        QList<SyncProfile> profiles = sync().deviceProfiles.syncProfiles;
        ASSERT_FALSE(profiles.isEmpty());
        SyncProfile::Changes changes;
        changes.parallelTransfers = p;
        profiles[0] = profiles[0].copyWith(changes);
        setProfiles(profiles);
    }
    // File names come from the prefix and the index, so a second call with the same prefix
    // overwrites the first call's files. Tests that loop pass a new prefix per round to get songs
    // the phone does not hold yet.
    QList<SyncSong> makeSongs(int n, qint64 size, const QString& prefix = u"song"_s)
    {
        QList<SyncSong> songs;
        for (int i = 0; i < n; ++i) {
            const QString path = writeFile(QDir(folder_).filePath(QStringLiteral("%1 %2.mp3").arg(prefix).arg(i)),
                                           pattern(size, i));
            const DesktopLibraryTrack track = makeTrack(path, [&](DesktopLibraryTrackFields& f) {
                f.title = QStringLiteral("Titel %1").arg(i);
                f.artist = u"Band"_s;
            });
            songs.append(runTask(SyncSong::fromFile(path, std::nullopt, track, 0, 0), 30000));
        }
        return songs;
    }
    // The prepared session belongs to the old selection. Without discarding it, the next start
    // could go on with needed ids that no longer fit these songs.
    void select(const QList<SyncSong>& songs, const QList<SyncPlaylist>& playlists = {})
    {
        page->setState([&] {
            sync().selection.syncSongs = songs;
            sync().selection.syncPlaylists = playlists;
            sync().discardPreparedSession();
        });
    }
    void runSync(int ms = 60000) { runTask(sync().startSync(), ms); }
    // Read from the saved profiles and not from the page, so an entry counts here once it has
    // really been stored.
    QList<SyncHistoryEntry> history()
    {
        const QList<SyncProfile> saved = savedProfiles();
        return saved.isEmpty() ? QList<SyncHistoryEntry>() : saved.first().syncHistory();
    }

    QString folder_;
};

TEST_F(SyncRunTest, AWholeRunStoresEveryFileAndRecordsItself)
{
    connectPhone();
    const QList<SyncSong> songs = makeSongs(10, 20000);
    // A playlist refers to its songs by normalized path, so the entries have to be built with the
    // same function.
    SyncPlaylist first{u"Erste"_s, u"C:\\Listen\\erste.m3u"_s, {normalize(songs[0].sourcePath), normalize(songs[1].sourcePath)}};
    SyncPlaylist second{u"Zweite"_s, u"C:\\Listen\\zweite.m3u"_s, {normalize(songs[9].sourcePath)}};
    select(songs, {first, second});
    // Connecting may already have polled the status, so the check at the end counts from here.
    const qint64 statusBefore = phone.requestsTo("/sync/status");
    runSync();

    EXPECT_EQ(sync().syncStatus, "Sync abgeschlossen"_L1);
    EXPECT_FALSE(sync().syncRunning);
    EXPECT_EQ(sync().sentSongs, 10);
    EXPECT_EQ(sync().processedSongs, 10);
    EXPECT_EQ(sync().syncErrorCount, 0);
    EXPECT_EQ(sync().transferredBytes, 10 * 20000);
    // Parallel uploads confirm in any order.
    EXPECT_EQ(sync().transferredTitles.size(), 10);
    EXPECT_TRUE(sync().transferredTitles.contains(u"Titel 0 — Band"_s));
    EXPECT_EQ(sync().neededSongCount, 10);
    EXPECT_EQ(sync().syncSongTotal(), 10);
    // The HTTP client of the session belongs to the run and must be gone when it ends.
    EXPECT_EQ(api().sessionHttpClient, nullptr);
    for (int i = 0; i < songs.size(); ++i) {
        QFile file(songs[i].sourcePath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Compares the stored bytes with the file, not just the number of songs: parallel uploads
        // must not mix their contents.
        EXPECT_EQ(phone.storedFile(songs[i].sourceId), file.readAll()) << i;
    }
    EXPECT_TRUE(logged(u"Manifest fertig: 10 für diesen Sync ausgewählt, 0 vorhanden, 0 Konflikt(e)."_s));
    EXPECT_TRUE(logged(u"Sync Ende: 10 gesendet, 0 Fehler, 10 verarbeitet."_s));
    // The header names the PC as master and the prepare body every playlist.
    const QList<fakephone::FakeRequest> requests = phone.requests();
    // Finds the first prepare request by its path, because connecting has already put other
    // requests in the list.
    const auto prepare = std::find_if(requests.begin(), requests.end(),
                                      [](const auto& r) { return r.path == "/sync/session/prepare"; });
    ASSERT_NE(prepare, requests.end());
    const QJsonObject body = QJsonDocument::fromJson(prepare->body).object();
    EXPECT_EQ(body.value("tracks"_L1).toArray().size(), 10);
    EXPECT_EQ(body.value("playlists"_L1).toArray().size(), 2);
    EXPECT_EQ(phone.requestsTo("/sync/session/finish"), 1);
    // One poll after a run without loss.
    EXPECT_EQ(phone.requestsTo("/sync/status") - statusBefore, 1);

    const QList<SyncHistoryEntry> entries = history();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].result, "completed"_L1);
    EXPECT_EQ(entries[0].sentSongs, 10);
    EXPECT_EQ(entries[0].playlists, 2);
    EXPECT_EQ(entries[0].transferredBytes, 200000);
    EXPECT_TRUE(entries[0].startedAtIso.endsWith(u'Z'));
    // The id is made of two numbers joined by a hyphen.
    EXPECT_TRUE(QRegularExpression("^\\d+-\\d+$"_L1).match(entries[0].id).hasMatch());

    // Everything is on the phone now: no upload, the session is still closed.
    select(songs, {first, second});
    runSync();
    EXPECT_EQ(sync().neededSongCount, 0);
    EXPECT_EQ(sync().sentSongs, 0);
    EXPECT_EQ(sync().syncStatus, "Sync abgeschlossen"_L1);
    // Still the ten uploads of the first run. The second one sends no song but closes its session
    // and records an entry of its own.
    EXPECT_EQ(phone.requestsTo("/sync/track"), 10);
    EXPECT_EQ(phone.requestsTo("/sync/session/finish"), 2);
    EXPECT_EQ(history().size(), 2);
}

TEST_F(SyncRunTest, WorkersShareTheSongsOverAtMostPConnections)
{
    connectPhone();
    // The peak is the smaller of the two numbers: 3 workers with 10 songs give 3 uploads at once,
    // and 8 workers with 3 songs also give 3.
    const struct {
        int p;
        int songs;
        int concurrent;
    } cases[] = {{3, 10, 3}, {8, 3, 3}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        setParallel(c.p);
        phone.clearFaults();
        // Slow reading keeps the uploads open long enough to overlap. At full speed one could be
        // over before the next worker starts, and the peak would be left to chance.
        phone.inject("/sync/track", FakeFault::of(Kind::SlowRead, 0, 4096).repeated());
        const QList<SyncSong> songs = makeSongs(c.songs, 40000, QStringLiteral("r%1").arg(round++));
        select(songs);
        runSync();
        EXPECT_EQ(sync().sentSongs, c.songs);
        EXPECT_EQ(phone.maxConcurrentUploads(), c.concurrent);
        // The phone counts all its connections here, so the other requests of the run must not
        // open a fourth beside the uploads.
        EXPECT_LE(phone.maxConnections(), 3);
    }
}

TEST_F(SyncRunTest, APrepareWithNothingToDoStartsNoRun)
{
    connectPhone();
    select(makeSongs(2, 100));
    // An empty plan as well as empty needed ids. The run ends before it begins: no session is
    // closed and no entry is written, unlike a run that finds every song already on the phone.
    phone.inject("/sync/session/prepare",
                 FakeFault::raw(200, R"({"ok":true,"sessionId":"s9","neededSourceIds":[],"plan":[]})"));
    runSync();
    EXPECT_TRUE(logged(u"Nichts zu uebertragen."_s));
    EXPECT_EQ(phone.requestsTo("/sync/track"), 0);
    EXPECT_EQ(phone.requestsTo("/sync/session/finish"), 0);
    EXPECT_TRUE(history().isEmpty());
}

TEST_F(SyncRunTest, AFailedSongEndsTheRunWithErrors)
{
    connectPhone();
    const QList<SyncSong> songs = makeSongs(3, 1000);
    select(songs);
    // One worker sends the songs in order, so the second upload is certain to be songs[1], whose
    // name the history entry must carry.
    setParallel(1);
    phone.inject("/sync/track", FakeFault::of(Kind::OkFalse), 2);
    runSync();
    EXPECT_EQ(sync().syncStatus, "Sync mit Fehlern beendet"_L1);
    EXPECT_EQ(sync().sentSongs, 2);
    // A failed song counts as processed too: 2 sent and 1 failed make 3.
    EXPECT_EQ(sync().processedSongs, 3);
    EXPECT_EQ(sync().syncErrorCount, 1);
    EXPECT_TRUE(sync().phoneConnected);
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(history()[0].result, "failed"_L1);
    EXPECT_EQ(history()[0].errorDetails.size(), 1);
    EXPECT_TRUE(history()[0].errorDetails[0].startsWith(songs[1].fileName + u": "_s));
}

TEST_F(SyncRunTest, ASongThePhoneRefusesFailsAloneAndTheRunGoesOn)
{
    connectPhone();
    setParallel(1);
    const struct {
        const char* what;
        FakeFault fault;
        // Compared with the start of the text, since what follows, such as a position in the JSON,
        // is not fixed here.
        QString errorStart; // after "Fehler bei <file>: "
    } cases[] = {
        {"a list", FakeFault::raw(200, "[1,2]"), u"Antwort: JSON-Objekt erwartet"_s},
        {"HTML", FakeFault::raw(200, "<html>kaputt</html>", "text/html"), u"Ungültiges JSON an Position"_s},
        {"full storage", FakeFault::raw(507, R"({"ok":false,"error":"Nicht genug Speicher auf dem Handy."})"),
         u"Exception: Nicht genug Speicher auf dem Handy."_s},
        {"not verified", FakeFault::of(Kind::NoVerified),
         u"Exception: Android hat den Song angenommen, aber nicht als dauerhaft gespeichert bestaetigt."_s},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<SyncSong> songs = makeSongs(2, 500, QStringLiteral("f%1").arg(round++));
        select(songs);
        phone.clearFaults();
        // Request numbers run on through the whole test. After the two uploads of the first round
        // the next one is number 3, so the fault hits the first song of each round and the second
        // goes through.
        phone.inject("/sync/track", c.fault, int(phone.requestsTo("/sync/track")) + 1);
        runSync();
        EXPECT_EQ(sync().syncStatus, "Sync mit Fehlern beendet"_L1);
        EXPECT_EQ(sync().sentSongs, 1);
        EXPECT_EQ(sync().syncErrorCount, 1);
        EXPECT_TRUE(sync().phoneConnected);
        const QString prefix = u"Fehler bei "_s + songs[0].fileName + u": "_s;
        const QStringList lines = logTexts();
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); });
        ASSERT_NE(line, lines.end());
        EXPECT_TRUE(line->mid(prefix.size()).startsWith(c.errorStart)) << line->toStdString();
        // The song after the refused one has arrived, so a bad answer to one upload does not stop
        // the worker.
        EXPECT_TRUE(phone.song(songs[1].sourceId));
    }
}

// A prepare that fails ends the start as a failed run that sent nothing, saying why: on the
// screen, in the log and in the history.
TEST_F(SyncRunTest, AFailedPrepareEndsTheRunAsFailed)
{
    connectPhone();
    // The replies go from a clean refusal to no reply at all. The closed connection is repeated
    // because the client may send the request again, and it names no text of its own, so there the
    // log prefix is all that is compared.
    const struct {
        const char* what;
        FakeFault fault;
        QString error; // the start of the failure's text
    } cases[] = {
        {"a refusal", FakeFault::raw(403, R"({"ok":false,"error":"Falsche PIN."})"), u"Exception: Falsche PIN."_s},
        {"a server error", FakeFault::raw(500, "Interner Fehler", "text/plain"), u"Ungültiges JSON"_s},
        {"malformed JSON", FakeFault::raw(200, R"({"ok":true,"sessionId":)"), u"Ungültiges JSON"_s},
        {"a closed connection", FakeFault::of(Kind::CloseBeforeReply).repeated(), QString()},
        {"a body beyond the limit", FakeFault::raw(200, "{\"ok\":true,\"pad\":\"" + QByteArray(8192, 'x') + "\"}"),
         u"Exception: Die Antwort des Handys ist größer als"_s},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A finished earlier run leaves its words on the screen until this one ends.
        page->setState([&] {
            sync().syncStatus = u"Sync abgeschlossen"_s;
            sync().syncMessage = u"Sync abgeschlossen. Alle vom Handy angeforderten Songs wurden bestaetigt gespeichert."_s;
        });
        select(makeSongs(3, 500, QStringLiteral("p%1").arg(round++)));
        phone.clearFaults();
        // Each round makes at least one prepare request, so the number of the next one is worked
        // out afresh.
        phone.inject("/sync/session/prepare", c.fault, int(phone.requestsTo("/sync/session/prepare")) + 1);
        // With the limit at 4096 bytes, the reply padded with 8192 is too big while the other
        // replies stay below it.
        sync().phoneApi.timeouts.maxReplyBytes = 4096; // the 600 MB reply, in small
        const qsizetype entries = history().size();
        runSync();
        phone.clearFaults();
        const QStringList lines = logTexts();
        // Searched from the end, because the log still holds the same kind of line from the
        // earlier cases.
        const auto failed = std::find_if(lines.rbegin(), lines.rend(), [&](const QString& l) {
            return l.startsWith(u"Manifest-Pruefung fehlgeschlagen: "_s);
        });
        ASSERT_NE(failed, lines.rend()) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(failed->startsWith(u"Manifest-Pruefung fehlgeschlagen: "_s + c.error)) << failed->toStdString();
        const QString reason = failed->mid(QStringLiteral("Manifest-Pruefung fehlgeschlagen: ").size());
        // The range from rbegin to the found line covers the lines logged after the failure. None
        // of them may say that there was nothing to transfer, which would present the failure as a
        // success.
        EXPECT_FALSE(std::any_of(lines.rbegin(), failed, [](const QString& l) { return l == u"Nichts zu uebertragen."_s; }));
        EXPECT_EQ(sync().syncStatus, u"Sync mit Fehlern beendet"_s);
        // The message on the screen has to contain the whole reason from the log, so the two
        // cannot tell different stories.
        EXPECT_TRUE(sync().syncMessage.contains(reason)) << sync().syncMessage.toStdString();
        ASSERT_TRUE(sync().lastRunEnd);
        EXPECT_EQ(sync().lastRunEnd->status, u"Sync mit Fehlern beendet"_s);
        EXPECT_FALSE(sync().phoneBusy);
        EXPECT_FALSE(sync().syncRunning);
        EXPECT_EQ(phone.requestsTo("/sync/track"), 0);
        ASSERT_EQ(history().size(), entries + 1);
        EXPECT_EQ(history()[0].result, "failed"_L1);
        ASSERT_EQ(history()[0].errorDetails.size(), 1);
        EXPECT_TRUE(history()[0].errorDetails[0].startsWith(u"Manifest: "_s)) << history()[0].errorDetails[0].toStdString();
        // Back to 512 MiB for the next round, as the timeouts belong to the connection and not to
        // a single run.
        sync().phoneApi.timeouts.maxReplyBytes = qint64(512) << 20;
    }
}

// The prepare alone (the button) shows that it failed, not the step it was in.
TEST_F(SyncRunTest, AFailedPrepareAloneSaysSo)
{
    connectPhone();
    select(makeSongs(1, 500));
    phone.inject("/sync/session/prepare", FakeFault::raw(403, R"({"ok":false,"error":"Falsche PIN."})"));
    // Called directly, the prepare returns its failure as text. No run has started, so the status
    // names the prepare and the history stays empty.
    const QString failure = runTask(sync().prepareSession(), 60000);
    EXPECT_EQ(failure, u"Exception: Falsche PIN."_s);
    EXPECT_EQ(sync().syncStatus, u"Manifest-Pruefung fehlgeschlagen"_s);
    EXPECT_FALSE(sync().phoneBusy);
    EXPECT_TRUE(history().isEmpty());
}

// A completed run leaves nothing to resend: the next start asks the phone again, which
// holds every song; a stopped run keeps its session for the rest.
TEST_F(SyncRunTest, AStartAfterACompletedRunPreparesAnewAndSendsNothing)
{
    connectPhone();
    select(makeSongs(3, 1000));
    runSync();
    ASSERT_EQ(sync().syncStatus, u"Sync abgeschlossen"_s);
    // Empty session id and needed ids are what make the next start prepare again and not resume.
    EXPECT_TRUE(sync().syncSessionId.isEmpty());
    EXPECT_TRUE(sync().neededSourceIds.isEmpty());
    const qint64 prepares = phone.requestsTo("/sync/session/prepare");
    const qint64 uploads = phone.requestsTo("/sync/track");
    runSync();
    EXPECT_EQ(sync().syncStatus, u"Sync abgeschlossen"_s);
    EXPECT_EQ(phone.requestsTo("/sync/session/prepare"), prepares + 1);
    EXPECT_EQ(phone.requestsTo("/sync/track"), uploads);
    EXPECT_EQ(sync().sentSongs, 0);
    // The phone already holds the three songs, so the new prepare reports them as present and they
    // count as skipped.
    EXPECT_EQ(sync().skipCount, 3);
    EXPECT_EQ(phone.songs().size(), 3);
}

// A file changed since the selection was loaded is sent as the song it is now, under its
// new identity, and the selection names that copy from then on.
TEST_F(SyncRunTest, AFileChangedAfterThePrepareIsSentUnderItsNewIdentity)
{
    connectPhone();
    const QList<SyncSong> songs = makeSongs(3, 1000);
    select(songs);
    setParallel(1);
    // Prepared before the file is touched, so the needed ids still hold the old identity when the
    // run starts.
    runTask(sync().prepareSession(), 30000);
    ASSERT_EQ(sync().neededSongCount, 3);
    QFile file(songs[1].sourcePath);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Moving the modification time back three days is enough to change the identity; the bytes and
    // the size stay as they were.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-3), QFileDevice::FileModificationTime));
    file.close();
    runSync();
    EXPECT_EQ(sync().syncStatus, u"Sync abgeschlossen"_s);
    EXPECT_EQ(sync().sentSongs, 3);
    EXPECT_EQ(sync().syncErrorCount, 0);
    // The song must not arrive under the id the prepare knew. It is stored once, under the id the
    // selection has now taken over at the same index.
    EXPECT_FALSE(phone.song(songs[1].sourceId));
    const QString newId = sync().syncSongs[1].sourceId;
    EXPECT_NE(newId, songs[1].sourceId);
    ASSERT_TRUE(phone.song(newId));
    EXPECT_EQ(phone.songs().size(), 3);
    EXPECT_TRUE(sync().phoneConnected);
}

TEST_F(SyncRunTest, AStopDuringTheUploadsCancelsTheRunAndClosesTheSession)
{
    connectPhone();
    select(makeSongs(4, 400000));
    phone.inject("/sync/track", FakeFault::of(Kind::SlowRead, 0, 4096).repeated());
    auto done = startTask(sync().startSync());
    // The stop has to hit an upload in progress. Without this wait it could come during the
    // prepare and test another path.
    ASSERT_TRUE(waitUntil([&] { return phone.maxConcurrentUploads() >= 1; }, 30000));
    sync().requestStopSync();
    // Checked before the event loop runs again: the stop drops the client at once, which is what
    // cuts off the running uploads.
    EXPECT_EQ(api().sessionHttpClient, nullptr);
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
    EXPECT_EQ(sync().syncStatus, "Sync abgebrochen"_L1);
    EXPECT_TRUE(sync().phoneConnected);
    EXPECT_TRUE(logged(u"Sync-Abbruch angefordert."_s));
    // The uploads the stop cut off are no errors: the page never reads "Fehler: 4".
    EXPECT_EQ(sync().syncErrorCount, 0);
    EXPECT_TRUE(sync().errorDetails.isEmpty());
    // A stopped run still tells the phone that the session is over.
    EXPECT_EQ(phone.requestsTo("/sync/session/finish"), 1);
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(history()[0].result, "cancelled"_L1);
    EXPECT_TRUE(history()[0].errorDetails.isEmpty());
    // Cut connections close with a delay on the phone's side, so their end is waited for. After
    // that no partly received song may be left.
    EXPECT_TRUE(waitUntil([&] { return phone.openConnections() == 0; }, 30000));
    EXPECT_TRUE(phone.songs().isEmpty());
}

TEST_F(SyncRunTest, ALostConnectionEndsTheRunAndKeepsTheConfirmedSongs)
{
    connectPhone();
    setParallel(1);
    const QList<SyncSong> songs = makeSongs(3, 50000);
    select(songs);
    // From the second upload on, the phone closes after 1000 of 50000 bytes. The fault is repeated
    // so that another attempt by the client fails as well; with one worker exactly songs[0] gets
    // through.
    phone.inject("/sync/track", FakeFault::of(Kind::CloseAfterBytes, 0, 1000).repeated(), 2);
    runSync();
    EXPECT_EQ(sync().syncStatus, "Sync unterbrochen"_L1);
    EXPECT_FALSE(sync().phoneConnected);
    EXPECT_EQ(sync().sentSongs, 1);
    EXPECT_TRUE(phone.song(songs[0].sourceId));
    EXPECT_FALSE(phone.song(songs[1].sourceId));
    EXPECT_FALSE(phone.song(songs[2].sourceId));
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(history()[0].result, "connectionLost"_L1);
    // The closing request went out on a connection of its own and did not fail.
    EXPECT_FALSE(logTexts().join(u'\n').contains("Session-Abschluss"_L1));
    // The sync page tells this end until the phone is back.
    ASSERT_TRUE(sync().lastRunEnd);
    EXPECT_EQ(sync().lastRunEnd->status, "Sync unterbrochen"_L1);
    EXPECT_EQ(sync().lastRunEnd->message, sync().syncMessage);
    EXPECT_TRUE(sync().lastRunEnd->message.startsWith("Der Sync wurde wegen Verbindungsverlust beendet."_L1));
    connectWith(QStringLiteral("4711"));
    ASSERT_TRUE(sync().phoneConnected);
    // The earlier end is forgotten on reconnecting, so the page no longer shows a lost connection.
    EXPECT_FALSE(sync().lastRunEnd);
}

TEST_F(SyncRunTest, AStartWhileTheOldRunStillEndsReturnsQuietly)
{
    connectPhone();
    select(makeSongs(3, 400000));
    phone.inject("/sync/track", FakeFault::of(Kind::SlowRead, 0, 4096).repeated());
    // Delaying the answer to the closing request by 1500 ms keeps the first run alive after the
    // disconnect, long enough to connect again and try a second start.
    phone.inject("/sync/session/finish", FakeFault::of(Kind::DelayHead, 1500));
    auto first = startTask(sync().startSync());
    ASSERT_TRUE(waitUntil([&] { return phone.maxConcurrentUploads() >= 1; }, 30000));
    runTask(sync().disconnectPhone(), 30000);
    // The two differ on purpose: syncRunning is what the page shows and falls with the disconnect,
    // while runAlive() stays true until the old task has really ended.
    ASSERT_FALSE(sync().syncRunning);
    ASSERT_TRUE(sync().run.runAlive());
    connectWith(QStringLiteral("4711"));
    ASSERT_TRUE(sync().phoneConnected);
    const qint64 prepares = phone.requestsTo("/sync/session/prepare");
    runTask(sync().startSync(), 30000);
    // An unchanged count shows that the second start returned before it asked the phone anything.
    EXPECT_EQ(phone.requestsTo("/sync/session/prepare"), prepares);
    EXPECT_FALSE(sync().syncRunning);
    ASSERT_TRUE(waitUntil([&] { return *first; }, 60000));
    EXPECT_FALSE(sync().run.runAlive());
    phone.clearFaults();
    // Once the old task has ended, a start works as usual. Its entry and that of the cut-off run
    // make two.
    runSync();
    EXPECT_EQ(sync().syncStatus, "Sync abgeschlossen"_L1);
    EXPECT_EQ(history().size(), 2);
}

TEST_F(SyncRunTest, TheHistoryKeepsFortyEntriesAndTwelveShortErrors)
{
    connectPhone();
    // No run has taken place here, so the start time that an entry records is set by hand.
    sync().syncStartedAt = page->clock().nowLocal();
    // One more than the history keeps, so the oldest entry has to make way.
    for (int i = 0; i < 41; ++i)
        runTask(sync().recordSyncHistory(u"completed"_s), 30000);
    EXPECT_EQ(history().size(), SyncHistory::keptEntries);

    // The line break, tab and spaces between the two halves shrink to a single space, giving 150 +
    // 1 + 150 = 301 characters. The stored text is cut to 238, the last of them an ellipsis.
    const QString longError = QString(150, u'a') + u"\n\t  "_s + QString(150, u'b');
    sync().addSyncHistoryError(longError);
    // The same text a second time is not added again.
    sync().addSyncHistoryError(longError);
    ASSERT_EQ(sync().errorDetails.size(), 1);
    EXPECT_EQ(sync().errorDetails[0].size(), 238);
    EXPECT_TRUE(sync().errorDetails[0].endsWith(QChar(0x2026)));
    EXPECT_EQ(sync().errorDetails[0].mid(150, 2), " b"_L1);
    // With the long one this makes 14 different errors, of which 12 are kept.
    for (int i = 0; i < 13; ++i)
        sync().addSyncHistoryError(QStringLiteral("Fehler %1").arg(i));
    EXPECT_EQ(sync().errorDetails.size(), 12);
    sync().addSyncHistoryError(u"   "_s);
    EXPECT_EQ(sync().errorDetails.size(), 12);
}

TEST_F(SyncRunTest, FortyTitlesAreKeptOfFiftySentSongs)
{
    connectPhone();
    setParallel(8);
    select(makeSongs(50, 512));
    runSync(120000);
    EXPECT_EQ(sync().sentSongs, 50);
    // The list of titles is capped at 40, in the page's state and in the entry, while the counter
    // goes on to 50.
    EXPECT_EQ(sync().transferredTitles.size(), 40);
    EXPECT_EQ(history().first().transferredTitles.size(), 40);
}

TEST_F(SyncRunTest, TheEstimateFollowsThePagesClock)
{
    // A fixed clock makes the elapsed time exact; with real time the expected text would depend on
    // the speed of the machine.
    page->clock().setNow(QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC));
    const struct {
        bool running;
        int done;
        qsizetype needed;
        qint64 elapsedMs;
        QString text;
        double progress;
    } cases[] = {
        {true, 2, 10, 60000, u"Noch etwa 4:00"_s, 0.2},
        {true, 0, 10, 60000, u"Wird berechnet …"_s, 0.0},
        {true, 10, 10, 60000, u"Letzte Schritte …"_s, 1.0},
        {false, 2, 10, 60000, u"Wird berechnet …"_s, 0.2},
    };
    for (const auto& c : cases) {
        page->setState([&] {
            sync().syncRunning = c.running;
            sync().processedSongs = c.done;
            sync().neededSongCount = c.needed;
            // The start is set to the present and the clock is then moved on, so the elapsed time
            // is exactly the value of the case.
            sync().syncStartedAt = page->clock().nowLocal();
        });
        page->clock().advance(c.elapsedMs);
        EXPECT_EQ(sync().syncTimeEstimate(), c.text);
        EXPECT_DOUBLE_EQ(sync().syncProgress(), c.progress);
    }
    // No run stands behind this flag, so it is taken back before the page is torn down.
    page->setState([&] { sync().syncRunning = false; });
}

TEST_F(SyncRunTest, ParallelTransfersAreClampedAndSaved)
{
    connectPhone();
    const SyncProfile profile = sync().deviceProfiles.syncProfiles.first();
    // A value of 12 is cut to 8 before it is saved, and the log names the value that was stored.
    runTask(sync().setParallelTransfers(profile, 12), 30000);
    EXPECT_EQ(savedProfiles().first().parallelTransfers(), 8);
    EXPECT_TRUE(logged(u"Für "_s + profile.name() + u" werden künftig bis zu 8 Songs gleichzeitig übertragen."_s));
    const qsizetype lines = page->logLines().size();
    // The profile is fetched again because the copy above still holds the old value. Setting the
    // number it already has must not write a log line.
    runTask(sync().setParallelTransfers(sync().deviceProfiles.syncProfiles.first(), 8), 30000);
    EXPECT_EQ(page->logLines().size(), lines);
}

TEST_F(SyncRunTest, SwitchingThePlayCountMasterDropsTheBaselines)
{
    connectPhone();
    QList<SyncProfile> profiles = sync().deviceProfiles.syncProfiles;
    SyncProfile::Changes changes;
    // One planted baseline, so that there is something to lose when the master changes.
    changes.playCountBaselines = QHash<QString, qint64>{{u"pc:a"_s, 4}};
    profiles[0] = profiles[0].copyWith(changes);
    setProfiles(profiles);
    const QString name = profiles[0].name();
    // The same master changes nothing.
    runTask(sync().setPlayCountMaster(sync().deviceProfiles.syncProfiles.first(), false), 30000);
    EXPECT_EQ(sync().deviceProfiles.syncProfiles.first().playCountBaselines().size(), 1);
    // The phone comes first because the PC is the master at this point, and setting the same one
    // again would change nothing. The second round switches back.
    for (const bool phoneMaster : {true, false}) {
        runTask(sync().setPlayCountMaster(sync().deviceProfiles.syncProfiles.first(), phoneMaster), 30000);
        const SyncProfile saved = savedProfiles().first();
        EXPECT_EQ(saved.phoneIsPlayCountMaster(), phoneMaster);
        EXPECT_TRUE(saved.playCountBaselines().isEmpty());
        EXPECT_EQ(logTexts().last(), u"Sync-Master für "_s + name + u": "_s + (phoneMaster ? u"Handy"_s : u"PC"_s)
                                         + u". Beim nächsten Sync wird dessen Stand als Grundlage gesetzt."_s);
    }
}

} // namespace

namespace {

// Adds nothing to the helpers; the name of its own groups the tests with harder failures.
class SyncRunFaultTest : public SyncRunTest {};

TEST_F(SyncRunFaultTest, ARevokedPairingFailsTheFollowingSongs)
{
    pairWithPhone();
    runTask(sync().disconnectPhone(), 30000);
    // Connects without a PIN. This works because of the pairing just made, and the trusted
    // connection is what the fault later takes away.
    connectWith(QString());
    ASSERT_TRUE(sync().phoneConnected);
    ASSERT_TRUE(api().hasTrustedConnection());
    setParallel(1);
    const QList<SyncSong> songs = makeSongs(3, 2000);
    select(songs);
    runTask(sync().prepareSession(), 30000);
    ASSERT_EQ(sync().neededSongCount, 3);
    // The phone forgets its pairings at the second upload. The third is sent without a fault of
    // its own and has to fail for the same reason, which makes two errors.
    phone.inject("/sync/track", FakeFault::of(Kind::RevokePairings), 2);
    runSync();
    // The phone still answers, so a withdrawn pairing counts as a run with errors and not as a
    // lost connection.
    EXPECT_EQ(sync().syncStatus, "Sync mit Fehlern beendet"_L1);
    EXPECT_EQ(sync().sentSongs, 1);
    EXPECT_EQ(sync().syncErrorCount, 2);
    EXPECT_TRUE(phone.song(songs[0].sourceId));
    for (int i : {1, 2}) {
        EXPECT_FALSE(phone.song(songs[i].sourceId)) << i;
        EXPECT_TRUE(logged(u"Fehler bei "_s + songs[i].fileName + u": Exception: Freigabe ungültig. Bitte neu koppeln."_s))
            << i;
    }
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(history()[0].result, "failed"_L1);
}

TEST_F(SyncRunFaultTest, AFailedClosingRequestIsSentAgainInTheCleanUp)
{
    connectPhone();
    // A refusal is still an answer: the songs are confirmed, the run counts as completed and the
    // log carries a note. A connection closed without an answer counts as lost, even though both
    // songs have arrived.
    const struct {
        const char* what;
        FakeFault fault;
        QString status;
        bool connected;
        QString result;
        QString line; // empty: no such line
    } cases[] = {
        {"refused", FakeFault::raw(500, R"({"ok":false,"error":"Session unbekannt."})"), u"Sync abgeschlossen"_s, true,
         u"completed"_s, u"Session-Abschluss konnte nicht bestaetigt werden: Exception: Session unbekannt."_s},
        {"connection closed", FakeFault::of(Kind::CloseBeforeReply).repeated(), u"Sync unterbrochen"_s, false,
         u"connectionLost"_s, QString()},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!sync().phoneConnected)
            connectPhone();
        const QList<SyncSong> songs = makeSongs(2, 700, QStringLiteral("c%1").arg(round++));
        select(songs);
        phone.clearFaults();
        const qint64 before = phone.requestsTo("/sync/session/finish");
        // Numbered from the requests already made, so the fault meets the first closing request of
        // this round and not the one repeated in the clean-up, unless it is marked as repeated.
        phone.inject("/sync/session/finish", c.fault, int(before) + 1);
        const qsizetype historyBefore = history().size();
        const qsizetype linesBefore = page->logLines().size();
        runSync();
        EXPECT_EQ(sync().syncStatus, c.status);
        EXPECT_EQ(sync().phoneConnected, c.connected);
        EXPECT_EQ(sync().sentSongs, 2);
        EXPECT_EQ(api().sessionHttpClient, nullptr);
        // Skips the lines of earlier rounds, as the refusal's note would otherwise still be found
        // in the second case.
        const QStringList lines = logTexts().mid(linesBefore);
        if (!c.line.isEmpty())
            EXPECT_TRUE(lines.contains(c.line)) << lines.join(u'\n').toStdString();
        else
            EXPECT_FALSE(lines.join(u'\n').contains("Session-Abschluss"_L1));
        // Once in the run and once more in the clean-up (the client may resend a request
        // the phone closed without answering).
        const qint64 sent = phone.requestsTo("/sync/session/finish") - before;
        // Two requests are the least; if the client resends each of them once, it makes four.
        EXPECT_GE(sent, 2);
        EXPECT_LE(sent, 4);
        const QList<SyncHistoryEntry> entries = history();
        ASSERT_EQ(entries.size(), historyBefore + 1);
        // Newest first.
        EXPECT_EQ(entries.first().result, c.result);
        phone.clearFaults();
    }
}

TEST_F(SyncRunFaultTest, EveryUploadResetEndsTheRunAsLost)
{
    connectPhone();
    setParallel(1);
    const QList<SyncSong> songs = makeSongs(3, 50000);
    select(songs);
    // A reset where the test above has an orderly close: the broken upload must lead to the same
    // end, with the connection lost and the first song kept.
    phone.inject("/sync/track", FakeFault::of(Kind::ResetAfterBytes, 0, 1000).repeated(), 2);
    runSync();
    EXPECT_EQ(sync().syncStatus, "Sync unterbrochen"_L1);
    EXPECT_FALSE(sync().phoneConnected);
    EXPECT_EQ(sync().sentSongs, 1);
    // Counts the confirmed song alone. The 1000 bytes that got through before each reset are not
    // added.
    EXPECT_EQ(sync().transferredBytes, 50000);
    EXPECT_TRUE(phone.song(songs[0].sourceId));
    EXPECT_FALSE(phone.song(songs[1].sourceId));
    EXPECT_FALSE(phone.song(songs[2].sourceId));
    // The phone keeps nothing of the broken uploads.
    ASSERT_EQ(phone.songs().size(), 1);
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(history()[0].result, "connectionLost"_L1);
    EXPECT_EQ(history()[0].sentSongs, 1);
}

TEST_F(SyncRunFaultTest, TheConnectedPhonesProfileRulesTheStorageNotTheManagedOne)
{
    // Phone A (the first) is managed on the devices page; phone B is the one connected.
    SyncProfile a = profileOf(u"pa"_s, phone.deviceId(), addressOf(phone), true);
    SyncProfile b = profileOf(u"pb"_s, second.deviceId(), addressOf(second), true);
    SyncProfile::Changes keepAll;
    keepAll.minimumFreeStorageBytes = 0;
    a = a.copyWith(keepAll);
    // B keeps 100000 bytes free, A none, so the number of needed songs tells whose profile was
    // used.
    SyncProfile::Changes reserve;
    reserve.minimumFreeStorageBytes = 100000;
    b = b.copyWith(reserve);
    setProfiles({a, b});
    // The page is made to point at A in both places, so that picking the managed or selected
    // profile by mistake would change the result.
    page->setState([&] {
        sync().deviceProfiles.managedDeviceId = phone.deviceId();
        sync().deviceProfiles.selectedProfileId = a.profileId();
    });
    // Leaves 2500 bytes above B's reserve. Two songs of 1000 fit, the remaining 500 are too few
    // for the third, and it is put off.
    second.setCapacity(100000 + 2500);
    useAddressOf(second);
    connectWith(QStringLiteral("4711"));
    ASSERT_TRUE(sync().phoneConnected);
    ASSERT_EQ(sync().phoneDeviceId, second.deviceId());
    ASSERT_TRUE(sync().deviceProfiles.activeProfile());
    EXPECT_EQ(sync().deviceProfiles.activeProfile()->profileId(), "pb"_L1);
    // 1000 bytes each: B's reserve leaves room for two of three, A's would take all.
    select(makeSongs(3, 1000));
    runTask(sync().prepareSession(), 30000);
    EXPECT_EQ(sync().neededSongCount, 2);
    EXPECT_EQ(sync().storageDeferredCount, 1);
    EXPECT_TRUE(logged(u"Manifest fertig: 2 für diesen Sync ausgewählt, 0 vorhanden, 0 Konflikt(e). 1 Titel wegen "
                       u"Speicherreserve zurückgestellt."_s));
    // The first phone is known and managed but not connected, so it must not be asked.
    EXPECT_EQ(phone.requestsTo("/sync/session/prepare"), 0);
}

TEST_F(SyncRunFaultTest, AnAutomaticPlaylistSourceIsLoadedAgainBeforeTheRun)
{
    connectPhone();
    const QString jazz = writeFile(QDir(folder_).filePath(u"jazz.mp3"_s), pattern(900, 1));
    const QString rock = writeFile(QDir(folder_).filePath(u"rock.mp3"_s), pattern(900, 2));
    const DesktopLibraryTrack jazzTrack = makeTrack(jazz, [](DesktopLibraryTrackFields& f) { f.genre = u"Jazz"_s; });
    const DesktopLibraryTrack rockTrack = makeTrack(rock, [](DesktopLibraryTrackFields& f) { f.genre = u"Rock"_s; });
    AutoPlaylist rules;
    rules.id = u"r1"_s;
    rules.name = u"Jazz-Regel"_s;
    rules.genres.insert(u"Jazz"_s);
    page->setState([&] {
        page->library().replaceLibraryTracks({jazzTrack, rockTrack});
        page->library().autoPlaylists = {rules};
    });
    QList<SyncProfile> profiles = sync().deviceProfiles.syncProfiles;
    SyncProfile::Changes changes;
    // The source names the automatic playlist by its id behind the prefix "auto:", so the songs
    // follow from its rule and are not listed in the profile.
    changes.sources = QList<ProfileSource>{ProfileSource::libraryGroup(ProfileSourceType::libraryPlaylist, u"auto:r1"_s)};
    profiles[0] = profiles[0].copyWith(changes);
    setProfiles(profiles);
    runTask(sync().loadProfileSources(*sync().deviceProfiles.activeProfile()), 30000);
    ASSERT_EQ(sync().syncSongs.size(), 1);

    // The rule now matches the second file too; the run loads the source again.
    const DesktopLibraryTrack nowJazz = makeTrack(rock, [](DesktopLibraryTrackFields& f) { f.genre = u"Jazz"_s; });
    // Just the library entry changes its genre; the file stays as it is. The loaded selection
    // still has one song, and the run has to find the second by applying the rule again.
    page->setState([&] { page->library().replaceLibraryTrack(1, nowJazz); });
    runSync();
    EXPECT_EQ(sync().syncSongs.size(), 2);
    EXPECT_EQ(sync().sentSongs, 2);
    EXPECT_EQ(sync().syncStatus, "Sync abgeschlossen"_L1);
    EXPECT_EQ(phone.songs().size(), 2);
}

TEST_F(SyncRunFaultTest, AFailedPlayCountReconciliationEndsTheRunBeforeAnySong)
{
    connectPhone();
    const QList<SyncSong> songs = makeSongs(2, 900);
    select(songs);
    // The play count is sent as text where a number belongs, which makes the reconciliation fail.
    // The number is worked out because connecting may already have fetched the list.
    phone.inject("/library/tracks", FakeFault::raw(200, R"({"tracks":[{"sourceId":"x","playCount":"7"}]})"),
                 int(phone.requestsTo("/library/tracks")) + 1);
    runSync();
    EXPECT_EQ(sync().syncStatus, "Sync mit Fehlern beendet"_L1);
    EXPECT_EQ(sync().syncMessage,
              u"Der Sync konnte nicht vollständig abgeschlossen werden. Details stehen im Protokoll."_s);
    EXPECT_EQ(sync().syncErrorCount, 1);
    // No upload at all shows that the counts are reconciled before the first song is sent.
    EXPECT_EQ(phone.requestsTo("/sync/track"), 0);
    // The session was already open when the failure came, so it still has to be closed on the
    // phone.
    EXPECT_EQ(phone.requestsTo("/sync/session/finish"), 1);
    const QStringList lines = logTexts();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(u"Sync wurde wegen eines Fehlers beendet: "_s);
    })) << lines.join(u'\n').toStdString();
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(history()[0].result, "failed"_L1);
    ASSERT_EQ(history()[0].errorDetails.size(), 1);
    // The prefix "Sync: " marks an error of the run as a whole; the failure of a single song
    // starts with its file name.
    EXPECT_TRUE(history()[0].errorDetails[0].startsWith(u"Sync: "_s));
    EXPECT_TRUE(sync().phoneConnected);
}

} // namespace
