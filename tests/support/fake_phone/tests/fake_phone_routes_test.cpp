/*
 * Drives the fake phone's HTTP routes through a raw client and compares each reply with the state
 * the phone holds afterwards. The fixture gives every test its own phone and one open connection,
 * over which requests run one after another, so later expectations often build on the effects of
 * earlier calls. Parameterised tests reuse the fixture for play counting and for authorisation.
 * Many tests end by checking that the phone recorded no violations, which catches client faults
 * that a reply alone would not show.
 */
#include "fake_phone.h"
#include "raw_client.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QRegularExpression>

#include <memory>
#include <vector>

using namespace fakephone;
using namespace fakephone::testing;

namespace {

class FakePhoneRoutesTest : public ::testing::Test {
protected:
    // Connects only once the phone has a port; a failed ASSERT here keeps the test body from
    // running.
    void SetUp() override
    {
        ports = phone.start().value_or(FakePhonePorts{});
        ASSERT_NE(ports.http, 0);
        ASSERT_TRUE(client.connectTo(ports.http));
    }

    // Pairs a client through the PIN and the test's approval; returns its headers.
    Headers pair(const QByteArray& clientId)
    {
        // The request has to come first, because approval is given for a client id that has asked.
        // EXPECT is used in this helper since GoogleTest's ASSERT macros need a function returning
        // void.
        const RawReply asked = client.post("/sync/trust/request",
                                           ordered({{QStringLiteral("clientId"), QString::fromUtf8(clientId)},
                                                    {QStringLiteral("clientName"), QStringLiteral("PC")}}));
        EXPECT_EQ(asked.status, 200);
        EXPECT_TRUE(phone.approve(QString::fromUtf8(clientId)));
        // The token is handed out by the status route after approval, not by the request itself.
        const RawReply status = client.get("/sync/trust/status?clientId=" + clientId);
        const QByteArray token = status.json().value(QStringLiteral("token")).toString().toUtf8();
        // The order matters: the authorisation test replaces the token by its position, index 1.
        return {{"x-zorviks-client-id", clientId}, {"x-zorviks-trust-token", token}};
    }

    // Members are destroyed in reverse order, so the client goes away before the phone it is
    // connected to.
    FakePhone phone;
    FakePhonePorts ports;
    RawClient client;
};

// Runs a whole sync in order: prepare, upload, metadata, playlists, cover, play counts, cleanup,
// finish and sign-off. The steps share one library, so the numbers expected late in the test
// depend on everything before them, and moving a step changes them.
TEST_F(FakePhoneRoutesTest, SongRoundTripOverOneKeptAliveConnection)
{
    FakeSong local; // the phone's own music, without a source id
    local.members = {{QStringLiteral("title"), QStringLiteral("Eigenes")}};
    local.sizeBytes = 10;
    phone.seedSong(local);

    // The empty header list replaces the client's default headers, so the health check is asked
    // without credentials.
    const RawReply health = client.get("/health", {});
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(health.json().value(QStringLiteral("deviceId")).toString(), QStringLiteral("fake-phone-1"));
    EXPECT_EQ(health.json().value(QStringLiteral("app")).toString(), QStringLiteral("Zorviks Pocket Studio"));

    // The last two values are the size in bytes and the play count: song A has 5 bytes and 3
    // plays. Song B is announced here but not uploaded, so it does not appear in the library
    // counts further down.
    const QByteArray songA = songObject({QStringLiteral("pc:C:\\M\\a.mp3|5|x"), QStringLiteral("C:\\M\\a.mp3"), 5, 3});
    const QByteArray songB = songObject({QStringLiteral("pc:C:\\M\\b.mp3|4|x"), QStringLiteral("C:\\M\\b.mp3"), 4, 0});
    // Names song A twice on purpose. A playlist may repeat a song, and the checks below expect 2
    // entries rather than 1.
    const QByteArray playlist =
        ordered({{QStringLiteral("name"), QStringLiteral("Mix")},
                 {QStringLiteral("sourceIds"), QJsonArray{QStringLiteral("pc:C:\\M\\a.mp3|5|x"),
                                                          QStringLiteral("pc:C:\\M\\a.mp3|5|x")}},
                 {QStringLiteral("entries"), QJsonArray{}},
                 {QStringLiteral("sourcePath"), QStringLiteral("C:\\Listen\\mix.m3u")},
                 {QStringLiteral("knownPaths"), QJsonArray{}}});
    // entries need the raw song text; spliced in by hand.
    QByteArray playlistText = playlist;
    // Works only while the empty array is written without spaces; otherwise nothing is replaced
    // and the playlist goes out without entries.
    playlistText.replace("\"entries\":[]", "\"entries\":[" + songA + "," + songA + "]");

    const RawReply prepared =
        client.post("/sync/session/prepare", "{\"tracks\":[" + songA + "," + songB + "],\"playlists\":[" + playlistText + "]}");
    ASSERT_EQ(prepared.status, 200);
    const QJsonObject plan = prepared.json();
    EXPECT_EQ(plan.value(QStringLiteral("sessionId")).toString(), QStringLiteral("s1"));
    // Both announced songs are missing on the phone, so both are needed and none is skipped.
    EXPECT_EQ(plan.value(QStringLiteral("neededSourceIds")).toArray().size(), 2);
    EXPECT_EQ(plan.value(QStringLiteral("skipCount")).toInt(), 0);
    // No capacity was set for this phone, so the plan leaves out the free storage.
    EXPECT_FALSE(plan.contains(QStringLiteral("freeStorageBytes")));
    // This one is the seeded local song; announcing songs does not add them.
    EXPECT_EQ(plan.value(QStringLiteral("phoneTracks")).toInt(), 1);

    // The frame carries the song's JSON and then the file; the 5 bytes match the size stated in
    // that JSON.
    const RawReply uploaded = client.post("/sync/track", frame(songA, "12345"), pinHeaders, "application/octet-stream");
    ASSERT_EQ(uploaded.status, 200);
    EXPECT_TRUE(uploaded.json().value(QStringLiteral("verified")).toBool());
    // The local song plus song A.
    EXPECT_EQ(uploaded.json().value(QStringLiteral("libraryTrackCount")).toInt(), 2);
    EXPECT_EQ(phone.storedFile(QStringLiteral("pc:C:\\M\\a.mp3|5|x")), QByteArray("12345"));
    // The same song with the same bytes again is answered as skipped instead of being stored
    // twice.
    const RawReply again = client.post("/sync/track", frame(songA, "12345"), pinHeaders, "application/octet-stream");
    EXPECT_TRUE(again.json().value(QStringLiteral("skipped")).toBool());

    const RawReply tracks = client.get("/library/tracks");
    const QJsonArray list = tracks.json().value(QStringLiteral("tracks")).toArray();
    // The local song was seeded first and stands at index 0, the uploaded one at index 1.
    ASSERT_EQ(list.size(), 2);
    EXPECT_FALSE(list[0].toObject().contains(QStringLiteral("sourceId")));
    const QJsonObject stored = list[1].toObject();
    // An upload sets both counts to the total that was sent, here 3. The gap between them later
    // shows how many plays the phone added by itself.
    EXPECT_EQ(stored.value(QStringLiteral("playCount")).toInt(), 3);
    EXPECT_EQ(stored.value(QStringLiteral("externalPlayCount")).toInt(), 3);
    EXPECT_EQ(stored.value(QStringLiteral("title")).toString(), QStringLiteral("Titel"));

    // Two plays on the phone, then the PC (master) sends its new total 4.
    phone.playOnPhone(QStringLiteral("pc:C:\\M\\a.mp3|5|x"), 2);
    // The phone now stands at 3 + 2 = 5 plays. Acknowledging 5 says that the new total of 4
    // already covers them all, so none may be added on top.
    SongText withAck{QStringLiteral("pc:C:\\M\\a.mp3|5|x"), QStringLiteral("C:\\M\\a.mp3"), 5, 4};
    withAck.title = QStringLiteral("Neu");
    withAck.extra = {{QStringLiteral("acknowledgedSlavePlayCount"), 5}};
    const RawReply meta = client.post("/sync/metadata", "{\"tracks\":[" + songObject(withAck) + "]}");
    EXPECT_EQ(meta.json().value(QStringLiteral("updated")).toInt(), 1);
    const FakeSong afterMeta = phone.song(QStringLiteral("pc:C:\\M\\a.mp3|5|x")).value();
    EXPECT_EQ(afterMeta.playCount, 4); // 4 + max(0, 5 − 5)
    EXPECT_EQ(afterMeta.externalPlayCount, 4);
    EXPECT_EQ(afterMeta.members.value(QStringLiteral("title")).toString(), QStringLiteral("Neu"));

    // Sent after the upload, so both entries resolve to the stored song: 2 expected, 2 resolved.
    const RawReply lists = client.post("/sync/playlists", "{\"playlists\":[" + playlistText + "]}");
    ASSERT_EQ(lists.status, 200);
    EXPECT_EQ(lists.json().value(QStringLiteral("playlists")).toInt(), 1);
    const QJsonObject detail = lists.json().value(QStringLiteral("details")).toArray().at(0).toObject();
    EXPECT_EQ(detail.value(QStringLiteral("expected")).toInt(), 2);
    EXPECT_EQ(detail.value(QStringLiteral("resolved")).toInt(), 2);
    EXPECT_FALSE(detail.value(QStringLiteral("skipped")).toBool());

    // A cover travels in the same kind of frame as a song, but its header names the song it
    // belongs to and the image file.
    const QByteArray coverHeader = ordered({{QStringLiteral("sourceId"), QStringLiteral("pc:C:\\M\\a.mp3|5|x")},
                                            {QStringLiteral("sourcePath"), QStringLiteral("C:\\M\\a.mp3")},
                                            {QStringLiteral("fileName"), QStringLiteral("cover.jpg")}});
    const RawReply cover = client.post("/sync/cover", frame(coverHeader, "JPEG"), pinHeaders, "application/octet-stream");
    EXPECT_EQ(cover.status, 200);
    EXPECT_EQ(phone.song(QStringLiteral("pc:C:\\M\\a.mp3|5|x"))->cover, QByteArray("JPEG"));

    const RawReply phoneLists = client.get("/library/playlists");
    const QJsonObject mix = phoneLists.json().value(QStringLiteral("playlists")).toArray().at(0).toObject();
    EXPECT_EQ(mix.value(QStringLiteral("name")).toString(), QStringLiteral("Mix"));
    EXPECT_EQ(mix.value(QStringLiteral("tracks")).toArray().size(), 2);

    // Four backslashes in the source are two in the JSON text and one in the decoded id, which has
    // to match the stored one. The delta is added to the count: 4 + 2 = 6.
    const RawReply deltas = client.post("/sync/playcount-deltas",
                                        "{\"tracks\":[{\"sourceId\":\"pc:C:\\\\M\\\\a.mp3|5|x\",\"delta\":2}]}");
    EXPECT_EQ(deltas.json().value(QStringLiteral("applied")).toInt(), 1);
    EXPECT_EQ(phone.song(QStringLiteral("pc:C:\\M\\a.mp3|5|x"))->playCount, 6);

    // With an empty keep list every song that has a source id becomes a candidate. That is song A
    // alone, with its 5 bytes.
    const RawReply preview = client.post("/sync/cleanup/preview", "{\"keepSourceIds\":[]}");
    const QJsonArray candidates = preview.json().value(QStringLiteral("tracks")).toArray();
    ASSERT_EQ(candidates.size(), 1); // the local song is never offered
    EXPECT_EQ(preview.json().value(QStringLiteral("bytes")).toInt(), 5);
    // Execution wants the id from the preview, not the source id, and gets the same keep list
    // again.
    const QString id = candidates[0].toObject().value(QStringLiteral("id")).toString();
    const RawReply executed =
        client.post("/sync/cleanup/execute", "{\"keepSourceIds\":[],\"trackIds\":[\"" + id.toUtf8() + "\"]}");
    EXPECT_EQ(executed.json().value(QStringLiteral("deletedCount")).toInt(), 1);
    EXPECT_EQ(executed.json().value(QStringLiteral("deletedBytes")).toInt(), 5);
    // Deleting a song also removes both of its entries from the playlist, while the playlist
    // itself stays.
    EXPECT_TRUE(phone.playlists().at(0).songIds.isEmpty());

    // The session id comes from the prepare reply at the start. Only the local song is left, hence
    // 1 track.
    const RawReply finished = client.post("/sync/session/finish", "{\"sessionId\":\"s1\"}");
    EXPECT_EQ(finished.json().value(QStringLiteral("tracks")).toInt(), 1);
    const RawReply unknown = client.post("/sync/session/finish", "{\"sessionId\":\"s9\"}");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.error(), QStringLiteral("Unbekannte Sync-Sitzung."));
    EXPECT_EQ(client.get("/sync/status").json().value(QStringLiteral("tracks")).toInt(), 1);
    EXPECT_EQ(client.post("/sync/disconnect", "{}").status, 200);
    EXPECT_EQ(phone.signOffs(), 1);

    // An unknown path gets an error text of its own, while a known path with the wrong method gets
    // 405.
    EXPECT_EQ(client.get("/nirgends").error(), QStringLiteral("Unbekannte Route."));
    EXPECT_EQ(client.get("/sync/disconnect").status, 405);

    // Both checks look back over the whole run: no request broke a rule, and none of them needed a
    // second connection.
    EXPECT_EQ(phone.violations(), QStringList());
    EXPECT_EQ(phone.maxConnections(), 1);
}

// The 40 clients made here and the fixture's own idle one give the 41 connections expected at the
// end.
TEST_F(FakePhoneRoutesTest, ServesManyKeptAliveConnectionsAtOnce)
{
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 40; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->connectTo(ports.http));
    }
    // Each round sends all requests before it reads any reply, so many are outstanding together.
    // The second round shows that the connections outlive their first reply.
    for (int round = 0; round < 2; ++round) {
        for (auto& each : clients)
            each->send(request("GET", "/sync/status", pinHeaders));
        for (auto& each : clients)
            EXPECT_EQ(each->reply().value_or(RawReply{}).status, 200);
    }
    EXPECT_EQ(phone.maxConnections(), 41);
    EXPECT_EQ(phone.openConnections(), 41);
}

TEST_F(FakePhoneRoutesTest, LibraryReplyCarriesEveryMemberAsStored)
{
    FakeSong odd;
    odd.sourceId = QStringLiteral("pc:C:\\M\\\"odd\".mp3|1|x");
    // Mixes characters that JSON must escape (tab, quote, backslash, a control character) with an
    // umlaut and a character outside the 16-bit range, which takes a surrogate pair in a QString.
    // The title has to come back equal.
    odd.members = {{QStringLiteral("title"), QStringLiteral("Tab\tQuote\"Back\\slash \u00e4\U0001F3B5\x01")},
                   {QStringLiteral("artist"), QJsonValue::Null},
                   {QStringLiteral("year"), 1999},
                   {QStringLiteral("genre"), QJsonArray{QStringLiteral("Rock"), 2}},
                   {QStringLiteral("bpm"), 127.6},
                   {QStringLiteral("rating"), 4}};
    odd.playCount = 7;
    // This is 2 to the power of 32, one more than an unsigned 32-bit integer can hold, so a
    // narrower type on the way would change it. It is read back with toInteger for the same
    // reason.
    odd.externalPlayCount = 4294967296;
    odd.sizeBytes = 12345;
    phone.seedSong(odd);
    FakeSong bare;
    // Leaves out nearly everything, to show what the reply does about absent members: the rating
    // is reported as 0, while the source id is left out. An id is present even so.
    bare.members = {{QStringLiteral("bpm"), 120}};
    phone.seedSong(bare);

    const QJsonObject reply = client.get("/library/tracks").json();
    EXPECT_TRUE(reply.value(QStringLiteral("ok")).toBool());
    const QJsonArray list = reply.value(QStringLiteral("tracks")).toArray();
    ASSERT_EQ(list.size(), 2);
    const QJsonObject first = list[0].toObject();
    EXPECT_EQ(first.value(QStringLiteral("sourceId")).toString(), odd.sourceId);
    EXPECT_EQ(first.value(QStringLiteral("title")), odd.members.value(QStringLiteral("title")));
    EXPECT_TRUE(first.value(QStringLiteral("artist")).isNull());
    EXPECT_EQ(first.value(QStringLiteral("year")).toInteger(), 1999);
    EXPECT_EQ(first.value(QStringLiteral("genre")), odd.members.value(QStringLiteral("genre")));
    EXPECT_EQ(first.value(QStringLiteral("bpm")).toDouble(), 127.6);
    EXPECT_EQ(first.value(QStringLiteral("rating")).toInt(), 4);
    EXPECT_EQ(first.value(QStringLiteral("playCount")).toInteger(), 7);
    EXPECT_EQ(first.value(QStringLiteral("externalPlayCount")).toInteger(), 4294967296);
    EXPECT_EQ(first.value(QStringLiteral("sizeBytes")).toInteger(), 12345);
    // The seeded song has no album, and the reply must not invent an empty one.
    EXPECT_FALSE(first.contains(QStringLiteral("album")));
    const QJsonObject second = list[1].toObject();
    EXPECT_FALSE(second.contains(QStringLiteral("sourceId")));
    EXPECT_EQ(second.value(QStringLiteral("bpm")).toInteger(), 120);
    EXPECT_EQ(second.value(QStringLiteral("rating")).toInt(), 0);
    EXPECT_FALSE(second.value(QStringLiteral("id")).toString().isEmpty());
}

// Announces four entries against two stored songs and expects three plan entries: one skipped, one
// in conflict and one to upload.
TEST_F(FakePhoneRoutesTest, PrepareMarksHeldConflictingAndNewSongs)
{
    FakeSong held;
    held.sourceId = QStringLiteral("pc:held");
    held.members = {{QStringLiteral("sourcePath"), QStringLiteral("C:\\M\\held.mp3")}};
    phone.seedSong(held);
    FakeSong old;
    // Stored under another source id but for the same path as an announced song, once upper and
    // lower case and the kind of slash are ignored. That makes it a conflict rather than a new
    // song.
    old.sourceId = QStringLiteral("pc:old");
    old.members = {{QStringLiteral("sourcePath"), QStringLiteral("C:\\M\\Changed.mp3")}};
    old.sizeBytes = 100;
    phone.seedSong(old);
    // With a capacity set, the reply reports the free storage: 1000 − 100 bytes of the stored song
    // = 900.
    phone.setCapacity(1000);

    // The last two entries are the same song, which must be planned only once.
    const QByteArray body = "{\"tracks\":[" + songObject({QStringLiteral("pc:held"), QStringLiteral("C:\\M\\held.mp3")})
        + "," + songObject({QStringLiteral("pc:new-of-changed"), QStringLiteral("c:/m/changed.mp3")}) + ","
        + songObject({QStringLiteral("pc:fresh"), QStringLiteral("C:\\M\\fresh.mp3")}) + ","
        + songObject({QStringLiteral("pc:fresh"), QStringLiteral("C:\\M\\fresh.mp3")}) + "],\"playlists\":[]}";
    const QJsonObject reply = client.post("/sync/session/prepare", body).json();
    // A conflicting song still has to be sent, so it is listed along with the new one, in the
    // order announced.
    EXPECT_EQ(reply.value(QStringLiteral("neededSourceIds")).toArray(),
              (QJsonArray{QStringLiteral("pc:new-of-changed"), QStringLiteral("pc:fresh")}));
    QStringList actions;
    for (const QJsonValue& entry : reply.value(QStringLiteral("plan")).toArray())
        actions << entry.toObject().value(QStringLiteral("action")).toString();
    EXPECT_EQ(actions, (QStringList{QStringLiteral("skip"), QStringLiteral("conflict"), QStringLiteral("upload")}));
    EXPECT_EQ(reply.value(QStringLiteral("skipCount")).toInt(), 1);
    EXPECT_EQ(reply.value(QStringLiteral("conflictCount")).toInt(), 1);
    EXPECT_EQ(reply.value(QStringLiteral("freeStorageBytes")).toInt(), 900);
}

// One song's counts on the phone, the message sent for it and the result wanted. The master
// decides whose play count and title win; the extra members carry an acknowledgement or a reset.
struct MetadataCase {
    const char* name;
    QString master;
    QList<QPair<QString, QJsonValue>> extra;
    qint64 playCount;  // on the phone before
    qint64 stored;     // externalPlayCount on the phone before
    int sent;          // externalPlayCount sent
    qint64 wantPlayCount;
    const char* wantTitle;
};

// Test names carry the case name; the listing shows it instead of raw bytes.
void PrintTo(const MetadataCase& c, std::ostream* out)
{
    *out << c.name;
}

class MetadataCountingTest : public FakePhoneRoutesTest, public ::testing::WithParamInterface<MetadataCase> {};

// Each case seeds a single song with the title "Alt" and sends the title "Neu", so the title left
// afterwards shows whether the phone took over the metadata.
TEST_P(MetadataCountingTest, CountsFollowTheMaster)
{
    const MetadataCase& c = GetParam();
    FakeSong song;
    song.sourceId = QStringLiteral("pc:x");
    song.members = {{QStringLiteral("title"), QStringLiteral("Alt")}};
    song.playCount = c.playCount;
    song.externalPlayCount = c.stored;
    phone.seedSong(song);
    SongText text{QStringLiteral("pc:x"), QStringLiteral("C:\\x.mp3"), 1, c.sent, c.master, QStringLiteral("Neu"), c.extra};
    const RawReply reply = client.post("/sync/metadata", "{\"tracks\":[" + songObject(text) + "]}");
    // The song counts as updated even where the phone is master and keeps its own values.
    EXPECT_EQ(reply.json().value(QStringLiteral("updated")).toInt(), 1);
    const FakeSong after = phone.song(QStringLiteral("pc:x")).value();
    EXPECT_EQ(after.playCount, c.wantPlayCount);
    // The last total sent is remembered in every case, also where the phone's own count stays as
    // it was.
    EXPECT_EQ(after.externalPlayCount, c.sent);
    EXPECT_EQ(after.members.value(QStringLiteral("title")).toString(), QLatin1String(c.wantTitle));
    EXPECT_EQ(phone.violations(), QStringList());
}

// reset: the phone's 7 plays are dropped for the 3 sent. ack: 5 of 6 plays are acknowledged, so
// one is added to the 5 sent, giving 6. noAck: the phone is 5 − 3 = 2 plays ahead of the stored
// total, giving 5 + 2 = 7. phoneKeeps: the phone is master, so 9 and the old title stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetadataCountingTest,
    ::testing::Values(
        MetadataCase{"reset", QStringLiteral("pc"), {{QStringLiteral("resetSlavePlayCount"), true}}, 7, 0, 3, 3, "Neu"},
        MetadataCase{"ack", QStringLiteral("pc"), {{QStringLiteral("acknowledgedSlavePlayCount"), 5}}, 6, 3, 5, 6, "Neu"},
        MetadataCase{"noAck", QStringLiteral("pc"), {}, 5, 3, 5, 7, "Neu"},
        MetadataCase{"phoneKeeps", QStringLiteral("phone"), {}, 9, 3, 6, 9, "Alt"}),
    [](const auto& info) { return std::string(info.param.name); });

// One combination of PIN and pairing against one route, with the status and, for refusals, the
// error text expected. A null error leaves the text unchecked.
struct AuthCase {
    const char* name;
    QByteArray target;
    int pin;         // 0 none, 1 right, 2 wrong, 3 empty
    int pair;        // 0 none, 1 valid, 2 stale token, 3 revoked
    int status;
    const char* error;
};

// GoogleTest finds this overload through the argument's type when it prints a parameter.
void PrintTo(const AuthCase& c, std::ostream* out)
{
    *out << c.name;
}

class AuthorisationTest : public FakePhoneRoutesTest, public ::testing::WithParamInterface<AuthCase> {};

// Pairs a client first in every case, then spoils or drops its headers as the case asks. The
// violations are checked apart from the reply: credentials sent to the health route still bring
// 200 but count as exactly one violation. For an empty PIN, or a PIN sent to a remote route, the
// test leaves the violations unchecked.
TEST_P(AuthorisationTest, AnswersByPinAndPair)
{
    const AuthCase& c = GetParam();
    Headers headers = pair("c1");
    // The phone still knows the approved client; only the request does not mention it.
    if (c.pair == 0)
        headers.clear();
    // Has the length and alphabet of a real token, 64 lower-case hex digits, so it can fail only
    // by its value.
    if (c.pair == 2)
        headers[1].second = QByteArray(64, 'a');
    // Happens after pairing, so the headers hold a token that was valid until now.
    if (c.pair == 3)
        phone.revoke(QStringLiteral("c1"));
    if (c.pin == 1)
        headers.append(qMakePair(QByteArray("x-zorviks-pin"), QByteArray("4711")));
    if (c.pin == 2)
        headers.append(qMakePair(QByteArray("x-zorviks-pin"), QByteArray("0000")));
    if (c.pin == 3)
        headers.append(qMakePair(QByteArray("x-zorviks-pin"), QByteArray("")));
    const RawReply reply = client.get(c.target, headers);
    EXPECT_EQ(reply.status, c.status);
    if (c.error)
        EXPECT_EQ(reply.error(), QString::fromUtf8(c.error));
    // An empty PIN header, one sent to the remote routes, or any credential sent to the
    // health check is a client fault of its own.
    if (c.target == "/health" && (c.pin != 0 || c.pair != 0))
        EXPECT_EQ(phone.violations().size(), 1);
    else if (c.pin != 3 && !(c.pin != 0 && c.target.startsWith("/remote/")))
        EXPECT_EQ(phone.violations(), QStringList());
}

// On the sync routes missing credentials give 401 and wrong ones 403, and a right PIN is enough
// even beside a stale token. The trust routes want the PIN although the pair is valid. The remote
// routes work the other way round: they take only the pair, and answer 401 both for a PIN alone
// and for a revoked pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthorisationTest,
    ::testing::Values(
        AuthCase{"healthNeedsNothing", "/health", 0, 0, 200, nullptr},
        AuthCase{"healthTakesStalePair", "/health", 0, 2, 200, nullptr},
        AuthCase{"pin", "/sync/status", 1, 0, 200, nullptr},
        AuthCase{"pair", "/sync/status", 0, 1, 200, nullptr},
        AuthCase{"both", "/sync/status", 1, 1, 200, nullptr},
        AuthCase{"none", "/sync/status", 0, 0, 401, "PIN oder Freigabe erforderlich."},
        AuthCase{"emptyPin", "/sync/status", 3, 0, 401, "PIN oder Freigabe erforderlich."},
        AuthCase{"wrongPin", "/sync/status", 2, 0, 403, "Falsche PIN."},
        AuthCase{"staleToken", "/sync/status", 0, 2, 403, "Freigabe ungültig. Bitte neu koppeln."},
        AuthCase{"revoked", "/library/tracks", 0, 3, 403, "Freigabe ungültig. Bitte neu koppeln."},
        AuthCase{"rightPinStaleToken", "/sync/status", 1, 2, 200, nullptr},
        AuthCase{"trustRouteNeedsPin", "/sync/trust/status?clientId=c1", 0, 1, 401, "PIN oder Freigabe erforderlich."},
        AuthCase{"remotePair", "/remote/status", 0, 1, 200, nullptr},
        AuthCase{"remotePinOnly", "/remote/status", 1, 0, 401, "Nicht freigegeben."},
        AuthCase{"remoteRevoked", "/remote/status", 0, 3, 401, "Nicht freigegeben."}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes one client through pending, refused, pending again and approved, and a second one through
// approval by polling.
TEST_F(FakePhoneRoutesTest, PairingStatesAndTokens)
{
    const auto ask = [this](const QString& id) {
        return client.post("/sync/trust/request", "{\"clientId\":\"" + id.toUtf8() + "\",\"clientName\":\"PC\"}");
    };
    // Each call is a real poll of the phone, which matters once approval depends on the number of
    // polls.
    const auto state = [this](const QByteArray& id) {
        return client.get("/sync/trust/status?clientId=" + id).json();
    };
    ask(QStringLiteral("a"));
    EXPECT_EQ(state("a").value(QStringLiteral("state")).toString(), QStringLiteral("pending"));
    EXPECT_EQ(state("nobody").value(QStringLiteral("state")).toString(), QStringLiteral("unknown"));
    phone.refuse(QStringLiteral("a"));
    EXPECT_EQ(state("a").value(QStringLiteral("state")).toString(), QStringLiteral("refused"));
    ask(QStringLiteral("a")); // a refused client asks again
    EXPECT_EQ(state("a").value(QStringLiteral("state")).toString(), QStringLiteral("pending"));
    phone.approveWithoutToken(QStringLiteral("a"));
    // Approved yet without a token: a client must not take the state alone as proof that it holds
    // one.
    const QJsonObject bare = state("a");
    EXPECT_EQ(bare.value(QStringLiteral("state")).toString(), QStringLiteral("approved"));
    EXPECT_FALSE(bare.contains(QStringLiteral("token")));

    // The first two polls for b stay pending, and the third is itself answered with approved. Its
    // reply is kept in a variable so that state and token come from the same poll.
    phone.autoApproveAfterPolls(3);
    ask(QStringLiteral("b"));
    EXPECT_EQ(state("b").value(QStringLiteral("state")).toString(), QStringLiteral("pending"));
    EXPECT_EQ(state("b").value(QStringLiteral("state")).toString(), QStringLiteral("pending"));
    const QJsonObject approved = state("b");
    EXPECT_EQ(approved.value(QStringLiteral("state")).toString(), QStringLiteral("approved"));
    const QString token = approved.value(QStringLiteral("token")).toString();
    EXPECT_EQ(token.size(), 64);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch());
    EXPECT_EQ(phone.violations(), QStringList());
}

// Sends commands one after another to one player, each reply showing the state after the command.
// Refused commands come last and must not count as violations.
TEST_F(FakePhoneRoutesTest, RemoteCommandsChangeThePlayer)
{
    FakePlayer player;
    player.queue = {{QStringLiteral("Eins"), QStringLiteral("A")}, {QStringLiteral("Zwei"), QStringLiteral("B")},
                    {QStringLiteral("Drei"), QStringLiteral("C")}};
    phone.setPlayer(player);
    // The remote routes want a paired client, so these headers go with every command.
    const Headers headers = pair("r1");
    const auto command = [&](const QByteArray& body) {
        return client.post("/remote/command", body, headers, "application/json");
    };
    const RawReply status = client.get("/remote/status", headers);
    // No song has been chosen yet, so the member is absent rather than null or empty.
    EXPECT_FALSE(status.json().contains(QStringLiteral("current")));
    EXPECT_EQ(status.json().value(QStringLiteral("volume")).toDouble(), 1.0);

    // The index counts from 0, so 1 picks the second song.
    EXPECT_EQ(command(R"({"action":"queuePlay","index":1})").json().value(QStringLiteral("current")).toObject()
                  .value(QStringLiteral("title")).toString(), QStringLiteral("Zwei"));
    // Moves from the second song to the third, the last one; the same command again stays there.
    EXPECT_EQ(command(R"({"action":"next"})").json().value(QStringLiteral("current")).toObject()
                  .value(QStringLiteral("title")).toString(), QStringLiteral("Drei"));
    EXPECT_EQ(command(R"({"action":"next"})").json().value(QStringLiteral("current")).toObject()
                  .value(QStringLiteral("title")).toString(), QStringLiteral("Drei")); // clamped
    EXPECT_FALSE(command(R"({"action":"pause"})").json().value(QStringLiteral("isPlaying")).toBool());
    // Going back also resumes playback, which the command before had paused.
    EXPECT_TRUE(command(R"({"action":"previous"})").json().value(QStringLiteral("isPlaying")).toBool());
    EXPECT_EQ(command(R"({"action":"setVolume","volume":0.4})").json().value(QStringLiteral("volume")).toDouble(), 0.4);
    // Three songs less one leaves 2; clearing then leaves none.
    EXPECT_EQ(command(R"({"action":"queueRemove","index":0})").json().value(QStringLiteral("queue")).toArray().size(), 2);
    EXPECT_EQ(command(R"({"action":"queueClear"})").json().value(QStringLiteral("queue")).toArray().size(), 0);

    EXPECT_EQ(command(R"({"action":"setVolume","volume":1.5})").error(), QStringLiteral("Ungültige Lautstärke."));
    // The queue is empty by now, so the index lies outside it.
    EXPECT_EQ(command(R"({"action":"queuePlay","index":4})").error(), QStringLiteral("Ungültiger Index."));
    EXPECT_EQ(command(R"({"action":"tanzen"})").error(), QStringLiteral("Unbekannter Befehl."));
    EXPECT_EQ(phone.violations(), QStringList());
}

} // namespace
