/*
 * Tests the HTTP server over real loopback connections. Routes plays the application: the server
 * hands it each request with a responder, and the path picks the behaviour, such as a plain
 * answer, a stream, a file, an exception or silence. The fixture connects the two and starts the
 * server on a free port; the tests then compare the bytes a client receives with the server's
 * connection counts and with what Routes has recorded. Most waits go through waitUntil(), because
 * server and clients need the event loop to make progress.
 */
#include "support/raw_http_client.h"
#include "support/test_support.h"

#include "core/http/http_server.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

using app::HttpRequest;
using app::HttpResponder;
using app::HttpServer;
using app::HttpServerLimits;
using testing_support::RawHttpClient;
using testing_support::RawHttpResponse;
using testing_support::waitUntil;

// The test server's routes, one behaviour each.
class Routes : public QObject {
    Q_OBJECT
public:
    // What /file serves; tests change it between requests.
    QString filePath;
    // Counts handler starts, so a request the server refuses by itself leaves it unchanged.
    int calls = 0;
    QList<QString> numbers; // the n of every request, in the order they came
    // Copies of the responders from /stream, through which a test writes while the handler is
    // suspended.
    QList<HttpResponder> streams;
    // Counts the /stream handlers whose done() has completed, whether the stream was finished or
    // the client went away.
    int streamsDone = 0;
    QList<HttpResponder> waiting;
    // Raised after the late send, so it also shows that sending to a connection already gone
    // returns normally.
    int waitingResumed = 0;

    QCoro::Task<> handle(HttpRequest request, HttpResponder responder);
    // Wakes all handlers suspended in /wait at once.
    void release() { emit released(); }

signals:
    void released();
};

// Request and responder are taken by value so that they live in the coroutine across a suspension;
// references could dangle by then. Only /stream and /wait suspend, the other branches run to their
// end within the server's call.
QCoro::Task<> Routes::handle(HttpRequest request, HttpResponder responder)
{
    // The object may be gone when a suspended handler resumes, so this pointer is checked after
    // each co_await before a member is touched.
    QPointer<Routes> self(this);
    ++calls;
    numbers.append(request.queryValue("n"));
    const QByteArray path = request.path();
    if (path == "/fixed") {
        responder.setHeader("X-Test", "yes");
        responder.send("fixed " + request.queryValue("n").toUtf8());
    } else if (path == "/big") {
        responder.send(QByteArray(32 * 1024, 'b'));
    } else if (path == "/echo") {
        responder.send(request.body());
    } else if (path == "/empty") {
        // The text is passed on purpose: a 204 has no body, and the server has to drop it.
        responder.send(204, "never sent");
    } else if (path == "/file") {
        // A refused file leaves the responder unanswered, which is why a 404 can still be sent.
        if (!responder.sendFile(filePath))
            responder.send(404);
    } else if (path == "/stream") {
        responder.setHeader("Content-Type", "audio/mpeg");
        // Headers have to be set before this call, which starts the answer.
        responder.beginStream();
        // The copy stands for the same answer: finishing it from a test completes the done()
        // awaited here.
        streams.append(responder);
        co_await responder.done();
        if (self)
            ++self->streamsDone;
    } else if (path == "/throw-before") {
        // Nothing has been sent yet, so the server can still answer with a 500.
        throw std::runtime_error("broken before the head");
    } else if (path == "/throw-after") {
        responder.beginStream();
        responder.write("part");
        // The head with status 200 is already out, so only closing the connection can tell the
        // client of the failure.
        throw std::runtime_error("broken after the head");
    } else if (path == "/silent") {
        // Ends without using the responder; the server then has to answer in the handler's place.
        co_return;
    } else if (path == "/wait") {
        waiting.append(responder);
        co_await qCoro(this, &Routes::released);
        if (!self)
            co_return;
        responder.send("late");
        ++self->waitingResumed;
    } else {
        responder.send(404);
    }
}

// Limits short enough for a test to wait out: 200 ms for a request to arrive whole, 300 ms for a
// connection without one.
HttpServerLimits shortTimeLimits()
{
    HttpServerLimits limits;
    limits.requestTime = std::chrono::milliseconds(200);
    limits.idleTime = std::chrono::milliseconds(300);
    return limits;
}

// The extra headers must be complete lines with their own line ends, such as "Connection:
// close\r\n"; the last CRLF added here closes the head.
QByteArray get(QByteArray path, QByteArray extra = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

class HttpServerTest : public ::testing::Test {
protected:
    // Creates the server without listening, for tests that first set a hook or choose the port
    // themselves.
    void makeServer(HttpServerLimits limits = {})
    {
        // The server's handler keeps this plain pointer, so routes_ has to outlive server_.
        Routes* routes = &routes_;
        server_ = std::make_unique<HttpServer>(
            [routes](HttpRequest request, HttpResponder responder) {
                return routes->handle(std::move(request), std::move(responder));
            },
            limits);
        server_->setCommonHeaders({{"Access-Control-Allow-Origin", "*"}});
    }

    // Port 0 lets the system pick a free one, so parallel runs do not collide. The function
    // returns void because the fatal assertions need that.
    void start(HttpServerLimits limits = {})
    {
        makeServer(limits);
        const std::optional<QString> error = server_->listen(QHostAddress::LocalHost, 0);
        ASSERT_FALSE(error.has_value()) << error->toStdString();
        port_ = server_->serverPort();
        ASSERT_NE(port_, 0);
    }

    std::unique_ptr<RawHttpClient> connect()
    {
        auto client = std::make_unique<RawHttpClient>();
        // Not a fatal assertion, since those cannot be used in a function that returns a value.
        EXPECT_TRUE(client->connectTo(port_));
        return client;
    }

    void TearDown() override
    {
        // Handlers still suspended in /wait are released before the server goes, so that none is
        // left waiting for a signal that no longer comes. The event pass at the end runs what both
        // steps have queued.
        routes_.release();
        server_.reset();
        QCoreApplication::processEvents();
    }

    // A file of numbered lines, large enough to outrun every socket buffer.
    QString writeLargeFile(qsizetype bytes)
    {
        QByteArray content(bytes, '\n');
        // Each line takes 16 bytes: 15 digits and the terminating NUL of snprintf, which the next
        // loop turns into a line feed. Offset 32 thus holds line number 2, and a missing or
        // repeated piece shows up in a comparison. A rest shorter than 16 bytes stays line feeds.
        for (qsizetype at = 0; at + 16 <= bytes; at += 16)
            std::snprintf(content.data() + at, 16, "%015lld", static_cast<long long>(at / 16));
        for (qsizetype at = 15; at < bytes; at += 16)
            content[at] = '\n';
        routes_.filePath = testing_support::writeFile(testing_support::makeTempFolder() + "/large.bin", content);
        return routes_.filePath;
    }

    // Declared before the server, so it is destroyed after it; the handler points here.
    Routes routes_;
    std::unique_ptr<HttpServer> server_;
    quint16 port_ = 0;
};

TEST_F(HttpServerTest, KeepAliveAnswersRequestsAndPipelinedOnesInOrder)
{
    start();
    auto client = connect();
    for (int n = 1; n <= 3; ++n) {
        client->send(get("/fixed?n=" + QByteArray::number(n)));
        const RawHttpResponse response = client->readResponse();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "fixed " + QByteArray::number(n));
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(response.header("X-Test"), "yes");
        // Staying open is the default in HTTP/1.1 and needs no header.
        EXPECT_FALSE(response.hasHeader("Connection"));
    }
    // Both requests go out in one write: the server must take exactly 5 body bytes and find the
    // next request right behind them.
    client->send("POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nfirst" + get("/fixed?n=second"));
    EXPECT_EQ(client->readResponse().body, "first");
    EXPECT_EQ(client->readResponse().body, "fixed second");
    EXPECT_FALSE(client->isClosed());
    // All five requests shared a single connection.
    EXPECT_EQ(server_->connectionCount(), 1);
}

TEST_F(HttpServerTest, ManyPipelinedRequestsInOneWriteAreAnsweredInOrder)
{
    start();
    auto client = connect();
    QByteArray requests;
    // The requests are sent in one go, so the server has to start later ones from bytes it already
    // holds, without a new send to prompt it.
    for (int n = 0; n < 3000; ++n)
        requests += get("/fixed?n=" + QByteArray::number(n));
    client->send(requests);
    for (int n = 0; n < 3000; ++n) {
        const RawHttpResponse response = client->readResponse(false, 20000);
        // Fatal, because one missing answer would shift all the following ones and report
        // thousands of errors.
        ASSERT_EQ(response.body, "fixed " + QByteArray::number(n));
    }
    EXPECT_EQ(routes_.calls, 3000);
}

TEST_F(HttpServerTest, OldClientsAndConnectionCloseAreClosedAfterTheAnswer)
{
    start();
    // Two ways to ask for the close: HTTP/1.0, where it is the default, and the explicit header in
    // HTTP/1.1.
    for (const QByteArray& request :
         {QByteArray("GET /fixed?n=old HTTP/1.0\r\n\r\n"), get("/fixed?n=old", "Connection: close\r\n")}) {
        SCOPED_TRACE(request.toStdString());
        auto client = connect();
        client->send(request);
        ASSERT_TRUE(client->waitForClose());
        const RawHttpResponse response = client->readResponse();
        EXPECT_EQ(response.body, "fixed old");
        EXPECT_EQ(response.header("Connection"), "close");
    }
    // The client may see the close before the server has dropped its record, so the count is
    // waited for.
    EXPECT_TRUE(waitUntil([&] { return server_->connectionCount() == 0; }));
}

TEST_F(HttpServerTest, RealClientGetsAnswers)
{
    start();
    QNetworkAccessManager manager;
    const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(port_));
    // The %20 in the query must reach the route decoded, as "a b". The local variable hides the
    // helper get() from here on.
    QNetworkReply* get = manager.get(QNetworkRequest(base.resolved(QUrl(QStringLiteral("/fixed?n=a%20b")))));
    QNetworkRequest post(base.resolved(QUrl(QStringLiteral("/echo"))));
    post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    QNetworkReply* echo = manager.post(post, QByteArray(3000, 'z'));
    // Both requests run at the same time, so neither may depend on the other being finished.
    ASSERT_TRUE(waitUntil([&] { return get->isFinished() && echo->isFinished(); }));
    EXPECT_EQ(get->error(), QNetworkReply::NoError);
    EXPECT_EQ(get->readAll(), "fixed a b");
    EXPECT_EQ(echo->readAll(), QByteArray(3000, 'z'));
    EXPECT_EQ(get->rawHeader("Access-Control-Allow-Origin"), "*");
    get->deleteLater();
    echo->deleteLater();
}

TEST_F(HttpServerTest, HeadGetsTheHeadWithoutABody)
{
    start();
    writeLargeFile(10000);
    auto client = connect();
    client->send("HEAD /fixed?n=x HTTP/1.1\r\n\r\n");
    // The flag tells the reader that no body follows; the head still announces the 7 bytes of
    // "fixed x".
    RawHttpResponse response = client->readResponse(true);
    EXPECT_EQ(response.header("Content-Length"), "7");
    client->send("HEAD /file HTTP/1.1\r\n\r\n");
    response = client->readResponse(true);
    EXPECT_EQ(response.header("Content-Length"), "10000");
    client->send("HEAD /stream HTTP/1.1\r\n\r\n");
    response = client->readResponse(true);
    EXPECT_EQ(response.header("Content-Type"), "audio/mpeg");
    EXPECT_FALSE(response.hasHeader("Content-Length"));
    // A stream asked for by HEAD is over once its head is out: done() completes without a
    // finish(), and a later write is refused.
    EXPECT_TRUE(waitUntil([&] { return routes_.streamsDone == 1; }));
    EXPECT_FALSE(routes_.streams.front().write("after the head"));
    // Had a body come after any of the heads, this answer would not parse as the next one.
    client->send(get("/fixed?n=after"));
    EXPECT_EQ(client->readResponse().body, "fixed after");
    // No stray byte may be left behind the last answer either.
    EXPECT_TRUE(client->received().isEmpty());
}

TEST_F(HttpServerTest, NoContentHasNoLengthAndNoBody)
{
    start();
    auto client = connect();
    // The second request shows that nothing of the text given to /empty was sent: such bytes would
    // stand in front of the next status line.
    client->send(get("/empty") + get("/fixed?n=next"));
    const RawHttpResponse empty = client->readResponse();
    EXPECT_EQ(empty.status, 204);
    EXPECT_FALSE(empty.hasHeader("Content-Length"));
    EXPECT_EQ(client->readResponse().body, "fixed next");
}

TEST_F(HttpServerTest, ContinueComesBeforeABodyWithinTheCap)
{
    HttpServerLimits limits;
    limits.maxBodyBytes = 100;
    start(limits);
    auto client = connect();
    client->send("POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    // The interim reply is 25 bytes long: 21 for the status line and 4 for the two line ends. The
    // client has not sent its body yet, so the server cannot have waited for it.
    ASSERT_TRUE(client->waitForBytes(25));
    EXPECT_EQ(client->received(), "HTTP/1.1 100 Continue\r\n\r\n");
    // The reader treats the interim reply as an answer of its own, so it is taken off before the
    // real one.
    EXPECT_EQ(client->readResponse().status, 100);
    client->send("body");
    EXPECT_EQ(client->readResponse().body, "body");

    auto overCap = connect();
    // At 101 bytes against a cap of 100, the announced length is enough for the refusal; no body
    // is ever sent.
    overCap->send("POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 101\r\n\r\n");
    ASSERT_TRUE(overCap->waitForClose());
    EXPECT_EQ(overCap->readResponse().status, 413);
    // Only the first request reached the route.
    EXPECT_EQ(routes_.calls, 1);
}

TEST_F(HttpServerTest, BadRequestsGetTheirStatusAndAClose)
{
    HttpServerLimits limits;
    limits.maxBodyBytes = 100;
    start(limits);
    struct Row {
        QByteArray bytes;
        int status;
    };
    // The last row announces no total: its chunk size 65 is hex for 101, one byte over the cap of
    // 100, so the cap has to hold for decoded chunk data too.
    const std::vector<Row> rows = {
        {"GET /\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nBad : x\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505},
        {"GET / HTTP/1.1\r\nX: " + QByteArray(17 * 1024, 'a') + "\r\n\r\n", 431},
        {"POST /echo HTTP/1.1\r\nContent-Length: 101\r\n\r\n" + QByteArray(101, 'b'), 413},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n" + QByteArray(101, 'c') + "\r\n0\r\n\r\n", 413},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes.left(60).toStdString());
        auto client = connect();
        client->send(row.bytes);
        // The close is awaited first, so the answer must have arrived in full before the
        // connection ended.
        ASSERT_TRUE(client->waitForClose());
        const RawHttpResponse response = client->readResponse();
        EXPECT_EQ(response.status, row.status);
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(response.header("Connection"), "close");
    }
    // None of these requests may reach a handler.
    EXPECT_EQ(routes_.calls, 0);
    auto client = connect();
    // A new connection, fed byte by byte, is still served after all the refusals.
    client->sendBytewise(get("/fixed?n=still"));
    EXPECT_EQ(client->readResponse().body, "fixed still");
}

TEST_F(HttpServerTest, OwnErrorAnswersCarryTheBodyTheHookGives)
{
    HttpServerLimits limits;
    limits.maxBodyBytes = 100;
    makeServer(limits);
    // The empty body for 505 checks that the hook may give nothing: the answer then carries
    // Content-Length 0.
    server_->setErrorBody([](int status) { return status == 505 ? QByteArray() : "own " + QByteArray::number(status); });
    // Listens directly instead of through start(), which would build a new server without the
    // hook.
    ASSERT_FALSE(server_->listen(QHostAddress::LocalHost, 0).has_value());
    port_ = server_->serverPort();
    struct Row {
        QByteArray bytes;
        int status;
        QByteArray body;
    };
    // The last two rows fail in the handler and not in the parser, yet their answers go through
    // the same hook.
    const std::vector<Row> rows = {
        {"GET / HTTP/1.1\r\nBad : x\r\n\r\n", 400, "own 400"},
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505, ""},
        {"GET / HTTP/1.1\r\nX: " + QByteArray(17 * 1024, 'a') + "\r\n\r\n", 431, "own 431"},
        {"POST /echo HTTP/1.1\r\nContent-Length: 101\r\n\r\n" + QByteArray(101, 'b'), 413, "own 413"},
        {get("/throw-before"), 500, "own 500"},
        {get("/silent"), 500, "own 500"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes.left(60).toStdString());
        auto client = connect();
        client->send(row.bytes);
        // Does not wait for a close, since the connection stays open after a silent handler.
        const RawHttpResponse response = client->readResponse();
        EXPECT_EQ(response.status, row.status);
        EXPECT_EQ(response.body, row.body);
        EXPECT_EQ(response.header("Content-Length"), QByteArray::number(row.body.size()));
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
    }
    // A HEAD request gets the head of the answer only.
    auto client = connect();
    // The request behind it proves that the 500 brought no body: a body would be read as the start
    // of the next answer.
    client->send("HEAD /silent HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + get("/fixed?n=after"));
    const RawHttpResponse head = client->readResponse(true);
    EXPECT_EQ(head.status, 500);
    EXPECT_EQ(client->readResponse().body, "fixed after");
}

TEST_F(HttpServerTest, TruncatedHeadIsClosedAtTheRequestLimit)
{
    start(shortTimeLimits());
    auto client = connect();
    QElapsedTimer clock;
    // Started before the send, so the measured time cannot come out shorter than the limit.
    clock.start();
    client->send("GET /fixed HTTP/1.1\r\nHost:");
    ASSERT_TRUE(client->waitForClose());
    EXPECT_GE(clock.elapsed(), 200);
    // A head cut short gets a plain close without an error answer.
    EXPECT_TRUE(client->received().isEmpty());
    EXPECT_EQ(routes_.calls, 0);
}

TEST_F(HttpServerTest, IdleConnectionIsClosedAtTheIdleLimit)
{
    start(shortTimeLimits());
    QElapsedTimer clock;
    // Started before the connection exists, so the lower bound of 300 ms holds however quickly the
    // connect goes.
    clock.start();
    auto fresh = connect();
    ASSERT_TRUE(fresh->waitForClose());
    EXPECT_GE(clock.elapsed(), 300);

    // The idle time of a used connection runs from its answer, which follows the request.
    auto used = connect();
    // Restarted before the request is sent. The idle time starts later than that, so 300 ms
    // remains a valid lower bound.
    clock.restart();
    used->send(get("/fixed?n=1"));
    EXPECT_EQ(used->readResponse().body, "fixed 1");
    ASSERT_TRUE(used->waitForClose());
    EXPECT_GE(clock.elapsed(), 300);
}

TEST_F(HttpServerTest, StreamOutlivesTheIdleLimit)
{
    start(shortTimeLimits());
    auto client = connect();
    client->send(get("/stream"));
    ASSERT_TRUE(waitUntil([&] { return routes_.streams.size() == 1; }));
    QElapsedTimer clock;
    clock.start();
    // One second is well past both short limits, so a stream without traffic must be exempt from
    // them.
    ASSERT_TRUE(waitUntil([&] { return clock.elapsed() > 1000; }, 10000));
    EXPECT_FALSE(client->isClosed());
    EXPECT_TRUE(routes_.streams.front().write("still here"));
    EXPECT_TRUE(waitUntil([&] { return client->received().contains("still here"); }));
}

// Idle and half-sent connections cannot lock a newcomer out: the one waiting longest for a
// request makes room, and one address holds at most half of the slots.
TEST_F(HttpServerTest, AFullServerLetsTheLongestWaitingGoForANewcomer)
{
    HttpServerLimits limits;
    limits.maxConnections = 20; // ten for 127.0.0.1
    start(limits);
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    // Counts from the clients' side, so evictions are checked apart from the server's own number.
    const auto closedCount = [&] {
        return int(std::count_if(clients.begin(), clients.end(), [](const auto& client) { return client->isClosed(); }));
    };
    for (int i = 0; i < 30; ++i) {
        clients.push_back(std::make_unique<RawHttpClient>());
        ASSERT_TRUE(clients.back()->connectTo(port_));
        // Every other client sends half a head. It must rank like a silent one, or a few bytes
        // would be enough to keep a slot.
        if (i % 2 == 1)
            clients.back()->send("GET /fixed HTTP/1.1\r\nHo"); // a head never completed
        // Waiting after each connect fixes the order of arrival. With the 13th client (i = 12), 10
        // connections are open and 3 have been closed.
        ASSERT_TRUE(waitUntil([&] {
            return server_->connectionCount() == std::min(i + 1, 10) && closedCount() == std::max(0, i + 1 - 10);
        })) << i;
    }
    // Of the 30 clients the 10 latest remain, with the indexes 20 to 29.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(clients[i]->isClosed(), i < 20) << i;
    auto real = connect();
    real->send(get("/fixed?n=real"));
    EXPECT_EQ(real->readResponse().body, "fixed real");
    // The real client has pushed out the longest waiting of those left, index 20.
    EXPECT_TRUE(clients[20]->isClosed() || waitUntil([&] { return clients[20]->isClosed(); }));

    // A connection in the middle of an answer is never let go: with every slot of the
    // address busy, the newcomer is closed.
    clients.clear();
    real.reset();
    ASSERT_TRUE(waitUntil([&] { return server_->connectionCount() == 0; }));
    for (int i = 0; i < 10; ++i) {
        clients.push_back(connect());
        clients.back()->send(get("/wait"));
    }
    // All ten must be inside a handler before the newcomer arrives; one still waiting for its
    // request could be evicted instead.
    ASSERT_TRUE(waitUntil([&] { return routes_.waiting.size() == 10; }));
    auto late = connect();
    EXPECT_TRUE(late->waitForClose());
    // The answers held until now still arrive, so the refusal of the newcomer did no harm to the
    // busy connections.
    routes_.release();
    for (const auto& client : clients)
        EXPECT_EQ(client->readResponse().body, "late");
}

// The kernel holds a client's bytes until the connection's turn reads them. A request that
// arrived in that gap is no idle connection: the newcomer takes the next one's place.
TEST_F(HttpServerTest, ANewcomerNeverEvictsAConnectionWhoseRequestArrivedUnread)
{
    HttpServerLimits limits;
    limits.maxConnections = 4; // two for 127.0.0.1
    start(limits);
    // Connected first and so waiting longest: by age alone this one would have to go.
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(waitUntil([&] { return server_->connectionCount() == 2; }));
    // The first one's request arrives in the very turn in which the newcomer is taken, so no
    // turn has read it when the server looks for room.
    auto* listener = server_->findChild<QTcpServer*>();
    ASSERT_NE(listener, nullptr);
    bool sent = false;
    QObject::connect(listener, &QTcpServer::newConnection, listener, [&] {
        // The exchange makes the request go out once, although the signal could fire again.
        if (!std::exchange(sent, true))
            first->send(get("/fixed?n=first"));
    });
    auto newcomer = connect();
    // Without this check the test could pass without ever having set up the case.
    ASSERT_TRUE(sent);
    EXPECT_EQ(first->readResponse().body, "fixed first");
    // The younger connection goes, since it is the one with no request under way.
    EXPECT_TRUE(second->waitForClose());
    newcomer->send(get("/fixed?n=new"));
    EXPECT_EQ(newcomer->readResponse().body, "fixed new");
}

// A plain client socket off the event loop: what it sends is in the server's kernel at once,
// before any pass of the server has seen it.
class PlainClient {
public:
    // The blocking connect returns as soon as the kernel has completed the handshake; the server
    // need not have accepted yet. A failure leaves the descriptor at -1, which connected()
    // reports.
    explicit PlainClient(quint16 port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        // Guards a hang only; every answer is there before it is read.
        timeval wait{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~PlainClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The object owns its descriptor; a copy would close it a second time.
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    bool send(const QByteArray& bytes) const
    {
        // True only if the kernel took all the bytes. MSG_NOSIGNAL turns a connection closed by
        // the peer into an error where SIGPIPE would end the test program.
        return ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // The next answer's body; empty when none came.
    QByteArray readBody()
    {
        // Parses before it reads, because one recv() may have brought several pipelined answers,
        // and waiting for more bytes would then block.
        while (true) {
            RawHttpResponse response;
            const qsizetype length = testing_support::parseRawResponse(received_, false, false, response);
            if (length > 0) {
                received_.remove(0, length);
                return response.body;
            }
            char chunk[65536];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            // Zero is the end of the connection, a negative value an error or the timeout.
            if (got <= 0)
                return {};
            received_.append(chunk, got);
        }
    }

private:
    int fd_ = -1;
    // Bytes received but not yet returned, often the start of the next answer.
    QByteArray received_;
};

// A flood of connections, each pipelining several requests, all in the kernel at once: one
// pass of the event loop takes a bounded number of newcomers and starts a bounded number of
// requests, one per connection; all are answered, in order, in the passes after. The same
// holds when the connections are all there and their requests come in the same moment.
TEST_F(HttpServerTest, APassTakesBoundedWorkFromAFloodOfPipeliningConnections)
{
    start();
    // Three times the turns of one pass, so starting one request per client takes at least three
    // passes.
    constexpr int kClients = 3 * HttpServer::kTurnsPerPass;
    constexpr int kPipelined = 3;
    // Keeps the test meaningful if the constants change: accepting everyone must take more than
    // two passes.
    static_assert(kClients > 2 * HttpServer::kAcceptsPerPass);
    std::vector<std::unique_ptr<PlainClient>> clients;
    // Each request is numbered "client.sequence", and the sequence runs on over the rounds: client
    // 4 sends 4.0 to 4.2 in round 0 and 4.3 to 4.5 in round 1.
    const auto sendRound = [&](int round) {
        for (int i = 0; i < kClients; ++i) {
            QByteArray requests;
            for (int k = 0; k < kPipelined; ++k)
                requests += get("/fixed?n=" + QByteArray::number(i) + "." + QByteArray::number(round * kPipelined + k));
            ASSERT_TRUE(clients[i]->send(requests));
        }
    };
    int mostAccepted = 0;
    int mostStarted = 0;
    const auto runPasses = [&](int round) {
        // The call counter is never reset, so the target covers all rounds so far.
        const int total = (round + 1) * kClients * kPipelined;
        // The limit on passes only stops a hang; the total is checked after the loop.
        for (int passes = 1; routes_.calls < total && passes < 100000; ++passes) {
            const int connectionsBefore = server_->connectionCount();
            const qsizetype before = routes_.numbers.size();
            QCoreApplication::processEvents();
            // The difference counts the accepted connections because no client closes during the
            // flood.
            const int accepted = server_->connectionCount() - connectionsBefore;
            ASSERT_LE(accepted, HttpServer::kAcceptsPerPass) << "round " << round << ", pass " << passes;
            mostAccepted = std::max(mostAccepted, accepted);
            const QList<QString> started = routes_.numbers.mid(before);
            ASSERT_LE(started.size(), HttpServer::kTurnsPerPass) << "round " << round << ", pass " << passes;
            mostStarted = std::max(mostStarted, int(started.size()));
            // Reduces the numbers to their client part: 4.0 and 4.1 in one pass would leave one
            // entry for two requests and fail the comparison.
            QSet<QString> connections;
            for (const QString& number : started)
                connections.insert(number.section(u'.', 0, 0));
            ASSERT_EQ(connections.size(), started.size())
                << "a connection had two requests in round " << round << ", pass " << passes;
        }
        ASSERT_EQ(routes_.calls, total);
        // Reads only after all requests have run, and compares each answer with its number, which
        // proves the order on each connection.
        for (int i = 0; i < kClients; ++i) {
            for (int k = 0; k < kPipelined; ++k)
                ASSERT_EQ(clients[i]->readBody(), "fixed " + QByteArray::number(i) + "."
                                                      + QByteArray::number(round * kPipelined + k));
        }
    };
    // No event loop runs here, so the connections pile up in the kernel until the first pass.
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<PlainClient>(port_));
        ASSERT_TRUE(clients.back()->connected()) << i;
    }
    // A fatal assertion inside a lambda leaves only the lambda; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(sendRound(0));
    ASSERT_NO_FATAL_FAILURE(runPasses(0));
    EXPECT_EQ(server_->connectionCount(), kClients);
    // The bounds were reached: the flood was large enough to need them.
    EXPECT_EQ(mostAccepted, HttpServer::kAcceptsPerPass);
    EXPECT_EQ(mostStarted, HttpServer::kTurnsPerPass);

    // Reset so that the second round has to reach the bound by itself, with every connection
    // already open.
    mostStarted = 0;
    ASSERT_NO_FATAL_FAILURE(sendRound(1));
    ASSERT_NO_FATAL_FAILURE(runPasses(1));
    EXPECT_EQ(mostStarted, HttpServer::kTurnsPerPass);
}

// A reader as quick as the kernel would take a whole file in one turn: a turn hands over at
// most the read-ahead, and the file still arrives whole.
TEST_F(HttpServerTest, AQuickReaderGetsAFileAtMostTheReadAheadPerPass)
{
    HttpServerLimits limits;
    limits.fileReadAhead = 16 * 1024; // far below what the kernel's buffers take at once
    start(limits);
    // The odd 5 bytes make the last piece shorter than the read-ahead.
    const qsizetype size = 2 * 1024 * 1024 + 5;
    writeLargeFile(size);
    // Between passes it reads everything the kernel holds.
    PlainClient client(port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(get("/file")));
    // Set to non-blocking below, since the loop must return to the server once the kernel has
    // nothing left.
    const int fd = client.descriptor();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    QByteArray received;
    qsizetype largest = 0;
    // Offset of the first body byte, -1 until the end of the head has been found.
    qsizetype body = -1;
    int passes = 0;
    while (passes < 1000000 && (body < 0 || received.size() - body < size)) {
        QCoreApplication::processEvents();
        ++passes;
        // What one pass delivered: the kernel is emptied after each pass, so nothing carries over
        // into the next count.
        qsizetype pass = 0;
        char chunk[65536];
        ssize_t got = 0;
        while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
            received.append(chunk, got);
            pass += got;
        }
        largest = std::max(largest, pass);
        if (body < 0 && received.contains("\r\n\r\n"))
            body = received.indexOf("\r\n\r\n") + 4;
    }
    ASSERT_GT(body, 0);
    EXPECT_EQ(received.size() - body, size);
    // One pass may bring the head along with the first 16 KiB, hence the allowance for the head's
    // length.
    EXPECT_LE(largest, limits.fileReadAhead + body);
    QFile file(routes_.filePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared as a truth value, so a failure does not print two megabytes.
    EXPECT_TRUE(received.mid(body) == file.readAll());
}

// A client that pipelines without reading cannot make the server buffer every answer.
TEST_F(HttpServerTest, PipelinedRequestsWaitWhileTheAnswersAreUnread)
{
    HttpServerLimits limits;
    limits.fileReadAhead = 64 * 1024;
    start(limits);
    auto client = connect();
    // With a client that does not read, the socket buffers fill and the answers start to pile up
    // in the server.
    client->stopReading();
    const int count = 2000; // 64 MB of answers
    QByteArray requests;
    for (int i = 0; i < count; ++i)
        requests += get("/big");
    client->send(requests);
    ASSERT_TRUE(waitUntil([&] { return server_->heldBackCount() == 1; }, 60000));
    // Some requests must still be unstarted, or being held back would not have limited anything.
    EXPECT_LT(routes_.calls, count);
    // Once read, every answer comes.
    client->resumeReading();
    ASSERT_TRUE(waitUntil([&] { return routes_.calls == count; }, 120000));
    RawHttpResponse first;
    // All answers are alike, so the length of the first one gives the exact total expected for all
    // of them.
    const qsizetype answer = testing_support::parseRawResponse(client->received(), false, false, first);
    ASSERT_GT(answer, 32 * 1024);
    ASSERT_TRUE(waitUntil([&] { return client->received().size() >= answer * count; }, 120000));
    EXPECT_EQ(client->received().size(), answer * count);
    // The connection must also have left the held-back state once its answers were read.
    EXPECT_EQ(server_->heldBackCount(), 0);
}

TEST_F(HttpServerTest, AConnectionHeldBackPastTheIdleTimeIsClosed)
{
    HttpServerLimits limits = shortTimeLimits();
    limits.fileReadAhead = 64 * 1024;
    start(limits);
    auto client = connect();
    client->stopReading();
    QByteArray requests;
    for (int i = 0; i < 2000; ++i)
        requests += get("/big");
    client->send(requests);
    // First makes sure that the connection is held back, so the close that follows comes from that
    // state.
    ASSERT_TRUE(waitUntil([&] { return server_->heldBackCount() == 1; }, 60000));
    EXPECT_TRUE(waitUntil([&] { return server_->connectionCount() == 0; }, 30000));
    // The requests still waiting are dropped along with the connection.
    EXPECT_LT(routes_.calls, 2000);
}

TEST_F(HttpServerTest, ReaderThatStopsIsDroppedWhileTheOtherGetsEveryChunk)
{
    HttpServerLimits limits;
    limits.maxStreamBacklog = 64 * 1024;
    start(limits);
    auto keeping = connect();
    auto stopping = connect();
    keeping->send(get("/stream"));
    // Waiting between the two requests fixes the order: the first stream belongs to the reader
    // that goes on, the second to the one that stops.
    ASSERT_TRUE(waitUntil([&] { return routes_.streams.size() == 1; }));
    stopping->send(get("/stream"));
    ASSERT_TRUE(waitUntil([&] { return routes_.streams.size() == 2; }));
    // The stream has to have reached this client before it stops reading.
    ASSERT_TRUE(stopping->waitForBytes(10));
    stopping->stopReading();
    HttpResponder kept = routes_.streams[0];
    HttpResponder dropped = routes_.streams[1];

    QByteArray expected;
    int written = 0;
    // A chunk has 4014 bytes, so the 17th takes the backlog past 64 KiB, after whatever the
    // kernel's buffers have absorbed. The upper bound keeps a missing drop from looping forever.
    while (!dropped.isDone() && written < 100000) {
        const QByteArray chunk = "chunk " + QByteArray::number(written).rightJustified(8, '0') + QByteArray(4000, '.');
        ASSERT_TRUE(kept.write(chunk));
        dropped.write(chunk);
        expected += chunk;
        ++written;
        // Gives the reading client its turn; without it, its own backlog would grow and it would
        // be dropped too.
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(dropped.isDone());
    EXPECT_FALSE(dropped.write("after"));
    // Only the dropped stream's handler may have ended by now.
    EXPECT_TRUE(waitUntil([&] { return routes_.streamsDone == 1; }));
    kept.finish();
    ASSERT_TRUE(keeping->waitForClose());
    const RawHttpResponse response = keeping->readResponse();
    EXPECT_EQ(response.header("Transfer-Encoding"), "chunked");
    // The sizes are compared first because they make a readable failure; the contents are then
    // compared without printing them.
    EXPECT_EQ(response.body.size(), expected.size());
    EXPECT_TRUE(response.body == expected);
    EXPECT_TRUE(waitUntil([&] { return routes_.streamsDone == 2; }));
}

// One chunk goes to many streams; a buffer refilled in place, or raw bytes at the same
// address, must still go out with the bytes they hold at each write.
TEST_F(HttpServerTest, StreamsGetEachChunkWithTheBytesItHoldsAtTheWrite)
{
    start();
    auto first = connect();
    auto second = connect();
    first->send(get("/stream"));
    ASSERT_TRUE(waitUntil([&] { return routes_.streams.size() == 1; }));
    second->send(get("/stream"));
    ASSERT_TRUE(waitUntil([&] { return routes_.streams.size() == 2; }));

    QByteArray buffer(6, 'a');
    char raw[] = "raw-1";
    const auto writeBoth = [&](const QByteArray& chunk) {
        for (HttpResponder& stream : routes_.streams)
            ASSERT_TRUE(stream.write(chunk));
    };
    writeBoth(buffer);
    // Same object and same size with new contents: data kept from the last write must not be
    // reused because the buffer looks the same.
    buffer.fill('b');
    writeBoth(buffer);
    // Changes a single byte, which gives "cbbbbb" as the third chunk.
    buffer.data()[0] = 'c';
    writeBoth(buffer);
    // fromRawData() makes no copy, so the chunk refers to the array itself. The array changes
    // right after the write, and the stream must have its own bytes by then.
    writeBoth(QByteArray::fromRawData(raw, 5));
    raw[4] = '2';
    writeBoth(QByteArray::fromRawData(raw, 5));
    for (HttpResponder& stream : routes_.streams)
        stream.finish();

    for (RawHttpClient* client : {first.get(), second.get()}) {
        ASSERT_TRUE(client->waitForClose());
        const RawHttpResponse response = client->readResponse();
        EXPECT_EQ(response.header("Transfer-Encoding"), "chunked");
        // Five writes in order: six a, six b, c with five b, raw-1 and raw-2.
        EXPECT_EQ(response.body, "aaaaaabbbbbbcbbbbbraw-1raw-2");
    }
}

TEST_F(HttpServerTest, OldClientStreamHasNoFramingAndEndsWithTheClose)
{
    start();
    auto client = connect();
    // HTTP/1.0 has no chunked coding, so the bytes go out bare and only the close marks the end of
    // the body.
    client->send("GET /stream HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return routes_.streams.size() == 1; }));
    EXPECT_TRUE(routes_.streams[0].write("abc"));
    EXPECT_TRUE(routes_.streams[0].write("def"));
    routes_.streams[0].finish();
    ASSERT_TRUE(client->waitForClose());
    const RawHttpResponse response = client->readResponse();
    EXPECT_FALSE(response.hasHeader("Transfer-Encoding"));
    EXPECT_FALSE(response.hasHeader("Content-Length"));
    EXPECT_EQ(response.body, "abcdef");
}

TEST_F(HttpServerTest, FileIsSentWholeInPieces)
{
    start();
    // The 17 bytes beyond 3 MiB make the last piece a small one.
    const QString path = writeLargeFile(3 * 1024 * 1024 + 17);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    auto client = connect();
    // The request behind the file shows that the answer ended exactly at its announced length.
    client->send(get("/file") + get("/fixed?n=after"));
    const RawHttpResponse response = client->readResponse(false, 20000);
    EXPECT_EQ(response.header("Content-Length"), QByteArray::number(content.size()));
    EXPECT_TRUE(response.body == content);
    EXPECT_EQ(client->readResponse().body, "fixed after");

    // A missing file gives a 404 on the same connection, which stays usable.
    routes_.filePath = path + ".missing";
    client->send(get("/file"));
    EXPECT_EQ(client->readResponse().status, 404);
}

TEST_F(HttpServerTest, ClientGoneMidFileFreesItsConnection)
{
    start();
    // Far more than the socket buffers hold, so the file is still being sent when the client
    // leaves.
    const QString path = writeLargeFile(32 * 1024 * 1024);
    auto client = connect();
    client->send(get("/file"));
    ASSERT_TRUE(client->waitForBytes(100000, 20000));
    client->close();
    EXPECT_TRUE(waitUntil([&] { return server_->connectionCount() == 0; }, 20000));
    EXPECT_EQ(QFileInfo(path).size(), 32 * 1024 * 1024);
}

TEST_F(HttpServerTest, FileThatShrinksEndsWithAClose)
{
    start();
    const QString path = writeLargeFile(32 * 1024 * 1024);
    auto client = connect();
    client->send(get("/file"));
    ASSERT_TRUE(client->waitForBytes(100, 20000));
    // Reading stops so that most of the file is still unsent when it is cut to 1 MiB.
    client->stopReading();
    QFile(path).resize(1024 * 1024);
    client->resumeReading();
    ASSERT_TRUE(client->waitForClose(20000));
    // The head has already promised 32 MiB, which the file can no longer supply. The client sees
    // the close before that length is reached, and so knows the answer is incomplete.
    EXPECT_LT(client->received().size(), 32 * 1024 * 1024);
    EXPECT_GE(client->received().size(), 1024 * 1024);
    EXPECT_TRUE(waitUntil([&] { return server_->connectionCount() == 0; }));
}

TEST_F(HttpServerTest, ClientGoneMidStreamCompletesDone)
{
    start();
    for (const bool halfClose : {false, true}) {
        SCOPED_TRACE(halfClose ? "half-closed" : "closed");
        // Both lists start empty for each way of leaving, since the waits below count from zero.
        routes_.streams.clear();
        routes_.streamsDone = 0;
        auto client = connect();
        client->send(get("/stream"));
        ASSERT_TRUE(waitUntil([&] { return routes_.streams.size() == 1; }));
        ASSERT_TRUE(routes_.streams[0].write("first"));
        ASSERT_TRUE(client->waitForBytes(10));
        // Client bytes are read while the stream runs, so even its end of sending counts.
        if (halfClose)
            client->halfClose();
        else
            client->close();
        // The client's leaving alone completes done(); the test never calls finish().
        ASSERT_TRUE(waitUntil([&] { return routes_.streamsDone == 1; }));
        EXPECT_FALSE(routes_.streams[0].write("second"));
        EXPECT_TRUE(waitUntil([&] { return server_->connectionCount() == 0; }));
    }
}

TEST_F(HttpServerTest, FailingAndSilentHandlers)
{
    start();
    auto before = connect();
    before->send(get("/throw-before"));
    ASSERT_TRUE(before->waitForClose());
    EXPECT_EQ(before->readResponse().status, 500);

    auto after = connect();
    after->send(get("/throw-after"));
    ASSERT_TRUE(after->waitForClose());
    // The status was sent before the exception and cannot be taken back.
    EXPECT_TRUE(after->received().startsWith("HTTP/1.1 200 OK\r\n"));

    auto silent = connect();
    // Unlike an exception, a handler that ends without an answer costs the client only this
    // request: it gets a 500 and the connection goes on.
    silent->send(get("/silent") + get("/fixed?n=goes%20on"));
    EXPECT_EQ(silent->readResponse().status, 500);
    EXPECT_EQ(silent->readResponse().body, "fixed goes on");
}

TEST_F(HttpServerTest, SuspendedHandlerDoesNotHoldOtherConnections)
{
    start();
    auto waiting = connect();
    waiting->send(get("/wait"));
    ASSERT_TRUE(waitUntil([&] { return routes_.waiting.size() == 1; }));
    auto other = connect();
    other->send(get("/fixed?n=meanwhile"));
    EXPECT_EQ(other->readResponse().body, "fixed meanwhile");
    // Nothing may go out for the suspended request before its handler answers.
    EXPECT_TRUE(waiting->received().isEmpty());
    routes_.release();
    EXPECT_EQ(waiting->readResponse().body, "late");
}

TEST_F(HttpServerTest, CloseDropsConnectionsAndCompletesWaitingHandlers)
{
    start();
    auto waiting = connect();
    waiting->send(get("/wait"));
    auto streaming = connect();
    streaming->send(get("/stream"));
    // Both handlers must be suspended first, one on a signal and one on its responder.
    ASSERT_TRUE(waitUntil([&] { return routes_.waiting.size() == 1 && routes_.streams.size() == 1; }));
    server_->close();
    EXPECT_FALSE(server_->isListening());
    // The count is zero as soon as close() returns, without a pass of the event loop.
    EXPECT_EQ(server_->connectionCount(), 0);
    EXPECT_TRUE(waiting->waitForClose());
    EXPECT_TRUE(streaming->waitForClose());
    EXPECT_TRUE(waitUntil([&] { return routes_.streamsDone == 1; }));
    EXPECT_FALSE(routes_.streams[0].write("late"));
    // The /wait handler waits for this signal and not for its connection, so close() does not wake
    // it. It resumes now and sends to a connection that is gone.
    routes_.release();
    EXPECT_TRUE(waitUntil([&] { return routes_.waitingResumed == 1; }));
    EXPECT_TRUE(routes_.waiting[0].isDone());
    // done() on an answer that is already over must complete too; otherwise this call would not
    // return.
    testing_support::runTask(routes_.waiting[0].done());
}

TEST_F(HttpServerTest, TakenPortIsReportedAndAFreedOneWorks)
{
    QTcpServer other;
    // Holds the port, so the server's attempt to listen has to fail.
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    const quint16 port = other.serverPort();
    makeServer();
    EXPECT_EQ(server_->listen(QHostAddress::LocalHost, port), QStringLiteral("Port %1 ist bereits belegt.").arg(port));
    EXPECT_FALSE(server_->isListening());
    other.close();
    // The same server object must be able to listen after a failed attempt.
    EXPECT_EQ(server_->listen(QHostAddress::LocalHost, port), std::nullopt);
    EXPECT_EQ(server_->serverPort(), port);
    RawHttpClient client;
    ASSERT_TRUE(client.connectTo(port));
    client.send(get("/fixed?n=ok"));
    EXPECT_EQ(client.readResponse().body, "fixed ok");
}

// What a file route may serve: a regular file inside its root, by a path that names it plainly.
TEST_F(HttpServerTest, OnlyRegularFilesInsideTheRootAreServed)
{
    const QString root = testing_support::makeTempFolder();
    const QString index = testing_support::writeFile(root + "/index.txt", "inhalt");
    testing_support::writeFile(root + "/sub/a b.txt", "tief");
    // The file lies in a folder of its own, so it can be reached from the root only by climbing
    // out or through the link.
    const QString secret = testing_support::writeFile(testing_support::makeTempFolder() + "/secret.txt", "geheim");
    ASSERT_TRUE(QFile::link(secret, root + "/out"));
    // A link that stays inside the root is allowed, and the result names its target rather than
    // the link.
    ASSERT_TRUE(QFile::link(index, root + "/in"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600), 0);
    // The expected paths are canonical, because the temporary folder may itself be reached through
    // a link.
    const QString inside = QFileInfo(root).canonicalFilePath();
    // An empty result means refused. The rows cover encoded dots, backslashes and NUL, absolute
    // paths, a link leading out, and targets that are no regular file.
    const struct {
        const char* path;
        std::optional<QString> file;
    } cases[] = {
        {"/index.txt", QString(inside + "/index.txt")},
        {"/sub/a%20b.txt", QString(inside + "/sub/a b.txt")},
        {"/in", QString(inside + "/index.txt")},
        {"/index.txt%00.jpg", std::nullopt},
        {"/../secret.txt", std::nullopt},
        {"/sub/%2e%2e/%2E%2E/secret.txt", std::nullopt},
        {"//etc/passwd", std::nullopt},
        {"/C:/Windows/win.ini", std::nullopt},
        {"/sub%5c..%5cindex.txt", std::nullopt},
        {"/out", std::nullopt},
        {"/pipe", std::nullopt},
        {"/sub", std::nullopt},
        {"/", std::nullopt},
        {"/missing.txt", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::httpFileInRoot(root, c.path), c.file) << c.path;

    // The server itself: a NUL in the path is refused, and a FIFO is never opened (an open
    // would wait for a writer that never comes).
    start();
    auto client = connect();
    client->send(get("/x%00.jpg"));
    EXPECT_EQ(client->readResponse().status, 400);
    auto other = connect();
    // The route passes its path straight to sendFile(), so sendFile() itself has to refuse the
    // FIFO, the folder and the name with a NUL.
    for (const QString& refused : QStringList{root + "/pipe", root, index + QChar(0) + ".jpg"}) {
        routes_.filePath = refused;
        other->send(get("/file"));
        EXPECT_EQ(other->readResponse().status, 404);
    }
    // A regular file on the same connection shows that the refusals did not disturb it.
    routes_.filePath = index;
    other->send(get("/file"));
    EXPECT_EQ(other->readResponse().body, "inhalt");
}

} // namespace

#include "http_server_test.moc"
