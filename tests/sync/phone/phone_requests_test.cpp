// Requests of the phone client against the fake phone: headers on the wire, replies and
// their failures, and which client each call uses.
#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "phone_requests_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace app;
using namespace Qt::StringLiterals;
using namespace phone_requests;
using fakephone::FakeFault;

namespace {

using Kind = FakeFault::Kind;

// Gives the same bytes on each call, so the test can send one copy and compare the received body
// with another. The client id "pc-1" is the one the test later approves, revokes and writes into
// the profile.
QByteArray trustRequestBody()
{
    JsonWriter writer;
    writer.beginObject();
    writer.field("clientId"_L1, QStringLiteral("pc-1"));
    writer.field("clientName"_L1, QStringLiteral("Arbeitszimmer"));
    writer.endObject();
    return writer.take();
}

// The steps build on each other and can't be reordered: each one changes either what the phone
// accepts, what the profile holds or which device id the address last proved through /health. The
// token may travel only while the proved id matches the profile's.
TEST_F(PhoneRequestsTest, TrustTravelsOnlyToThePhoneThatProvedItsId)
{
    // Pair through the PIN, as the pairing flow does.
    const Call request = run(api().postJson(route("/sync/trust/request"), "4711", trustRequestBody()));
    ASSERT_FALSE(request.error) << request.errorText().toStdString();
    // Compared as bytes, not as parsed JSON, so a client that parsed and rebuilt the body on the
    // way would fail here if it changed the order of the members.
    EXPECT_EQ(lastRequest().body, trustRequestBody()); // key order as written
    EXPECT_EQ(lastRequest().header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(lastRequest().header("content-length"), QByteArray::number(trustRequestBody().size()));
    EXPECT_EQ(lastRequest().header("connection").toLower(), "keep-alive");
    ASSERT_TRUE(phone.approve("pc-1"));
    // value(0) yields a default entry if the list is empty, so a missing pairing shows up as
    // failed checks below and not as a crash.
    const QString token = phone.pairings().value(0).token;
    // Replaces the whole list, so this is the only profile that can supply a token. It ties the
    // address to a device id, a client id and the token.
    sync().deviceProfiles.syncProfiles = {trustedProfile(base(), "fake-phone-1", "pc-1", token)};
    // Already true before any /health: holding trust for the address and having verified who
    // answers there are separate conditions, and the next call shows that the first alone sends no
    // token.
    ASSERT_TRUE(api().hasTrustedConnection());

    // Before /health the peer is unverified: no token, so the phone wants a PIN.
    const Call unverified = run(api().getJson(route("/sync/status"), ""));
    EXPECT_EQ(unverified.errorText(), "Exception: PIN oder Freigabe erforderlich.");
    EXPECT_TRUE(lastRequest().header("x-zorviks-trust-token").isEmpty());

    const Call health = run(api().getJson(route("/health"), ""));
    ASSERT_TRUE(health.reply);
    EXPECT_EQ(health.reply->value("deviceId").toString(), "fake-phone-1");
    // Even with a trusted profile in place, /health goes out bare, since it is the request that
    // finds out who is listening. isNull asks for more than isEmpty: an empty value that isn't
    // null would fail too.
    for (const char* name : {"x-zorviks-pin", "x-zorviks-trust-token", "x-zorviks-client-id"})
        EXPECT_TRUE(lastRequest().header(name).isNull()) << name;

    const Call trusted = run(api().getJson(route("/sync/status"), ""));
    EXPECT_TRUE(trusted.reply) << trusted.errorText().toStdString();
    EXPECT_EQ(lastRequest().header("x-zorviks-trust-token"), token.toUtf8());
    EXPECT_EQ(lastRequest().header("x-zorviks-client-id"), "pc-1");
    EXPECT_TRUE(lastRequest().header("x-zorviks-pin").isNull());

    // A typed PIN does not push out the client id: with a verified phone both go along in one
    // request.
    const Call both = run(api().getJson(route("/sync/status"), "4711"));
    EXPECT_TRUE(both.reply);
    EXPECT_EQ(lastRequest().header("x-zorviks-pin"), "4711");
    EXPECT_EQ(lastRequest().header("x-zorviks-client-id"), "pc-1");

    // A token the phone no longer accepts fails with the phone's text.
    ASSERT_TRUE(phone.revoke("pc-1"));
    const Call stale = run(api().getJson(route("/sync/status"), ""));
    EXPECT_EQ(stale.errorText(), "Exception: Freigabe ungültig. Bitte neu koppeln.");
    // The phone answered, so this is a refusal and must not be taken for an unreachable phone.
    EXPECT_FALSE(PhoneApi::looksLikeConnectionProblem(stale.error));
    // Only the phone's side changes here. The profile on the PC still holds the token read at the
    // start, which the remaining steps need so that there is something to withhold.
    ASSERT_TRUE(phone.approve("pc-1"));

    // Another phone now answers at that address: after its /health no token goes there.
    phone.stop();
    fakephone::FakePhoneOptions other;
    other.deviceId = "fake-phone-2";
    startPhone(other);
    // This reply has to succeed: it proves "fake-phone-2" for the address, while the profile names
    // "fake-phone-1", and that mismatch is what holds the token back.
    ASSERT_TRUE(run(api().getJson(route("/health"), "")).reply);
    const Call stranger = run(api().getJson(route("/sync/status"), ""));
    EXPECT_TRUE(stranger.error);
    EXPECT_TRUE(lastRequest().header("x-zorviks-trust-token").isNull());

    // Back to the first phone; a failed /health forgets what the address had proved.
    phone.stop();
    startPhone();
    // Proves the first phone's id again. Without this success the last check would pass merely
    // because the other phone was the last one seen, and the failed /health would show nothing.
    ASSERT_TRUE(run(api().getJson(route("/health"), "")).reply);
    phone.stop();
    EXPECT_TRUE(run(api().getJson(route("/health"), "")).error);
    startPhone();
    // The right phone is listening again, but no /health has succeeded since the failure, so the
    // call goes out without a token and is turned down.
    EXPECT_TRUE(run(api().getJson(route("/sync/status"), "")).error);
    EXPECT_TRUE(lastRequest().header("x-zorviks-trust-token").isNull());
}

TEST_F(PhoneRequestsTest, AHealthReplyWithoutDeviceIdVerifiesNothing)
{
    phone.stop();
    fakephone::FakePhoneOptions options;
    // Makes /health answer without its deviceId member, while the phone really is the one the
    // profile names.
    options.healthDeviceId = false;
    startPhone(options);
    sync().deviceProfiles.syncProfiles = {trustedProfile(base(), "fake-phone-1", "pc-1", "token")};
    // The reply counts as a success. What keeps the token back is only that it names no device.
    ASSERT_TRUE(run(api().getJson(route("/health"), "")).reply);
    // The outcome is left unchecked on purpose; the test is about the header that went out.
    run(api().getJson(route("/sync/status"), ""));
    EXPECT_TRUE(lastRequest().header("x-zorviks-trust-token").isNull());
}

TEST_F(PhoneRequestsTest, AControlCharacterInAHeaderValueSendsNothing)
{
    // Three positions of the bad character: a line break in the middle, which would otherwise
    // begin a new header line, one at the end, and a lone control character as the whole value.
    for (const QString& pin : {QString("47\r\n11"), QString("4711\n"), QString("\x01")}) {
        const Call call = run(api().getJson(route("/sync/status"), pin));
        EXPECT_EQ(call.errorText(), "Exception: Ungültige Zeichen im Wert für x-zorviks-pin.");
        const Call post = run(api().postJson(route("/sync/disconnect"), pin, "{}"));
        EXPECT_EQ(post.errorText(), "Exception: Ungültige Zeichen im Wert für x-zorviks-pin.");
    }
    // Three values, each sent by GET and by POST, make six calls, and the count is still 0: the
    // value is checked before a request goes out, not by the phone.
    EXPECT_EQ(phone.requestCount(), 0);
}

// What the phone (or the way to it) does, and how the call fails.
TEST_F(PhoneRequestsTest, FaultsOfThePhoneFailTheCall)
{
    // The text is compared by its start because the JSON parser's messages go on with a position.
    // The body of "big, not JSON" is 10 bytes longer than PhoneApi::poolParseBytes, so a parse
    // error is checked for a large reply as well as for the small HTML one.
    const struct {
        const char* what;
        FakeFault fault;
        const char* pin;
        QString errorStart; // the start of the error's text
        bool connectionProblem;
    } cases[] = {
        {"wrong PIN", {}, "1234", "Exception: Falsche PIN.", false},
        {"error member", FakeFault::raw(403, R"({"ok":false,"error":"Falsche PIN."})"), "4711",
         "Exception: Falsche PIN.", false},
        {"no error member", FakeFault::raw(404, R"({"ok":false})"), "4711", R"(Exception: {"ok":false})", false},
        {"HTML", FakeFault::raw(500, "<html>kaputt</html>", "text/html"), "4711", "Ungültiges JSON an Position", false},
        {"list", FakeFault::raw(200, "[1,2]"), "4711", "Antwort: JSON-Objekt erwartet", false},
        {"control characters", FakeFault::raw(403, R"({"ok":false,"error":"Falsch\nZeile\u001b[31m\u2028"})"), "4711",
         "Exception: Falsch\uFFFDZeile\uFFFD[31m\uFFFD", false},
        {"redirect", FakeFault::raw(302, R"({"ok":true,"moved":1})"), "4711",
         "Exception: Das Handy hat mit einer Weiterleitung geantwortet (HTTP 302); sie wird nicht verfolgt.", false},
        {"not UTF-8", FakeFault::raw(200, "{\"a\":\"\xff\xfe\"}"), "4711",
         "Die Antwort des Handys ist kein gültiges UTF-8.", false},
        {"big, not JSON", FakeFault::raw(200, QByteArray(PhoneApi::poolParseBytes + 10, 'x')), "4711",
         "Ungültiges JSON an Position", false},
        {"not HTTP", FakeFault::of(Kind::NotHttp), "4711", "", true},
        {"closed before the reply", FakeFault::of(Kind::CloseBeforeReply), "4711", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        phone.clearFaults();
        // A case left at RawStatus, 200 and no body injects nothing, so the phone's own PIN check
        // answers. The "list" case has status 200 too, but its body "[1,2]" gets it injected.
        if (c.fault.kind != Kind::RawStatus || c.fault.status != 200 || !c.fault.body.isEmpty())
            phone.inject("/sync/status", c.fault.repeated());
        const Call call = run(api().getJson(route("/sync/status"), c.pin));
        // Has to be fatal, since the checks after it read the error.
        ASSERT_TRUE(call.error);
        EXPECT_TRUE(call.errorText().startsWith(c.errorStart)) << call.errorText().toStdString();
        EXPECT_EQ(PhoneApi::looksLikeConnectionProblem(call.error), c.connectionProblem)
            << call.errorText().toStdString();
        // A connection that breaks off can surface as a protocol or as a socket error, depending
        // on where the client notices it, so either is accepted.
        if (c.connectionProblem)
            EXPECT_TRUE(call.httpKind() == HttpErrorKind::protocol || call.httpKind() == HttpErrorKind::socket);
    }
    // Every request asks for an uncompressed reply.
    EXPECT_EQ(lastRequest().header("accept-encoding"), "identity");
    // A reply above the bound is refused with its own text.
    phone.clearFaults();
    api().timeouts.maxReplyBytes = 1000;
    // 5008 bytes of valid JSON, 5000 times x and 8 bytes around them, so nothing but the bound of
    // 1000 can make the call fail.
    phone.inject("/sync/status", FakeFault::raw(200, "{\"a\":\"" + QByteArray(5000, 'x') + "\"}").repeated());
    const Call big = run(api().getJson(route("/sync/status"), "4711"));
    EXPECT_EQ(big.errorText(), "Exception: Die Antwort des Handys ist größer als 1000 Bytes.");
    EXPECT_FALSE(PhoneApi::looksLikeConnectionProblem(big.error));
    // Puts the default back, read from a fresh PhoneTimeouts, so that the small bound doesn't
    // touch the calls that follow.
    api().timeouts.maxReplyBytes = app::PhoneTimeouts().maxReplyBytes;
    // A refused connection.
    phone.stop();
    const Call refused = run(api().getJson(route("/sync/status"), "4711"));
    EXPECT_EQ(refused.httpKind(), HttpErrorKind::socket);
    EXPECT_TRUE(PhoneApi::looksLikeConnectionProblem(refused.error));
}

TEST_F(PhoneRequestsTest, ABigLibraryIsReadWhole)
{
    for (int i = 0; i < 3000; ++i) {
        fakephone::FakeSong song;
        song.sourceId = QStringLiteral("src-%1").arg(i);
        song.members = {{"sourcePath", QStringLiteral("C:\\Musik\\Titel mit langem Namen %1.mp3").arg(i)},
                        {"title", QStringLiteral("Ein recht langer Titel Nummer %1").arg(i)},
                        {"artist", "Künstler"}, {"bpm", 120}, {"rating", 3}};
        // A different count for each song, so the check on "src-2999" notices a list that was cut
        // short or counts that ended up at the wrong song.
        song.playCount = i;
        phone.seedSong(song);
    }
    const Call call = run(api().getJson(route("/library/tracks"), "4711"));
    ASSERT_TRUE(call.reply) << call.errorText().toStdString();
    // Guards the premise of the test: if the library shrank below this size, the checks below
    // would still pass but no longer cover a big reply.
    ASSERT_GT(QJsonDocument(*call.reply).toJson(QJsonDocument::Compact).size(), PhoneApi::poolParseBytes);
    const auto tracks = testing_support::runTask(PhoneApi::readPhoneLibraryTracksInPool(*call.reply), 30000);
    EXPECT_EQ(tracks.size(), 3000);
    EXPECT_EQ(tracks.value("src-2999").playCount, 2999);
    // A type error in the pool reaches the caller.
    const QJsonObject wrong{{"tracks", QJsonArray{QJsonObject{{"sourceId", "a"}, {"bpm", "schnell"}}}}};
    // "bpm" holds text where a number is expected. The exception must cross from the pool through
    // the awaited task, or a bad reply would look like a result.
    EXPECT_THROW(testing_support::runTask(PhoneApi::readPhoneLibraryTracksInPool(wrong), 30000), json::JsonTypeError);
}

TEST_F(PhoneRequestsTest, EachCallReleasesItsOwnClientAndLeavesTheSessionClientOpen)
{
    // Two GETs overlap; the first to end must not clear the second's client.
    phone.inject("/library/playlists", FakeFault::of(Kind::DelayHead, 120000));
    // start() returns while the request is still under way, unlike run(), so the test can look at
    // activeHttpClient in the meantime.
    const auto first = start(api().getJson(route("/sync/status"), "4711"));
    // The field is only a weak reference. The pointer locked here keeps the client alive, so
    // isClosed() can still be asked after the call has ended.
    const auto firstClient = api().activeHttpClient.lock();
    ASSERT_TRUE(firstClient);
    const auto second = start(api().getJson(route("/library/playlists"), "4711"));
    const auto secondClient = api().activeHttpClient.lock();
    ASSERT_TRUE(secondClient);
    EXPECT_NE(firstClient, secondClient);
    ASSERT_TRUE(testing_support::waitUntil([&] { return first->done; }, 30000));
    EXPECT_TRUE(first->reply);
    EXPECT_TRUE(firstClient->isClosed());
    EXPECT_EQ(api().activeHttpClient.lock(), secondClient);
    // A stop closes the field's client, which aborts the request.
    api().activeHttpClient.lock()->forceClose();
    ASSERT_TRUE(testing_support::waitUntil([&] { return second->done; }, 30000));
    EXPECT_EQ(second->httpKind(), HttpErrorKind::closed);
    // secondClient still owns the client at this point, so an expired field can only mean that the
    // call cleared it when it ended.
    EXPECT_TRUE(api().activeHttpClient.expired());
    // Closed clients keep no connection open.
    EXPECT_TRUE(testing_support::waitUntil([&] { return phone.openConnections() == 0; }, 30000));

    // POST requests take the session client when there is one, and leave it open.
    api().sessionHttpClient = HttpClient::create(4, std::chrono::seconds(600));
    const auto post = start(api().postJson(route("/sync/disconnect"), "4711", "{}"));
    // Same object, not just a similar client: while the POST runs, a stop through the field would
    // reach the session client.
    EXPECT_EQ(api().activeHttpClient.lock(), api().sessionHttpClient);
    ASSERT_TRUE(testing_support::waitUntil([&] { return post->done; }, 30000));
    EXPECT_TRUE(post->reply) << post->errorText().toStdString();
    EXPECT_FALSE(api().sessionHttpClient->isClosed());
    EXPECT_TRUE(api().activeHttpClient.expired());
    // Failures leave it open too, and both requests went over one kept connection.
    const Call failed = run(api().postJson(route("/sync/disconnect"), "0000", "{}"));
    EXPECT_EQ(failed.errorText(), "Exception: Falsche PIN.");
    EXPECT_FALSE(api().sessionHttpClient->isClosed());
    // The earlier wait for 0 open connections makes this count the session client's alone. A
    // second connection for the failed request would make it 2.
    EXPECT_EQ(phone.openConnections(), 1);
}

} // namespace
