/*
 * Runs the HTTP client against a small TCP server on loopback whose replies the test writes byte
 * by byte. A request is started without waiting, its result lands in a shared Outcome, and the
 * test turns the event loop until a condition holds. Timeouts are not waited for: the test fires
 * the client's own timers, and for the slowness check it also moves the clock. Checked are the
 * request for uncompressed bodies, the size bound, the total deadline, the forced close and the
 * minimum speed of a reply.
 */
#include "core/clock.h"
#include "core/http/http_client.h"
#include "core/http/http_error.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace {

using app::HttpClient;
using app::HttpClientReply;
using app::HttpClientRequest;
using app::HttpError;
using app::HttpErrorKind;
using testing_support::waitUntil;

// A peer on loopback that answers each request head with what the test gives it, and then
// keeps the connection open for as long as the test wants.
class LoopbackPeer {
public:
    using Answer = std::function<void(QTcpSocket&)>;

    // Port 0 lets the system pick a free port, which url() reads back. The handlers capture this,
    // so the peer must stay where it is while its connections live.
    explicit LoopbackPeer(Answer answer) : answer_(std::move(answer))
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                sockets_.append(socket);
                auto head = std::make_shared<QByteArray>();
                // A head may come in several pieces, so they are gathered in a buffer that belongs
                // to this connection.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                    // Once the head is complete, later bytes are ignored, so a connection gets one
                    // answer.
                    if (head->endsWith("\r\n\r\n"))
                        return;
                    head->append(socket->readAll());
                    if (head->contains("\r\n\r\n")) {
                        // Stored in lower case, values included, so expectations must be in lower
                        // case too. It is added before the answer is given, so a test can wait on
                        // the number of heads even if the peer stays silent.
                        heads_.append(head->toLower());
                        answer_(*socket);
                    }
                });
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(server_.serverPort())); }
    const QList<QByteArray>& heads() const { return heads_; }
    // The newest connection, or null if there was none or its socket is already deleted.
    QTcpSocket* socket() const { return sockets_.isEmpty() ? nullptr : sockets_.last().data(); }

private:
    Answer answer_;
    QTcpServer server_;
    // QPointer turns null when a socket is deleted, so no dangling pointer is handed out.
    QList<QPointer<QTcpSocket>> sockets_;
    QList<QByteArray> heads_;
};

// When done is set, either reply is filled or kind and message are.
struct Outcome {
    bool done = false;
    std::optional<HttpClientReply> reply;
    std::optional<HttpErrorKind> kind;
    QString message;
};

// The parameters are taken by value because the coroutine outlives the call that started it;
// references would dangle after the first co_await.
QCoro::Task<> follow(std::shared_ptr<HttpClient> client, HttpClientRequest request, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->reply = co_await client->send(std::move(request));
    } catch (const HttpError& error) {
        outcome->kind = error.kind();
        outcome->message = error.message();
    }
    // Set last, so a test that sees done can read the other fields.
    outcome->done = true;
}

std::shared_ptr<Outcome> start(const std::shared_ptr<HttpClient>& client, HttpClientRequest request)
{
    auto outcome = std::make_shared<Outcome>();
    // The task is dropped on purpose: QCoro runs it at once up to its first suspension and lets it
    // go on without its handle.
    follow(client, std::move(request), outcome);
    return outcome;
}

HttpClientRequest requestTo(const LoopbackPeer& peer)
{
    HttpClientRequest request;
    request.url = peer.url();
    // Both limits are longer than the 30 s the tests wait, so neither can end a request before the
    // cause under test does.
    request.connectTimeout = std::chrono::milliseconds(60000);
    request.headTimeout = std::chrono::milliseconds(60000);
    return request;
}

// A small body that would inflate to 64 MB: it arrives as it was sent.
TEST(HttpClientTest, AsksForAndTakesOnlyUncompressedBodies)
{
    // qCompress puts a four-byte length before the data; without it the rest is what a server
    // would send as deflate.
    const QByteArray deflated = qCompress(QByteArray(64 << 20, '\0'), 9).mid(4); // a zlib stream
    LoopbackPeer peer([&](QTcpSocket& socket) {
        socket.write("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: "
                     + QByteArray::number(deflated.size()) + "\r\n\r\n" + deflated);
    });
    const auto client = HttpClient::create();
    const auto outcome = start(client, requestTo(peer));
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }, 30000));
    ASSERT_TRUE(outcome->reply) << outcome->message.toStdString();
    // Compared with the compressed bytes: the client must not unpack them although the reply names
    // an encoding.
    EXPECT_EQ(outcome->reply->body, deflated);
    ASSERT_EQ(peer.heads().size(), 1);
    EXPECT_TRUE(peer.heads()[0].contains("\r\naccept-encoding: identity\r\n")) << peer.heads()[0].constData();
}

TEST(HttpClientTest, AReplyAboveItsBoundFails)
{
    struct Case {
        const char* what;
        QByteArray head;
        qint64 sent; // body bytes the peer sends at once
    };
    // The bound is 1 MiB, 1048576 bytes. The first row exceeds it by its announced length with
    // only 10 bytes sent, the second by 3 MiB (3145728 bytes) that no length announces. In the
    // third, sent is 0, which selects the chunked branch below; its chunk size 300000 is
    // hexadecimal and also means 3145728.
    const Case cases[] = {
        {"announced", "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n", 10},
        {"without length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 3 << 20},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackPeer peer([&](QTcpSocket& socket) {
            socket.write(c.head);
            if (c.sent > 0)
                socket.write(QByteArray(c.sent, 'x'));
            else
                socket.write("300000\r\n" + QByteArray(3 << 20, 'x'));
        });
        HttpClientRequest request = requestTo(peer);
        request.maxBodyBytes = 1 << 20;
        // The request's own text replaces the general message for this failure.
        request.tooLargeMessage = QStringLiteral("Zu groß.");
        const auto client = HttpClient::create();
        const auto outcome = start(client, request);
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }, 30000));
        EXPECT_FALSE(outcome->reply);
        EXPECT_EQ(outcome->kind, HttpErrorKind::tooLarge);
        EXPECT_EQ(outcome->message, QStringLiteral("Zu groß."));
    }
}

// A reply that drips for ever: its total deadline ends it, and forceClose() ends it at once.
TEST(HttpClientTest, ADrippingReplyEndsAtItsDeadlineOrWhenClosed)
{
    LoopbackPeer peer([](QTcpSocket& socket) { socket.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nx"); });
    const auto client = HttpClient::create(2);
    HttpClientRequest request = requestTo(peer);
    // In milliseconds; the message below gives it as 90 s.
    request.totalTimeout = std::chrono::milliseconds(90000);
    const auto timed = start(client, request);
    ASSERT_TRUE(waitUntil([&] { return peer.heads().size() == 1; }, 30000));
    // The running request has put its timer in this list; firing it stands in for 90 s of waiting.
    ASSERT_EQ(client->totalDeadlines().size(), 1u);
    // Bytes keep coming, so only the total deadline can end it.
    peer.socket()->write("y");
    testing_support::fireTimer(*client->totalDeadlines()[0]);
    ASSERT_TRUE(waitUntil([&] { return timed->done; }));
    EXPECT_EQ(timed->kind, HttpErrorKind::timeout);
    EXPECT_EQ(timed->message, QStringLiteral("Zeitüberschreitung: die Antwort vom Server ist nach 90 s nicht vollständig"));

    // Runs on the same client, which must still be usable after a request timed out.
    const auto closed = start(client, requestTo(peer));
    ASSERT_TRUE(waitUntil([&] { return peer.heads().size() == 2; }, 30000));
    EXPECT_TRUE(client->totalDeadlines().empty()); // none asked for
    // The request ends with its own kind, closed, so a caller can tell it from a timeout.
    client->forceClose();
    ASSERT_TRUE(waitUntil([&] { return closed->done; }));
    EXPECT_EQ(closed->kind, HttpErrorKind::closed);
}

// A reply that keeps bytes coming, so its pause never runs out, but brings fewer than its
// floor within a window fails as a stall; one that brings the floor goes on into the next
// window. The windows run on a clock the test moves.
TEST(HttpClientTest, AReplySlowerThanItsFloorFailsAsAStall)
{
    // These 44 bytes count towards the floor, as the rows below rely on.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    const struct {
        const char* what;
        // With the floor at 4096, 4051 bytes plus the head make 4095 and fail, while 4052 make
        // exactly 4096 and pass.
        qint64 bytes; // besides the head, within the first window
        bool livesOn;
    } cases[] = {
        {"a byte now and then", 1, false},
        {"just below the floor", 4096 - head.size() - 1, false},
        {"the floor", 4096 - head.size(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackPeer peer([&head](QTcpSocket& socket) { socket.write(head); });
        // Declared before the client, which is given its address, so that it is destroyed later.
        app::Clock clock;
        clock.advance(0);
        const auto client = HttpClient::create();
        client->setClock(&clock);
        HttpClientRequest request = requestTo(peer);
        request.replyFloor = HttpClientRequest::Floor{4096, std::chrono::milliseconds(30000)};
        const auto outcome = start(client, request);
        // The deadline appears once reply bytes have arrived; before that there is no timer to
        // fire.
        ASSERT_TRUE(waitUntil([&] { return client->floorDeadlines().size() == 1; }, 30000));
        // Its check before the window is over decides nothing.
        clock.advance(29000);
        testing_support::fireTimer(*client->floorDeadlines()[0]);
        QCoreApplication::processEvents();
        // At 29 s of 30 the reply is still far below the floor, but the check must neither fail it
        // nor lose the timer.
        ASSERT_FALSE(outcome->done);
        ASSERT_EQ(client->floorDeadlines().size(), 1u);
        peer.socket()->write(QByteArray(c.bytes, 'x'));
        // Waits until the client has read the bytes, not just until they were written; otherwise
        // the check could count too few.
        ASSERT_TRUE(waitUntil([&] { return client->bytesRead() == head.size() + c.bytes; }, 30000));
        // 29000 plus 1000 reaches the window's end at 30000 ms.
        clock.advance(1000);
        testing_support::fireTimer(*client->floorDeadlines()[0]);
        QCoreApplication::processEvents();
        // Having met the floor, the reply gets a fresh window whose count starts at zero. The
        // bytes of the first window do not help it, so it stalls at 60000 ms.
        if (c.livesOn) {
            ASSERT_FALSE(outcome->done) << outcome->message.toStdString();
            // The next window starts with the check: nothing more comes.
            clock.advance(30000);
            ASSERT_EQ(client->floorDeadlines().size(), 1u);
            testing_support::fireTimer(*client->floorDeadlines()[0]);
        }
        // Each row ends as a stall; livesOn only moves it to the second window.
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }, 30000));
        EXPECT_FALSE(outcome->reply);
        EXPECT_EQ(outcome->kind, HttpErrorKind::timeout);
        EXPECT_EQ(outcome->message,
                  QStringLiteral("Zeitüberschreitung: die Antwort vom Server kommt zu langsam (weniger als 4096 Bytes in 30 s)"));
    }
}

// A peer that says nothing is the head time-out's: the floor counts from the reply's first byte.
TEST(HttpClientTest, TheFloorCountsFromTheFirstByteOfTheReply)
{
    // Takes the head and sends nothing, so the test decides when the first byte comes.
    LoopbackPeer peer([](QTcpSocket&) {});
    const auto client = HttpClient::create();
    HttpClientRequest request = requestTo(peer);
    request.replyFloor = HttpClientRequest::Floor{};
    const auto silent = start(client, request);
    ASSERT_TRUE(waitUntil([&] { return peer.heads().size() == 1; }, 30000));
    // Gives the client a turn in which it could wrongly start the floor's timer; without it the
    // empty list would prove little.
    QCoreApplication::processEvents();
    EXPECT_TRUE(client->floorDeadlines().empty());
    // Part of a head is enough to start the window.
    peer.socket()->write("HTTP/1.1 200 OK\r\n");
    ASSERT_TRUE(waitUntil([&] { return client->floorDeadlines().size() == 1; }, 30000));
    // Ends the pending request, so its coroutine is finished before the peer goes away.
    client->forceClose();
    ASSERT_TRUE(waitUntil([&] { return silent->done; }, 30000));
}

} // namespace
