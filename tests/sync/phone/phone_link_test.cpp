// Connecting a phone, the status poll, leaving it, pairing and forgetting the trust.
#include "phone_link_fixture.h"

#include "core/json/json_read.h"
#include "core/platform/platform_secrets.h"
#include "support/fake_phone/tests/raw_client.h"
#include "sync/records/sync_profile_store.h"
#include "sync/sync_error.h"
#include "ui/dialog_actions.h"
#include "ui/question_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrlQuery>

using namespace app;
using namespace phone_link;
using namespace testing_support;
using namespace Qt::StringLiterals;
using fakephone::FakeFault;
using Kind = fakephone::FakeFault::Kind;

namespace {

// The fault for the route's next request (the phone counts each route's requests from its start).
void injectNext(fakephone::FakePhone& fake, const char* path, const FakeFault& fault)
{
    // The number given to inject counts from one, so after three requests to the route the fault
    // hits the fourth.
    fake.inject(QString::fromLatin1(path), fault, int(fake.requestsTo(path)) + 1);
}

// One of the two headers is enough for true, so an EXPECT_FALSE on it proves that neither the
// token nor the client id was sent.
bool carriesTrust(const fakephone::FakeRequest& request)
{
    for (const auto& [name, value] : request.headers) {
        if (name == "x-zorviks-trust-token" || name == "x-zorviks-client-id")
            return true;
    }
    return false;
}

// Takes the ids from the bodies of the pairing requests in the order they arrived. Its size
// therefore tells how many pairings were asked for, and its last entry is the newest; a body
// without the member adds an empty string.
QStringList requestedClientIds(const fakephone::FakePhone& fake)
{
    QStringList ids;
    for (const fakephone::FakeRequest& request : fake.requests()) {
        if (request.path == "/sync/trust/request")
            ids << QJsonDocument::fromJson(request.body).object().value("clientId"_L1).toString();
    }
    return ids;
}

TEST_F(PhoneLinkTest, AConnectNeedsAPinOrTheTrustOfThisPc)
{
    // Neither PIN nor trust: nothing is sent.
    connectWith(QString());
    EXPECT_TRUE(logged(precondition()));
    EXPECT_FALSE(sync().phoneConnected);
    EXPECT_EQ(phone.requestCount(), 0);

    // PIN only: connects, then pairs.
    pairWithPhone();
    const QString address = addressOf(phone);
    for (const SyncProfile& p : sync().deviceProfiles.syncProfiles) {
        EXPECT_EQ(p.lastAddress(), address);
        EXPECT_FALSE(p.trustedToken().isEmpty());
    }
    // Disconnecting leaves the stored trust in the profiles, and the cases below depend on that.
    runTask(sync().disconnectPhone(), 30000);
    ASSERT_FALSE(sync().phoneConnected);

    // The last case shows that trust needs both halves: a token whose client id is empty counts as
    // no trust, so without a PIN the connect must stop before anything is sent.
    const struct {
        const char* what;
        QString pin;
        bool emptyClientId;
        bool connects;
    } cases[] = {
        {"trust only", QString(), false, true},
        {"trust and PIN", QStringLiteral("4711"), false, true},
        {"token with an empty client id", QString(), true, false},
    };
    // Each case starts from a copy of this list, so the client id emptied in one case cannot reach
    // another.
    const QList<SyncProfile> trusted = sync().deviceProfiles.syncProfiles;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QList<SyncProfile> profiles = trusted;
        if (c.emptyClientId) {
            SyncProfile::Changes changes;
            changes.trustedClientId = QString();
            profiles[0] = profiles[0].copyWith(changes);
        }
        setProfiles(profiles);
        // Both baselines are taken after setProfiles and just before the connect, so the
        // differences below belong to this connect alone.
        const qsizetype before = page->logLines().size();
        const qint64 requestsBefore = phone.requestCount();
        connectWith(c.pin);
        EXPECT_EQ(sync().phoneConnected, c.connects);
        EXPECT_FALSE(sync().phoneBusy);
        if (c.connects) {
            EXPECT_TRUE(logged(u"Verbunden mit "_s + phone.appName() + u'.'));
            EXPECT_EQ(sync().syncStatus, "Verbunden"_L1);
            // Index requestsBefore is the first request of this connect, so one further is its
            // second, which has to be the status request with the trust headers.
            const fakephone::FakeRequest status = phone.requests().at(requestsBefore + 1);
            EXPECT_EQ(status.path, "/sync/status");
            EXPECT_TRUE(carriesTrust(status));
            // In the trust-only case the PIN is empty, so this also checks that no PIN value was
            // sent.
            EXPECT_EQ(status.header("x-zorviks-pin"), c.pin.toUtf8());
            runTask(sync().disconnectPhone(), 30000);
        } else {
            // Exactly one line: the missing precondition is logged once, with no failure line
            // beside it.
            EXPECT_EQ(page->logLines().mid(before).size(), 1);
            EXPECT_TRUE(logged(precondition()));
            EXPECT_EQ(phone.requestCount(), requestsBefore);
        }
    }
    // A connect with trust never starts another pairing.
    EXPECT_EQ(requestedClientIds(phone).size(), 1);
}

// A stored trust that this run cannot open (the key's keyring is locked or not asked): the
// connect without a PIN says so instead of asking for address and PIN.
TEST_F(PhoneLinkTest, AStoredTrustOutOfReachIsNamedNotAskedFor)
{
    pairWithPhone();
    runTask(sync().disconnectPhone(), 30000);
    // The page is stopped before the key place is rewritten and started after it, so the new page
    // loads the saved profiles under the changed key storage.
    stopPage();
    // The next run is told the key lives in the keyring, which it does not ask.
    writeFile(SyncProfileStore::file() + u".keyplace"_s, "secret-service");
    setSecretKeyStorage(makeTempFolder(), false);
    startPage();
    // This is the state the test is about: the profile is there, yet its token reads as empty. To
    // the connect it could look like a PC that was never paired, which is the message ruled out
    // below.
    ASSERT_FALSE(sync().deviceProfiles.syncProfiles.isEmpty());
    ASSERT_TRUE(sync().deviceProfiles.syncProfiles.first().trustedToken().isEmpty());
    sync().pinController.clear();
    const qint64 requests = phone.requestCount();
    connectWith(QString());
    // Only the beginning is compared, so the rest of the explanation may change without breaking
    // the test.
    EXPECT_TRUE(logTexts().last().startsWith(u"Die Freigabe dieses PCs ist gespeichert, aber in diesem Lauf nicht "
                                             u"nutzbar: Der Schlüssel liegt im Schlüsselbund"_s))
        << logTexts().last().toStdString();
    EXPECT_NE(logTexts().last(), precondition());
    EXPECT_EQ(phone.requestCount(), requests);
    EXPECT_FALSE(sync().phoneConnected);
}

TEST_F(PhoneLinkTest, FailuresOfTheConnectAreLoggedAndLeaveThePhoneNotConnected)
{
    // The cases run in order on one phone and one page. None of them connects, so each begins from
    // a page that is not connected.
    const struct {
        const char* what;
        QString pin;
        // Receives the fixture so that a case can inject a fault or set profiles just before its
        // connect. An empty function means there is nothing to prepare, which is why it is tested
        // before the call.
        std::function<void(PhoneLinkTest&)> arrange;
        QString expected; // the text after "Verbindung fehlgeschlagen: "; empty: connects
        bool nothingSent = false;
        // The phone forgot the pair: this PC forgets it too and asks for the PIN.
        bool pairRefused = false;
    } cases[] = {
        {"wrong PIN", QStringLiteral("1234"), {}, QStringLiteral("Exception: Falsche PIN.")},
        {"tracks as text", QStringLiteral("4711"),
         [](PhoneLinkTest& t) { injectNext(t.phone, "/sync/status", FakeFault::raw(200, R"({"ok":true,"tracks":"12"})")); },
         QStringLiteral("?")},
        {"head sent, body stalls", QStringLiteral("4711"),
         [](PhoneLinkTest& t) { injectNext(t.phone, "/sync/status", FakeFault::of(Kind::HeadThenStall, 20000)); },
         QStringLiteral("?")},
        {"a PIN holding a line break", QStringLiteral("47\n11"), {},
         QStringLiteral("Exception: Ungültige Zeichen im Wert für x-zorviks-pin."), true},
        {"stale token, empty PIN", QString(),
         [](PhoneLinkTest& t) {
             // Device id and address are those of the running phone, so this profile is the one
             // the connect picks, and only the pair in it is unknown to the phone. With the PIN
             // empty the connect rests on that pair alone.
             SyncProfileFields f;
             f.profileId = QStringLiteral("stale");
             f.deviceId = t.phone.deviceId();
             f.name = QStringLiteral("Alt");
             f.lastAddress = addressOf(t.phone);
             f.isActive = true;
             f.trustedClientId = QStringLiteral("0123456789abcdef0123456789abcdef");
             f.trustedToken = QStringLiteral("abgelaufen");
             t.setProfiles({SyncProfile(f)});
         },
         QStringLiteral("Exception: Freigabe ungültig. Bitte neu koppeln."), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what an earlier case injected, so that it cannot hit this case's requests.
        phone.clearFaults();
        if (c.arrange)
            c.arrange(*this);
        const qint64 requestsBefore = phone.requestCount();
        const qsizetype before = page->logLines().size();
        connectWith(c.pin);
        EXPECT_FALSE(sync().phoneConnected);
        EXPECT_FALSE(sync().phoneBusy);
        // Only the refused pair asks for a new PIN; every other failure returns to the plain
        // status.
        EXPECT_EQ(sync().syncStatus,
                  c.pairRefused ? u"PIN für neue Freigabe erforderlich"_s : u"Nicht verbunden"_s);
        const QStringList lines = logTexts().mid(before);
        ASSERT_FALSE(lines.isEmpty());
        const QString prefix = QStringLiteral("Verbindung fehlgeschlagen: ");
        // A refused pair adds what happens next after the failure.
        const auto failed = std::find_if(lines.rbegin(), lines.rend(),
                                         [&](const QString& line) { return line.startsWith(prefix); });
        ASSERT_NE(failed, lines.rend()) << lines.last().toStdString();
        // A "?" in the table leaves the text after the prefix open: those cases only need the
        // failure line itself.
        if (c.expected != "?"_L1)
            EXPECT_EQ(failed->mid(prefix.size()), c.expected);
        // A line break in a header value would end the header early, so the PIN has to be refused
        // on this side, before the first request goes out.
        if (c.nothingSent)
            EXPECT_EQ(phone.requestCount(), requestsBefore);
    }
    // The type error names the member.
    EXPECT_TRUE(std::any_of(page->logLines().begin(), page->logLines().end(),
                            [](const QString& line) { return line.contains("tracks"_L1); }));
}

TEST_F(PhoneLinkTest, AStaleTokenWithTheRightPinConnectsWithoutAskingForTrustAgain)
{
    // The pair is unknown to the phone but the PIN is right, so the connect succeeds on the PIN.
    // The profile already holds a token, and that keeps a new pairing from starting.
    SyncProfileFields f;
    f.profileId = QStringLiteral("stale");
    f.deviceId = phone.deviceId();
    f.name = QStringLiteral("Alt");
    f.lastAddress = addressOf(phone);
    f.isActive = true;
    f.trustedClientId = QStringLiteral("0123456789abcdef0123456789abcdef");
    f.trustedToken = QStringLiteral("abgelaufen");
    setProfiles({SyncProfile(f)});
    connectWith(QStringLiteral("4711"));
    EXPECT_TRUE(sync().phoneConnected);
    // Gives a pairing that was merely queued the chance to run. Without it the check for no
    // requests could pass just because the pairing had not started yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(requestedClientIds(phone).isEmpty());
    EXPECT_FALSE(sync().pendingTrustClientId);
}

// The phone forgot the pairing: a connect on the pair alone fails with the phone's words, and
// this PC forgets that phone's pair in every profile of it, so the next connect with the PIN
// pairs again. With a PIN sent the phone's refusal is about the PIN: the pair stays.
TEST_F(PhoneLinkTest, APairThePhoneRefusesIsForgottenForThatPhoneOnly)
{
    const QString refusedLine = u"Verbindung fehlgeschlagen: Exception: Freigabe ungültig. Bitte neu koppeln."_s;
    const QString forgetLine = u"Das Handy kennt die Freigabe dieses PCs nicht mehr. Verbinde es einmal mit dem PIN, "
                               u"dann fragt es erneut nach der Freigabe."_s;
    const struct {
        const char* what;
        QString pin;
        QString failure;
        bool forgotten;
    } cases[] = {
        {"the pair alone", QString(), refusedLine, true},
        {"a wrong PIN beside the pair", u"1234"_s, u"Verbindung fehlgeschlagen: Exception: Falsche PIN."_s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString address = addressOf(phone);
        // Gives a profile a client id and the given token. All three profiles share the client id,
        // so the check by device below shows that the phone, not the id, decides what is
        // forgotten.
        const auto trusted = [](SyncProfile profile, const QString& token) {
            SyncProfile::Changes changes;
            changes.trustedClientId = QStringLiteral("0123456789abcdef0123456789abcdef");
            changes.trustedToken = token;
            return profile.copyWith(changes);
        };
        // Two profiles of the refusing phone, one active and one not, and one of another phone.
        // Both of the first must lose their pair, the third must keep it.
        setProfiles({trusted(profileOf("p1"_L1, phone.deviceId(), address, true), u"vergessen"_s),
                     trusted(profileOf("p1-variant"_L1, phone.deviceId(), address, false), u"vergessen"_s),
                     trusted(profileOf("other"_L1, second.deviceId(), addressOf(second), true), u"gilt"_s)});
        // Saved before the connect so that the file starts out with all three pairs; the
        // savedProfiles check below then shows whether the clearing reached the file too.
        runTask(sync().deviceProfiles.saveProfiles(), 30000);
        // Sets the opposite of what forgetting leaves behind. The closed PIN field must open and
        // the pending client id must go, so neither check can pass on a value that was there from
        // the start.
        page->setState([&] {
            sync().showManualConnection = false;
            sync().pendingTrustClientId = u"f00"_s;
        });
        const qsizetype before = logTexts().size();
        connectWith(c.pin);
        EXPECT_FALSE(sync().phoneConnected);
        EXPECT_FALSE(sync().phoneBusy);
        const QStringList lines = logTexts().mid(before);
        EXPECT_TRUE(lines.contains(c.failure));
        EXPECT_EQ(lines.contains(forgetLine), c.forgotten);
        EXPECT_EQ(sync().syncStatus, c.forgotten ? u"PIN für neue Freigabe erforderlich"_s : u"Nicht verbunden"_s);
        EXPECT_EQ(sync().showManualConnection, c.forgotten) << "the PIN field is open for the next connect";
        EXPECT_EQ(sync().pendingTrustClientId.has_value(), !c.forgotten);
        // Memory and file are held to the same result, so a pair cleared only in memory, which
        // would return with the next start, fails here.
        for (const QList<SyncProfile>& list : {sync().deviceProfiles.syncProfiles, savedProfiles()}) {
            ASSERT_EQ(list.size(), 3);
            for (const SyncProfile& p : list) {
                const bool cleared = c.forgotten && p.deviceId() == phone.deviceId();
                EXPECT_EQ(p.trustedToken().isEmpty(), cleared) << p.profileId().toStdString();
                EXPECT_EQ(p.trustedClientId().isEmpty(), cleared) << p.profileId().toStdString();
            }
        }
        // The address in use is that of the refusing phone, so the API must stop offering the pair
        // as well, not only the profiles.
        EXPECT_EQ(api().hasTrustedConnection(), !c.forgotten);
    }
}

TEST_F(PhoneLinkTest, TheConnectReadsTheCountsAndKeepsWhatThePhoneLeavesOut)
{
    // 12.9 becomes 12: the fraction of a count is cut off, not rounded.
    injectNext(phone, "/sync/status", FakeFault::raw(200, R"({"ok":true,"tracks":12.9,"playlists":3})"));
    connectWith(QStringLiteral("4711"));
    ASSERT_TRUE(sync().phoneConnected);
    EXPECT_EQ(sync().phoneTrackCount, 12);
    EXPECT_EQ(sync().phonePlaylistCount, 3);
    EXPECT_EQ(sync().phoneDeviceId, phone.deviceId());
    // The connect by PIN started a pairing that nobody approves. Waiting for its end keeps the
    // pairing from running on beside the polls below.
    EXPECT_TRUE(waitLogged(QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt.")));

    // The poll: a missing member keeps its count, null too.
    injectNext(phone, "/sync/status", FakeFault::raw(200, R"({"ok":true,"tracks":null})"));
    runTask(sync().refreshStatus(), 30000);
    EXPECT_EQ(sync().phoneTrackCount, 12);
    EXPECT_EQ(sync().phonePlaylistCount, 3);
    // No fault is injected for this poll, so the phone answers with its real counts. The change
    // from 12 and 3 to zero shows that the kept values above were not simply a poll without
    // effect.
    runTask(sync().refreshStatus(), 30000);
    EXPECT_EQ(sync().phoneTrackCount, 0);
    EXPECT_EQ(sync().phonePlaylistCount, 0);
}

TEST_F(PhoneLinkTest, AHealthReplyWithoutDeviceIdConnectsWithoutAProfile)
{
    // The phone is restarted with the same device id but set to leave it out of its health reply.
    // The app name holds markup, to show that it is kept exactly as sent.
    phone.stop();
    fakephone::FakePhoneOptions options;
    options.healthDeviceId = false;
    options.appName = QStringLiteral("<b>X</b>");
    ASSERT_TRUE(startPhone(phone, QHostAddress::LocalHost, QStringLiteral("fake-phone-1"), options));
    connectWith(QStringLiteral("4711"));
    EXPECT_TRUE(sync().phoneConnected);
    EXPECT_TRUE(sync().phoneDeviceId.isEmpty());
    EXPECT_EQ(sync().phoneAppName, "<b>X</b>"_L1);
    EXPECT_TRUE(logged(QStringLiteral(
        "Das Handy hat keine Gerätekennung geliefert. Ein Profil kann nicht sicher zugeordnet werden.")));
    EXPECT_TRUE(sync().deviceProfiles.syncProfiles.isEmpty());
    // No profile, so no pairing either.
    EXPECT_TRUE(requestedClientIds(phone).isEmpty());
}

TEST_F(PhoneLinkTest, TrustNeverReachesAPhoneAtAnotherAddress)
{
    pairWithPhone();
    ASSERT_TRUE(sync().phoneConnected);
    // The page now points at the second phone while the pair of the first is still stored. The
    // connect has to go by PIN alone.
    useAddressOf(second);
    connectWith(QStringLiteral("4711"));
    EXPECT_TRUE(sync().phoneConnected);
    EXPECT_EQ(sync().phoneDeviceId, second.deviceId());
    // Waits until the pairing with the second phone has run out, so that its requests are among
    // those checked below; the disconnect after it adds the sign-off.
    EXPECT_TRUE(waitLogged(QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt.")));
    runTask(sync().disconnectPhone(), 30000);
    // Without a request the loop below would pass without having checked anything.
    ASSERT_FALSE(second.requests().isEmpty());
    for (const fakephone::FakeRequest& request : second.requests())
        EXPECT_FALSE(carriesTrust(request)) << request.path.toStdString();
}

TEST_F(PhoneLinkTest, AnApprovedPairingTrustsThisPcInEveryProfileOfThePhone)
{
    const QString address = addressOf(phone);
    // Two profiles belong to the phone being paired and one to another phone, so the result shows
    // both that the trust spreads and where it stops.
    setProfiles({profileOf("p1"_L1, phone.deviceId(), address, true),
                 profileOf("p1-variant"_L1, phone.deviceId(), address, false),
                 profileOf("other"_L1, second.deviceId(), addressOf(second), true)});
    // The approval comes only at the tenth poll, so the client has to get through pending replies
    // first; the poll count checked below must be exactly 10.
    phone.autoApproveAfterPolls(10);
    connectWith(QStringLiteral("4711"));
    ASSERT_TRUE(sync().phoneConnected);
    ASSERT_TRUE(waitLogged(successLine()));
    const qsizetype connected = logIndex(u"Verbunden mit "_s + phone.appName() + u'.');
    const qsizetype asked = logIndex(QStringLiteral("Bitte bestätige die einmalige PC-Freigabe auf dem Handy."));
    // The order matters to the reader of the log: connected first, then the request to confirm on
    // the phone, then the success.
    EXPECT_LT(connected, asked);
    EXPECT_LT(asked, logIndex(successLine()));
    EXPECT_EQ(sync().syncStatus, "Verbunden ohne PIN"_L1);
    EXPECT_FALSE(sync().pendingTrustClientId);

    ASSERT_EQ(phone.pairings().size(), 1);
    const fakephone::FakePairing pairing = phone.pairings().first();
    EXPECT_EQ(pairing.polls, 10);
    // 32 lower-case hex digits, the shape of 128 bits.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$"_L1).match(pairing.clientId).hasMatch());
    EXPECT_EQ(pairing.clientName, u"Zorvik's Music Player auf "_s + QSysInfo::machineHostName());
    // Each status poll names the client id in its query.
    for (const fakephone::FakeRequest& request : phone.requests()) {
        if (request.path == "/sync/trust/status")
            EXPECT_EQ(QUrlQuery(QString::fromUtf8(request.query)).queryItemValue("clientId"_L1), pairing.clientId);
    }

    // The token has to be in the saved file as well, otherwise the trust would be lost with the
    // end of the run.
    for (const QList<SyncProfile>& list : {sync().deviceProfiles.syncProfiles, savedProfiles()}) {
        ASSERT_EQ(list.size(), 3);
        for (const SyncProfile& p : list) {
            const bool ofPhone = p.deviceId() == phone.deviceId();
            EXPECT_EQ(p.trustedClientId(), ofPhone ? pairing.clientId : QString()) << p.profileId().toStdString();
            EXPECT_EQ(p.trustedToken(), ofPhone ? pairing.token : QString()) << p.profileId().toStdString();
        }
    }

    // Proves that the stored pair works: the second connect has no PIN, and its last request
    // carries the trust.
    runTask(sync().disconnectPhone(), 30000);
    connectWith(QString());
    EXPECT_TRUE(sync().phoneConnected);
    EXPECT_TRUE(carriesTrust(phone.requests().last()));
}

TEST_F(PhoneLinkTest, APairingThatIsNotApprovedStoresNothing)
{
    const QString timeout = QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt.");
    const QString failed = QStringLiteral("PC-Freigabe konnte nicht eingerichtet werden: ");
    const struct {
        const char* what;
        // Set for the third poll, so that two pending replies come first and the fault meets a
        // pairing that is already polling.
        std::optional<FakeFault> fault; // on the third status poll
        QString line;
        // Set where the end of the line is not fixed here; the line then only has to begin with
        // the given text.
        bool prefixOnly = false;
    } cases[] = {
        {"45 polls pending", std::nullopt, timeout},
        {"refused", FakeFault::raw(200, R"({"ok":true,"state":"refused"})"),
         QStringLiteral("Die PC-Freigabe wurde auf dem Handy abgelehnt.")},
        {"approved without token", FakeFault::raw(200, R"({"ok":true,"state":"approved"})"),
         failed + u"Exception: Freigabe ohne Sicherheitsnachweis."_s},
        // A token goes into a header of every later request.
        {"a token with a line break", FakeFault::raw(200, R"({"ok":true,"state":"approved","token":"abc\r\nX-Evil: 1"})"),
         failed + u"Exception: Das Handy hat einen ungültigen Sicherheitsnachweis geschickt"_s, true},
        {"a token of 5 MB", FakeFault::raw(200, R"({"ok":true,"state":"approved","token":")" + QByteArray(5 << 20, 'a') + R"("})"),
         failed + u"Exception: Das Handy hat einen ungültigen Sicherheitsnachweis geschickt"_s, true},
        {"phone gone while polling", FakeFault::of(Kind::CloseBeforeReply).repeated(), failed, true},
    };
    QString firstId;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        phone.clearFaults();
        const qint64 polls = phone.requestsTo("/sync/trust/status");
        // The phone's count for the route runs on across the cases, so the target is relative:
        // after 45 polls in the first case the next fault is set for number 48.
        if (c.fault)
            phone.inject("/sync/trust/status", *c.fault, int(polls) + 3);
        const qsizetype before = page->logLines().size();
        connectWith(QStringLiteral("4711"));
        // The connection stands on the PIN and does not depend on how the pairing ends.
        ASSERT_TRUE(sync().phoneConnected);
        // The pairing goes on after connectWith has returned, so its outcome has to be waited for
        // in the log.
        ASSERT_TRUE(waitUntil([&] {
            const QStringList lines = logTexts().mid(before);
            return std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
                return c.prefixOnly ? l.startsWith(c.line) : l == c.line;
            });
        }, 30000));
        const QStringList lines = logTexts().mid(before);
        EXPECT_FALSE(lines.contains(successLine()));
        const qint64 after = phone.requestsTo("/sync/trust/status");
        // A request closed unanswered is sent once more.
        EXPECT_GE(after - polls, c.fault ? 3 : PhoneLink::trustPolls);
        // Exactly three polls when the third reply ends the pairing. The upper limit is four where
        // only the prefix is compared, which leaves room for the resend when the phone closes the
        // request. Without a fault the count must be the full trustPolls.
        EXPECT_LE(after - polls, c.fault ? (c.prefixOnly ? 4 : 3) : PhoneLink::trustPolls);
        // The client id stays for the next try, which uses it again.
        ASSERT_TRUE(sync().pendingTrustClientId);
        // Remembered from the first case only; every later case must ask with this same id.
        if (firstId.isEmpty())
            firstId = *sync().pendingTrustClientId;
        EXPECT_EQ(requestedClientIds(phone).last(), firstId);
        for (const SyncProfile& p : sync().deviceProfiles.syncProfiles)
            EXPECT_TRUE(p.trustedToken().isEmpty());
    }
    // One request per case, six in all, each with the id of the first.
    EXPECT_EQ(requestedClientIds(phone), QStringList(6, firstId));
}

TEST_F(PhoneLinkTest, AnApprovalAfterItsProfileWasDeletedGoesToThePhonesOtherProfile)
{
    const QString address = addressOf(phone);
    const struct {
        const char* what;
        bool successorLeft;
    } cases[] = {{"successor P2", true}, {"no profile of the phone left", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setProfiles({profileOf("p1"_L1, phone.deviceId(), address, true),
                     profileOf("p2"_L1, phone.deviceId(), address, false)});
        // Selects the profile that is about to go, so the approval cannot simply be written to the
        // profile that was selected at the connect.
        page->setState([&] { sync().deviceProfiles.selectedProfileId = u"p1"_s; });
        const qsizetype before = page->logLines().size();
        connectWith(QStringLiteral("4711"));
        // Once this line is logged the pairing is under way, so the profile is removed in the
        // middle of the polling and the pending client id is there for approve.
        ASSERT_TRUE(waitUntil([&] {
            return logTexts().mid(before).contains(QStringLiteral("Bitte bestätige die einmalige PC-Freigabe auf dem Handy."));
        }));
        // What remains once p1 is gone: either p2, made active in its place, or nothing for this
        // phone at all.
        QList<SyncProfile> rest;
        if (c.successorLeft) {
            SyncProfile::Changes changes;
            changes.isActive = true;
            rest << profileOf("p2"_L1, phone.deviceId(), address, false).copyWith(changes);
        }
        setProfiles(rest);
        ASSERT_TRUE(phone.approve(*sync().pendingTrustClientId));
        const QString failure
            = QStringLiteral("PC-Freigabe konnte nicht eingerichtet werden: Exception: Kein Geräteprofil für dieses Handy.");
        // Each case waits for its own outcome, so a wrong one ends in the time limit instead of
        // passing early.
        ASSERT_TRUE(waitUntil([&] { return logTexts().mid(before).contains(c.successorLeft ? successLine() : failure); },
                              30000));
        if (c.successorLeft) {
            ASSERT_EQ(sync().deviceProfiles.syncProfiles.size(), 1);
            const SyncProfile p2 = sync().deviceProfiles.syncProfiles.first();
            // Compared with the newest pairing and then checked to be non-empty, since two empty
            // tokens would be equal too.
            EXPECT_EQ(p2.trustedToken(), phone.pairings().last().token);
            EXPECT_FALSE(p2.trustedToken().isEmpty());
            EXPECT_EQ(savedProfiles().first().trustedToken(), p2.trustedToken());
        } else {
            EXPECT_FALSE(logTexts().mid(before).contains(successLine()));
            EXPECT_TRUE(sync().deviceProfiles.syncProfiles.isEmpty());
        }
        runTask(sync().disconnectPhone(), 30000);
        // A pairing that failed keeps its client id for the next try, so it is dropped here and
        // the next round starts its own.
        page->setState([&] { sync().pendingTrustClientId.reset(); });
    }
}

TEST_F(PhoneLinkTest, AFailingPollWhileIdleIsDroppedAndTheConnectionStays)
{
    connectWith(QStringLiteral("4711"));
    // The unapproved pairing has to end first, because its closing line would otherwise change the
    // log length compared below.
    ASSERT_TRUE(waitLogged(QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt.")));
    const qsizetype before = page->logLines().size();
    // No reply, a reply with an error, and a connection closed unanswered. The last is repeated
    // because such a request is sent once more, and a single fault would be made good by the
    // second try.
    for (const FakeFault& fault : {FakeFault::of(Kind::Stall, 20000),
                                   FakeFault::raw(500, R"({"ok":false,"error":"kaputt"})"),
                                   FakeFault::of(Kind::CloseBeforeReply).repeated()}) {
        phone.clearFaults();
        injectNext(phone, "/sync/status", fault);
        runTask(sync().refreshStatus(), 30000);
    }
    // Not a single new line: while no run is active, a failed poll is no news for the user.
    EXPECT_EQ(page->logLines().size(), before);
    EXPECT_TRUE(sync().phoneConnected);
    EXPECT_FALSE(sync().syncStopRequested);
}

TEST_F(PhoneLinkTest, APollThatFailsOnceARunHasStartedMarksTheConnectionLost)
{
    connectWith(QStringLiteral("4711"));
    ASSERT_TRUE(waitLogged(QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt.")));
    // The reply begins but never completes, which leaves time to start a run while the poll is
    // waiting.
    injectNext(phone, "/sync/status", FakeFault::of(Kind::HeadThenStall, 20000));
    // startTask returns while the poll is still out; runTask would wait for its end and leave no
    // moment for the change of state.
    auto done = startTask(sync().refreshStatus());
    ASSERT_TRUE(waitUntil([&] { return phone.requests().last().path == "/sync/status"; }));
    // A run starts while the poll is out; its upload holds the active client.
    const auto upload = HttpClient::create(1);
    // The poll began while idle, so this shows that its failure is judged by the state at the time
    // it fails, not at the time it was sent.
    page->setState([&] { sync().syncRunning = true; });
    ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
    EXPECT_FALSE(sync().phoneConnected);
    EXPECT_TRUE(sync().syncStopRequested);
    EXPECT_EQ(sync().syncStatus, "Verbindung verloren"_L1);
    EXPECT_TRUE(sync().syncMessage.startsWith("Verbindung zum Handy verloren oder keine Antwort erhalten."_L1));
    EXPECT_EQ(logTexts().last(), sync().syncMessage);

    // The same with the run's client set: it is closed.
    page->setState([&] {
        // Puts back what the first failure changed, so that the second poll is sent at all: a poll
        // does nothing during a run or without a connection.
        sync().syncRunning = false;
        sync().phoneConnected = true;
    });
    phone.clearFaults();
    // Repeated, since one closed request would be answered on the resend and the poll would
    // succeed.
    injectNext(phone, "/sync/status", FakeFault::of(Kind::CloseBeforeReply).repeated());
    done = startTask(sync().refreshStatus());
    page->setState([&] { sync().syncRunning = true; });
    // Set before waitUntil turns the event loop, so the client is in place when the failure
    // arrives and has to be found closed afterwards.
    api().activeHttpClient = upload;
    ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
    EXPECT_TRUE(upload->isClosed());
    EXPECT_FALSE(sync().phoneConnected);

    // Nothing while a run is active or no phone is connected.
    const qint64 requests = phone.requestCount();
    runTask(sync().refreshStatus());
    page->setState([&] { sync().syncRunning = false; });
    runTask(sync().refreshStatus());
    EXPECT_EQ(phone.requestCount(), requests);
}

TEST_F(PhoneLinkTest, TheDisconnectEndsEveryUploadOnTheSessionClientAndSignsOff)
{
    const QString folder = makeTempFolder();
    connectWith(QStringLiteral("4711"));
    ASSERT_TRUE(waitLogged(QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt.")));
    // Fills what the disconnect must clear, the session, both id sets and the running flag, and
    // also the counts, which it must leave at 7 and 2.
    page->setState([&] {
        sync().phoneTrackCount = 7;
        sync().phonePlaylistCount = 2;
        sync().syncSessionId = u"s1"_s;
        sync().neededSourceIds = {u"pc:a"_s};
        sync().existingSourceIds = {u"pc:b"_s};
        sync().syncRunning = true;
    });
    const auto session = HttpClient::create(4, std::chrono::seconds(600));
    api().sessionHttpClient = session;
    // The phone reads slowly, so both uploads of 4 MiB are still under way when the disconnect
    // comes.
    phone.inject("/sync/track", FakeFault::of(Kind::SlowRead, 0, 16 * 1024).repeated());
    const qint64 size = 4 * 1024 * 1024;
    std::vector<std::shared_ptr<bool>> uploads;
    std::vector<std::shared_ptr<std::exception_ptr>> errors;
    for (int i = 0; i < 2; ++i) {
        const QString id = QStringLiteral("pc:up%1").arg(i);
        const QString path = writeFile(QDir(folder).filePath(QStringLiteral("up%1.mp3").arg(i)), QByteArray(size, 'x'));
        // Shared with the coroutine, which still writes to it after this pass of the loop has
        // ended.
        auto error = std::make_shared<std::exception_ptr>();
        errors.push_back(error);
        // The lambda captures nothing and takes the task and the error slot by value. Parameters
        // are kept in the coroutine's own frame, so they outlive both the lambda and this pass of
        // the loop; captures would be gone with the lambda. It also catches every exception, so a
        // failed upload still ends as a finished task.
        auto upload = [](QCoro::Task<QJsonObject> task, std::shared_ptr<std::exception_ptr> out) -> QCoro::Task<> {
            try {
                co_await task;
            } catch (...) {
                *out = std::current_exception();
            }
        };
        const QByteArray header
            = fakephone::testing::songObject({id, QStringLiteral("C:\\Musik\\up%1.mp3").arg(i), size});
        uploads.push_back(startTask(upload(
            api().postTrackFile(PhoneApi::routeUri(*api().baseUri(), u"/sync/track"_s), u"4711"_s, header, path, size),
            error)));
    }
    // Both uploads must have reached the phone, otherwise the disconnect might only end requests
    // that had not begun.
    ASSERT_TRUE(waitUntil([&] { return phone.maxConcurrentUploads() == 2; }, 30000));
    // A finished upload has cleared the active client; the others still run on the session client.
    api().activeHttpClient.reset();

    auto done = startTask(sync().disconnectPhone());
    // Two turns of the event loop are all the uploads get to end. This is checked before the
    // disconnect itself is done, so they must not depend on the phone's answer to the sign-off.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    for (const auto& upload : uploads)
        EXPECT_TRUE(*upload);
    // Each upload has to fail as a lost connection. An upload that had succeeded would leave its
    // slot empty.
    for (const auto& error : errors)
        EXPECT_TRUE(PhoneApi::looksLikeConnectionProblem(*error));
    EXPECT_EQ(api().sessionHttpClient, nullptr);
    EXPECT_TRUE(session->isClosed());
    ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
    EXPECT_TRUE(logged(QStringLiteral("Beim Handy abgemeldet. Die Verbindung wurde sauber beendet.")));
    EXPECT_EQ(phone.signOffs(), 1);
    EXPECT_FALSE(sync().phoneConnected);
    EXPECT_FALSE(sync().phoneBusy);
    EXPECT_FALSE(sync().syncRunning);
    EXPECT_TRUE(sync().syncStopRequested);
    EXPECT_TRUE(sync().phoneDeviceId.isEmpty());
    EXPECT_TRUE(sync().syncSessionId.isEmpty());
    EXPECT_TRUE(sync().neededSourceIds.isEmpty());
    EXPECT_TRUE(sync().existingSourceIds.isEmpty());
    EXPECT_EQ(sync().syncStatus, "Verbindung getrennt"_L1);
    // The phone's name and counts outlive the disconnect, while its device id is cleared.
    EXPECT_EQ(sync().phoneAppName, phone.appName());
    EXPECT_EQ(sync().phoneTrackCount, 7);
    EXPECT_EQ(sync().phonePlaylistCount, 2);
    // Seen from the phone: both bodies broke off, and neither half-sent file was taken as a song.
    EXPECT_TRUE(waitUntil([&] { return phone.abortedUploads() == 2; }, 30000));
    EXPECT_TRUE(phone.songs().isEmpty());
}

TEST_F(PhoneLinkTest, TheDisconnectFromAPhoneThatIsGoneEndsLocally)
{
    connectWith(QStringLiteral("4711"));
    ASSERT_TRUE(waitLogged(QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt.")));
    page->setState([&] { sync().syncSessionId = u"s1"_s; });
    // The phone is gone before the sign-off is sent, so the disconnect has to finish without an
    // answer.
    phone.stop();
    runTask(sync().disconnectPhone(), 30000);
    const QString prefix = QStringLiteral("Das Handy war nicht mehr erreichbar; Verbindung wird lokal beendet: ");
    ASSERT_FALSE(logTexts().isEmpty());
    EXPECT_TRUE(logTexts().last().startsWith(prefix)) << logTexts().last().toStdString();
    // Longer than the prefix, so a reason follows it; its wording depends on how the request
    // failed and is left open.
    EXPECT_GT(logTexts().last().size(), prefix.size());
    EXPECT_FALSE(sync().phoneConnected);
    EXPECT_FALSE(sync().phoneBusy);
    EXPECT_TRUE(sync().syncSessionId.isEmpty());
    EXPECT_EQ(sync().syncStatus, "Verbindung getrennt"_L1);
    // Nothing to leave once disconnected.
    const qsizetype lines = page->logLines().size();
    // A second disconnect returns without a log line, so calling it when nothing is connected does
    // no harm.
    runTask(sync().disconnectPhone());
    EXPECT_EQ(page->logLines().size(), lines);
}

// Adds to the phone fixture a helper that starts the reset, checks the wording of its question and
// answers it, so the tests only state whose trust is reset and what should follow.
class TrustResetTest : public PhoneLinkTest {
protected:
    // Runs the reset and gives the question the answer (none: closed otherwise).
    void reset(const SyncProfile& profile, std::optional<bool> answer)
    {
        // Started and not run to its end, because the task waits for the dialog that is answered
        // only further down.
        auto done = startTask(sync().resetProfileTrust(profile));
        auto* dialog = waitForDialog<QuestionDialog>();
        // In a helper, a failed ASSERT returns from the helper only; the test that called it goes
        // on.
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), u"PC-Freigabe zurücksetzen?"_s);
        EXPECT_EQ(dialog->textLabel()->text(),
                  u"Die gespeicherte Freigabe für „"_s + profile.name()
                      + u"“ wird nur auf diesem PC entfernt. Beim nächsten manuellen Verbinden gibst du einmal den "
                        u"PIN ein; das Handy kann anschließend erneut nach Vertrauen fragen."_s);
        // The missing answer is tested first, since *answer may only be read when there is one.
        if (!answer)
            closeDialog(dialog);
        else if (*answer)
            confirmDialog(dialog);
        else
            cancelDialog(dialog);
        ASSERT_TRUE(waitUntil([&] { return *done; }, 30000));
    }
};

TEST_F(TrustResetTest, ResettingTheConnectedPhoneDisconnectsItAndTheNextConnectNeedsThePin)
{
    pairWithPhone();
    const QList<SyncProfile> trusted = sync().deviceProfiles.syncProfiles;
    const SyncProfile profile = trusted.first();
    // Gives the reset a session, needed ids and a pending client id to clear. Fresh from the
    // pairing these could be empty anyway, and the checks below would prove little.
    page->setState([&] {
        sync().syncSessionId = u"s1"_s;
        sync().neededSourceIds = {u"pc:a"_s};
        sync().pendingTrustClientId = u"f00"_s;
    });
    // No, or a dialog closed otherwise: nothing changes.
    for (const std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
        reset(profile, answer);
        EXPECT_TRUE(sync().phoneConnected);
        EXPECT_EQ(sync().deviceProfiles.syncProfiles.first().trustedToken(), profile.trustedToken());
    }
    reset(profile, true);
    EXPECT_FALSE(sync().phoneConnected);
    EXPECT_TRUE(sync().phoneDeviceId.isEmpty());
    EXPECT_TRUE(sync().syncSessionId.isEmpty());
    EXPECT_TRUE(sync().neededSourceIds.isEmpty());
    EXPECT_FALSE(sync().pendingTrustClientId);
    EXPECT_EQ(sync().syncStatus, u"PIN für neue Freigabe erforderlich"_s);
    // The profile that was reset ends up selected, with its phone as the managed device.
    EXPECT_EQ(sync().deviceProfiles.managedDeviceId, profile.deviceId());
    EXPECT_EQ(sync().deviceProfiles.selectedProfileId, profile.profileId());
    EXPECT_TRUE(logged(u"PC-Freigabe für "_s + profile.name()
                       + u" zurückgesetzt. Beim nächsten Verbinden wird wieder der PIN benötigt."_s));
    // The file has to lose token and client id too, or the trust would be back at the next start.
    for (const SyncProfile& p : savedProfiles()) {
        EXPECT_TRUE(p.trustedToken().isEmpty());
        EXPECT_TRUE(p.trustedClientId().isEmpty());
    }
    // The phone is not told.
    EXPECT_FALSE(phone.pairings().first().revoked);

    // With the pair gone, a connect without a PIN is stopped on this PC and sends nothing.
    const qint64 requests = phone.requestCount();
    connectWith(QString());
    EXPECT_TRUE(logTexts().last() == precondition());
    EXPECT_EQ(phone.requestCount(), requests);
}

TEST_F(TrustResetTest, ResettingAnotherPhonesTrustLeavesTheConnectionAlone)
{
    pairWithPhone();
    const SyncProfile mine = sync().deviceProfiles.syncProfiles.first();
    SyncProfileFields f;
    // q1 and q2 differ only in their profile id. Both belong to the second phone and hold the same
    // pair.
    f.profileId = u"q1"_s;
    f.deviceId = second.deviceId();
    f.name = u"Tablet"_s;
    f.lastAddress = addressOf(second);
    f.trustedClientId = u"c2"_s;
    f.trustedToken = u"t2"_s;
    const SyncProfile q1(f);
    f.profileId = u"q2"_s;
    const SyncProfile q2(f);
    // Appended to the list, so the profile of the connected phone stays first; the indexes below
    // rely on this order.
    page->setState([&] { sync().deviceProfiles.syncProfiles << q1 << q2; });
    page->setState([&] { sync().syncSessionId = u"s1"_s; });
    // Only q1 is handed over, yet q2 must lose its pair as well: the reset goes by device, not by
    // profile.
    reset(q1, true);
    EXPECT_TRUE(sync().phoneConnected);
    // The session of the connected phone goes on, although the managed device has moved to the
    // other phone.
    EXPECT_EQ(sync().syncSessionId, "s1"_L1);
    EXPECT_EQ(sync().deviceProfiles.managedDeviceId, second.deviceId());
    const QList<SyncProfile> list = savedProfiles();
    ASSERT_EQ(list.size(), 3);
    // Index 0 is the connected phone, whose saved pair must be unchanged; 1 and 2 are the two
    // profiles of the second phone.
    EXPECT_EQ(list[0].trustedToken(), mine.trustedToken());
    EXPECT_EQ(list[0].trustedClientId(), mine.trustedClientId());
    for (int i : {1, 2}) {
        EXPECT_TRUE(list[i].trustedToken().isEmpty());
        EXPECT_TRUE(list[i].trustedClientId().isEmpty());
    }
}

} // namespace
