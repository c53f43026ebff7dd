// The plain-http transport against a peer on loopback that reads several requests per
// connection: framing, kept connections and what happens when the peer closes one.
#include "core/http/http_client.h"
#include "core/http/http_error.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace {

using app::HttpClient;
using app::HttpClientReply;
using app::HttpClientRequest;
using app::HttpError;
using app::HttpErrorKind;
using testing_support::runTask;
using testing_support::waitUntil;

// Answers any number of requests on a connection and records their heads, the number of
// connections and whether a request came before the last one was answered. The lists and flags are
// shared by all its connections, while the buffer and the request count belong to one.
class KeepAlivePeer {
public:
    // Called per request head; `onConnection` counts from 0 on each connection.
    using Answer = std::function<void(QTcpSocket& socket, int onConnection)>;

    explicit KeepAlivePeer(Answer answer) : answer_(std::move(answer))
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                sockets_.append(socket);
                auto buffer = std::make_shared<QByteArray>();
                auto count = std::make_shared<int>(0);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, count] {
                    buffer->append(socket->readAll());
                    qsizetype end;
                    // One read may hold several heads or only part of one, so complete heads are
                    // cut off in a loop and the rest waits for more bytes.
                    while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                        heads_.append(buffer->left(end + 4).toLower());
                        buffer->remove(0, end + 4);
                        // A second head before the first was answered: pipelined.
                        if (unanswered_)
                            pipelined_ = true;
                        unanswered_ = true;
                        // The count is raised with each head, so the callback gets 0 for the first
                        // request on a connection and 1 for the second.
                        answer_(*socket, (*count)++);
                    }
                });
            }
        });
    }

    QUrl url(const QString& path = QStringLiteral("/x")) const
    {
        // The path is filled in last, so percent signs in it are not searched for place markers
        // again.
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    // The callback has to call this before it writes its reply, or the next request counts as
    // pipelined. Tests that do not look at pipelined() can leave it out.
    void answered() { unanswered_ = false; }
    const QList<QByteArray>& heads() const { return heads_; }
    // Counts each connection accepted so far, closed ones included, since entries are not removed.
    int connections() const { return static_cast<int>(sockets_.size()); }
    bool pipelined() const { return pipelined_; }
    // Null for an index out of range as well as for a socket that has been deleted.
    QTcpSocket* socket(int i) const { return sockets_.value(i).data(); }

private:
    Answer answer_;
    QTcpServer server_;
    QList<QPointer<QTcpSocket>> sockets_;
    QList<QByteArray> heads_;
    bool unanswered_ = false;
    bool pipelined_ = false;
};

struct Result {
    std::optional<HttpClientReply> reply;
    std::optional<HttpErrorKind> kind;
    QString message;
};

Result fetch(const std::shared_ptr<HttpClient>& client, HttpClientRequest request)
{
    // The lambda captures nothing and takes its arguments by value: they then live in the
    // coroutine itself, while captures would live in the lambda object.
    const auto task = [](std::shared_ptr<HttpClient> c, HttpClientRequest r) -> QCoro::Task<Result> {
        Result result;
        try {
            result.reply = co_await c->send(std::move(r));
        } catch (const HttpError& error) {
            result.kind = error.kind();
            result.message = error.message();
        }
        co_return result;
    };
    // Runs the event loop until the result is there, so the peer in the same thread can answer
    // meanwhile.
    return runTask(task(client, std::move(request)), 20000);
}

HttpClientRequest get(const QUrl& url)
{
    HttpClientRequest request;
    request.url = url;
    return request;
}

TEST(HttpClientWire, ReadsChunkedRepliesAndFailsMalformedOnes)
{
    struct Case {
        const char* what;
        QByteArray reply;
        bool close;
        // 0 in the rows that end in an error.
        int status;
        QByteArray body;
        // -1 stands for a reply without a length. It is compared for the rows that succeed.
        qint64 announced; // what the head handler is told
        QString error;
    };
    // The chunk sizes 5 and 6 give the 11 bytes of hello world, and the chunk of size 0 ends the
    // body without a close. The 404 has no length, so the close ends its body, and it is a reply,
    // not an error. The 204 is complete after its head although the connection stays open. The row
    // cut short brings 3 of 10 bytes, so there the close is a failure.
    const Case cases[] = {
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         false, 200, "hello world", -1, {}},
        {"to the close", "HTTP/1.1 404 Not Found\r\n\r\nweg", true, 404, "weg", -1, {}},
        {"no body with 204", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, "", -1, {}},
        {"not HTTP", "220 smtp ready\r\n\r\n", false, 0, {}, -1,
         QStringLiteral("Ungültige Antwort vom Handy: Die Statuszeile der Antwort ist ungültig.")},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, 0, {}, 10,
         QStringLiteral("Ungültige Antwort vom Handy: Die Antwort endete vorzeitig.")},
        {"closed before any reply", "", true, 0, {}, -1,
         QStringLiteral("Die Verbindung zum Handy wurde vor der Antwort geschlossen.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeepAlivePeer peer([&](QTcpSocket& socket, int) {
            socket.write(c.reply);
            if (c.close)
                socket.disconnectFromHost();
        });
        HttpClientRequest request = get(peer.url());
        // Names the other side in the messages: they say Handy here, and Server where it is not
        // set.
        request.peer = QStringLiteral("Handy");
        std::optional<std::pair<int, qint64>> head;
        // Can be used without a chunk handler; the body is then still collected in the reply.
        request.headHandler = [&head](int status, qint64 length) { head = {status, length}; };
        const Result result = fetch(HttpClient::create(1), request);
        if (c.error.isEmpty()) {
            ASSERT_TRUE(result.reply) << result.message.toStdString();
            EXPECT_EQ(result.reply->status, c.status);
            EXPECT_EQ(result.reply->body, c.body);
            ASSERT_TRUE(head);
            EXPECT_EQ(head->second, c.announced);
        } else {
            EXPECT_FALSE(result.reply);
            EXPECT_EQ(result.message, c.error);
            // A close before any byte counts as a failure of the connection, while bytes that
            // break the format or stop short count as a failure of the protocol.
            EXPECT_EQ(result.kind, c.status == 0 && c.reply.isEmpty() ? HttpErrorKind::socket : HttpErrorKind::protocol);
        }
    }
}

// One connection carries the requests one after the other, and its head says where to.
TEST(HttpClientWire, KeepsItsConnectionAndNeverPipelines)
{
    // The callback needs the peer that is just being built, so it goes through this pointer, which
    // is set before the first request starts.
    KeepAlivePeer* self = nullptr;
    KeepAlivePeer peer([&self](QTcpSocket& socket, int) {
        // The answer comes a turn later, so a second request written meanwhile would show.
        QTimer::singleShot(0, &socket, [&self, s = &socket] {
            // Cleared before the write, because the client may send its next request as soon as it
            // has the reply.
            self->answered();
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        });
    });
    self = &peer;
    const auto client = HttpClient::create(1);
    auto bodies = std::make_shared<QList<QByteArray>>();
    // An error's text is added like a body, so the list reaches 3 entries even on failure and the
    // comparison then shows the reason.
    const auto one = [](std::shared_ptr<HttpClient> c, HttpClientRequest r,
                        std::shared_ptr<QList<QByteArray>> out) -> QCoro::Task<> {
        try {
            const HttpClientReply reply = co_await c->send(std::move(r));
            out->append(reply.body);
        } catch (const HttpError& error) {
            out->append(error.message().toUtf8());
        }
    };
    for (int i = 0; i < 3; ++i) {
        // arg() fills the lowest marker, %1, and leaves %20 as it stands.
        HttpClientRequest request = get(peer.url(QStringLiteral("/n%1?a=b%20c").arg(i)));
        request.headers = {{"X-Probe", "1"}};
        // Not awaited, so all three requests are pending together and the client has to queue them
        // itself.
        one(client, request, bodies);
    }
    ASSERT_TRUE(waitUntil([&] { return bodies->size() == 3; }, 20000));
    EXPECT_EQ(*bodies, QList<QByteArray>({"ok", "ok", "ok"}));
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_FALSE(peer.pipelined());
    ASSERT_EQ(peer.heads().size(), 3);
    // The whole head is compared: the path stays encoded, Host carries the port, the caller's
    // headers follow it, and the client's own accept-encoding comes last. The text is in lower
    // case because the peer stores it so.
    const QByteArray expected = "get /n0?a=b%20c http/1.1\r\nhost: 127.0.0.1:" + QByteArray::number(peer.url().port())
        + "\r\nx-probe: 1\r\naccept-encoding: identity\r\n\r\n";
    EXPECT_EQ(peer.heads()[0], expected);
}

// The peer closes a kept connection: while idle, the next request opens a new one; when the
// request was already on it, the request goes out once more, unless it must go out only once.
TEST(HttpClientWire, AKeptConnectionThePeerClosedIsReplaced)
{
    enum class Close { whileIdle, onTheNextRequest };
    struct Case {
        const char* what;
        Close close;
        bool noResend;
        bool succeeds;
        int heads;
    };
    // With the idle close, the second request goes straight to a new connection, so 2 heads arrive
    // and noResend does not matter. With the late close, the peer sees the first request, the
    // second on the old connection and its repeat on a new one, 3 heads; with noResend the repeat
    // is left out and the request fails after 2.
    const Case cases[] = {
        {"closed while idle", Close::whileIdle, false, true, 2},
        {"closed while idle, sent once", Close::whileIdle, true, true, 2},
        {"closed on the next request", Close::onTheNextRequest, false, true, 3},
        {"closed on the next request, sent once", Close::onTheNextRequest, true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeepAlivePeer peer([&](QTcpSocket& socket, int onConnection) {
            // 1 is the second request on the same connection. The repeat comes as number 0 on a
            // new one and is therefore answered.
            if (onConnection == 1 && c.close == Close::onTheNextRequest) {
                socket.disconnectFromHost(); // as if its idle time had just run out
                return;
            }
            socket.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            if (c.close == Close::whileIdle)
                socket.disconnectFromHost();
        });
        const auto client = HttpClient::create(1);
        ASSERT_TRUE(fetch(client, get(peer.url())).reply);
        // Waits until the peer's side is no longer connected, so that the close comes before the
        // second request and the case stays apart from the late one.
        if (c.close == Close::whileIdle)
            ASSERT_TRUE(waitUntil([&] { return peer.socket(0) == nullptr || peer.socket(0)->state() != QAbstractSocket::ConnectedState; }));
        HttpClientRequest again = get(peer.url());
        // A POST with a body is repeated as well; the method alone does not prevent it, only
        // noResend does.
        again.method = "POST";
        again.body = "einmal";
        again.noResend = c.noResend;
        const Result result = fetch(client, again);
        EXPECT_EQ(result.reply.has_value(), c.succeeds) << result.message.toStdString();
        if (!c.succeeds) {
            EXPECT_EQ(result.kind, HttpErrorKind::socket);
            EXPECT_EQ(result.message, QStringLiteral("Die Verbindung zum Server wurde vor der Antwort geschlossen."));
        }
        EXPECT_EQ(peer.heads().size(), c.heads);
        // The failed request must not have opened a second connection either.
        EXPECT_EQ(peer.connections(), c.succeeds ? 2 : 1);
    }
}

// A header that would split the request never reaches the wire.
TEST(HttpClientWire, RefusesAHeaderWithALineBreak)
{
    KeepAlivePeer peer([](QTcpSocket& socket, int) { socket.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    HttpClientRequest request = get(peer.url());
    // Written out as it stands, this value would end its line and add a header named Injected.
    request.headers = {{"X-Name", "a\r\nInjected: 1"}};
    const Result result = fetch(HttpClient::create(1), request);
    EXPECT_EQ(result.kind, HttpErrorKind::protocol);
    // The message names the header but does not repeat its value.
    EXPECT_EQ(result.message, QStringLiteral("Die Kopfzeile X-Name der Anfrage ist ungültig."));
    // The header is checked before connecting, so the peer does not even see a connection.
    EXPECT_EQ(peer.connections(), 0);
}

} // namespace
