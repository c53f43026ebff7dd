// Finding the phone by UDP: the reply rules, the manual search of "Handy suchen", the
// automatic search for trusted phones and when it runs.
#include "discovery_fixture.h"

#include "sync/screens/connection_cards.h"
#include "sync/screens/sync_screen_values.h"

#include <QPushButton>

using namespace app;
using namespace phone_discovery;
using namespace testing_support;
using namespace Qt::StringLiterals;
using fakephone::BadDiscoveryReply;
using fakephone::FakeFault;

namespace {

// Drives the search for a phone against two fake phones that record datagrams and can hold, mute
// or spoil their answers. Two table tests check the reply and profile rules alone, and the others
// run whole searches through the page's sync state. Such a test starts a task, waits until the
// datagrams have arrived, lets the phones answer, ends the answer window where needed and waits
// for the task's flag. A manual search takes the first answer that counts. An automatic one tries
// the stored address first, then sends a datagram and listens for the whole window. Busy,
// connected, running and paused flags decide whether a search may start.
const QString kSearching = u"Suche Handy im Netzwerk ..."_s;
const QString kTrustedFound = u"Vertrautes Handy gefunden"_s;

TEST(DiscoveryReplyTest, OnlyObjectsWithOkTrueCountAndTheSenderGivesTheHost)
{
    // A missing address means the reply is refused, and the name and device id of that row are
    // then not compared.
    struct Case {
        QByteArray bytes;
        QString sender;
        std::optional<QString> address;
        QString appName;
        QString deviceId;
    };
    const QString lan = u"192.168.0.17"_s;
    // A missing or null port falls back to 48242 and a missing name to the one passed in. Numbers
    // are accepted as name and device id and turned into text, but "ok" must be the boolean true
    // and the port a number. 48250.0 is whole and passes, while 48250.9 is refused and not cut to
    // 48250. 65535 is the highest port that passes. A broken UTF-8 byte in the name becomes the
    // replacement character and doesn't spoil the reply.
    const Case cases[] = {
        {R"({"ok":true})", lan, u"http://192.168.0.17:48242"_s, u"Standard"_s, u""_s},
        {R"({"ok":true,"port":48250.0,"app":7})", lan, u"http://192.168.0.17:48250"_s, u"7"_s, u""_s},
        {R"({"ok":true,"port":48300,"app":"Handy","deviceId":"abc"})", lan, u"http://192.168.0.17:48300"_s,
         u"Handy"_s, u"abc"_s},
        {R"({"ok":true,"port":null,"app":null,"deviceId":42})", lan, u"http://192.168.0.17:48242"_s, u"Standard"_s,
         u"42"_s},
        {"{\"ok\":true,\"app\":\"Ha\xffndy\"}", lan, u"http://192.168.0.17:48242"_s, u"Ha\uFFFDndy"_s, u""_s},
        // An IPv4 sender seen through an IPv6 socket still gives the dotted form.
        {R"({"ok":true,"port":5})", u"::ffff:10.0.0.9"_s, u"http://10.0.0.9:5"_s, u"Standard"_s, u""_s},
        {R"({"ok":"true","port":48250})", lan, std::nullopt, {}, {}},
        {R"({"ok":false,"port":48250})", lan, std::nullopt, {}, {}},
        {R"({"port":48250})", lan, std::nullopt, {}, {}},
        {R"({"ok":true,"port":"48250"})", lan, std::nullopt, {}, {}},
        {R"({"ok":true,"port":{}})", lan, std::nullopt, {}, {}},
        // A port no socket can have.
        {R"({"ok":true,"port":-1})", lan, std::nullopt, {}, {}},
        {R"({"ok":true,"port":0})", lan, std::nullopt, {}, {}},
        {R"({"ok":true,"port":70000})", lan, std::nullopt, {}, {}},
        {R"({"ok":true,"port":22.9})", lan, std::nullopt, {}, {}},
        {R"({"ok":true,"port":48250.9})", lan, std::nullopt, {}, {}},
        {R"({"ok":true,"port":1e20})", lan, std::nullopt, {}, {}},
        {R"({"ok":true,"port":0.5})", lan, std::nullopt, {}, {}},
        {R"({"ok":true,"port":65535})", lan, u"http://192.168.0.17:65535"_s, u"Standard"_s, u""_s},
        {R"([{"ok":true}])", lan, std::nullopt, {}, {}},
        {"kein JSON {", lan, std::nullopt, {}, {}},
        {"", lan, std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        // The host is taken from the sender's address, not from the reply's content. The last
        // argument is the name used when the reply gives none.
        const std::optional<DiscoveredPhone> phone
            = PhoneDiscovery::readReply(c.bytes, QHostAddress(c.sender), u"Standard"_s);
        // This has to stop the test on a mismatch, because the lines below dereference both
        // optionals.
        ASSERT_EQ(phone.has_value(), c.address.has_value());
        if (!phone)
            continue;
        EXPECT_EQ(phone->address, *c.address);
        EXPECT_EQ(phone->appName, c.appName);
        EXPECT_EQ(phone->deviceId, c.deviceId);
    }
}

TEST(DiscoveryReplyTest, AProfileIsSearchedOnlyWhenActiveTrustedAndNotOff)
{
    // The first three rows differ only in the mode and qualify. Each later row breaks exactly one
    // condition, so a failing row points to the check that is missing.
    struct Case {
        bool active;
        AutoSyncMode mode;
        QString clientId;
        QString token;
        bool expected;
    };
    const Case cases[] = {
        {true, AutoSyncMode::ask, u"c"_s, u"t"_s, true},
        {true, AutoSyncMode::preview, u"c"_s, u"t"_s, true},
        {true, AutoSyncMode::automatic, u"c"_s, u"t"_s, true},
        {true, AutoSyncMode::off, u"c"_s, u"t"_s, false},
        {false, AutoSyncMode::ask, u"c"_s, u"t"_s, false},
        {true, AutoSyncMode::ask, u""_s, u"t"_s, false},
        {true, AutoSyncMode::ask, u"c"_s, u""_s, false},
    };
    for (const Case& c : cases) {
        SyncProfileFields f;
        f.profileId = u"p"_s;
        f.deviceId = u"d"_s;
        f.isActive = c.active;
        f.autoSyncMode = c.mode;
        f.trustedClientId = c.clientId;
        f.trustedToken = c.token;
        EXPECT_EQ(PhoneDiscovery::canDiscoverProfileAutomatically(SyncProfile(f)), c.expected)
            << c.active << int(c.mode) << c.clientId.toStdString() << c.token.toStdString();
    }
}

// --- manual ------------------------------------------------------------------------------

TEST_F(DiscoveryTest, TheFirstReleasedPhoneWinsAManualSearchTrustedOrNot)
{
    // Only the second phone is paired, so one round is won by a trusted phone and the other by an
    // untrusted one. A manual search must treat both alike.
    pairWith(second);
    struct Case {
        bool secondFirst;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.secondFirst);
        fakephone::FakePhone& winner = c.secondFirst ? second : phone;
        fakephone::FakePhone& loser = c.secondFirst ? phone : second;
        // The datagram lists keep growing over the rounds, so each round counts from where it
        // started.
        const qsizetype firstBefore = phone.datagrams().size();
        const qsizetype secondBefore = second.datagrams().size();
        // With the answers held back, the test and not the network decides which phone is first.
        phone.holdDiscoveryReplies(true);
        second.holdDiscoveryReplies(true);
        sync().pinController = u"4711"_s;
        const auto done = startTask(sync().discover());
        // Checked right after the start: the busy flag must be up at once, because it is what
        // keeps a second search from starting.
        EXPECT_TRUE(sync().phoneBusy);
        EXPECT_EQ(sync().syncStatus, kSearching);
        // Both phones must have the request before either answer goes out, or the loser might not
        // take part at all.
        ASSERT_TRUE(datagramsArrived(phone, firstBefore + 1));
        ASSERT_TRUE(datagramsArrived(second, secondBefore + 1));
        winner.releaseDiscoveryReplies();
        loser.releaseDiscoveryReplies();
        ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));

        // One search sends each phone one datagram, with no repeats.
        EXPECT_EQ(phone.datagrams().size(), firstBefore + 1);
        EXPECT_EQ(phone.datagrams().last(), PhoneDiscovery::request);
        EXPECT_EQ(second.datagrams().last(), PhoneDiscovery::request);
        EXPECT_EQ(sync().syncAddressController, addressOf(winner));
        EXPECT_EQ(sync().phoneDeviceId, winner.deviceId());
        EXPECT_TRUE(sync().showManualConnection);
        EXPECT_TRUE(logged(u"Handy gefunden: "_s + addressOf(winner)));
        // A manual search goes straight on to connect to the phone it found.
        EXPECT_TRUE(sync().phoneConnected);
        EXPECT_EQ(sync().phoneAppName, winner.appName());
        EXPECT_FALSE(sync().phoneBusy);
        // The first answer ended the wait, so no window timer may be left behind to fire into a
        // later search.
        EXPECT_EQ(discovery().windowTimer(), nullptr);
        // The untrusted phone is asked for trust; its question runs out unanswered.
        if (!c.secondFirst)
            ASSERT_TRUE(waitLogged(u"Freigabe am Handy wurde nicht rechtzeitig bestätigt."_s));
        leave();
        phone.holdDiscoveryReplies(false);
        second.holdDiscoveryReplies(false);
    }
}

TEST_F(DiscoveryTest, AManualSearchSkipsRepliesThatDoNotCount)
{
    // With the second phone silent, the answers come from one phone only and their order is known.
    second.setDiscoveryMuted(true);
    struct Case {
        QList<BadDiscoveryReply> before;
        QString address;
        QString appName;
        QString deviceId;
    };
    // In the first row seven unusable replies come before the phone's real one and must not end
    // the search. In the second the bare reply itself counts: it is read with the default port and
    // name and an empty device id, and it wins over the fuller answer behind it.
    const Case cases[] = {
        {{BadDiscoveryReply::NotJson, BadDiscoveryReply::Array, BadDiscoveryReply::OkText, BadDiscoveryReply::PortText,
          BadDiscoveryReply::NegativePort, BadDiscoveryReply::HugePort, BadDiscoveryReply::FractionalPort},
         addressOf(phone), u"Testhandy"_s, u"fake-phone-1"_s},
        {{BadDiscoveryReply::OnlyOk}, u"http://127.0.0.1:48242"_s, u"Zorviks Pocket Studio"_s, u""_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        phone.setBadDiscoveryReplies(c.before);
        runTask(sync().discover(), 30000);
        EXPECT_EQ(sync().syncAddressController, c.address);
        EXPECT_EQ(sync().phoneAppName, c.appName);
        EXPECT_EQ(sync().phoneDeviceId, c.deviceId);
        const QStringList lines = logTexts();
        // The found line is looked up as the last but one, so a shorter log would give an index
        // below zero.
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[lines.size() - 2], u"Handy gefunden: "_s + c.address);
        // A port no socket can have is named, not used.
        if (c.before.contains(BadDiscoveryReply::NegativePort)) {
            // The three bad ports are logged as they were sent, 48250.9 with its fraction.
            EXPECT_TRUE(lines.contains(u"Antwort im Netzwerk ignoriert: Port -1 ist ungültig."_s));
            EXPECT_TRUE(lines.contains(u"Antwort im Netzwerk ignoriert: Port 70000 ist ungültig."_s));
            EXPECT_TRUE(lines.contains(u"Antwort im Netzwerk ignoriert: Port 48250.9 ist ungültig."_s));
        }
        // The connect ran: without PIN or trust it names what it needs, in the sync log too.
        EXPECT_EQ(lines.last(), precondition());
        EXPECT_TRUE(syncLogLineMatches(lines.last()));
        EXPECT_FALSE(sync().phoneBusy);
        // The search is over although the connect never began.
        EXPECT_EQ(sync().syncStatus, u"Handy gefunden"_s);
    }
}

TEST_F(DiscoveryTest, AManualSearchWithoutAnswerOrSocketSaysSo)
{
    // A muted phone still receives the datagram, so the test can see that the request went out
    // although no answer comes.
    phone.setDiscoveryMuted(true);
    second.setDiscoveryMuted(true);
    const auto done = startTask(sync().discover());
    ASSERT_TRUE(datagramsArrived(phone, 1));
    ASSERT_TRUE(datagramsArrived(second, 1));
    // The window is ended by hand so the test need not sit it out. The timer is dereferenced
    // unchecked and so must exist, which is why the datagrams are awaited first.
    fireTimer(*discovery().windowTimer());
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    EXPECT_TRUE(logged(u"Kein Handy gefunden. Starte PC-Sync am Handy und pruefe WLAN."_s));
    EXPECT_EQ(sync().syncStatus, u"Kein Handy gefunden"_s);
    EXPECT_FALSE(sync().phoneBusy);
    EXPECT_EQ(sync().syncAddressController, addressOf(phone)) << "the field keeps its text";

    // An address of no interface here cannot be bound.
    discovery().bindAddress = QHostAddress(u"192.0.2.1"_s);
    runTask(sync().discover(), 30000);
    const QStringList lines = logTexts();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(u"Suche fehlgeschlagen: "_s)) << lines.last().toStdString();
    // The line must go on after the prefix, so that the log gives the reason for the failure.
    EXPECT_GT(lines.last().size(), QStringLiteral("Suche fehlgeschlagen: ").size());
    EXPECT_FALSE(sync().phoneBusy);
    EXPECT_EQ(sync().syncStatus, u"Suche fehlgeschlagen"_s) << "the search is over";
    // The one datagram is from the first search. After a failed bind nothing is sent.
    EXPECT_EQ(phone.datagrams().size(), 1);
}

TEST_F(DiscoveryTest, AManualSearchWaitsForNoOtherWork)
{
    for (const bool running : {false, true}) {
        // Each round sets one flag and clears the other: first phoneBusy, then syncRunning. Either
        // alone must be enough to stop the search.
        page->setState([&] {
            sync().phoneBusy = !running;
            sync().syncRunning = running;
        });
        // The task ends at once and leaves no trace: no datagram goes out and the status text
        // stays as it was.
        runTask(sync().discover());
        EXPECT_EQ(phone.datagrams().size(), 0);
        EXPECT_EQ(sync().syncStatus, u"Bereit"_s);
    }
}

TEST_F(DiscoveryTest, TheCardsSearchButtonStartsTheSearch)
{
    phone.setDiscoveryMuted(true);
    std::unique_ptr<QWidget> card(connectionCard(*page));
    card->show();
    // The button is found by its object name, so renaming it in the card breaks this test.
    auto* button = card->findChild<QPushButton*>(u"discoverButton"_s);
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_TRUE(sync().phoneBusy);
    ASSERT_TRUE(datagramsArrived(phone, 1));
    fireTimer(*discovery().windowTimer());
    // A click gives no task to wait for, so the cleared busy flag marks the end of the search.
    ASSERT_TRUE(waitUntil([&] { return !sync().phoneBusy; }));
    EXPECT_EQ(sync().syncStatus, u"Kein Handy gefunden"_s);
}

// --- automatic ---------------------------------------------------------------------------

TEST_F(DiscoveryTest, AStoredAddressThatNamesThePhoneConnectsWithoutADatagram)
{
    pairWith(phone);
    // Pairing leaves the mode off, and a profile with that mode is not searched for.
    setMode(phone.deviceId(), AutoSyncMode::ask);
    // A find through the stored address is logged with the profile's name, while a find by
    // datagram uses the app name from the answer.
    const QString name = sync().deviceProfiles.syncProfiles[profileOf(phone.deviceId())].name();
    runTask(sync().discoverTrustedDeviceAutomatically(), 30000);
    EXPECT_TRUE(sync().phoneConnected);
    EXPECT_EQ(sync().phoneDeviceId, phone.deviceId());
    EXPECT_EQ(sync().syncAddressController, addressOf(phone));
    EXPECT_TRUE(logged(u"Vertrautes Handy über die gespeicherte Adresse gefunden: "_s + name + u'.'));
    EXPECT_TRUE(phone.datagrams().isEmpty());
    EXPECT_TRUE(second.datagrams().isEmpty());
    // The flag must fall after each search, since a tick does nothing while it is set.
    EXPECT_FALSE(discovery().trustedDiscoveryRunning);
    // What the automatic connect goes on with: this profile has nothing to send yet.
    EXPECT_TRUE(logged(u"Automatischer Sync übersprungen: Für "_s + name + u" sind noch keine Quellen gespeichert."_s));
}

TEST_F(DiscoveryTest, AStoredAddressThatFailsIsSkippedAndTheDatagramFindsThePhone)
{
    pairWith(phone);
    setMode(phone.deviceId(), AutoSyncMode::ask);
    // The head timeout has to be far shorter than the 60000 ms stall below, so that the stored
    // address fails by timeout and the search can go on.
    api().timeouts.getHead = std::chrono::milliseconds(300);
    enum class Stored { Refusing, OtherDevice, TimingOut };
    for (const Stored stored : {Stored::Refusing, Stored::OtherDevice, Stored::TimingOut}) {
        SCOPED_TRACE(int(stored));
        // The stall is aimed at one request by its number. If the phone has had four health
        // requests, the fifth stalls, and the request of the later connect goes through.
        const qint64 healthBefore = phone.requestsTo("/health");
        switch (stored) {
        case Stored::Refusing:
            // Nothing is expected to listen on this loopback port, so the connection is refused
            // quickly.
            setLastAddress(phone.deviceId(), u"http://127.0.0.1:1"_s);
            break;
        case Stored::OtherDevice:
            // This address does answer, but as another device. Being reachable is not enough: the
            // device id has to match the profile.
            setLastAddress(phone.deviceId(), addressOf(second));
            break;
        case Stored::TimingOut:
            setLastAddress(phone.deviceId(), addressOf(phone));
            phone.inject(u"/health"_s, FakeFault::of(FakeFault::Kind::Stall, 60000), int(healthBefore) + 1);
            break;
        }
        const qsizetype linesBefore = logTexts().size();
        const qint64 readBefore = discovery().repliesRead();
        const auto done = startTask(sync().discoverTrustedDeviceAutomatically());
        // The answers of both phones, the untrusted one ignored.
        endWindowAfter(readBefore + 2);
        ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
        EXPECT_TRUE(sync().phoneConnected);
        EXPECT_EQ(sync().syncAddressController, addressOf(phone));
        EXPECT_EQ(sync().phoneDeviceId, phone.deviceId());
        // Only the lines of this round are looked at, since the log keeps those of earlier rounds.
        const QStringList lines = logTexts().mid(linesBefore);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), u"Vertrautes Handy automatisch gefunden: Testhandy."_s) << "nothing about the skip";
        EXPECT_FALSE(discovery().trustedDiscoveryRunning);
        EXPECT_EQ(discovery().windowTimer(), nullptr);
        leave();
        // The injected fault is removed so that it can't reach a later request.
        phone.clearFaults();
    }
}

TEST_F(DiscoveryTest, TheFirstTrustedAnswerWinsAfterTheWholeWindow)
{
    // Both phones are trusted, so only the order of their answers can decide between them.
    pairWith(phone);
    pairWith(second);
    for (const QString& id : {phone.deviceId(), second.deviceId()}) {
        setMode(id, AutoSyncMode::preview);
        setLastAddress(id, QString());
    }
    for (const bool secondFirst : {true, false}) {
        SCOPED_TRACE(secondFirst);
        fakephone::FakePhone& winner = secondFirst ? second : phone;
        fakephone::FakePhone& later = secondFirst ? phone : second;
        // The addresses are emptied again in each round. With one stored, the search could connect
        // through it and never send a datagram.
        for (const QString& id : {phone.deviceId(), second.deviceId()})
            setLastAddress(id, QString());
        phone.holdDiscoveryReplies(true);
        second.holdDiscoveryReplies(true);
        const qint64 readBefore = discovery().repliesRead();
        const qsizetype winnerBefore = winner.datagrams().size();
        const qsizetype laterBefore = later.datagrams().size();
        const auto done = startTask(sync().discoverTrustedDeviceAutomatically());
        ASSERT_TRUE(datagramsArrived(winner, winnerBefore + 1));
        ASSERT_TRUE(datagramsArrived(later, laterBefore + 1));
        ASSERT_TRUE(waitUntil([&] { return discovery().windowTimer() != nullptr; }, 30000));
        winner.releaseDiscoveryReplies();
        // The first answer must have been read before the second is released, otherwise the order
        // would be left to chance.
        ASSERT_TRUE(waitUntil([&] { return discovery().repliesRead() == readBefore + 1; }, 30000));
        // A trusted answer does not end the wait: a later one still counts.
        QCoreApplication::processEvents();
        // Checked for null first, because the next line dereferences the timer. A manual search
        // would have been over by now.
        ASSERT_NE(discovery().windowTimer(), nullptr);
        EXPECT_TRUE(discovery().windowTimer()->isActive());
        EXPECT_FALSE(*done);
        later.releaseDiscoveryReplies();
        endWindowAfter(readBefore + 2);
        ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
        EXPECT_TRUE(sync().phoneConnected);
        // The later answer was read too, but the first one keeps its place.
        EXPECT_EQ(sync().phoneDeviceId, winner.deviceId());
        EXPECT_EQ(sync().syncAddressController, addressOf(winner));
        EXPECT_TRUE(logged(u"Vertrautes Handy automatisch gefunden: "_s + winner.appName() + u'.'));
        leave();
        phone.holdDiscoveryReplies(false);
        second.holdDiscoveryReplies(false);
    }
}

TEST_F(DiscoveryTest, AnswersOfUntrustedPhonesLeaveNoTrace)
{
    pairWith(phone);
    setMode(phone.deviceId(), AutoSyncMode::automatic);
    setLastAddress(phone.deviceId(), QString());
    // The trusted phone stays silent, so anything the search did would have to come from the
    // untrusted one.
    phone.setDiscoveryMuted(true);
    // A bare answer names no device, so no trusted one.
    second.setBadDiscoveryReplies({BadDiscoveryReply::OnlyOk});
    // Log, status and address are noted before the start, because the user must not notice a
    // search that finds nothing.
    const QStringList linesBefore = logTexts();
    const QString statusBefore = sync().syncStatus;
    const QString addressBefore = sync().syncAddressController;
    const auto done = startTask(sync().discoverTrustedDeviceAutomatically());
    // Two answers are expected from the second phone: the bare one and then its regular one.
    endWindowAfter(2);
    ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
    EXPECT_FALSE(sync().phoneConnected);
    EXPECT_EQ(logTexts(), linesBefore);
    EXPECT_EQ(sync().syncStatus, statusBefore);
    EXPECT_EQ(sync().syncAddressController, addressBefore);
    // The untrusted phone was not even asked for its health, so nothing beyond the datagram
    // reached it.
    EXPECT_EQ(second.requestsTo("/health"), 0);
    EXPECT_FALSE(discovery().trustedDiscoveryRunning);
}

TEST_F(DiscoveryTest, ATickDoesNothingWhileOtherWorkRunsOrNoProfileQualifies)
{
    pairWith(phone);
    setMode(phone.deviceId(), AutoSyncMode::ask);
    // Each value stands for one obstacle. All other conditions stay fulfilled in its round, so
    // each check is tested alone.
    enum class Why { Connected, Syncing, Busy, Searching, ModeOff, Inactive };
    for (const Why why : {Why::Connected, Why::Syncing, Why::Busy, Why::Searching, Why::ModeOff, Why::Inactive}) {
        SCOPED_TRACE(int(why));
        const qint64 healthBefore = phone.requestsTo("/health");
        // All three flags are written in each round, which also clears the obstacle of the round
        // before.
        page->setState([&] {
            sync().phoneConnected = why == Why::Connected;
            sync().syncRunning = why == Why::Syncing;
            sync().phoneBusy = why == Why::Busy;
        });
        discovery().trustedDiscoveryRunning = why == Why::Searching;
        // Mode and activity are set anew each time too, so that ModeOff doesn't last into the
        // Inactive round.
        SyncProfile::Changes changes;
        changes.autoSyncMode = why == Why::ModeOff ? AutoSyncMode::off : AutoSyncMode::ask;
        changes.isActive = why != Why::Inactive;
        change(phone.deviceId(), changes);
        runTask(sync().discoverTrustedDeviceAutomatically());
        // The paired phone has a health route that a search would ask, so an unchanged count shows
        // the stored address was not tried either.
        EXPECT_EQ(phone.requestsTo("/health"), healthBefore);
        EXPECT_TRUE(phone.datagrams().isEmpty());
        EXPECT_EQ(discovery().windowTimer(), nullptr);
        // A skipped tick must leave the flag as it found it. Clearing it would let another search
        // start beside the one still running.
        EXPECT_EQ(discovery().trustedDiscoveryRunning, why == Why::Searching);
    }
    page->setState([&] {
        sync().phoneConnected = false;
        sync().syncRunning = false;
        sync().phoneBusy = false;
    });
    discovery().trustedDiscoveryRunning = false;
}

// "Handy trennen" stays done: the automatic search leaves the phone alone until the user
// connects again.
TEST_F(DiscoveryTest, TheUsersDisconnectPausesTheAutomaticSearch)
{
    pairWith(phone);
    const SyncProfile profile = sync().deviceProfiles.syncProfiles[profileOf(phone.deviceId())];
    // Setting the mode starts a search by itself, so no tick is needed to get connected.
    runTask(sync().setAutoSyncMode(profile, AutoSyncMode::automatic), 30000);
    ASSERT_TRUE(waitUntil([&] { return sync().phoneConnected; }, 30000));
    // The connection is up before the work around it has ended. Disconnecting earlier would run
    // into a search or connect still in progress.
    ASSERT_TRUE(waitUntil([&] { return !discovery().trustedDiscoveryRunning && !sync().phoneBusy; }, 30000));
    runTask(sync().disconnectPhone(), 30000);
    ASSERT_FALSE(sync().phoneConnected);
    const qint64 healthBefore = phone.requestsTo("/health");
    // The phone could still be reached and its profile still qualifies, so only the pause keeps
    // these three ticks from connecting again.
    for (int tick = 0; tick < 3; ++tick)
        runTask(sync().discoverTrustedDeviceAutomatically());
    EXPECT_FALSE(sync().phoneConnected);
    EXPECT_EQ(phone.requestsTo("/health"), healthBefore);
    EXPECT_TRUE(discovery().automaticDiscoveryPaused);

    // The user's own connect ends the pause.
    runTask(sync().connect(), 30000);
    ASSERT_TRUE(sync().phoneConnected);
    EXPECT_FALSE(discovery().automaticDiscoveryPaused);
    // In automatic mode the connect may be followed by a sync, so the test lets that work finish
    // before the page goes away.
    ASSERT_TRUE(waitUntil([&] { return !sync().phoneBusy && !sync().syncRunning; }, 60000));
}

// --- the timer ---------------------------------------------------------------------------

TEST_F(DiscoveryTest, ChoosingAModeThatFindsThePhoneStartsTheTimerAndOneSearch)
{
    pairWith(phone);
    EXPECT_FALSE(sync().trustedDiscoveryTimer.isActive()) << "pairing alone starts nothing";
    // This is a copy, so it keeps the mode it has now whatever is saved later.
    const SyncProfile profile = sync().deviceProfiles.syncProfiles[profileOf(phone.deviceId())];
    ASSERT_EQ(profile.autoSyncMode(), AutoSyncMode::off);

    runTask(sync().setAutoSyncMode(profile, AutoSyncMode::ask), 30000);
    EXPECT_TRUE(sync().trustedDiscoveryTimer.isActive());
    // 35000 ms, so one tick every 35 seconds.
    EXPECT_EQ(sync().trustedDiscoveryTimer.interval(), 35000);
    // The search ran at once, without waiting for the first tick.
    ASSERT_TRUE(waitUntil([&] { return sync().phoneConnected; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return !discovery().trustedDiscoveryRunning; }, 30000));
    // The mode must also be in the saved profiles, as the search at the next start depends on it.
    EXPECT_EQ(savedProfiles().at(0).autoSyncMode(), AutoSyncMode::ask);
    leave();

    const qint64 healthBefore = phone.requestsTo("/health");
    // The copy still says off from before the first change, yet the saved mode is ask. The call
    // must therefore write the new mode without comparing it with the copy's.
    runTask(sync().setAutoSyncMode(profile, AutoSyncMode::off), 30000);
    // Switching the mode off doesn't stop the timer. It goes on ticking, and each tick checks the
    // profiles itself.
    EXPECT_TRUE(sync().trustedDiscoveryTimer.isActive());
    EXPECT_EQ(savedProfiles().at(0).autoSyncMode(), AutoSyncMode::off);
    // A later tick skips the profile.
    QMetaObject::invokeMethod(&sync().trustedDiscoveryTimer, "timeout", Qt::DirectConnection);
    // Gives work queued by the tick a chance to run, so that a search started by mistake would
    // show.
    QCoreApplication::processEvents();
    EXPECT_FALSE(discovery().trustedDiscoveryRunning);
    EXPECT_EQ(phone.requestsTo("/health"), healthBefore);
}

TEST_F(DiscoveryTest, StoredProfilesThatCanBeFoundStartTheSearchAtStartUp)
{
    EXPECT_FALSE(sync().trustedDiscoveryTimer.isActive());
    pairWith(phone);
    const SyncProfile profile = sync().deviceProfiles.syncProfiles[profileOf(phone.deviceId())];
    // This stores the mode and leads to a first connect, which prepares what the restarted page is
    // to find.
    runTask(sync().setAutoSyncMode(profile, AutoSyncMode::ask), 30000);
    ASSERT_TRUE(waitUntil([&] { return sync().phoneConnected; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return !discovery().trustedDiscoveryRunning; }, 30000));
    leave();

    // From here on no mode is chosen and no search is called for: the new page must start both
    // timer and search from the stored profiles.
    restartPage();
    EXPECT_TRUE(sync().trustedDiscoveryTimer.isActive());
    ASSERT_TRUE(waitUntil([&] { return sync().phoneConnected; }, 30000));
    EXPECT_TRUE(logged(u"Vertrautes Handy über die gespeicherte Adresse gefunden: "_s + profile.name() + u'.'));
    leave();
    // Disposal is a task of its own and has to be finished before the timer is checked.
    testing_support::runTask(page->dispose(), 30000);
    EXPECT_FALSE(sync().trustedDiscoveryTimer.isActive()) << "disposal stops it";
}

TEST_F(DiscoveryTest, DisposalEndsASearchStillWaiting)
{
    // With both phones silent, no answer can end the search, so it is still waiting when the page
    // is stopped.
    phone.setDiscoveryMuted(true);
    second.setDiscoveryMuted(true);
    const auto done = startTask(sync().discover());
    ASSERT_TRUE(datagramsArrived(phone, 1));
    // The window timer is not fired by hand here. Stopping the page has to release the waiting
    // task, or its flag would not be set.
    stopPage();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
}

} // namespace
