/*
 * Sends malformed, truncated and oversized requests to a FakePhone over raw sockets and checks its
 * answers, its list of violations and the faults injected into it. The fixture starts a new phone
 * and connects one client for each test, so counters and violations begin afresh. Status and
 * violation are separate results: a request can be answered with 200 and still be recorded as
 * breaking a rule. The BadRequest rows expect the connection to stay usable, while the
 * TransportCase rows expect an error reply followed by a close. Faults are bound to a path and a
 * request number, so they have to be injected before the request they are meant to hit.
 */
#include "fake_phone.h"
#include "raw_client.h"

#include <gtest/gtest.h>

using namespace fakephone;
using namespace fakephone::testing;

namespace {

class FakePhoneStrictTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed start yields default ports instead of throwing, and the check for a zero HTTP
        // port then ends the test before its body runs.
        ports = phone.start().value_or(FakePhonePorts{});
        ASSERT_NE(ports.http, 0);
        ASSERT_TRUE(client.connectTo(ports.http));
    }
    // Declared before the client, so it is destroyed after it and outlives the connection.
    FakePhone phone;
    FakePhonePorts ports;
    RawClient client;
};

// A valid song whose declared size is 1, so it needs a one-byte payload such as "1" when it is
// framed for /sync/track.
const QByteArray songA = songObject({QStringLiteral("pc:a"), QStringLiteral("C:\\a.mp3"), 1});

// Builds the same song as songA with one value exchanged and the key order untouched, so the
// changed value is the one thing wrong with it. A key that is not among the members changes
// nothing and gives back a valid song.
QByteArray withMember(QString key, QJsonValue value)
{
    QList<QPair<QString, QJsonValue>> members = songMembers({QStringLiteral("pc:a"), QStringLiteral("C:\\a.mp3"), 1});
    for (auto& member : members)
        if (member.first == key)
            member.second = value;
    return ordered(members);
}

QByteArray swappedKeys()
{
    QList<QPair<QString, QJsonValue>> members = songMembers({QStringLiteral("pc:a"), QStringLiteral("C:\\a.mp3"), 1});
    members.swapItemsAt(3, 4); // artist before title
    return ordered(members);
}

// One request and what the phone must make of it. A row may break just one rule, because the test
// accepts exactly one violation.
struct BadRequest {
    // Becomes the last part of the test name, so it must be unique in the suite and made of
    // letters, digits and underscores.
    const char* name;
    QByteArray method;
    QByteArray target;
    Headers headers;
    QByteArray body;
    QByteArray contentType;
    // Independent of the violation: ratingAsText expects 200, bodyIsArray 400.
    int status;
    // Part of the violation text, not all of it, so the wording around it may vary.
    const char* violation;
};

// Test names carry the case name; the listing shows it instead of raw bytes.
void PrintTo(const BadRequest& c, std::ostream* out)
{
    *out << c.name;
}

class BadRequestTest : public FakePhoneStrictTest, public ::testing::WithParamInterface<BadRequest> {};

// Checks the reply first and the violations second: once the reply is there, the phone has handled
// the request and the list can be read without waiting. The closing GET on the same connection
// shows that a rejected body was taken off the stream and not read as the next request. It sends
// no headers, since a PIN on /health would be a violation itself.
TEST_P(BadRequestTest, RaisesItsStrictCheck)
{
    const BadRequest& c = GetParam();
    client.send(request(c.method, c.target, c.headers, c.body, c.contentType));
    const std::optional<RawReply> reply = client.reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    const QStringList violations = phone.violations();
    ASSERT_EQ(violations.size(), 1) << violations.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(violations[0].contains(QLatin1String(c.violation))) << violations[0].toStdString();
    // The connection still serves.
    EXPECT_EQ(client.get("/health", {}).status, 200);
}

// The charset is part of what is checked: prepareWithoutCharset sends the bare type and expects a
// content-type violation.
const QByteArray json = "application/json; charset=utf-8";
const QByteArray octets = "application/octet-stream";

// Splices both arguments into the JSON text as they are, so they must already be JSON arrays. With
// ["pc:b"] as ids and songA as the single entry, the ids name pc:b while the entry is pc:a, which
// is the mismatch idsNotMatchingEntries needs. The four backslashes end up as one in the decoded
// path.
QByteArray playlistWith(const QByteArray& ids, const QByteArray& entries)
{
    return "{\"tracks\":[],\"playlists\":[{\"name\":\"L\",\"sourceIds\":" + ids + ",\"entries\":" + entries
        + ",\"sourcePath\":\"C:\\\\l.m3u\",\"knownPaths\":[]}]}";
}

// Sizes sit just past a boundary where there is one: 12582913 is 12 * 1024 * 1024 + 1, one byte
// over 12 MiB. Frames with raw zero bytes pass an explicit length to QByteArray, because a plain
// literal would end at its first zero. frameLengthOverBody overwrites the first four bytes of a
// good frame, so the announced header is longer than the body. sizeNotPayload declares 1 byte and
// carries the 2 bytes of "12".
INSTANTIATE_TEST_SUITE_P(
    Cases, BadRequestTest,
    ::testing::Values(
        BadRequest{"healthWithPin", "GET", "/health", pinHeaders, {}, json, 200, "/health: header x-zorviks-pin"},
        BadRequest{"healthWithUnpairedToken", "GET", "/health", {{"x-zorviks-trust-token", "ab"}}, {}, json, 200, "/health: header x-zorviks-trust-token"},
        BadRequest{"healthWithPair", "GET", "/health", {{"x-zorviks-trust-token", "ab"}, {"x-zorviks-client-id", "c1"}}, {}, json, 200, "/health: header x-zorviks-trust-token, x-zorviks-client-id sent"},
        BadRequest{"tokenWithoutClient", "GET", "/sync/status", {{"x-zorviks-pin", "4711"}, {"x-zorviks-trust-token", "ab"}}, {}, json, 200, "not sent together"},
        BadRequest{"emptyPin", "GET", "/sync/status", {{"x-zorviks-pin", ""}}, {}, json, 401, "empty PIN"},
        BadRequest{"prepareWithoutCharset", "POST", "/sync/session/prepare", pinHeaders, "{\"tracks\":[],\"playlists\":[]}", "application/json", 200, "content-type"},
        BadRequest{"frameAsJson", "POST", "/sync/cover", pinHeaders, frame("{\"sourceId\":\"x\",\"sourcePath\":\"p\",\"fileName\":\"c.jpg\"}", "JPG"), json, 200, "/sync/cover: content-type"},
        BadRequest{"songKeysOutOfOrder", "POST", "/sync/session/prepare", pinHeaders, "{\"tracks\":[" + swappedKeys() + "],\"playlists\":[]}", json, 200, "17 song keys"},
        BadRequest{"prepareWithPhoneMaster", "POST", "/sync/session/prepare", pinHeaders, "{\"tracks\":[" + withMember(QStringLiteral("playCountMaster"), QStringLiteral("phone")) + "],\"playlists\":[]}", json, 200, "playCountMaster"},
        BadRequest{"ratingAsText", "POST", "/sync/metadata", pinHeaders, "{\"tracks\":[" + withMember(QStringLiteral("rating"), QStringLiteral("4")) + "]}", json, 200, ".rating"},
        BadRequest{"bpmFraction", "POST", "/sync/metadata", pinHeaders, "{\"tracks\":[" + withMember(QStringLiteral("bpm"), 127.5) + "]}", json, 200, ".bpm"},
        BadRequest{"idsNotMatchingEntries", "POST", "/sync/session/prepare", pinHeaders, playlistWith("[\"pc:b\"]", "[" + songA + "]"), json, 200, "do not match"},
        BadRequest{"negativeDelta", "POST", "/sync/playcount-deltas", pinHeaders, "{\"tracks\":[{\"sourceId\":\"pc:a\",\"delta\":-1}]}", json, 200, "positive integer"},
        BadRequest{"fractionalDelta", "POST", "/sync/playcount-deltas", pinHeaders, "{\"tracks\":[{\"sourceId\":\"pc:a\",\"delta\":1.5}]}", json, 200, "positive integer"},
        BadRequest{"bodyIsArray", "POST", "/sync/metadata", pinHeaders, "[1,2]", json, 400, "not a JSON object"},
        BadRequest{"trustWithoutName", "POST", "/sync/trust/request", pinHeaders, "{\"clientId\":\"c\"}", json, 200, "clientName"},
        BadRequest{"sessionIdNumber", "POST", "/sync/session/finish", pinHeaders, "{\"sessionId\":1}", json, 404, "sessionId"},
        BadRequest{"disconnectWithBody", "POST", "/sync/disconnect", pinHeaders, "{\"bye\":1}", json, 200, "empty object"},
        BadRequest{"keepListNotList", "POST", "/sync/cleanup/preview", pinHeaders, "{\"keepSourceIds\":\"pc:a\"}", json, 200, "keepSourceIds is not a list"},
        BadRequest{"frameLengthOverBody", "POST", "/sync/track", pinHeaders, frame(songA, "1").replace(0, 4, QByteArray("\x00\x00\x10\x00", 4)), octets, 400, "header length"},
        BadRequest{"frameLengthZero", "POST", "/sync/track", pinHeaders, QByteArray("\x00\x00\x00\x00xyz", 7), octets, 400, "header length 0"},
        BadRequest{"frameHeaderNotSong", "POST", "/sync/track", pinHeaders, frame("{\"sourceId\":\"pc:a\"}", "1"), octets, 400, "not a song object"},
        BadRequest{"sizeNotPayload", "POST", "/sync/track", pinHeaders, frame(songA, "12"), octets, 200, "sizeBytes 1, payload 2"},
        BadRequest{"coverTooLarge", "POST", "/sync/cover", pinHeaders, frame("{\"sourceId\":\"x\",\"sourcePath\":\"p\",\"fileName\":\"c.jpg\"}", QByteArray(12582913, 'c')), octets, 413, "larger than 12 MiB"}),
    [](const auto& info) { return std::string(info.param.name); });

// The frame itself is well formed here and only its header is not a song. The valid upload that
// follows on the same connection must succeed, so the refused body may not leave bytes behind.
TEST_F(FakePhoneStrictTest, BadFrameHeaderIsAnsweredWithItsText)
{
    const RawReply bad = client.post("/sync/track", frame("{\"sourceId\":\"pc:a\"}", "1"), pinHeaders, octets);
    EXPECT_EQ(bad.error(), QStringLiteral("Ungültiger Kopf."));
    EXPECT_EQ(client.post("/sync/track", frame(songA, "1"), pinHeaders, octets).status, 200);
}

// Holds the raw bytes of a whole exchange, since request() could not express a broken head or a
// wrong length.
struct TransportCase {
    const char* name;
    QByteArray bytes;
    int status;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TransportCase.
void PrintTo(const TransportCase& c, std::ostream* out)
{
    *out << c.name;
}

class TransportTest : public FakePhoneStrictTest, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(TransportTest, AnswersAndCloses)
{
    client.send(GetParam().bytes);
    const std::optional<RawReply> reply = client.reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, GetParam().status);
    // Compares with a JSON false instead of using toBool(), which would also give false for a
    // missing member.
    EXPECT_EQ(reply->json().value(QStringLiteral("ok")), QJsonValue(false));
    // After such errors the end of the request is unknown, so the phone must close; a new
    // connection then has to work.
    EXPECT_TRUE(client.waitClosed());
    RawClient other;
    ASSERT_TRUE(other.connectTo(ports.http));
    EXPECT_EQ(other.get("/health", {}).status, 200);
}

// The limits are tested through what the head declares. 268435457 is 256 MiB plus one byte, yet
// only "{" follows, so the 413 has to come from Content-Length before the body arrives. noLength
// carries a body but no length and gets 411, and twoLengths gives 2 and 3, which contradict each
// other, and gets 400.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportTest,
    ::testing::Values(
        TransportCase{"garbage", "\x01\x02 nonsense\r\n\r\n", 400},
        TransportCase{"lowerCaseMethod", "get /health HTTP/1.1\r\n\r\n", 400},
        TransportCase{"headTooLarge", "GET /health HTTP/1.1\r\nx-big: " + QByteArray(70000, 'a') + "\r\n\r\n", 431},
        TransportCase{"chunked", "POST /sync/metadata HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        TransportCase{"noLength", "POST /sync/metadata HTTP/1.1\r\nx-zorviks-pin: 4711\r\n\r\n{}", 411},
        TransportCase{"jsonTooLarge", "POST /sync/metadata HTTP/1.1\r\nx-zorviks-pin: 4711\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 268435457\r\n\r\n{", 413},
        TransportCase{"twoLengths", "POST /sync/metadata HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakePhoneStrictTest, BytesBeyondTheLengthAndShortBodiesAreViolations)
{
    // The length is fixed at 2 when request() runs. The "}}" added afterwards lies outside the
    // body and sticks to the front of the next request line.
    QByteArray longer = request("POST", "/sync/disconnect", pinHeaders, "{}");
    longer += "}}" + request("GET", "/health", {});
    client.send(longer);
    // Replies are read in sending order: 200 for the intact disconnect, then 400 for the line that
    // starts with "}}GET".
    EXPECT_EQ(client.reply()->status, 200);
    EXPECT_EQ(client.reply()->status, 400);
    EXPECT_TRUE(client.waitClosed());
    ASSERT_EQ(phone.violations().size(), 1);
    EXPECT_TRUE(phone.violations()[0].contains(QStringLiteral("after the declared Content-Length")));

    RawClient shorter;
    ASSERT_TRUE(shorter.connectTo(ports.http));
    // The body has 13 bytes. Cutting 3 leaves 10 behind a head that still promises 13, hence "3
    // bytes short".
    QByteArray cut = request("POST", "/sync/metadata", pinHeaders, "{\"tracks\":[]}");
    cut.chop(3);
    shorter.send(cut);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shorter.socket().bytesToWrite() == 0; }, waitMs));
    // An orderly close lets the phone read what was sent and then see the end of the stream. Only
    // at that point is the body known to be short, so the violation has to be waited for.
    shorter.socket().disconnectFromHost();
    // The violation from the first connection is still in the list, which makes this one the
    // second, at index 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return phone.violations().size() == 2; }, waitMs));
    EXPECT_TRUE(phone.violations()[1].contains(QStringLiteral("3 bytes short")));
}

TEST_F(FakePhoneStrictTest, ClientLeavingMidHeadLeavesNoRequest)
{
    // The client can be connected before the phone has accepted it, so the count is awaited and
    // not read at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return phone.openConnections() == 1; }, waitMs));
    client.send("POST /sync/metadata HTTP/1.1\r\nx-zorviks-pin: 47");
    // abort() throws away unsent data, so the partial head must have left the write buffer first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.socket().bytesToWrite() == 0; }, waitMs));
    client.socket().abort();
    // The old connection must be gone before the next one opens, otherwise the maximum checked at
    // the end would be 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return phone.openConnections() == 0; }, waitMs));
    EXPECT_TRUE(phone.requests().isEmpty());
    RawClient other;
    ASSERT_TRUE(other.connectTo(ports.http));
    EXPECT_EQ(other.get("/sync/status").status, 200);
    EXPECT_EQ(phone.maxConnections(), 1); // the most at once
}

// A fault and the reply it should produce. The body is compared byte for byte, so it may be
// invalid JSON or invalid UTF-8.
struct FaultCase {
    const char* name;
    FakeFault fault;
    int status;       // expected status of the faulty reply; 0: none arrives
    QByteArray body;  // expected body when a reply arrives
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class FaultTest : public FakePhoneStrictTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, SecondRequestIsFaultyOnce)
{
    const FaultCase& c = GetParam();
    // The 2 picks the second request to this path: the first is answered normally, the second is
    // faulty and a third is normal again.
    phone.inject(QStringLiteral("/sync/status"), c.fault, 2);
    EXPECT_EQ(client.get("/sync/status").status, 200);
    // Uses send() and reply() because reply() can come back empty, which is the expected result
    // for faults without an answer.
    client.send(request("GET", "/sync/status", pinHeaders));
    const std::optional<RawReply> reply = client.reply();
    if (c.status == 0) {
        EXPECT_FALSE(reply);
        // Stalls end in a close as well, so the follow-up request needs a new connection; after a
        // complete faulty reply the old one is used again.
        EXPECT_TRUE(client.waitClosed());
        RawClient again;
        ASSERT_TRUE(again.connectTo(ports.http));
        EXPECT_EQ(again.get("/sync/status").status, 200); // once only
        return;
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(client.get("/sync/status").status, 200);
}

// headThenStall counts as no reply although a head is sent, because the reply never becomes
// complete. delayedHead expects the ordinary status body, so a delay may not alter the content.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultTest,
    ::testing::Values(
        FaultCase{"forbidden", FakeFault::raw(403, R"({"error":"Gesperrt."})"), 403, R"({"error":"Gesperrt."})"},
        FaultCase{"html", FakeFault::raw(500, "<html>Fehler</html>", "text/html"), 500, "<html>Fehler</html>"},
        FaultCase{"array", FakeFault::raw(200, "[1,2]"), 200, "[1,2]"},
        FaultCase{"tracksAsText", FakeFault::raw(200, R"({"ok":true,"tracks":"12"})"), 200, R"({"ok":true,"tracks":"12"})"},
        FaultCase{"badUtf8", FakeFault::raw(200, "{\"ok\":\"\xff\xfe\"}"), 200, "{\"ok\":\"\xff\xfe\"}"},
        FaultCase{"empty", FakeFault::raw(200, ""), 200, ""},
        FaultCase{"delayedHead", FakeFault::of(FakeFault::Kind::DelayHead, 30), 200, R"({"ok":true,"playlists":0,"tracks":0})"},
        FaultCase{"notHttp", FakeFault::of(FakeFault::Kind::NotHttp), 0, {}},
        FaultCase{"closeBeforeReply", FakeFault::of(FakeFault::Kind::CloseBeforeReply), 0, {}},
        FaultCase{"stall", FakeFault::of(FakeFault::Kind::Stall, 50), 0, {}},
        FaultCase{"headThenStall", FakeFault::of(FakeFault::Kind::HeadThenStall, 50), 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakePhoneStrictTest, FaultsFromTheNthRequestOnRepeat)
{
    // repeated() keeps the fault active from the second request on. The request to /library/tracks
    // shows that it stays limited to its own path.
    phone.inject(QStringLiteral("/sync/status"), FakeFault::raw(500, "x", "text/plain").repeated(), 2);
    EXPECT_EQ(client.get("/sync/status").status, 200);
    EXPECT_EQ(client.get("/sync/status").status, 500);
    EXPECT_EQ(client.get("/sync/status").status, 500);
    EXPECT_EQ(client.get("/library/tracks").status, 200);
}

TEST_F(FakePhoneStrictTest, PinChangedAndPairingRevokedBetweenRequests)
{
    FakeFault pin = FakeFault::of(FakeFault::Kind::ChangePin);
    // For ChangePin the body carries the new PIN.
    pin.body = "1234";
    phone.inject(QStringLiteral("/sync/status"), pin, 2);
    EXPECT_EQ(client.get("/sync/status").status, 200);
    // The change takes effect before this request is checked, so the request that triggers it is
    // already refused for its old PIN.
    EXPECT_EQ(client.get("/sync/status").error(), QStringLiteral("Falsche PIN."));
    EXPECT_EQ(phone.pin(), QStringLiteral("1234"));

    const Headers newPin{{"x-zorviks-pin", "1234"}};
    // Pairing goes in this order: request, approval on the phone, then fetching the token. The new
    // PIN is needed because the old one no longer works.
    client.post("/sync/trust/request", "{\"clientId\":\"c\",\"clientName\":\"PC\"}", newPin);
    phone.approve(QStringLiteral("c"));
    const QByteArray token =
        client.get("/sync/trust/status?clientId=c", newPin).json().value(QStringLiteral("token")).toString().toUtf8();
    // Both headers go together; a token without its client id would be a violation.
    const Headers pair{{"x-zorviks-client-id", "c"}, {"x-zorviks-trust-token", token}};
    phone.inject(QStringLiteral("/library/tracks"), FakeFault::of(FakeFault::Kind::RevokePairings), 2);
    EXPECT_EQ(client.get("/library/tracks", pair).status, 200);
    EXPECT_EQ(client.get("/library/tracks", pair).error(), QStringLiteral("Freigabe ungültig. Bitte neu koppeln."));
    // A wrong PIN or a revoked pairing is an ordinary refusal and leaves no violation, unlike the
    // empty PIN among the bad requests.
    EXPECT_EQ(phone.violations(), QStringList());
}

} // namespace
