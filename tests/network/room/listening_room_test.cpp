/*
 * Exercises a listening room over real loopback sockets: HTTP routes, the status document,
 * listener bookkeeping, live streaming, start and stop. Tests write the room's fields directly,
 * send requests, then compare both the answers and the fields the requests changed. The send list
 * has to be filled before the room is started, because a start without one ends at once and
 * without a message. Encoder output is imitated by adding bytes to the room's stream, and listener
 * ages are moved by advancing the page's clock. Connections open and close asynchronously, so
 * tests wait for the connection count to settle before they rely on it.
 */
#include "listening_room_fixture.h"

#include "core/http/http_server.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"

#include "support/audio_fixtures.h"
#include "support/track_builder.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <cstdio>
#include <memory>
#include <vector>

using app::DesktopLibraryTrack;
using app::ListeningRoom;
using room_testing::dechunked;
using room_testing::kTimeoutMs;
using room_testing::ListeningRoomTest;
using room_testing::portIsFree;
using testing_support::RawHttpClient;
using testing_support::RawHttpResponse;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a caller has to
// assert that it got bytes before comparing anything with them.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts from 1, so numberedTracks(3) ends with "/Musik/T3.mp3", "Titel 3" and "Band 3". Track 2
// has no artist on purpose. The status document test depends on the titles, on the paths and on
// that gap, so changing the pattern here means changing its expected bytes too.
QList<DesktopLibraryTrack> numberedTracks(int count)
{
    QList<DesktopLibraryTrack> tracks;
    for (int i = 1; i <= count; ++i) {
        tracks.append(testing_support::makeTrack(QStringLiteral("/Musik/T%1.mp3").arg(i), [i](auto& fields) {
            fields.title = QStringLiteral("Titel %1").arg(i);
            fields.artist = i == 2 ? QString() : QStringLiteral("Band %1").arg(i);
        }));
    }
    return tracks;
}

// A body that does not parse gives an empty object, whose missing values read as 0, false or an
// empty string. An expectation of a different value therefore also shows that the key was there.
QJsonObject statusOf(const RawHttpResponse& response)
{
    return QJsonDocument::fromJson(response.body).object();
}

// A copy of the tone that a test may delete.
QString preparedCopy()
{
    const QString path = testing_support::makeTempFolder() + QStringLiteral("/prepared.mp3");
    QFile::copy(testing_support::audioFixtures().tone(QStringLiteral("mp3")), path);
    return path;
}

} // namespace

// --- routes ---

TEST_F(ListeningRoomTest, TheStatusAndReadyRoutesAnswerWithTheirHeaders)
{
    room().liveRadioQueue = numberedTracks(1);
    startRoom();
    // The path picks the route and the method does not: POST and DELETE get the same answers as
    // GET.
    for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST"), QByteArray("DELETE")}) {
        SCOPED_TRACE(method.constData());
        const RawHttpResponse status = request(method, "/status.json?listener=a");
        EXPECT_EQ(status.status, 200);
        EXPECT_EQ(status.header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(status.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(statusOf(status).value(QStringLiteral("running")).toBool(), true);

        const RawHttpResponse ready = request(method, "/ready?listener=b");
        EXPECT_EQ(ready.status, 204);
        EXPECT_TRUE(ready.body.isEmpty());
    }
    // Three ready reports came in for b, one per method. They are kept as a set, so repeating a
    // report is harmless.
    EXPECT_TRUE(room().liveRadioReadyListeners.contains(QStringLiteral("b")));

    const RawHttpResponse head = request("HEAD", "/status.json");
    EXPECT_EQ(head.status, 200);
    // HEAD announces the length of the document but sends none of it.
    EXPECT_GT(head.header("Content-Length").toInt(), 0);
    EXPECT_TRUE(head.body.isEmpty());
}

// One running room serves all four cases. The route reads the delivery mode and the file field
// anew on each request, so changing them between requests is enough and no restart is needed.
TEST_F(ListeningRoomTest, TheTrackRouteServesThePreparedFileOnlyInFileDelivery)
{
    const QString prepared = preparedCopy();
    const QByteArray bytes = fileBytes(prepared);
    ASSERT_FALSE(bytes.isEmpty());
    room().liveRadioQueue = numberedTracks(1);
    startRoom();

    struct Case {
        const char* name;
        bool fileDelivery;
        bool fileSet;
        bool fileExists;
        int status;
    };
    const Case cases[] = {
        {"file delivery, file present", true, true, true, 200},
        {"file delivery, no file set", true, false, true, 404},
        {"file delivery, file gone", true, true, false, 404},
        {"stream delivery, file present", false, true, true, 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The missing file is a name that was never created, not a deleted copy, because the last
        // case needs the prepared file to be there still. In the case without a file the path is
        // built but not used.
        const QString path = c.fileExists ? prepared : prepared + QStringLiteral(".missing");
        room().liveRadioFileDelivery = c.fileDelivery;
        room().liveRadioFile = c.fileSet ? std::optional<QString>(path) : std::nullopt;
        // The query takes no part in finding the file: the request with revision=3 and the HEAD
        // request without any query reach the same bytes.
        const RawHttpResponse answer = get("/track.mp3?revision=3");
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(answer.header("Content-Type"), "audio/mpeg");
            EXPECT_EQ(answer.header("Content-Length"), QByteArray::number(bytes.size()));
            EXPECT_EQ(answer.header("Cache-Control"), "no-store");
            EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
            EXPECT_EQ(answer.body, bytes);
            const RawHttpResponse head = request("HEAD", "/track.mp3");
            EXPECT_EQ(head.status, 200);
            EXPECT_EQ(head.header("Content-Length"), QByteArray::number(bytes.size()));
            EXPECT_TRUE(head.body.isEmpty());
        } else {
            // A refused track request has a bare 404 head: a length of 0, no body and no content
            // type.
            EXPECT_TRUE(answer.body.isEmpty());
            EXPECT_FALSE(answer.hasHeader("Content-Type"));
            EXPECT_EQ(answer.header("Content-Length"), "0");
        }
        // The size is reported whenever the file exists, in stream delivery too.
        const qint64 expectedBytes = c.fileSet && c.fileExists ? bytes.size() : 0;
        // Asking the status after each case ties the two routes together: with stream delivery the
        // track route says 404 while the document still reports the full size.
        EXPECT_EQ(statusOf(get("/status.json")).value(QStringLiteral("preparedBytes")).toInteger(), expectedBytes);
    }
}

// Routes match the whole path, and whatever matches none gets the page with status 200 instead of
// a 404. That is why "/status.json/" with its trailing slash gives HTML and not the status
// document.
TEST_F(ListeningRoomTest, EveryOtherPathAnswersTheRoomPage)
{
    room().liveRadioQueue = numberedTracks(1);
    startRoom();
    // Makes sure there is a real page to compare with; if the page were empty, the body
    // comparisons below would pass on empty answers.
    ASSERT_TRUE(app::liveRadioPageHtml().contains("Zorvik's Live-Radio"));
    for (const auto& [method, target] : {std::pair{QByteArray("POST"), QByteArray("/x.mp3?y")},
                                         std::pair{QByteArray("GET"), QByteArray("/favicon.ico")},
                                         std::pair{QByteArray("GET"), QByteArray("/")},
                                         std::pair{QByteArray("GET"), QByteArray("/status.json/")}}) {
        SCOPED_TRACE(target.constData());
        const RawHttpResponse answer = request(method, target);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(answer.header("Cache-Control"), "no-store");
        EXPECT_EQ(answer.body, app::liveRadioPageHtml());
    }
}

// The requests are written byte by byte, since they break limits or the syntax of HTTP itself. The
// 431, 413 and 400 come back before a route is involved, although two of the targets are valid
// routes.
TEST_F(ListeningRoomTest, HostileRequestsGetTheServersAnswersAndTheRoomKeepsServing)
{
    room().liveRadioQueue = numberedTracks(1);
    startRoom();
    struct Case {
        const char* name;
        QByteArray bytes;
        int status;
    };
    const Case cases[] = {
        {"17 KiB of headers", "GET /status.json HTTP/1.1\r\nX-Big: " + QByteArray(17 * 1024, 'a') + "\r\n\r\n", 431},
        {"a 9 KiB body", "POST /ready HTTP/1.1\r\nContent-Length: 9216\r\n\r\n" + QByteArray(9216, 'b'), 413},
        {"garbage", "\x01\x02 nonsense\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case keeps one broken request from influencing the answer to
        // the next.
        RawHttpClient client;
        ASSERT_TRUE(client.connectTo(port_));
        client.send(c.bytes);
        EXPECT_EQ(client.readResponse(false, kTimeoutMs).status, c.status);
    }
    // An ordinary request after the three bad ones shows that they cost the room nothing but their
    // own connections.
    EXPECT_EQ(get("/status.json").status, 200);
}

// --- status document ---

TEST_F(ListeningRoomTest, TheStatusDocumentHoldsItsKeysInOrder)
{
    // Fixes the time at 12:30:00.250 UTC, so that serverTimeMs can be part of an exact comparison.
    // The room is not started; the document is built by a direct call, hence "running":false in
    // the expected text.
    page_->clock().setNow(QDateTime::fromMSecsSinceEpoch(1709814600250, Qt::UTC));
    const QString prepared = testing_support::audioFixtures().tone(QStringLiteral("mp3"));
    ListeningRoom& r = room();
    // Two more tracks than the document lists: queueTotal says 10 while the queue array ends after
    // the eighth entry.
    r.liveRadioQueue = numberedTracks(10);
    r.liveRadioFileDelivery = true;
    r.liveRadioPreparing = true;
    r.liveRadioWaitingForListeners = true;
    r.liveRadioScheduledAt = 1709814896789;
    // The revision, the file revision and the position revision get three different numbers, 5, 2
    // and 4, so that a mix-up between the keys shows.
    r.liveRadioRevision = 5;
    r.liveRadioFileRevision = 2;
    r.liveRadioFile = prepared;
    // Another spelling of T3's path: the normalised paths decide.
    r.liveRadioFileTrackPath = QStringLiteral("/musik/t3.MP3");
    // The sets overlap only in part so that the counts can be told apart. Known are a, b and c,
    // which makes 3 listeners in file delivery. Participants are a and b, which makes 2. Ready are
    // a and c, but c does not take part in the start, so readyListeners is 1.
    r.liveRadioKnownListeners = {{QStringLiteral("a"), 0}, {QStringLiteral("b"), 0}, {QStringLiteral("c"), 0}};
    r.liveRadioStartParticipants = {QStringLiteral("a"), QStringLiteral("b")};
    r.liveRadioReadyListeners = {QStringLiteral("a"), QStringLiteral("c")};
    // Holds a letter and a dash outside ASCII as well as quotes: the document carries the first
    // two as plain UTF-8 bytes and puts a backslash before the quotes.
    r.liveRadioTitle = QStringLiteral("Bänd – \"Lied\"");
    r.liveRadioLateListeners = {QStringLiteral("c")};
    r.liveRadioPositionAt = 1709814600750;
    r.liveRadioPositionMs = 90000;
    r.liveRadioPositionPlaying = true;
    r.liveRadioPositionRevision = 4;

    QByteArray queue;
    // Builds the expected array for tracks 1 to 8. Entry 2 keeps its artist key with an empty
    // value, and entry 3 is the current one because its path matches the prepared file's track.
    for (int i = 1; i <= 8; ++i) {
        if (i > 1)
            queue += ',';
        queue += "{\"title\":\"Titel " + QByteArray::number(i) + "\",\"artist\":\""
            + (i == 2 ? QByteArray() : "Band " + QByteArray::number(i)) + "\",\"current\":"
            + (i == 3 ? "true" : "false") + '}';
    }
    // Compared as raw bytes, because a parsed QJsonObject does not keep the order of the keys. The
    // scheduled start and the position's time appear as ISO text with milliseconds, whereas
    // serverTimeMs stays a number.
    const QByteArray expected = "{\"running\":false,\"playing\":false,\"preparing\":true,\"delivery\":\"file\","
                                "\"scheduledAt\":\"2024-03-07T12:34:56.789Z\",\"serverTimeMs\":1709814600250,"
                                "\"revision\":5,\"fileRevision\":2,\"preparedBytes\":"
        + QByteArray::number(QFileInfo(prepared).size())
        + ",\"startParticipants\":2,\"listeners\":3,\"knownListeners\":3,\"readyListeners\":1,"
          "\"waitingForListeners\":true,\"title\":\"B\xc3\xa4nd \xe2\x80\x93 \\\"Lied\\\"\",\"queueTotal\":10,"
          "\"queue\":["
        + queue + "],\"lateListeners\":1,\"positionRevision\":4,"
                  "\"position\":{\"playing\":true,\"positionMs\":90000,\"at\":\"2024-03-07T12:30:00.750Z\"}}";
    EXPECT_EQ(r.liveRadioStatusJson(), expected);

    // Stream delivery counts open streams, plays only with an encoder, and has no start time.
    r.liveRadioFileDelivery = false;
    r.liveRadioScheduledAt.reset();
    const QJsonObject stream = QJsonDocument::fromJson(r.liveRadioStatusJson()).object();
    EXPECT_EQ(stream.value(QStringLiteral("delivery")).toString(), QStringLiteral("stream"));
    // Three pages are still known, yet no stream is open, so the same key that read 3 above now
    // reads 0.
    EXPECT_EQ(stream.value(QStringLiteral("listeners")).toInt(), 0);
    EXPECT_EQ(stream.value(QStringLiteral("playing")).toBool(), false);
    EXPECT_TRUE(stream.value(QStringLiteral("scheduledAt")).isNull());
    // The position fields still hold the values set above; the document withholds them here
    // instead of reporting a stale position.
    EXPECT_TRUE(stream.value(QStringLiteral("position")).isNull());
}

// The real time goes on while the document is built, so the reported value is held between two
// readings. If the clock reads 1000 before and 1003 after, anything from 6000 to 6003 is right.
TEST_F(ListeningRoomTest, TheServerTimeFollowsTheClocksRunningShift)
{
    page_->clock().setWallShift(5000);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 reported
        = QJsonDocument::fromJson(room().liveRadioStatusJson()).object().value(QStringLiteral("serverTimeMs")).toInteger();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(reported, before + 5000);
    EXPECT_LE(reported, after + 5000);
    // Takes the shift back, so that what still runs on this clock afterwards gets the plain time
    // again.
    page_->clock().setWallShift(0);
}

// --- listeners ---

TEST_F(ListeningRoomTest, ListenerIdsAreTrimmedAndBounded)
{
    room().liveRadioQueue = numberedTracks(1);
    startRoom();
    // The two lengths sit on either side of the limit: 128 characters are accepted and 129 are
    // refused. A longer id is not cut to fit, it registers nothing.
    const QByteArray id128(128, 'x');
    const QByteArray id129(129, 'y');
    struct Case {
        QByteArray query;
        std::optional<QString> registered;
    };
    // The value is percent-decoded first and trimmed second. "%20%20a%20%20" becomes "  a  " and
    // then "a", and three encoded blanks become an empty id, which counts as none.
    const Case cases[] = {
        {"", std::nullopt},
        {"?listener=", std::nullopt},
        {"?listener=%20%20%20", std::nullopt},
        {"?listener=" + id128, QString::fromLatin1(id128)},
        {"?listener=" + id129, std::nullopt},
        {"?listener=%20%20a%20%20", QStringLiteral("a")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.constData());
        // Starts each case with an empty registry, so the key list afterwards holds just what this
        // one request added.
        room().liveRadioKnownListeners.clear();
        const RawHttpResponse answer = get("/status.json" + c.query);
        EXPECT_EQ(answer.status, 200);
        const QStringList known = room().liveRadioKnownListeners.keys();
        EXPECT_EQ(known, c.registered ? QStringList{*c.registered} : QStringList{});
        // A request registers its own listener before the document is written, so a new page
        // already finds itself counted in its first answer.
        EXPECT_EQ(statusOf(answer).value(QStringLiteral("knownListeners")).toInt(), c.registered ? 1 : 0);
    }

    // A full registry takes a new id in place of the one seen longest ago that never
    // reported ready, and keeps seeing the ones it knows; when all reported ready, it takes none.
    room().liveRadioKnownListeners.clear();
    // Fills the registry to the brim with seite-0 as the oldest entry and the only ready one. The
    // step of 1 ms gives the entries distinct ages, and so decides who is next to go. The whole
    // fill must span no more than twelve seconds, or the status request below would drop the
    // oldest pages for their silence instead.
    for (int i = 0; i < ListeningRoom::kMaxKnownListeners; ++i) {
        room().registerLiveRadioListener(QStringLiteral("seite-%1").arg(i), i == 0);
        page_->clock().advance(1);
    }
    // The longest unseen page is seite-0, but it reported ready and is passed over. The next
    // oldest, seite-1, makes room for the newcomer, and the size stays at the maximum.
    EXPECT_EQ(get("/status.json?listener=neu").status, 200);
    EXPECT_TRUE(room().liveRadioKnownListeners.contains(QStringLiteral("neu")));
    EXPECT_TRUE(room().liveRadioKnownListeners.contains(QStringLiteral("seite-0"))) << "a ready page made room";
    EXPECT_FALSE(room().liveRadioKnownListeners.contains(QStringLiteral("seite-1")));
    EXPECT_EQ(room().liveRadioKnownListeners.size(), ListeningRoom::kMaxKnownListeners);
    page_->clock().advance(1000);
    EXPECT_EQ(get("/status.json?listener=seite-7").status, 200);
    // The registry stores when a page was last seen, in monotonic time. Without renewal this entry
    // would lie at least 1000 ms behind the clock.
    EXPECT_EQ(room().liveRadioKnownListeners.value(QStringLiteral("seite-7")), page_->clock().monotonicMs());
    for (const QString& id : room().liveRadioKnownListeners.keys())
        room().liveRadioReadyListeners.insert(id);
    // With all entries ready there is nobody to replace, so the newcomer stays unregistered. It
    // still gets the status document with 200.
    EXPECT_EQ(get("/status.json?listener=noch-einer").status, 200);
    EXPECT_FALSE(room().liveRadioKnownListeners.contains(QStringLiteral("noch-einer")));
    // The ready set is separate from the registry and has to be emptied by hand, since the last
    // check expects both to be empty.
    room().liveRadioReadyListeners.clear();

    // A ready report without an id changes nothing.
    room().liveRadioKnownListeners.clear();
    EXPECT_EQ(get("/ready").status, 204);
    EXPECT_TRUE(room().liveRadioKnownListeners.isEmpty());
    EXPECT_TRUE(room().liveRadioReadyListeners.isEmpty());
}

// Ages are measured from a page's last request. The checks at exactly 12000 ms and 1 ms later hold
// only if time moves through advance() alone and not with the real duration of the requests.
TEST_F(ListeningRoomTest, APageThatStopsPollingIsDroppedAfterTwelveSeconds)
{
    room().liveRadioQueue = numberedTracks(1);
    startRoom();
    page_->clock().setNow(QDateTime::currentDateTimeUtc());
    // While the room waits for listeners and has no start time yet, a page that registers also
    // becomes a participant of the coming start. The participant checks below build on this flag,
    // which stays set to the end of the test.
    room().liveRadioWaitingForListeners = true;

    // Page A polls through Qt's own client, page B through a raw one.
    QNetworkAccessManager manager;
    auto pollA = [&] {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/status.json?listener=A").arg(port_)));
        QNetworkReply* reply = manager.get(request);
        // The reply finishes through this thread's event loop, so the wait has to keep processing
        // events; simply blocking here would end in the timeout.
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, kTimeoutMs));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    };
    ASSERT_EQ(pollA(), 200);
    ASSERT_EQ(get("/status.json?listener=B").status, 200);
    ASSERT_EQ(get("/ready?listener=A").status, 204);
    // Both pages polled while the room was waiting, so both take part. Only A has reported ready,
    // which gives the "2" and the "1" in the text.
    EXPECT_EQ(room().liveRadioStartParticipants, (QSet<QString>{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(room().liveRadioStatusText, QStringLiteral("Warte auf 2 Zuhörer: 1 bereit."));

    // Exactly 12 s is not more than 12 s.
    page_->clock().advance(12000);
    // B polls and is fresh again, while A is exactly 12000 ms old and stays. One millisecond later
    // A is 12001 ms old, and the same request from B removes it from the registry, the ready set
    // and the participants alike.
    EXPECT_EQ(statusOf(get("/status.json?listener=B")).value(QStringLiteral("knownListeners")).toInt(), 2);
    page_->clock().advance(1);
    EXPECT_EQ(statusOf(get("/status.json?listener=B")).value(QStringLiteral("knownListeners")).toInt(), 1);
    EXPECT_FALSE(room().liveRadioKnownListeners.contains(QStringLiteral("A")));
    EXPECT_FALSE(room().liveRadioReadyListeners.contains(QStringLiteral("A")));
    EXPECT_EQ(room().liveRadioStartParticipants, QSet<QString>{QStringLiteral("B")});

    // B alone, long after: its own request registers before the pruning.
    page_->clock().advance(60000);
    // B was silent for 60 seconds, but the request renews its entry first and prunes second. In
    // the opposite order a page coming back would briefly vanish and lose its place among the
    // participants.
    EXPECT_EQ(statusOf(get("/status.json?listener=B")).value(QStringLiteral("knownListeners")).toInt(), 1);

    // A returns as a new page: a participant only while the engine waits without a start time.
    room().liveRadioScheduledAt = page_->clock().nowUtc().toMSecsSinceEpoch() + 3000;
    ASSERT_EQ(pollA(), 200);
    EXPECT_TRUE(room().liveRadioKnownListeners.contains(QStringLiteral("A")));
    EXPECT_EQ(room().liveRadioStartParticipants, QSet<QString>{QStringLiteral("B")});

    // The engine's prune call drops the silent ones as the status route does.
    page_->clock().advance(12001);
    room().removeInactiveLiveRadioListeners();
    EXPECT_TRUE(room().liveRadioKnownListeners.isEmpty());
    EXPECT_TRUE(room().liveRadioStartParticipants.isEmpty());
}

// --- live stream ---

TEST_F(ListeningRoomTest, StreamListenersGetEveryChunkFromTheirConnectingOn)
{
    room().liveRadioQueue = numberedTracks(1);
    startRoom();
    // In stream delivery the status counts open streams, which the listener count below relies on.
    room().liveRadioFileDelivery = false;
    // Waits until the room has taken the connection over before returning. Without that, a chunk
    // added right after the call might or might not reach the new listener, and the expected bytes
    // would be a matter of chance.
    auto connectListener = [&](RawHttpClient& client) {
        const qsizetype before = room().liveRadioConnections.size();
        ASSERT_TRUE(client.connectTo(port_));
        client.send("GET /live.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(waitUntil([&] { return qsizetype(room().liveRadioConnections.size()) == before + 1; }, kTimeoutMs));
    };
    RawHttpClient first;
    RawHttpClient second;
    connectListener(first);
    connectListener(second);

    QByteArray early;
    for (int i = 0; i < 40; ++i) {
        // The letter repeats after 26 chunks but the number at the end does not: chunks 0 and 26
        // are both made of 'a', yet end in "0" and "26". A lost, doubled or swapped chunk
        // therefore changes the joined bytes.
        const QByteArray chunk = QByteArray(627, char('a' + i % 26)) + QByteArray::number(i);
        early += chunk;
        room().liveRadioStream->add(chunk);
    }
    RawHttpClient late;
    connectListener(late);
    // The asking page p is not a stream itself: the answer is 3 for the three open streams.
    EXPECT_EQ(statusOf(get("/status.json?listener=p")).value(QStringLiteral("listeners")).toInt(), 3);
    QByteArray later;
    for (int i = 0; i < 10; ++i) {
        const QByteArray chunk = "later-" + QByteArray::number(i);
        later += chunk;
        room().liveRadioStream->add(chunk);
    }
    const QByteArray all = early + later;
    ASSERT_TRUE(waitUntil([&] { return dechunked(first.received()) == all && dechunked(second.received()) == all; },
                          kTimeoutMs));
    // The late listener gets nothing of the forty chunks before it; the stream keeps no past audio
    // for newcomers.
    ASSERT_TRUE(waitUntil([&] { return dechunked(late.received()) == later; }, kTimeoutMs));
    EXPECT_TRUE(first.received().startsWith("HTTP/1.1 200"));
    // The cut is made 2 bytes past the start of the blank line, which keeps the line end of the
    // last header. Each field can then be looked for together with its "\r\n", wherever it stands
    // in the head.
    const QByteArray head = first.received().left(first.received().indexOf("\r\n\r\n") + 2);
    for (const char* field : {"Content-Type: audio/mpeg\r\n", "Cache-Control: no-store\r\n",
                              "Access-Control-Allow-Origin: *\r\n", "Transfer-Encoding: chunked\r\n"})
        EXPECT_TRUE(head.contains(field)) << field;

    // The listeners leave one at a time, and the count must follow each step from 3 to 2 to 1
    // without anything being sent to the closed sockets.
    second.close();
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioConnections.size() == 2; }, kTimeoutMs));
    late.close();
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioConnections.size() == 1; }, kTimeoutMs));
    // Chunks still reach the one that stayed.
    room().liveRadioStream->add("tail");
    EXPECT_TRUE(waitUntil([&] { return dechunked(first.received()) == all + "tail"; }, kTimeoutMs));
}

// Pushes data until the room gives up on the client that does not read. The reader is waited for
// after each chunk, so its own backlog stays small and the stalled one is the only candidate for
// removal.
TEST_F(ListeningRoomTest, AStreamListenerThatStopsReadingIsDroppedAndTheOthersGetEveryChunk)
{
    room().liveRadioQueue = numberedTracks(1);
    startRoom();
    RawHttpClient reader;
    RawHttpClient stalled;
    for (RawHttpClient* client : {&reader, &stalled}) {
        ASSERT_TRUE(client->connectTo(port_));
        client->send("GET /live.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioConnections.size() == 2; }, kTimeoutMs));
    stalled.stopReading();
    const QByteArray chunk(64 * 1024, 'm');
    // "10000\r\n" + chunk + "\r\n" on the wire.
    const qsizetype framed = 7 + chunk.size() + 2;
    room().liveRadioStream->add(chunk);
    ASSERT_TRUE(waitUntil([&] { return reader.received().contains("\r\n\r\n"); }, kTimeoutMs));
    const qsizetype headBytes = reader.received().indexOf("\r\n\r\n") + 4;
    // Starts at 1 for the chunk that was added to bring the head along. The cap of 4096 chunks,
    // 256 MiB in all, ends the loop if the stalled client is never dropped; the count check after
    // it then fails.
    qint64 chunks = 1;
    // The kernel's buffers take some megabytes before the server's backlog grows.
    while (room().liveRadioConnections.size() == 2 && chunks < 4096) {
        room().liveRadioStream->add(chunk);
        ++chunks;
        // Counting raw bytes is enough here and spares decoding everything again on each pass.
        // After the second chunk the reader must hold the head plus 131090 bytes. The content
        // itself is compared once, after the loop.
        const qint64 target = headBytes + chunks * framed;
        ASSERT_TRUE(waitUntil([&] { return reader.received().size() >= target; }, kTimeoutMs));
    }
    EXPECT_EQ(room().liveRadioConnections.size(), 1u);
    EXPECT_EQ(dechunked(reader.received()), QByteArray(chunks * chunk.size(), 'm'));
}

// Friends listen from their own devices, so the room holds 200 stream listeners spread over
// addresses (Linux routes all of 127/8 to loopback), while one address keeps to its share and
// cannot push the listeners out.
TEST_F(ListeningRoomTest, TwoHundredStreamListenersFitWhileOneAddressStaysBounded)
{
    room().liveRadioQueue = numberedTracks(1);
    startRoom();
    room().liveRadioFileDelivery = false;
    // Binding before connecting sets the source address, which is what the room counts by; port 0
    // lets the system choose a free one. A failed ASSERT leaves just this lambda, so callers wrap
    // it in ASSERT_NO_FATAL_FAILURE to end the test as well.
    const auto listen = [&](RawHttpClient& client, const QHostAddress& from) {
        ASSERT_TRUE(client.socket().bind(from, 0)) << from.toString().toStdString();
        ASSERT_TRUE(client.connectTo(port_));
        client.send("GET /live.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    };
    const auto address = [](int index) { return QHostAddress(QStringLiteral("127.0.%1.%2").arg(index / 250).arg(2 + index % 250)); };
    constexpr int kOneAddress = ListeningRoom::kMaxStreamsPerAddress;
    constexpr int kListeners = 200;
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    // One address takes its share, one after the other so none is still unread when the next comes.
    for (int i = 0; i < kOneAddress; ++i) {
        clients.push_back(std::make_unique<RawHttpClient>());
        ASSERT_NO_FATAL_FAILURE(listen(*clients.back(), QHostAddress::LocalHost));
        ASSERT_TRUE(waitUntil([&] { return int(room().liveRadioConnections.size()) == i + 1; }, kTimeoutMs)) << i;
    }
    RawHttpClient beyond;
    ASSERT_NO_FATAL_FAILURE(listen(beyond, QHostAddress::LocalHost));
    // One stream more from the same address is refused with 503, and the ones already open are not
    // touched.
    EXPECT_EQ(beyond.readResponse(false, kTimeoutMs).status, 503);
    EXPECT_EQ(int(room().liveRadioConnections.size()), kOneAddress);

    // Goes on from the share already taken, so the total comes to 200. Each of these clients has
    // an address of its own, so there is no need to wait between them.
    for (int i = kOneAddress; i < kListeners; ++i) {
        clients.push_back(std::make_unique<RawHttpClient>());
        ASSERT_NO_FATAL_FAILURE(listen(*clients.back(), address(i)));
    }
    ASSERT_TRUE(waitUntil([&] { return int(room().liveRadioConnections.size()) == kListeners; }, kTimeoutMs))
        << room().liveRadioConnections.size();
    // A page elsewhere still polls and sees every listener.
    RawHttpClient page;
    // Index 200 lies just past the listeners' addresses, so this page shares its address with no
    // stream.
    ASSERT_TRUE(page.socket().bind(address(kListeners), 0));
    ASSERT_TRUE(page.connectTo(port_));
    page.send("GET /status.json?listener=p HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(page.readResponse(false, kTimeoutMs)).value(QStringLiteral("listeners")).toInt(), kListeners);

    QByteArray all;
    for (int i = 0; i < 20; ++i) {
        const QByteArray chunk = QByteArray(627, char('a' + i % 26)) + QByteArray::number(i);
        all += chunk;
        room().liveRadioStream->add(chunk);
    }
    for (const auto& client : clients)
        ASSERT_TRUE(waitUntil([&] { return dechunked(client->received()) == all; }, kTimeoutMs));
    // The same count as before the audio shows that no listener was dropped while the chunks went
    // out.
    EXPECT_EQ(int(room().liveRadioConnections.size()), kListeners);
}

// Two hosts that open every stream they may and never read: the page and its polls still
// get in, a new listener is told the room is full, and once the encoder's bytes back up the
// silent ones are let go after a few seconds of audio and a new listener gets their place.
TEST_F(ListeningRoomTest, NonReadingStreamsFromTwoHostsLockNobodyOut)
{
    room().liveRadioQueue = numberedTracks(1);
    startRoom();
    room().liveRadioFileDelivery = false;
    // Each host tries half of the stream slots; it gets less than half.
    constexpr int kPerHost = ListeningRoom::kMaxStreamConnections / 2;
    std::vector<std::unique_ptr<RawHttpClient>> silent;
    for (const char* host : {"127.0.0.2", "127.0.0.3"}) {
        for (int i = 0; i < kPerHost; ++i) {
            auto client = std::make_unique<RawHttpClient>();
            // Binding first does two things: it sets the address the room counts by, and it
            // creates the underlying socket that the buffer option below is applied to. The option
            // goes before the connect so that the small window holds from the beginning.
            ASSERT_TRUE(client->socket().bind(QHostAddress(QString::fromLatin1(host)), 0));
            // A small window, so the server's own buffer fills soon.
            client->socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
            ASSERT_TRUE(client->connectTo(port_));
            client->stopReading();
            client->send("GET /live.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            // The clients must outlive the loop: destroying one would close its socket and free
            // the very slot it is meant to occupy.
            silent.push_back(std::move(client));
        }
    }
    // Both hosts ask for more than they get, so the count settles at twice the share of one
    // address, not at the number of attempts.
    ASSERT_TRUE(waitUntil([&] { return int(room().liveRadioConnections.size()) == 2 * ListeningRoom::kMaxStreamsPerAddress; },
                          kTimeoutMs))
        << room().liveRadioConnections.size();

    const QHostAddress friendHost(QStringLiteral("127.0.0.4"));
    // Opens a new connection for each request, as a newly arriving visitor would. It uses EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    const auto fromFriend = [&](const QByteArray& target) {
        RawHttpClient client;
        EXPECT_TRUE(client.socket().bind(friendHost, 0));
        EXPECT_TRUE(client.connectTo(port_));
        client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        return client.readResponse(false, kTimeoutMs);
    };
    EXPECT_EQ(fromFriend("/").status, 200);
    EXPECT_EQ(fromFriend("/status.json?listener=freund").status, 200);

    // A friend from a third address streams at once.
    RawHttpClient listener;
    ASSERT_TRUE(listener.socket().bind(friendHost, 0));
    ASSERT_TRUE(listener.connectTo(port_));
    listener.send("GET /live.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return int(room().liveRadioConnections.size()) == 2 * ListeningRoom::kMaxStreamsPerAddress + 1; },
                          kTimeoutMs));

    // Encoder output at 192 kbit/s in half-second chunks; the silent ones fall behind and are
    // let go within a few seconds of the stream, counting what the kernel holds for them.
    const QByteArray chunk(12000, 'm');
    int chunks = 0;
    // Waiting for the friend on each pass keeps it up to date, so the silent clients are the ones
    // that fall behind. The loop ends when the friend is the last one left, or at 2000 chunks if
    // nobody is dropped.
    while (room().liveRadioConnections.size() > 1 && chunks < 2000) {
        room().liveRadioStream->add(chunk);
        ++chunks;
        const qint64 target = qint64(chunks) * chunk.size();
        ASSERT_TRUE(waitUntil([&] { return dechunked(listener.received()).size() >= target; }, kTimeoutMs));
    }
    EXPECT_EQ(room().liveRadioConnections.size(), 1u);
    // 16 chunks are 192000 bytes or 8 seconds of audio, and that is the most a silent listener may
    // be kept for.
    EXPECT_LE(chunks, 16) << "silent listeners held for " << chunks / 2.0 << " s of the stream";
    std::printf("[ room ] silent listeners let go after %d chunks of 12000 bytes\n", chunks);
    room().liveRadioStream->add("frisch");
    EXPECT_TRUE(waitUntil([&] { return dechunked(listener.received()) == QByteArray(chunks * chunk.size(), 'm') + "frisch"; },
                          kTimeoutMs));
}

// Both checks share one rule: a request that does not get a stream must leave no entry among the
// connections.
TEST_F(ListeningRoomTest, TheStreamRouteAnswers503WithoutARunningRoomAndStream)
{
    room().liveRadioQueue = numberedTracks(1);
    startRoom();
    // The server goes on listening while the flag is down, so the request reaches the route and is
    // refused there. The flag is raised again before any check, so that the rest of the test and
    // the teardown meet a running room.
    room().liveRadioRunning = false;
    const RawHttpResponse answer = get("/live.mp3");
    room().liveRadioRunning = true;
    EXPECT_EQ(answer.status, 503);
    EXPECT_TRUE(answer.body.isEmpty());
    EXPECT_TRUE(room().liveRadioConnections.empty());

    // HEAD gets the stream's head with 200 but does not become a listener, as it would wait for
    // audio that a HEAD answer cannot carry.
    const RawHttpResponse head = request("HEAD", "/live.mp3");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Type"), "audio/mpeg");
    EXPECT_TRUE(room().liveRadioConnections.empty());
}

// --- start and stop ---

TEST_F(ListeningRoomTest, StartChecksThePortAndAsksFirst)
{
    // 80 and 1023 lie below the range, 70000 lies above it, and the other two are no numbers at
    // all. 1023 is the last value before the first one allowed.
    for (const QString& port : {QStringLiteral("80"), QStringLiteral("abc"), QStringLiteral("70000"), QString(),
                                QStringLiteral("1023")}) {
        SCOPED_TRACE(port.toStdString());
        snacks_.clear();
        // Nothing at all without a send list, whatever the port.
        net().liveRadioPortController = port;
        // The send list is checked before the port: with an empty one even a bad port brings no
        // message. With a track in the list, the second start gets as far as the port. Nobody
        // answers a dialog here, so both starts have to end before the question is asked.
        runTask(room().startLiveRadio(), kTimeoutMs);
        EXPECT_TRUE(snacks_.isEmpty());
        room().liveRadioQueue = numberedTracks(1);
        runTask(room().startLiveRadio(), kTimeoutMs);
        EXPECT_EQ(snacks_, QStringList{QStringLiteral("Bitte einen Port zwischen 1024 und 65535 eingeben.")});
        EXPECT_FALSE(room().liveRadioRunning);
        // Emptied again, because the next port is first tried without a send list.
        room().liveRadioQueue.clear();
    }

    room().liveRadioQueue = numberedTracks(1);
    net().liveRadioPortController = QStringLiteral(" %1 ").arg(port_);
    startAnswering(false); // "Abbrechen"
    EXPECT_FALSE(room().liveRadioRunning);
    EXPECT_EQ(room().liveRadioServer, nullptr);
    EXPECT_TRUE(portIsFree(port_));

    // Closing the dialog any other way confirms nothing either.
    auto done = testing_support::startTask(room().startLiveRadio());
    auto* dialog = testing_support::waitForDialog<app::QuestionDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Öffentlichen Hörraum starten?"));
    EXPECT_EQ(dialog->yesButton()->text(), QStringLiteral("Hörraum starten"));
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return *done; }, kTimeoutMs));
    EXPECT_FALSE(room().liveRadioRunning);
    EXPECT_TRUE(portIsFree(port_));

    startRoom();
    EXPECT_EQ(room().liveRadioStatusText, QStringLiteral("Hörraum läuft auf Port %1. Warte auf Hörer …").arg(port_));
    EXPECT_FALSE(portIsFree(port_));
    // A second start while running asks nothing.
    runTask(room().startLiveRadio(), kTimeoutMs);
    EXPECT_TRUE(room().liveRadioRunning);
}

// The question is confirmed here, so the failure comes from the port and not from the answer. The
// room must end up as if it had never been started, with no server kept, or the second attempt on
// the same port could not begin afresh.
TEST_F(ListeningRoomTest, ATakenPortLeavesTheRoomOffAndAFreeOneWorksAfterwards)
{
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::LocalHost, port_));
    room().liveRadioQueue = numberedTracks(1);
    startAnswering(true);
    EXPECT_FALSE(room().liveRadioRunning);
    EXPECT_EQ(room().liveRadioServer, nullptr);
    EXPECT_EQ(room().liveRadioStatusText,
              QStringLiteral("Server konnte nicht gestartet werden: Port %1 ist bereits belegt.").arg(port_));

    blocker.close();
    startRoom();
    EXPECT_EQ(get("/status.json").status, 200);
}

TEST_F(ListeningRoomTest, StartPausesAPlayingModerator)
{
    const DesktopLibraryTrack track = testing_support::makeFileTrack(testing_support::audioFixtures().longMp3);
    runTask(page_->playback().startLibraryTrack(track, QList<DesktopLibraryTrack>{track}), kTimeoutMs);
    app::MediaPlayer& player = *page_->playback().mainPlayer();
    // Playback starts asynchronously. Without this wait the check at the end could pass simply
    // because the player had not begun yet.
    ASSERT_TRUE(waitUntil([&] { return player.playing(); }, kTimeoutMs));
    room().liveRadioQueue = {track};
    startRoom();
    EXPECT_FALSE(player.playing());
}

TEST_F(ListeningRoomTest, StopDropsTheListenersAndKeepsTheSendListAndFile)
{
    room().liveRadioQueue = numberedTracks(3);
    startRoom();
    // These fields are set after the start, so the values found at the end show what stopping does
    // to them, whatever the start did before.
    room().liveRadioFileDelivery = true;
    const QString prepared = preparedCopy();
    room().liveRadioFile = prepared;
    room().liveRadioFileRevision = 4;
    room().liveRadioRevision = 9;
    room().liveRadioTitle = QStringLiteral("A – B");
    RawHttpClient one;
    RawHttpClient two;
    for (RawHttpClient* client : {&one, &two}) {
        ASSERT_TRUE(client->connectTo(port_));
        client->send("GET /live.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // Both streams are accepted although file delivery is on: the mode does not close the live
    // route.
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioConnections.size() == 2; }, kTimeoutMs));
    // Puts x into the registry and the ready set, and the next line starts the poll timer, so that
    // stopping has something to clear in all three places.
    ASSERT_EQ(get("/ready?listener=x").status, 204);
    net().liveRadioReadyPollTimer.start();

    runTask(room().stopLiveRadio(), kTimeoutMs);
    EXPECT_TRUE(one.waitForClose(kTimeoutMs));
    EXPECT_TRUE(two.waitForClose(kTimeoutMs));
    const ListeningRoom& r = room();
    EXPECT_FALSE(r.liveRadioRunning);
    // The stopping mark has to be down again when the task ends, not just the running one.
    EXPECT_FALSE(r.liveRadioStopping);
    EXPECT_EQ(r.liveRadioStatusText, QStringLiteral("Hörraum beendet."));
    EXPECT_TRUE(r.liveRadioTitle.isEmpty());
    EXPECT_TRUE(r.liveRadioConnections.empty());
    EXPECT_TRUE(r.liveRadioKnownListeners.isEmpty());
    EXPECT_TRUE(r.liveRadioReadyListeners.isEmpty());
    EXPECT_EQ(r.liveRadioServer, nullptr);
    EXPECT_EQ(r.liveRadioStream, nullptr);
    EXPECT_FALSE(net().liveRadioReadyPollTimer.isActive());
    EXPECT_EQ(r.liveRadioQueue.size(), 3);
    EXPECT_TRUE(r.liveRadioFileDelivery);
    // The field stays, and a file the room did not write is left alone.
    EXPECT_EQ(r.liveRadioFile, prepared);
    EXPECT_TRUE(QFileInfo::exists(prepared));
    // Stopping neither resets the two revisions nor counts them up.
    EXPECT_EQ(r.liveRadioFileRevision, 4);
    EXPECT_EQ(r.liveRadioRevision, 9);
    EXPECT_TRUE(portIsFree(port_));

    // The send list starts again.
    startRoom();
}

// Disposing of the page has to end the room by itself, even with a listener connected and without
// a call to stopLiveRadio() here.
TEST_F(ListeningRoomTest, DisposalStopsARunningRoom)
{
    room().liveRadioQueue = numberedTracks(1);
    startRoom();
    RawHttpClient listener;
    ASSERT_TRUE(listener.connectTo(port_));
    listener.send("GET /live.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioConnections.size() == 1; }, kTimeoutMs));
    runTask(page_->dispose(), kTimeoutMs);
    EXPECT_TRUE(listener.waitForClose(kTimeoutMs));
    EXPECT_TRUE(portIsFree(port_));
    // The page is destroyed only after its dispose task has ended and the listener and the port
    // have been checked.
    page_.reset();
}
