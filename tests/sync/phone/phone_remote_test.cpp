// The phone's own player from the PC: the trusted profile's requests, the peer check before
// the token goes out, the replies and their failures, and the card that shows and drives it.
#include "core/json/json_writer.h"
#include "phone_requests_fixture.h"
#include "support/fake_web_service.h"
#include "support/ui_test_support.h"
#include "sync/phone/phone_remote.h"
#include "sync/screens/phone_remote_card.h"
#include "ui/theme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

using namespace app;
using namespace Qt::StringLiterals;
using namespace phone_requests;
using namespace testing_support;
using fakephone::FakeFault;

namespace {

using Kind = FakeFault::Kind;

// Body of the pairing request. The id pc-1 has to match the one SetUp approves and the one the
// tests store as trustedClientId, otherwise the token would belong to another client.
QByteArray trustRequestBody()
{
    JsonWriter writer;
    writer.beginObject();
    writer.field("clientId"_L1, QStringLiteral("pc-1"));
    writer.field("clientName"_L1, QStringLiteral("Arbeitszimmer"));
    writer.endObject();
    return writer.take();
}

// Builds a trusted profile in which just the address, the client id and the token vary. The device
// id stays fake-phone-1, so a test makes the peer check fail by changing the id of the phone that
// answers, not the profile.
SyncProfile remoteProfile(const QString& address, const QString& clientId, const QString& token)
{
    SyncProfileFields fields;
    fields.profileId = QStringLiteral("profile-1");
    fields.deviceId = QStringLiteral("fake-phone-1");
    fields.name = QStringLiteral("Handy");
    fields.lastAddress = address;
    fields.trustedClientId = clientId;
    fields.trustedToken = token;
    return SyncProfile(fields);
}

// A playing phone with values that are easy to tell from defaults: volume 0.25, where a missing
// volume reads as 1.0, and a title with markup that must show up literally.
fakephone::FakePlayer seededPlayer(int queueLength)
{
    fakephone::FakePlayer player;
    player.isPlaying = true;
    player.current = fakephone::FakeQueueEntry{QStringLiteral("<b>x</b>"), QStringLiteral("Die Band")};
    player.volume = 0.25;
    // Titles count from 1 while queue indexes count from 0, so index 2 holds "Titel 3". The row
    // checks rely on this shift.
    for (int i = 1; i <= queueLength; ++i)
        player.queue.append({QStringLiteral("Titel %1").arg(i), QStringLiteral("Interpret %1").arg(i)});
    player.position = 0;
    return player;
}

// Fixture with a fake phone on loopback that is already paired and stored as the selected profile.
// Each test starts with a valid token but with no /health request made, so the first remote call
// still has to verify the peer.
class PhoneRemoteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakephone::FakePhoneOptions options;
        options.udp = false;
        const auto ports = phone.start(options);
        ASSERT_TRUE(ports);
        base = QStringLiteral("http://127.0.0.1:%1").arg(ports->http);
        phone.setPlayer(seededPlayer(3));
        ASSERT_TRUE(startPageState(page));

        // Pair through the PIN, then approve on the phone, as the pairing flow does.
        const Call request
            = run(sync().phoneApi.postJson(QUrl(base + "/sync/trust/request"), "4711", trustRequestBody()));
        ASSERT_FALSE(request.error) << request.errorText().toStdString();
        ASSERT_TRUE(phone.approve("pc-1"));
        token = phone.pairings().value(0).token;
        ASSERT_FALSE(token.isEmpty());
        storeProfile(remoteProfile(base, "pc-1", token));
        // Taken last, after the pairing request has been logged, so that paths() begins with the
        // first request of the test itself.
        requestsBefore = phone.requests().size();
    }

    void TearDown() override
    {
        // Checked after each test body, so a request the fake phone objects to fails the test even
        // if the replies looked right.
        EXPECT_THAT(phone.violations(), ::testing::IsEmpty());
        // The page is disposed to the end while the phone, the folder and the page still exist;
        // the members are destroyed after TearDown.
        runTask(page.dispose(), 30000);
    }

    // Through the real profile store: saved, then loaded back.
    void storeProfile(const SyncProfile& profile)
    {
        // Replaces the whole list, so the profile stored last is the sole one and the selected
        // one. A test can call this again to swap the profile SetUp stored.
        sync().deviceProfiles.syncProfiles = {profile};
        sync().deviceProfiles.selectedProfileId = profile.profileId();
        runTask(sync().deviceProfiles.saveProfiles(), 30000);
        // Without clearing the list first, the checks below could pass on the object still in
        // memory, even if nothing had been written or read.
        sync().deviceProfiles.syncProfiles.clear();
        runTask(sync().deviceProfiles.loadProfiles(), 30000);
        ASSERT_EQ(sync().deviceProfiles.syncProfiles.size(), 1);
        // The token has to survive the round trip unchanged, including the one with a line break
        // in ABrokenStoredTokenSendsNothing. A failed ASSERT leaves this helper alone; the code
        // that called it runs on.
        ASSERT_EQ(sync().deviceProfiles.syncProfiles[0].trustedToken(), profile.trustedToken());
    }

    SyncState& sync() { return page.sync(); }
    PhoneRemote& remote() { return page.sync().phoneRemote; }
    // Requests since the pairing, as path list.
    QStringList paths() const
    {
        // Skips the first requestsBefore entries of the phone's log, which are the pairing. An
        // empty list therefore means that the code under test has sent nothing at all, not even
        // /health.
        QStringList list;
        const auto requests = phone.requests();
        for (qsizetype i = requestsBefore; i < requests.size(); ++i)
            list << QString::fromUtf8(requests[i].path);
        return list;
    }
    QList<fakephone::FakeRequest> commands() const
    {
        // Searches the whole log rather than starting at requestsBefore. The pairing sends no
        // /remote/command, so index 0 is still the first command of the test.
        QList<fakephone::FakeRequest> list;
        for (const auto& request : phone.requests())
            if (request.path == "/remote/command")
                list << request;
        return list;
    }
    void refresh() { runTask(remote().refreshPhoneRemote(), 30000); }
    // The fault for the route's next request only.
    void failNext(const QString& route, const FakeFault& fault)
    {
        // Faults are addressed by the ordinal of the request on its route, counted from 1. With
        // two /remote/status requests in the log, the fault is set for the third. Call this right
        // before the request that should fail, since another request to the route in between would
        // use the fault up.
        int count = 0;
        for (const auto& request : phone.requests())
            count += request.path == route.toUtf8() ? 1 : 0;
        phone.inject(route, fault, count + 1);
    }
    void command(const QString& action, const QJsonObject& members = {})
    {
        // Returns when the command has finished, so the error and the state can be checked on the
        // next line without waiting.
        runTask(remote().sendPhoneRemoteCommand(action, members), 30000);
    }

    // Members are destroyed in reverse order: the page goes first, then the folder it stores its
    // profiles in, then the phone it talks to. Keep the phone and the folder above the page.
    fakephone::FakePhone phone;
    FreshAppSupportFolder folder;
    SyncPageState page;
    QString base;
    QString token;
    // Index into phone.requests() of the first request after the pairing.
    qsizetype requestsBefore = 0;
};

TEST_F(PhoneRemoteTest, ProfilesThatDoNotQualifySendNothing)
{
    // Status and command word the same refusal differently, so each case carries both texts. An
    // empty statusError means that refreshing stays silent.
    struct Case {
        const char* name;
        QString address;
        QString clientId;
        QString token;
        QString statusError;
        QString commandError;
    };
    const QString noProfile = QStringLiteral("Wähle zuerst ein verbundenes, vertrautes Handyprofil.");
    const QString untrusted = QStringLiteral("Handyprofil ist nicht als vertrauenswürdig verbunden.");
    // The first three profiles each lack one part of the trust: token, client id or address, where
    // blanks count as no address. The fourth has all parts, but its address has an unclosed
    // bracket; refreshing then leaves the error empty and just the command reports it.
    const Case cases[] = {
        {"no token", base, "pc-1", "", noProfile, untrusted},
        {"no client id", base, "", "t", noProfile, untrusted},
        {"blank address", "  ", "pc-1", "t", noProfile, untrusted},
        {"address that does not parse", "http://[zz", "pc-1", "t", "", "Handy-Adresse ist ungültig."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeProfile(remoteProfile(c.address, c.clientId, c.token));
        // The command of the previous case has left its text here. Without the reset, the address
        // that does not parse would seem to report an error on refresh, where none is expected.
        remote().phoneRemoteError.clear();
        refresh();
        EXPECT_EQ(remote().phoneRemoteError, c.statusError);
        EXPECT_FALSE(remote().phoneRemoteLoading);
        command("next");
        EXPECT_EQ(remote().phoneRemoteError, c.commandError);
        EXPECT_FALSE(remote().phoneRemoteState);
        EXPECT_THAT(paths(), ::testing::IsEmpty());
    }
}

TEST_F(PhoneRemoteTest, StatusCarriesOnlyTheTrustPairToTheVerifiedPhone)
{
    refresh();
    ASSERT_EQ(remote().phoneRemoteError, "");
    ASSERT_TRUE(remote().phoneRemoteState);
    // The order matters: /health has to be answered by the right device before the request that
    // carries the token leaves.
    EXPECT_EQ(paths(), QStringList({"/health", "/remote/status"}));
    const auto requests = phone.requests();
    // The first request after the pairing is the /health check. It goes to a peer that is still
    // unproven, so it must carry neither the PIN nor the trust headers.
    const fakephone::FakeRequest health = requests[requestsBefore];
    for (const char* name : {"x-zorviks-pin", "x-zorviks-trust-token", "x-zorviks-client-id"})
        EXPECT_TRUE(health.header(name).isNull()) << name;
    const fakephone::FakeRequest status = requests.last();
    EXPECT_EQ(status.header("x-zorviks-trust-token"), token.toUtf8());
    EXPECT_EQ(status.header("x-zorviks-client-id"), "pc-1");
    EXPECT_TRUE(status.header("x-zorviks-pin").isNull());
    EXPECT_TRUE(remote().phoneRemoteState->value("ok").toBool());
    EXPECT_FALSE(remote().phoneRemoteLoading);

    // The base is verified now: the command goes out without another /health.
    command("queueClear");
    EXPECT_EQ(paths(), QStringList({"/health", "/remote/status", "/remote/command"}));
    EXPECT_EQ(commands().last().body, R"({"action":"queueClear"})");
    EXPECT_EQ(commands().last().header("content-type"), "application/json");
    // No refresh was made after queueClear, so the empty queue can come just from the state in the
    // command's own reply.
    EXPECT_EQ(remote().queueLength(), 0);
}

TEST_F(PhoneRemoteTest, ABaseVerifiedByTheConnectIsNotAskedAgain)
{
    sync().syncAddressController = base;
    // The connect asks /health through the same phoneApi, which remembers who answered. The single
    // /health in the list below is this one; the refresh adds nothing but /remote/status.
    const Call connect = run(sync().phoneApi.getJson(QUrl(base + "/health"), ""));
    ASSERT_TRUE(connect.reply);
    refresh();
    EXPECT_EQ(paths(), QStringList({"/health", "/remote/status"}));
    EXPECT_EQ(remote().phoneRemoteError, "");
}

TEST_F(PhoneRemoteTest, AnotherDeviceAtTheStoredAddressNeverSeesTheToken)
{
    fakephone::FakePhone other;
    fakephone::FakePhoneOptions options;
    options.udp = false;
    // A second loopback address lets both phones run at once. The stored profile still expects
    // fake-phone-1 while other-phone answers, and the token is a real one, so sending it would be
    // a true leak.
    options.address = QHostAddress(QStringLiteral("127.0.0.2"));
    options.deviceId = QStringLiteral("other-phone");
    const auto ports = other.start(options);
    ASSERT_TRUE(ports);
    const QString otherBase = QStringLiteral("http://127.0.0.2:%1").arg(ports->http);
    storeProfile(remoteProfile(otherBase, "pc-1", token));

    const QString text = QStringLiteral("Unter der gespeicherten Adresse antwortet ein anderes Gerät.");
    refresh();
    EXPECT_EQ(remote().phoneRemoteError, text);
    command("play");
    EXPECT_EQ(remote().phoneRemoteError, text);
    EXPECT_FALSE(remote().phoneRemoteState);
    const auto requests = other.requests();
    // One /health for the refresh and one for the command. A failed check is not remembered as an
    // answer, so each attempt asks again and stops there.
    ASSERT_EQ(requests.size(), 2);
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, "/health");
        for (const char* name : {"x-zorviks-pin", "x-zorviks-trust-token", "x-zorviks-client-id"})
            EXPECT_TRUE(request.header(name).isNull()) << name;
    }
    EXPECT_THAT(other.violations(), ::testing::IsEmpty());
}

TEST_F(PhoneRemoteTest, FailuresShowTheirTextAndKeepTheState)
{
    refresh();
    ASSERT_TRUE(remote().phoneRemoteState);
    // A copy by value, so later changes to the live state cannot change what it is compared with.
    const QJsonObject kept = *remote().phoneRemoteState;
    struct Case {
        const char* name;
        FakeFault fault;
        QString statusError;  // empty: the same as the command's
        QString commandError; // a prefix when `prefix`
        bool prefix = false;
    };
    // A reply counts as success just when it is an object with ok true; status 200 with ok missing
    // still fails. Without an error text, each call falls back to its own wording. The text from
    // the phone is shown unchanged, even when it begins with "Exception: ". The UTF-8 case uses an
    // ordinary literal because a raw string would keep \xff as four characters instead of one
    // invalid byte.
    const Case cases[] = {
        {"ok false without error", FakeFault::raw(200, R"({"ok":false})"), "Handy nicht erreichbar.",
         "Befehl wurde nicht angenommen."},
        {"ok missing", FakeFault::raw(200, R"({"isPlaying":true})"), "Handy nicht erreichbar.",
         "Befehl wurde nicht angenommen."},
        {"phone's own error", FakeFault::raw(400, R"({"ok":false,"error":"Ungültiger Index."})"), "",
         "Ungültiger Index."},
        {"trust revoked", FakeFault::raw(401, R"({"error":"Nicht freigegeben."})"), "", "Nicht freigegeben."},
        {"only our own prefix goes", FakeFault::raw(500, R"({"error":"Exception: kaputt"})"), "", "Exception: kaputt"},
        {"HTML page", FakeFault::raw(500, "<html>Fehler</html>", "text/html"), "", "Ungültiges JSON an Position",
         true},
        {"a list", FakeFault::raw(200, R"([{"ok":true}])"), "", "Antwort: JSON-Objekt erwartet"},
        {"invalid UTF-8", FakeFault::raw(200, "{\"ok\":true,\"x\":\"\xff\"}"), "",
         "Die Antwort des Handys ist kein gültiges UTF-8."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For "trust revoked" statusError is empty, so both calls are expected to say "Nicht
        // freigegeben."; for "ok missing" the status has a text of its own.
        const QString statusError = c.statusError.isEmpty() ? c.commandError : c.statusError;
        // The JSON error goes on with the position and further details, so the HTML case compares
        // just the beginning of the text.
        const auto expectError = [&](const QString& wanted) {
            if (c.prefix)
                EXPECT_TRUE(remote().phoneRemoteError.startsWith(wanted)) << remote().phoneRemoteError.toStdString();
            else
                EXPECT_EQ(remote().phoneRemoteError, wanted);
        };
        failNext("/remote/status", c.fault);
        refresh();
        expectError(statusError);
        failNext("/remote/command", c.fault);
        command("next");
        expectError(c.commandError);
        phone.clearFaults();
        // Checked after a failed status and a failed command. A reply such as {"isPlaying":true}
        // must not replace the state, or the card would lose its title and queue.
        EXPECT_EQ(*remote().phoneRemoteState, kept);
    }
}

TEST_F(PhoneRemoteTest, ATimeOutOrAStoppedPhoneKeepsTheStateAndAsksForProofAgain)
{
    refresh();
    ASSERT_TRUE(remote().phoneRemoteState);
    const QJsonObject kept = *remote().phoneRemoteState;
    const auto usualHead = sync().phoneApi.timeouts.remoteHead;
    // The wait is cut to 300 ms while the phone stalls for 60 s, so the client is sure to give up
    // first and the test stays quick.
    sync().phoneApi.timeouts.remoteHead = std::chrono::milliseconds(300);
    failNext("/remote/command", FakeFault::of(Kind::Stall, 60000));
    // The drag sets a draft of 0.9, which shownVolume() prefers over the reported 0.25. When the
    // command fails, the draft has to go, or the slider would go on showing a volume the phone
    // never took.
    remote().dragVolume(0.9);
    runTask(remote().finishVolumeDrag(0.9), 30000);
    EXPECT_THAT(remote().phoneRemoteError.toStdString(),
                ::testing::StartsWith("Zeitüberschreitung: keine Antwort vom Handy"));
    EXPECT_FALSE(remote().phoneRemoteVolumeDraft);
    EXPECT_DOUBLE_EQ(remote().shownVolume(), 0.25); // back at the reported volume
    EXPECT_EQ(*remote().phoneRemoteState, kept);

    // A time-out proves no other peer: the phone stays verified and the next request
    // carries the trust without asking /health again.
    phone.clearFaults();
    sync().phoneApi.timeouts.remoteHead = usualHead; // the answers that follow must not race a short wait
    // Counted before the command and compared afterwards, because the first refresh has already
    // put one /health into the list.
    const qsizetype healthBefore = paths().count("/health");
    // Besides proving that the trust is still sent, this leaves a last reply that says paused; the
    // check after the phone has stopped relies on it.
    command("pause");
    EXPECT_EQ(paths().count("/health"), healthBefore);
    EXPECT_EQ(remote().phoneRemoteError, "");
    EXPECT_FALSE(commands().last().header("x-zorviks-trust-token").isEmpty());
    EXPECT_TRUE(sync().phoneApi.peerIsDevice(QUrl(base), phone.deviceId()));

    // Nobody listening there any more: whoever answers next proves itself again.
    phone.stop();
    command("play");
    EXPECT_FALSE(remote().phoneRemoteError.isEmpty());
    EXPECT_TRUE(remote().phoneRemoteState);
    EXPECT_FALSE(remote().isPlaying()); // the last reply said paused
    EXPECT_FALSE(sync().phoneApi.peerIsDevice(QUrl(base), phone.deviceId()));
}

// What a failed remote request proves about the peer: a connection closed before the answer
// proves nothing, so the trust stays for the remote and the sync; a refused connection or
// another device's answer makes whoever answers next prove itself again.
TEST_F(PhoneRemoteTest, OnlyARefusalOrAnotherDeviceForgetsTheVerifiedPhone)
{
    // The ways a request can fail without a usable answer. The kept flag in the table says whether
    // the phone still counts as verified afterwards.
    enum class Way { closed, notHttp, refused, otherDevice };
    const struct {
        const char* name;
        Way way;
        bool kept;
    } cases[] = {
        {"closed before the answer", Way::closed, true},
        {"bytes that are not HTTP", Way::notHttp, true},
        {"refused", Way::refused, false},
        {"another device answers", Way::otherDevice, false},
    };
    // The port is fixed for the whole test. The profile and the verified peer are both tied to
    // base, so a replacement or restarted phone has to listen at exactly this address.
    const quint16 port = QUrl(base).port();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs once through the status and once through the command, since both have to
        // draw the same conclusion about the peer.
        for (const bool status : {true, false}) {
            SCOPED_TRACE(status ? "status" : "command");
            // A new object for each pass, started just in the otherDevice case.
            fakephone::FakePhone other;
            // Restores the starting point: after a pass that forgot the phone, this refresh asks
            // /health again and verifies it. Without it, the assertion on the next line would fail
            // from the second refused pass on.
            refresh();
            ASSERT_TRUE(sync().phoneApi.peerIsDevice(QUrl(base), phone.deviceId()));
            const QString route = status ? u"/remote/status"_s : u"/remote/command"_s;
            switch (c.way) {
            case Way::closed:
                failNext(route, FakeFault::of(Kind::CloseBeforeReply));
                break;
            case Way::notHttp:
                failNext(route, FakeFault::of(Kind::NotHttp));
                break;
            case Way::refused:
                phone.stop();
                break;
            case Way::otherDevice: {
                // The real phone has to release the port before the other one can listen on it.
                phone.stop();
                fakephone::FakePhoneOptions options;
                options.udp = false;
                options.httpPort = port;
                // Same address and port, another id: the device id in the answer is what tells the
                // two phones apart.
                options.deviceId = u"anderes-geraet"_s;
                ASSERT_TRUE(other.start(options));
                break;
            }
            }
            if (status)
                refresh();
            else
                command("pause");
            EXPECT_FALSE(remote().phoneRemoteError.isEmpty());
            EXPECT_EQ(sync().phoneApi.peerIsDevice(QUrl(base), phone.deviceId()), c.kept);
            if (c.kept) {
                // The next request carries the trust at once, and so would the sync's.
                const qsizetype healthBefore = paths().count("/health");
                // Removes the fault before the next command, so its success depends just on the
                // trust that was kept.
                phone.clearFaults();
                command("play");
                EXPECT_EQ(remote().phoneRemoteError, "");
                EXPECT_EQ(paths().count("/health"), healthBefore);
                EXPECT_FALSE(commands().last().header("x-zorviks-trust-token").isEmpty());
            } else {
                // Frees the port in the otherDevice case, then brings the real phone back on it.
                // The options leave the device id at its default, as SetUp does, so the next pass
                // can verify the phone again.
                other.stop();
                fakephone::FakePhoneOptions options;
                options.udp = false;
                options.httpPort = port;
                ASSERT_TRUE(phone.start(options));
                // Gives the restarted phone the same player as in SetUp, so the passes start
                // alike.
                phone.setPlayer(seededPlayer(3));
            }
        }
    }
}

TEST_F(PhoneRemoteTest, ABrokenStoredTokenSendsNothing)
{
    // CR LF ends a header line in HTTP, so this token cannot be a header value. It is rejected
    // before any traffic: even /health is left out, although the base has not been verified yet.
    storeProfile(remoteProfile(base, "pc-1", "abc\r\nx-evil: 1"));
    refresh();
    EXPECT_EQ(remote().phoneRemoteError, "Ungültige Zeichen im Wert für x-zorviks-trust-token.");
    EXPECT_THAT(paths(), ::testing::IsEmpty());
}

TEST_F(PhoneRemoteTest, TheStateIsReadTolerantly)
{
    // The reply as sent, followed by what the accessors make of it. The length and the listed rows
    // are separate because they can differ.
    struct Case {
        const char* name;
        QByteArray reply;
        QString title;
        QString artist;
        double volume;
        qsizetype length;
        QList<int> listedIndexes;
        QStringList listedTitles;
    };
    // Volume is clamped to 0 to 1, so 1.7 reads as 1.0 and -0.2 as 0.0, while a text such as "0.5"
    // is not converted and gives the default 1.0. Title and artist accept other types and turn
    // them into text: 7 becomes "7". In the last case queueLength() counts all three entries,
    // while the rows leave out the one that is no object.
    const Case cases[] = {
        {"nothing but ok", R"({"ok":true})", "Keine Wiedergabe", "", 1.0, 0, {}, {}},
        {"volume above 1", R"({"ok":true,"volume":1.7})", "Keine Wiedergabe", "", 1.0, 0, {}, {}},
        {"volume below 0", R"({"ok":true,"volume":-0.2})", "Keine Wiedergabe", "", 0.0, 0, {}, {}},
        {"volume as text", R"({"ok":true,"volume":"0.5"})", "Keine Wiedergabe", "", 1.0, 0, {}, {}},
        {"values of any type", R"({"ok":true,"current":{"title":7,"artist":true}})", "7", "true", 1.0, 0, {}, {}},
        {"queue not a list", R"({"ok":true,"queue":{"title":"x"}})", "Keine Wiedergabe", "", 1.0, 0, {}, {}},
        {"first entry not an object", R"({"ok":true,"queue":["x",{"title":"A"},{"artist":"B"}]})",
         "Keine Wiedergabe", "", 1.0, 3, {0, 1}, {"A", "Unbekannter Titel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failNext("/remote/status", FakeFault::raw(200, c.reply));
        refresh();
        // Odd values are no failure as long as ok is true; the state is taken over and the
        // accessors supply the defaults.
        ASSERT_EQ(remote().phoneRemoteError, "");
        EXPECT_EQ(remote().currentTitle(), c.title);
        EXPECT_EQ(remote().currentArtist(), c.artist);
        EXPECT_DOUBLE_EQ(remote().shownVolume(), c.volume);
        EXPECT_EQ(remote().queueLength(), c.length);
        QList<int> indexes;
        QStringList titles;
        for (const PhoneQueueRow& row : remote().listedQueue()) {
            indexes << row.index;
            titles << row.title;
        }
        EXPECT_EQ(indexes, c.listedIndexes);
        EXPECT_EQ(titles, c.listedTitles);
    }
}

// The card, driven through its controls.
class PhoneRemoteCardTest : public PhoneRemoteTest {
protected:
    void SetUp() override
    {
        PhoneRemoteTest::SetUp();
        // Twelve entries are more than the eight rows the card lists, so the tests can tell the
        // count of the queue from the number of rows.
        phone.setPlayer(seededPlayer(12));
        card = std::make_unique<PhoneRemoteCardBody>(page);
        card->resize(600, 800);
        card->show();
    }
    void TearDown() override
    {
        // The card was built on the page, so it has to go before the base class disposes the page.
        card.reset();
        PhoneRemoteTest::TearDown();
    }
    template<typename T>
    T* find(const QString& name) const
    {
        // The check does not stop the test: a wrong name is reported, but the null pointer is
        // still returned, and a caller that uses it at once will crash.
        T* widget = card->findChild<T*>(name);
        EXPECT_TRUE(widget) << name.toStdString();
        return widget;
    }
    QList<QPushButton*> queueRows() const
    {
        // Hidden buttons are left out, so the size is the number of rows a user would see.
        QList<QPushButton*> rows;
        for (QPushButton* button : card->findChildren<QPushButton*>())
            if (button->objectName().startsWith("phoneQueueRow") && button->isVisibleTo(card.get()))
                rows << button;
        return rows;
    }
    void loadStatus()
    {
        find<QPushButton>("phoneRemoteStatus")->click();
        // Both conditions are needed: the state alone may be an older one, and loading alone is
        // also false before a request starts or after one that failed.
        ASSERT_TRUE(waitUntil([&] { return remote().phoneRemoteState && !remote().phoneRemoteLoading; }, 30000));
        card->refresh();
    }
    bool commandCountReaches(qsizetype count)
    {
        // Counts commands since the start of the test, so the numbers passed in go up through a
        // test. It returns once the phone has logged the request; the reply may still be on its
        // way, which is why the tests wait for the remote's state separately.
        return waitUntil([&] { return commands().size() >= count; }, 30000);
    }

    // A pointer, so that SetUp can build the card after the page has started and TearDown can
    // destroy it before the page.
    std::unique_ptr<PhoneRemoteCardBody> card;
};

TEST_F(PhoneRemoteCardTest, ShowsThePhonesPlayerAndSendsItsCommands)
{
    QPushButton* status = find<QPushButton>("phoneRemoteStatus");
    QToolButton* playPause = find<QToolButton>("phoneRemotePlayPause");
    // Before the first status there is no state, so the card shows neither title nor controls.
    EXPECT_FALSE(playPause->isVisibleTo(card.get()));
    EXPECT_FALSE(find<QLabel>("phoneRemoteTitle")->isVisibleTo(card.get()));

    status->click();
    card->refresh();
    // Holds without waiting: the click sets the loading flag before any reply can be handled, and
    // the button is disabled so that a second click cannot start another request.
    EXPECT_TRUE(remote().phoneRemoteLoading);
    EXPECT_FALSE(status->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return remote().phoneRemoteState && !remote().phoneRemoteLoading; }, 30000));
    card->refresh();
    EXPECT_TRUE(status->isEnabled());

    QLabel* title = find<QLabel>("phoneRemoteTitle");
    // The markup in the title has to appear as typed; with rich text the label would show a bold
    // x.
    EXPECT_EQ(title->text(), "<b>x</b>");
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->font().weight(), QFont::ExtraBold);
    EXPECT_EQ(find<QLabel>("phoneRemoteArtist")->text(), "Die Band");
    EXPECT_EQ(find<QLabel>("phoneRemoteVolumeLabel")->text(), "25 %");
    EXPECT_EQ(find<QSlider>("phoneRemoteVolume")->value(), 25);
    EXPECT_EQ(find<QLabel>("phoneRemoteQueueCount")->text(), "Warteschlange: 12 Titel");
    EXPECT_TRUE(find<QPushButton>("phoneRemoteClearQueue")->isVisibleTo(card.get()));
    EXPECT_TRUE(playPause->isVisibleTo(card.get()));
    // The icon names what a press will do, not the current state: pause while the phone is
    // playing.
    EXPECT_EQ(playPause->property("iconName").toString(), "pause");

    const QList<QPushButton*> rows = queueRows();
    // The queue holds twelve entries, but the card lists the first eight.
    ASSERT_EQ(rows.size(), 8);
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->findChild<QLabel*>("phoneQueueNumber")->text(), QString::number(i + 1));
        EXPECT_EQ(rows[i]->findChild<QLabel*>("phoneQueueTitle")->text(), QStringLiteral("Titel %1").arg(i + 1));
    }

    // Pause while playing; the reply's state turns the icon back to play.
    playPause->click();
    ASSERT_TRUE(commandCountReaches(1));
    // The command is logged before its reply has been handled. Refreshing the card without this
    // wait could still draw the old icon.
    ASSERT_TRUE(waitUntil([&] { return !remote().isPlaying(); }, 30000));
    EXPECT_EQ(commands()[0].body, R"({"action":"pause"})");
    card->refresh();
    EXPECT_EQ(playPause->property("iconName").toString(), "play_arrow");
    playPause->click();
    ASSERT_TRUE(commandCountReaches(2));
    EXPECT_EQ(commands()[1].body, R"({"action":"play"})");

    // The third row's remove button names index 2; the shown queue shrinks.
    rows[2]->findChild<QToolButton*>("phoneQueueRemove")->click();
    ASSERT_TRUE(commandCountReaches(3));
    EXPECT_EQ(commands()[2].body, R"({"action":"queueRemove","index":2})");
    // 12 entries minus the removed one. The rows fetched before the earlier refreshes are still
    // clicked above, so a refresh has to reuse the row widgets rather than replace them.
    ASSERT_TRUE(waitUntil([&] { return remote().queueLength() == 11; }, 30000));
    card->refresh();
    EXPECT_EQ(find<QLabel>("phoneRemoteQueueCount")->text(), "Warteschlange: 11 Titel");
    ASSERT_EQ(queueRows().size(), 8);
    // "Titel 3" was removed, so the entry behind it moves up to the third row. There are still
    // eight rows, filled from the eleven entries left.
    EXPECT_EQ(queueRows()[2]->findChild<QLabel*>("phoneQueueTitle")->text(), "Titel 4");

    // A tap on a row plays it.
    queueRows()[4]->click();
    ASSERT_TRUE(commandCountReaches(4));
    EXPECT_EQ(commands()[3].body, R"({"action":"queuePlay","index":4})");

    // Each click waits until its command has arrived before the next one follows; otherwise the
    // order in the log, which the checks below index, would not be fixed.
    find<QToolButton>("phoneRemoteNext")->click();
    ASSERT_TRUE(commandCountReaches(5));
    find<QToolButton>("phoneRemotePrevious")->click();
    ASSERT_TRUE(commandCountReaches(6));
    find<QPushButton>("phoneRemoteClearQueue")->click();
    ASSERT_TRUE(commandCountReaches(7));
    EXPECT_EQ(commands()[4].body, R"({"action":"next"})");
    EXPECT_EQ(commands()[5].body, R"({"action":"previous"})");
    EXPECT_EQ(commands()[6].body, R"({"action":"queueClear"})");
    ASSERT_TRUE(waitUntil([&] { return remote().queueLength() == 0; }, 30000));
    card->refresh();
    EXPECT_FALSE(find<QPushButton>("phoneRemoteClearQueue")->isVisibleTo(card.get()));
    EXPECT_EQ(find<QLabel>("phoneRemoteQueueCount")->text(), "Warteschlange: 0 Titel");
    EXPECT_THAT(queueRows(), ::testing::IsEmpty());
}

TEST_F(PhoneRemoteCardTest, ADragSendsOneVolumeAtItsEnd)
{
    loadStatus();
    QSlider* slider = find<QSlider>("phoneRemoteVolume");
    // While the slider is down, Qt reports new positions as moves of a drag. Setting it up again
    // below is the release that ends the drag.
    slider->setSliderDown(true);
    for (int value : {30, 35, 40}) {
        slider->setSliderPosition(value);
        // A refresh in the middle of the drag must not put the slider back to the phone's 25.
        card->refresh();
    }
    EXPECT_EQ(find<QLabel>("phoneRemoteVolumeLabel")->text(), "40 %");
    // The slider counts whole percent and the draft is a fraction: 40 becomes 0.4. The label
    // already follows the draft, though nothing has been sent.
    EXPECT_EQ(remote().phoneRemoteVolumeDraft, 0.4);
    EXPECT_THAT(commands(), ::testing::IsEmpty());

    slider->setSliderDown(false);
    ASSERT_TRUE(commandCountReaches(1));
    ASSERT_TRUE(waitUntil([&] { return !remote().phoneRemoteVolumeDraft; }, 30000));
    // Asked again after the reply: commandCountReaches would also accept more than one command,
    // and the positions 30 and 35 must not have been sent.
    ASSERT_EQ(commands().size(), 1);
    EXPECT_EQ(commands()[0].body, R"({"action":"setVolume","volume":0.4})");
    EXPECT_DOUBLE_EQ(phone.player().volume, 0.4);
    card->refresh();
    EXPECT_EQ(find<QLabel>("phoneRemoteVolumeLabel")->text(), "40 %");
}

TEST_F(PhoneRemoteCardTest, TheErrorLineShowsThePhonesTextLiterally)
{
    loadStatus();
    // The refusal carries markup, so the test also shows that the error label does not interpret
    // text from the phone.
    failNext("/remote/command", FakeFault::raw(400, R"({"ok":false,"error":"<i>nein</i>"})"));
    find<QToolButton>("phoneRemoteNext")->click();
    ASSERT_TRUE(waitUntil([&] { return !remote().phoneRemoteError.isEmpty(); }, 30000));
    card->refresh();
    QLabel* error = find<QLabel>("phoneRemoteError");
    EXPECT_TRUE(error->isVisibleTo(card.get()));
    EXPECT_EQ(error->text(), "<i>nein</i>");
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(error->palette().color(QPalette::WindowText), themeColors().error);
    EXPECT_TRUE(find<QLabel>("phoneRemoteTitle")->isVisibleTo(card.get())); // the state stays beside it
}

// Two commands in flight: the reply that arrives last is the state, whichever was sent first.
TEST(PhoneRemoteOverlap, TheLastReplyToArriveWins)
{
    // Does without the phone fixture because it needs a service that can hold one answer back
    // while it gives another.
    FreshAppSupportFolder folder;
    FakeWebService service;
    SyncPageState page;
    ASSERT_TRUE(startPageState(page));
    SyncState& sync = page.sync();
    SyncProfile profile = remoteProfile(service.baseUrl(), "pc-1", "t");
    // Set in memory without the store, since saving and loading play no part here.
    sync.deviceProfiles.syncProfiles = {profile};
    sync.deviceProfiles.selectedProfileId = profile.profileId();
    // Records the peer as verified in advance, so no /health is sent and the two commands are the
    // sole requests the service sees.
    sync.phoneApi.recordHealthReply(QUrl(service.baseUrl()), QStringLiteral("fake-phone-1"));

    FakeWebService::Answer first;
    first.body = R"({"ok":true,"volume":0.2})";
    // The service keeps this answer back until release(), which leaves the first command in
    // flight.
    first.mode = FakeWebService::Answer::Mode::held;
    service.setAnswer("/remote/command", first);
    const auto firstDone = startTask(sync.phoneRemote.sendPhoneRemoteCommand("setVolume", {{"volume", 0.2}}));
    // The first request has to be held before the answer for the route is changed; otherwise it
    // could receive the second answer and never be held.
    ASSERT_TRUE(waitUntil([&] { return service.held() == 1; }, 30000));

    FakeWebService::Answer second;
    second.body = R"({"ok":true,"volume":0.7})";
    service.setAnswer("/remote/command", second);
    // Runs to its end while the first command is still open, so for now 0.7 is the newest reply.
    runTask(sync.phoneRemote.sendPhoneRemoteCommand("setVolume", {{"volume", 0.7}}), 30000);
    EXPECT_DOUBLE_EQ(sync.phoneRemote.shownVolume(), 0.7);

    service.release();
    ASSERT_TRUE(waitUntil([&] { return *firstDone; }, 30000));
    // The volume falls back to 0.2 although that command was sent first: replies are applied in
    // the order they arrive, with no check against the order of sending.
    EXPECT_DOUBLE_EQ(sync.phoneRemote.shownVolume(), 0.2);
    EXPECT_EQ(sync.phoneRemote.phoneRemoteError, "");
    ASSERT_EQ(service.requests().size(), 2);
    runTask(page.dispose(), 30000);
}

} // namespace
