// Play counts reconciled with the fake phone before a run, and the metadata step that
// gives the phone the PC totals.
#include "phone_link_fixture.h"

#include "core/own_error.h"
#include "library/library_state.h"
#include "support/track_builder.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

using namespace app;
using namespace phone_link;
using namespace testing_support;
using namespace Qt::StringLiterals;
using fakephone::FakeFault;

namespace {

// Drives the play count reconciliation and the metadata step that follows it, and compares the
// three places where a count leaves its mark: the PC library, the phone, and the baselines saved
// in the device profile. A test seeds songs and picks the master side, reconciles, and then may
// send the metadata, which hands the totals to the phone and settles songs that never had one. The
// saved baselines carry state from one call to the next, so the order of the calls matters.
// Failures come back as text instead of exceptions, and the recorded requests show what was really
// sent.
class PlayCountTest : public PhoneLinkTest {
protected:
    void SetUp() override
    {
        PhoneLinkTest::SetUp();
        folder_ = makeTempFolder();
        connectWith(QStringLiteral("4711"));
        ASSERT_TRUE(sync().phoneConnected);
        // Connecting leaves a wait for the approval that ends with this log line. Waiting for it
        // here keeps it from landing between the later entries, where tests look at the last line
        // of the log. A fatal failure in SetUp also keeps the test body from running.
        ASSERT_TRUE(waitLogged(QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt.")));
        ASSERT_TRUE(sync().deviceProfiles.activeProfile());
    }

    // Songs with these PC counts, in the library and the selection; the phone holds each
    // with the given counts and the phone lists them as existing.
    void addSongs(const QList<qint64>& pcCounts, const QList<std::pair<qint64, qint64>>& phoneCounts)
    {
        // Both lists are read with the same index, so phoneCounts needs at least as many entries
        // as pcCounts. Each pair is the play count followed by the external count.
        QList<SyncSong> songs;
        for (qsizetype i = 0; i < pcCounts.size(); ++i) {
            const QString path = writeFile(QDir(folder_).filePath(QStringLiteral("song %1.mp3").arg(i)),
                                           QByteArray(64 + i, 'm'));
            const DesktopLibraryTrack track = makeTrack(path, [&](DesktopLibraryTrackFields& f) {
                f.title = QStringLiteral("Titel %1").arg(i);
                f.playCount = pcCounts[i];
            });
            page->setState([&] { page->library().appendLibraryTrack(track); });
            // The source id comes from the file here and is then used for the phone's copy, so
            // both sides mean the same song.
            const SyncSong song = runTask(SyncSong::fromFile(path, std::nullopt, track, pcCounts[i], 0), 30000);
            songs.append(song);
            fakephone::FakeSong onPhone;
            onPhone.sourceId = song.sourceId;
            onPhone.members.insert(u"sourcePath"_s, song.sourcePath);
            onPhone.playCount = phoneCounts[i].first;
            onPhone.externalPlayCount = phoneCounts[i].second;
            phone.seedSong(onPhone);
        }
        page->setState([&] {
            sync().selection.syncSongs = songs;
            sync().existingSourceIds.clear();
            for (const SyncSong& song : songs)
                sync().existingSourceIds.insert(song.sourceId);
        });
    }
    // Changes the first profile, so it fits only tests in which that one belongs to the connected
    // phone. Leaving out the baselines passes an empty map. Tests that give baselines must call
    // addSongs first, because id() reads the selected songs.
    void setMaster(bool phoneMaster, const QHash<QString, qint64>& baselines = {})
    {
        QList<SyncProfile> profiles = sync().deviceProfiles.syncProfiles;
        SyncProfile::Changes changes;
        changes.phoneIsPlayCountMaster = phoneMaster;
        changes.playCountBaselines = baselines;
        profiles[0] = profiles[0].copyWith(changes);
        setProfiles(profiles);
        runTask(sync().deviceProfiles.saveProfiles(), 30000);
    }
    QString id(qsizetype i) { return sync().syncSongs[i].sourceId; }
    qint64 pcCount(qsizetype i) { return page->library().trackForPath(sync().syncSongs[i].sourcePath)->playCount(); }
    // Reads the saved profiles, so a check on it also proves that the baseline was stored. A song
    // without an entry gives nullopt, which differs from both -1 and 0.
    std::optional<qint64> baseline(qsizetype i)
    {
        const QHash<QString, qint64> saved = savedProfiles().first().playCountBaselines();
        return saved.contains(id(i)) ? std::optional<qint64>(saved.value(id(i))) : std::nullopt;
    }
    qint64 phoneCount(qsizetype i) { return phone.song(id(i))->playCount; }
    QUrl base() { return *api().baseUri(); }
    // The step's error text; empty when it succeeded.
    QString run(QCoro::Task<> step)
    {
        try {
            runTask(std::move(step), 60000);
        } catch (const std::exception& error) {
            return describeError(error);
        }
        return {};
    }
    // Returns the error text, empty on success. The number of changed songs is written only when
    // the step succeeds; after a failure the caller's variable keeps its old value, which is why
    // tests start it at -1.
    QString reconcile(qint64* changed = nullptr)
    {
        try {
            const qint64 result = runTask(sync().syncPlayCountsBeforeTransfer(base(), sync().pinController), 60000);
            if (changed)
                *changed = result;
        } catch (const std::exception& error) {
            return describeError(error);
        }
        return {};
    }
    QString sendMetadata() { return run(sync().sendExistingTrackMetadata(base(), sync().pinController)); }
    // Looks only at requests to the first fake phone, in their recorded order. A body that is no
    // JSON object still counts, as an empty object.
    QList<QJsonObject> bodiesTo(const QByteArray& path) const
    {
        QList<QJsonObject> bodies;
        for (const fakephone::FakeRequest& request : phone.requests()) {
            if (request.path == path)
                bodies << QJsonDocument::fromJson(request.body).object();
        }
        return bodies;
    }
    // Also used to aim faults: the count so far plus 1 is the next request to that path, plus 2
    // the one after it.
    int countTo(const QByteArray& path) const { return int(bodiesTo(path).size()); }

    QString folder_;
};

TEST_F(PlayCountTest, PcMasterGivesTheFirstTotalThenAddsOnlyNewPhonePlays)
{
    setMaster(false);
    addSongs({3}, {{7, 0}});
    qint64 changed = -1;
    ASSERT_EQ(reconcile(&changed), QString());
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(pcCount(0), 3);
    // The -1 marks a song that still waits for its first PC total. The phone's 7 old plays are not
    // added, so the PC stays at 3.
    EXPECT_EQ(baseline(0), -1);
    EXPECT_TRUE(logged(u"Hörzahlen-Abgleich startet: PC ist Master. 1 Titel auf dem Handy werden geprüft."_s));
    EXPECT_TRUE(logged(u"Hörzahlen · 1 Titel erhalten beim nächsten Metadaten-Schritt erstmals den PC-Gesamtstand. "
                       u"Alte Handy-Zähler werden dabei nicht addiert."_s));

    ASSERT_EQ(sendMetadata(), QString());
    const QJsonObject item = bodiesTo("/sync/metadata").last().value("tracks"_L1).toArray().first().toObject();
    EXPECT_EQ(item.value("externalPlayCount"_L1).toInteger(), 3);
    EXPECT_EQ(item.value("resetSlavePlayCount"_L1), QJsonValue(true));
    // This is the phone's own count as read during the reconciliation, 7, not the PC total of 3.
    // The phone then ends at 3, not at 10, and the baseline moves from -1 to 0.
    EXPECT_EQ(item.value("acknowledgedSlavePlayCount"_L1).toInteger(), 7);
    EXPECT_EQ(baseline(0), 0);
    EXPECT_EQ(phoneCount(0), 3);

    // Two plays on the phone reach the PC.
    ASSERT_TRUE(phone.playOnPhone(id(0), 2));
    // The phone was given 3 and now shows 5, so 5 - 3 = 2 new plays bring the PC from 3 to 5.
    ASSERT_EQ(reconcile(&changed), QString());
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(pcCount(0), 5);
    EXPECT_EQ(sync().syncSongs[0].playCount, 5);
    EXPECT_EQ(sync().acknowledgedSlavePlayCounts.value(id(0)), 5);
    EXPECT_TRUE(logged(u"Hörzahl · Titel 0 — Handy +2 seit dem letzten Abgleich: PC 3 → 5. Neuer Gesamtstand wird "
                       u"ans Handy zurückgegeben."_s));
    EXPECT_TRUE(logged(u"Hörzahlen-Abgleich abgeschlossen: 1 Titel aktualisiert (PC-Master)."_s));

    // The run stops before the metadata step: the next one adds only the play since.
    ASSERT_TRUE(phone.playOnPhone(id(0), 1));
    // The phone now shows 6 but was last given 3, as no metadata went out in between. Of these
    // three plays two are already in the PC total, so it goes from 5 to 6 and not to 8.
    ASSERT_EQ(reconcile(&changed), QString());
    EXPECT_EQ(pcCount(0), 6);
    ASSERT_EQ(sendMetadata(), QString());
    EXPECT_EQ(phoneCount(0), 6);
    EXPECT_EQ(baseline(0), 0);
    ASSERT_EQ(reconcile(&changed), QString());
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(pcCount(0), 6);
    EXPECT_EQ(logTexts().last(),
              u"Hörzahlen-Abgleich abgeschlossen: Keine neuen Wiedergaben seit dem letzten Abgleich gefunden (PC-Master)."_s);
}

TEST_F(PlayCountTest, AFirstTimeSongWhoseResetFailedAddsNothingAndIsResetAgain)
{
    setMaster(false);
    addSongs({3}, {{7, 0}});
    ASSERT_EQ(reconcile(), QString());
    // Only the next metadata request fails. The song must keep its -1, or the following
    // reconciliation would take the phone's old plays for new ones.
    phone.inject(u"/sync/metadata"_s, FakeFault::raw(500, R"({"ok":false,"error":"voll"})"), countTo("/sync/metadata") + 1);
    EXPECT_THAT(sendMetadata().toStdString(), ::testing::EndsWith("voll"));
    EXPECT_EQ(baseline(0), -1);
    ASSERT_TRUE(phone.playOnPhone(id(0), 3));
    ASSERT_EQ(reconcile(), QString());
    // The phone stands at 7 + 3 = 10, yet nothing is added while the baseline is -1. Plays made
    // before the first total is accepted are dropped by the reset, so both sides end at 3.
    EXPECT_EQ(pcCount(0), 3);
    EXPECT_EQ(baseline(0), -1);
    ASSERT_EQ(sendMetadata(), QString());
    const QJsonObject item = bodiesTo("/sync/metadata").last().value("tracks"_L1).toArray().first().toObject();
    EXPECT_EQ(item.value("resetSlavePlayCount"_L1), QJsonValue(true));
    EXPECT_EQ(phoneCount(0), 3);
    EXPECT_EQ(baseline(0), 0);
}

// With the phone as master, new PC plays are the PC count minus the baseline. They go to the phone
// as a delta, and the PC then takes over the total the phone reports.
TEST_F(PlayCountTest, PhoneMasterTakesThePhoneTotalsAndSendsThePcPlays)
{
    setMaster(true);
    addSongs({10}, {{4, 0}});
    qint64 changed = -1;
    ASSERT_EQ(reconcile(&changed), QString());
    // Without a baseline the PC's surplus of 10 - 4 = 6 cannot be told from old plays, so no delta
    // is sent and the PC drops to 4.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(pcCount(0), 4);
    EXPECT_EQ(baseline(0), 4);
    EXPECT_EQ(countTo("/sync/playcount-deltas"), 0);
    EXPECT_TRUE(logged(u"Hörzahl · Titel 0 — Handy-Master: PC 10 → 4 übernommen."_s));

    // Two plays on the PC, three on the phone.
    page->setState([&] {
        LibraryState& library = page->library();
        const DesktopLibraryTrack* track = library.trackForPath(sync().syncSongs[0].sourcePath);
        // Two plays on top of the 4 just taken over. The copy is built from the library's own
        // entry before that entry is replaced.
        library.replaceLibraryTrack(library.libraryIndexOf(track), track->copyWith({.playCount = 6}));
    });
    ASSERT_TRUE(phone.playOnPhone(id(0), 3));
    // The PC sends 6 - 4 = 2, the phone goes from 7 to 9, and this 9 becomes both the PC count and
    // the new baseline.
    ASSERT_EQ(reconcile(&changed), QString());
    EXPECT_EQ(changed, 1);
    const QList<QJsonObject> deltas = bodiesTo("/sync/playcount-deltas");
    ASSERT_EQ(deltas.size(), 1);
    EXPECT_EQ(deltas[0].value("tracks"_L1).toArray(),
              QJsonArray({QJsonObject{{"sourceId"_L1, id(0)}, {"delta"_L1, 2}}}));
    EXPECT_EQ(pcCount(0), 9);
    EXPECT_EQ(baseline(0), 9);
    EXPECT_TRUE(logged(u"Hörzahl · Titel 0 — PC +2 seit dem letzten Abgleich: Handy 7 → 9. Handy-Master hat den "
                       u"neuen Gesamtstand bestätigt."_s));

    // Plays only on the phone: nothing is sent, and the PC takes the phone's total all the same.
    ASSERT_TRUE(phone.playOnPhone(id(0), 5));
    ASSERT_EQ(reconcile(&changed), QString());
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(countTo("/sync/playcount-deltas"), 1);
    EXPECT_EQ(pcCount(0), 14);
    EXPECT_EQ(baseline(0), 14);
    EXPECT_TRUE(logged(u"Hörzahl · Titel 0 — Handy-Master: PC 9 → 14 übernommen."_s));

    // No new plays anywhere: nothing is sent, nothing changes.
    ASSERT_EQ(reconcile(&changed), QString());
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(countTo("/sync/playcount-deltas"), 1);
    EXPECT_EQ(pcCount(0), 14);
    EXPECT_EQ(logTexts().last(), u"Hörzahlen-Abgleich abgeschlossen: Keine neuen Wiedergaben seit dem letzten Abgleich "
                                 u"gefunden (Handy-Master)."_s);
}

// The baseline has to be saved as soon as the phone accepts the delta, before its totals are read
// again. Here 6 - 4 = 2 plays are sent and the baseline becomes 6, so the second reconciliation
// finds 6 - 6 = 0. With a baseline still at 4 the phone would get the two plays twice and reach 8.
TEST_F(PlayCountTest, AcceptedDeltasAreNotSentAgainWhenTheReReadFails)
{
    addSongs({6}, {{4, 0}});
    setMaster(true, {{id(0), 4}});
    // A reconciliation that sends deltas reads the tracks twice, once to compare and once for the
    // new totals. The fault hits the second read.
    phone.inject(u"/library/tracks"_s, FakeFault::raw(500, R"({"error":"kaputt"})"), countTo("/library/tracks") + 2);
    EXPECT_THAT(reconcile().toStdString(), ::testing::EndsWith("kaputt"));
    EXPECT_EQ(countTo("/sync/playcount-deltas"), 1);
    EXPECT_EQ(phoneCount(0), 6);
    EXPECT_EQ(baseline(0), 6);
    ASSERT_EQ(reconcile(), QString());
    EXPECT_EQ(countTo("/sync/playcount-deltas"), 1);
    EXPECT_EQ(phoneCount(0), 6);
}

TEST_F(PlayCountTest, DeltasLostBeforeTheAnswerAreNotSentASecondTime)
{
    addSongs({6}, {{4, 0}});
    setMaster(true, {{id(0), 4}});
    // The phone applies the deltas, then closes without a reply.
    phone.inject(u"/sync/playcount-deltas"_s, FakeFault::of(FakeFault::Kind::CloseBeforeReply),
                 countTo("/sync/playcount-deltas") + 1);
    const QString error = reconcile();
    EXPECT_FALSE(error.isEmpty());
    // One request within this call: repeating it after the lost reply would add the delta of 2
    // again and lift the phone from 6 to 8. The baseline stays at 4 because no answer confirmed
    // the delta.
    EXPECT_EQ(countTo("/sync/playcount-deltas"), 1);
    EXPECT_EQ(phoneCount(0), 6);
    EXPECT_EQ(pcCount(0), 6);
    EXPECT_EQ(baseline(0), 4);
}

TEST_F(PlayCountTest, FailuresOfTheReconciliationReachTheCaller)
{
    struct Case {
        QString route;
        QByteArray body;
        // Empty where any error text will do. The first case sends the play count as a string,
        // which must be refused and not read as a number.
        QString error;
    };
    const QList<Case> cases{
        {u"/library/tracks"_s, R"({"tracks":[{"sourceId":"%1","playCount":"7"}]})", {}},
        {u"/sync/playcount-deltas"_s, R"({"ok":false})", u"Wiedergaben vom PC abgelehnt."_s},
        {u"/sync/playcount-deltas"_s, R"({"ok":false,"error":"Nein"})", u"Nein"_s},
    };
    addSongs({6}, {{4, 0}});
    setMaster(true, {{id(0), 4}});
    for (const Case& c : cases) {
        QByteArray body = c.body;
        body.replace("%1", id(0).toUtf8());
        // The status is 200 in each case, so the failure has to be found in the body.
        phone.inject(c.route, FakeFault::raw(200, body), countTo(c.route.toUtf8()) + 1);
        const QString error = reconcile();
        EXPECT_FALSE(error.isEmpty()) << c.route.toStdString();
        if (!c.error.isEmpty())
            EXPECT_THAT(error.toStdString(), ::testing::EndsWith(c.error.toStdString()));
        // Nothing may move on failure. This also lets each case start with the same 6 - 4 = 2
        // unsent plays without seeding again.
        EXPECT_EQ(baseline(0), 4);
        EXPECT_EQ(pcCount(0), 6);
    }
}

// The limit applies to the log alone. Each of the 300 songs has 3 - 1 = 2 new plays and goes from
// 1 to 3, and all of them count as changed, while 300 - 120 = 180 lines are folded into one.
TEST_F(PlayCountTest, OnlyTheFirstHundredTwentyDetailLinesAreLogged)
{
    QList<qint64> pc(300, 1);
    QList<std::pair<qint64, qint64>> onPhone(300, {3, 1});
    addSongs(pc, onPhone);
    QHash<QString, qint64> baselines;
    for (qsizetype i = 0; i < 300; ++i)
        baselines.insert(id(i), 0);
    setMaster(false, baselines);
    qint64 changed = 0;
    ASSERT_EQ(reconcile(&changed), QString());
    EXPECT_EQ(changed, 300);
    // The space and dot after the singular word keep the summary lines, which begin with the
    // plural, out of the count.
    const QStringList lines = logTexts().filter(u"Hörzahl · "_s);
    EXPECT_EQ(lines.size(), 120);
    EXPECT_EQ(logTexts().last(), u"Hörzahlen · 180 weitere Änderungen wurden zusammengefasst, damit das Protokoll "
                                 u"übersichtlich bleibt."_s);
    EXPECT_EQ(pcCount(299), 3);
}

// The 120 songs make batches of 50, 50 and 20.
TEST_F(PlayCountTest, MetadataGoesInBatchesOfFifty)
{
    addSongs(QList<qint64>(120, 0), QList<std::pair<qint64, qint64>>(120, {0, 0}));
    setMaster(true);
    ASSERT_EQ(sendMetadata(), QString());
    const QList<QJsonObject> bodies = bodiesTo("/sync/metadata");
    ASSERT_EQ(bodies.size(), 3);
    EXPECT_EQ(bodies[0].value("tracks"_L1).toArray().size(), 50);
    EXPECT_EQ(bodies[1].value("tracks"_L1).toArray().size(), 50);
    EXPECT_EQ(bodies[2].value("tracks"_L1).toArray().size(), 20);
    EXPECT_EQ(bodies[2].value("tracks"_L1).toArray().first().toObject().value("playCountMaster"_L1), "phone"_L1);
    EXPECT_EQ(sync().metadataChecked, 120);
    EXPECT_EQ(sync().metadataTotal, 120);
    EXPECT_TRUE(logged(u"120 vorhandene Titel geprüft, 0 Metadaten aktualisiert."_s));

    // A failed second batch ends the step; the third is not sent.
    phone.inject(u"/sync/metadata"_s, FakeFault::raw(500, "kein json", "text/plain"), countTo("/sync/metadata") + 2);
    EXPECT_FALSE(sendMetadata().isEmpty());
    // Three requests from the first run and two from this one. The progress text stays at 50
    // because only the first batch was answered with success.
    EXPECT_EQ(countTo("/sync/metadata"), 5);
    EXPECT_EQ(sync().syncDetail, u"Metadaten: 50 von 120 geprüft"_s);
}

TEST_F(PlayCountTest, AStopBetweenBatchesMarksOnlyTheSongsSent)
{
    setMaster(false);
    addSongs(QList<qint64>(60, 2), QList<std::pair<qint64, qint64>>(60, {5, 0}));
    ASSERT_EQ(reconcile(), QString());
    ASSERT_EQ(baseline(0), -1);
    // The first reply waits until the stop is set.
    phone.inject(u"/sync/metadata"_s, FakeFault::of(FakeFault::Kind::DelayHead, 3000), countTo("/sync/metadata") + 1);
    auto outcome = std::make_shared<detail::TaskOutcome<void>>();
    // Starts the step without waiting for its end, so the test can set the stop while the request
    // is open. The shared outcome receives the result or the error later.
    detail::capture(sync().sendExistingTrackMetadata(base(), sync().pinController), outcome);
    // The stop must come after the first batch has reached the phone and before its delayed reply.
    // Set earlier it could prevent that batch, set later the second might already be on its way.
    ASSERT_TRUE(waitUntil([&] { return countTo("/sync/metadata") == 1; }, 30000));
    page->setState([&] { sync().syncStopRequested = true; });
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }, 30000));
    // A stop is no error: the step ends normally, but without the closing summary line in the log.
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(countTo("/sync/metadata"), 1);
    EXPECT_EQ(sync().metadataChecked, 50);
    EXPECT_TRUE(logTexts().filter(u"vorhandene Titel geprüft"_s).isEmpty());
    // Index 49 is the last song of the first batch and 50 the first of the second. Only songs
    // whose batch was answered lose the -1, so the others still get their first total in a later
    // run.
    EXPECT_EQ(baseline(49), 0);
    EXPECT_EQ(baseline(50), -1);
    EXPECT_EQ(baseline(59), -1);
}

} // namespace

namespace {

TEST_F(PlayCountTest, MissingPhoneCountsAreReadAsTheirDefaults)
{
    addSongs({1}, {{0, 0}});
    setMaster(false, {{id(0), 0}});
    const struct {
        const char* counts; // the members after the source id
        // The PC count expected after the case. It carries over between cases: the first adds 3 -
        // 1 = 2 to the initial 1, and the other two must leave that 3 alone.
        qint64 pc;
    } cases[] = {
        {R"("playCount":3,"externalPlayCount":1)", 3},
        // No external count: it is the play count, so nothing is new.
        {R"("playCount":5)", 3},
        // No play count: 0, below what the phone was given.
        {R"("externalPlayCount":3)", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counts);
        const QByteArray body = R"({"tracks":[{"sourceId":")" + id(0).toUtf8() + R"(",)" + c.counts + "}]}";
        phone.inject(u"/library/tracks"_s, FakeFault::raw(200, body), countTo("/library/tracks") + 1);
        ASSERT_EQ(reconcile(), QString());
        EXPECT_EQ(pcCount(0), c.pc);
        // The next case starts from an acknowledged baseline again.
        setMaster(false, {{id(0), 0}});
    }
}

TEST_F(PlayCountTest, APhoneMasterBelowItsBaselineGivesThePcItsTotal)
{
    // The phone app was reinstalled: its count starts again below the baseline.
    addSongs({11}, {{0, 0}});
    setMaster(true, {{id(0), 9}});
    ASSERT_EQ(reconcile(), QString());
    // The delta depends on the PC count and the baseline alone, 11 - 9 = 2, however low the
    // phone's count is. The phone goes from 0 to 2, and the PC gives up its 11 for that total.
    const QList<QJsonObject> deltas = bodiesTo("/sync/playcount-deltas");
    ASSERT_EQ(deltas.size(), 1);
    EXPECT_EQ(deltas[0].value("tracks"_L1).toArray(), QJsonArray({QJsonObject{{"sourceId"_L1, id(0)}, {"delta"_L1, 2}}}));
    EXPECT_EQ(phoneCount(0), 2);
    EXPECT_EQ(pcCount(0), 2);
    EXPECT_EQ(baseline(0), 2);
}

// Profiles for two phones are stored, and the one for the phone that is not connected comes first.
// Helpers that use the first profile, setMaster and baseline, therefore do not fit here.
TEST_F(PlayCountTest, OnlyTheConnectedPhonesProfileChanges)
{
    runTask(sync().disconnectPhone(), 30000);
    SyncProfile a = profileOf(u"pa"_s, phone.deviceId(), addressOf(phone), true);
    SyncProfile b = profileOf(u"pb"_s, second.deviceId(), addressOf(second), true);
    SyncProfile::Changes keep;
    keep.playCountBaselines = QHash<QString, qint64>{{u"pc:other"_s, 3}};
    a = a.copyWith(keep);
    setProfiles({a, b});
    // Managed and selected both point to the first phone while the second one connects. The active
    // profile must follow the connected device and not this choice.
    page->setState([&] {
        sync().deviceProfiles.managedDeviceId = phone.deviceId();
        sync().deviceProfiles.selectedProfileId = a.profileId();
    });
    runTask(sync().deviceProfiles.saveProfiles(), 30000);
    useAddressOf(second);
    connectWith(QStringLiteral("4711"));
    ASSERT_TRUE(sync().phoneConnected);
    ASSERT_EQ(sync().deviceProfiles.activeProfile()->profileId(), "pb"_L1);

    const QString path = writeFile(QDir(folder_).filePath(u"b.mp3"_s), QByteArray(80, 'b'));
    const DesktopLibraryTrack track = makeTrack(path, [](DesktopLibraryTrackFields& f) { f.playCount = 2; });
    page->setState([&] { page->library().appendLibraryTrack(track); });
    const SyncSong song = runTask(SyncSong::fromFile(path, std::nullopt, track, 2, 0), 30000);
    fakephone::FakeSong onPhone;
    onPhone.sourceId = song.sourceId;
    onPhone.members.insert(u"sourcePath"_s, song.sourcePath);
    onPhone.playCount = 5;
    second.seedSong(onPhone);
    page->setState([&] { sync().selection.syncSongs = {song}; });

    ASSERT_EQ(reconcile(), QString());
    const QList<SyncProfile> saved = savedProfiles();
    // The id must be among the saved profiles, because the iterator is dereferenced without a
    // check.
    const auto find = [&](const QString& id) {
        return *std::find_if(saved.begin(), saved.end(), [&](const SyncProfile& p) { return p.profileId() == id; });
    };
    // The new song is entered as waiting for its first PC total, in the connected phone's profile
    // only. The other profile keeps its single old entry, neither changed nor extended.
    EXPECT_EQ(find(u"pb"_s).playCountBaselines(), (QHash<QString, qint64>{{song.sourceId, -1}}));
    EXPECT_EQ(find(u"pa"_s).playCountBaselines(), (QHash<QString, qint64>{{u"pc:other"_s, 3}}));
    EXPECT_EQ(countTo("/library/tracks"), 0);
}

} // namespace
