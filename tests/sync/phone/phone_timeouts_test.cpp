// The phone requests' time-outs, shortened: connecting, the head, a stalled body, and a
// slow upload that keeps moving.
#include "phone_requests_fixture.h"
#include "support/fake_phone/tests/raw_client.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

using namespace app;
using namespace phone_requests;
using namespace std::chrono_literals;
using fakephone::FakeFault;

namespace {

using Kind = FakeFault::Kind;

// The phone's library as an object, so it runs as the other calls do.
QCoro::Task<QJsonObject> countTracks(PhoneApi& api, QUrl uri)
{
    // The address is taken by value, so it lives in the coroutine as long as the request does. The
    // api is only referenced and must outlive the task.
    const auto tracks = co_await api.getLibraryTracks(std::move(uri), QStringLiteral("4711"));
    co_return QJsonObject{{QStringLiteral("tracks"), int(tracks.size())}};
}

class PhoneTimeoutsTest : public PhoneRequestsTest {
protected:
    // All four limits get the same value, and the error texts expected below spell it out as "0,4
    // s", so changing it here means changing them as well.
    void shorten()
    {
        api().timeouts.getConnect = 400ms;
        api().timeouts.getHead = 400ms;
        api().timeouts.postConnect = 400ms;
        api().timeouts.postHead = 400ms;
    }
};

TEST_F(PhoneTimeoutsTest, APhoneThatNeverTakesTheConnectionTimesOut)
{
    // A listener whose backlog is full and that never accepts: the SYN goes unanswered.
    QTcpServer listener;
    listener.setListenBacklogSize(0);
    // Keeps Qt from accepting the filler below and so making room in the queue again.
    listener.setMaxPendingConnections(0);
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    QTcpSocket filler;
    // Takes up the place the listening socket still has, so that the client's own attempt finds
    // none. It has to stay open until both calls have ended.
    filler.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    ASSERT_TRUE(filler.waitForConnected(5000));
    // From here on the calls go to the listener and not to the fake phone.
    sync().syncAddressController = QStringLiteral("127.0.0.1:%1").arg(listener.serverPort());
    shorten();
    // Must come after shorten(), which would set both head limits back to 400 ms and leave open
    // which of the two limits ended the call.
    api().timeouts.getHead = 60s; // only the connect time-out may end it
    api().timeouts.postHead = 60s;
    const Call get = run(api().getJson(route("/sync/status"), "4711"));
    EXPECT_EQ(get.httpKind(), HttpErrorKind::timeout);
    EXPECT_EQ(get.errorText(), "Zeitüberschreitung: keine Verbindung zum Handy nach 0,4 s");
    EXPECT_TRUE(PhoneApi::looksLikeConnectionProblem(get.error));
    const Call post = run(api().postJson(route("/sync/metadata"), "4711", R"({"tracks":[]})"));
    EXPECT_EQ(post.errorText(), "Zeitüberschreitung: keine Verbindung zum Handy nach 0,4 s");
}

TEST_F(PhoneTimeoutsTest, ALateHeadOrAStalledBodyTimesOut)
{
    shorten();
    // The delays of 120000 ms are far beyond the 400 ms limit, so none of the faults can end by
    // itself first. Once the head has arrived the text changes from "keine Antwort" to "stockt",
    // yet the figure stays 0,4 s, although shorten() sets no limit of its own for the body.
    const struct {
        const char* what;
        FakeFault fault;
        bool post;
        const char* error;
    } cases[] = {
        {"GET, late head", FakeFault::of(Kind::DelayHead, 120000), false,
         "Zeitüberschreitung: keine Antwort vom Handy nach 0,4 s"},
        {"POST, late head", FakeFault::of(Kind::DelayHead, 120000), true,
         "Zeitüberschreitung: keine Antwort vom Handy nach 0,4 s"},
        {"GET, no answer at all", FakeFault::of(Kind::Stall, 120000), false,
         "Zeitüberschreitung: keine Antwort vom Handy nach 0,4 s"},
        {"GET, body stalls", FakeFault::of(Kind::HeadThenStall, 120000), false,
         "Zeitüberschreitung: die Antwort vom Handy stockt seit 0,4 s"},
        {"POST, body stalls", FakeFault::of(Kind::HeadThenStall, 120000), true,
         "Zeitüberschreitung: die Antwort vom Handy stockt seit 0,4 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        phone.clearFaults();
        // The fault is tied to a path, so it has to be injected for the same path that the call
        // below uses.
        const QString path = c.post ? "/sync/metadata" : "/sync/status";
        phone.inject(path, c.fault.repeated());
        const Call call = run(c.post ? api().postJson(route(path), "4711", R"({"tracks":[]})")
                                     : api().getJson(route(path), "4711"));
        EXPECT_EQ(call.httpKind(), HttpErrorKind::timeout);
        EXPECT_EQ(call.errorText(), c.error);
        EXPECT_TRUE(PhoneApi::looksLikeConnectionProblem(call.error));
    }
}

TEST_F(PhoneTimeoutsTest, ASlowUploadThatKeepsMovingOutlastsTheTimeOut)
{
    // The pause is counted on the page's clock, which stands still but for the test's moves:
    // the upload moves, pauses 1 s, three times over, so it lasts twice the time-out.
    const auto session = HttpClient::create(1, std::chrono::seconds(600));
    // Set before the upload starts, so its pauses are measured on the page's clock from the first
    // byte on.
    session->setClock(&page.clock());
    page.clock().advance(0);
    // An upload is a POST and takes the session client, which gives the test a handle on the very
    // client whose deadlines and byte count it follows.
    api().sessionHttpClient = session;
    // Longer than one pause of 1 s, but shorter than two. A limit on the whole upload would
    // therefore strike at the second pause, while a limit on the pause alone does not.
    api().timeouts.postHead = 1500ms;
    phone.inject("/sync/track", FakeFault::of(Kind::SlowRead, 0, 64 * 1024));
    phone.holdUploads(true);
    // Big enough that the upload is still running after three rounds; the checks in the loop that
    // the call isn't done depend on it.
    const qint64 size = 24 * 1024 * 1024;
    QByteArray content(size, 'a');
    const QString path = testing_support::writeFile(QDir(testing_support::makeTempFolder()).filePath("slow.mp3"), content);
    const QByteArray header = fakephone::testing::songObject({"slow", "C:\\Musik\\slow.mp3", size});
    const auto call = start(api().postTrackFile(route("/sync/track"), "4711", header, path, size));
    // The loop fires entry 0, so the upload must have set up its one deadline first.
    ASSERT_TRUE(testing_support::waitUntil([&] { return session->activityDeadlines().size() == 1; }, 30000));
    for (int pause = 1; pause <= 3; ++pause) {
        SCOPED_TRACE(pause);
        // The phone reads until the client sends more.
        const qint64 sent = session->bytesWritten();
        // The byte count is taken before the phone may read again. Taken afterwards, it could
        // already include the progress the next line waits for.
        phone.holdUploads(false);
        // Also stops waiting when the call has ended, so that a failure is reported with its error
        // text and not as a wait of 30 s.
        ASSERT_TRUE(testing_support::waitUntil([&] { return session->bytesWritten() > sent || call->done; }, 30000));
        phone.holdUploads(true);
        ASSERT_FALSE(call->done) << call->errorText().toStdString();
        // The time-out's timer runs out 1 s after the last move, `pause` seconds after the first.
        page.clock().advance(1000);
        ASSERT_EQ(session->activityDeadlines().size(), 1u);
        // Moving the page's clock doesn't make a Qt timer run out, so it is fired by hand. The
        // clock then stands at 1, 2 and 3 s after the first move, but each time only 1 s after the
        // last one, and the client has to go on waiting.
        testing_support::fireTimer(*session->activityDeadlines()[0]);
        // Lets whatever the fired timer set off take effect before the call is checked.
        QCoreApplication::processEvents();
        ASSERT_FALSE(call->done) << call->errorText().toStdString();
    }
    phone.holdUploads(false);
    ASSERT_TRUE(testing_support::waitUntil([&] { return call->done; }, 60000));
    ASSERT_TRUE(call->reply) << call->errorText().toStdString();
    // The size announced in the header and the length of the file are the same value, so this
    // shows that the phone stored the song under its full size.
    EXPECT_EQ(phone.song("slow")->sizeBytes, size);
}

// A phone that answers a byte now and then: the pause never runs out, the floor ends every
// kind of request. Its window runs on the page's clock, which only the test moves.
TEST_F(PhoneTimeoutsTest, AnAnswerThatTricklesBelowTheFloorFailsAsAStall)
{
    // Without a session client each call makes its own, so the clock is handed to the api and not
    // to one client. It must be set before the first call starts.
    api().clientClock = &page.clock();
    page.clock().advance(0);
    for (int i = 0; i < 40; ++i) {
        fakephone::FakeSong song;
        song.sourceId = QStringLiteral("s%1").arg(i);
        phone.seedSong(song);
    }
    // The calls are kept as functions because a QCoro task starts running as soon as it is made;
    // as plain tasks they would all go out before their faults were injected.
    const struct {
        const char* what;
        QString path;
        std::function<QCoro::Task<QJsonObject>()> call;
    } cases[] = {
        {"GET", "/sync/status", [this] { return api().getJson(route("/sync/status"), "4711"); }},
        {"the phone's library", "/library/tracks", [this] { return countTracks(api(), route("/library/tracks")); }},
        {"POST", "/sync/metadata", [this] { return api().postJson(route("/sync/metadata"), "4711", R"({"tracks":[]})"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        phone.clearFaults();
        phone.inject(c.path, FakeFault::of(Kind::Trickle, 0, 0));
        const auto call = start(c.call());
        std::shared_ptr<HttpClient> client;
        // Waits for the client and for its floor deadline, which is fired below. The shared
        // pointer keeps the client usable after the call has let go of it.
        ASSERT_TRUE(testing_support::waitUntil(
            [&] {
                client = api().activeHttpClient.lock();
                return client && client->floorDeadlines().size() == 1;
            },
            30000));
        const qint64 head = client->bytesRead();
        // 29 s, then 5 bytes, then 1 s more: the window of 30 s is full with far fewer than 1024
        // bytes in it, while the last byte is just 1 s old. So it is the floor that ends the call,
        // not the pause.
        page.clock().advance(29000);
        phone.drip(5);
        // The bytes must have arrived before the clock moves on, or they would count as later than
        // the test means them to be.
        ASSERT_TRUE(testing_support::waitUntil([&] { return client->bytesRead() == head + 5; }, 30000));
        page.clock().advance(1000);
        testing_support::fireTimer(*client->floorDeadlines()[0]);
        ASSERT_TRUE(testing_support::waitUntil([&] { return call->done; }, 30000));
        EXPECT_FALSE(call->reply);
        EXPECT_EQ(call->httpKind(), HttpErrorKind::timeout);
        EXPECT_EQ(call->errorText(),
                  "Zeitüberschreitung: die Antwort vom Handy kommt zu langsam (weniger als 1024 Bytes in 30 s)");
        EXPECT_TRUE(PhoneApi::looksLikeConnectionProblem(call->error));
    }
}

// A slow answer that keeps above the floor is taken, window after window.
TEST_F(PhoneTimeoutsTest, AnAnswerAboveTheFloorIsTakenHoweverSlow)
{
    api().clientClock = &page.clock();
    page.clock().advance(0);
    // Enough songs for a reply that fills several windows of 1024 bytes; the check for at least 3
    // at the end relies on it.
    for (int i = 0; i < 200; ++i) {
        fakephone::FakeSong song;
        song.sourceId = QStringLiteral("langsam-%1").arg(i);
        phone.seedSong(song);
    }
    phone.inject("/library/tracks", FakeFault::of(Kind::Trickle, 0, 0));
    const auto call = start(api().getJson(route("/library/tracks"), "4711"));
    std::shared_ptr<HttpClient> client;
    ASSERT_TRUE(testing_support::waitUntil(
        [&] {
            client = api().activeHttpClient.lock();
            return client && client->floorDeadlines().size() == 1;
        },
        30000));
    int windows = 0;
    while (phone.tricklingReplies() > 0) {
        const qint64 read = client->bytesRead();
        // Exactly the floor: a window fails with fewer than 1024 bytes, so 1024 must be enough.
        phone.drip(1024);
        // The last portion can be shorter than 1024 bytes. The wait then ends because the call is
        // done.
        ASSERT_TRUE(testing_support::waitUntil([&] { return client->bytesRead() >= read + 1024 || call->done; }, 30000));
        // A finished call has no window left to run out, so the loop ends before it looks for a
        // deadline.
        if (call->done)
            break;
        page.clock().advance(30000);
        ASSERT_EQ(client->floorDeadlines().size(), 1u);
        testing_support::fireTimer(*client->floorDeadlines()[0]);
        QCoreApplication::processEvents();
        ASSERT_FALSE(call->done) << call->errorText().toStdString();
        windows += 1;
    }
    ASSERT_TRUE(testing_support::waitUntil([&] { return call->done; }, 30000));
    ASSERT_TRUE(call->reply) << call->errorText().toStdString();
    EXPECT_EQ(call->reply->value("tracks").toArray().size(), 200);
    // Three windows are 90 s on the page's clock, which shows that the floor applies to each
    // window and sets no limit on the whole answer.
    EXPECT_GE(windows, 3);
}

} // namespace
