#pragma once

#include "core/http/http_request.h"
#include "core/http/http_request_parser.h"
#include "core/http/http_responder.h"
#include "core/http/http_server.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <memory>

class QTcpSocket;

namespace app {

class HttpServer;

// One accepted socket: reads requests, runs the handler for one at a time and writes
// its answer, with the server's limits and time-outs.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket* socket, HttpServer* server);
    ~HttpConnection() override;

    // Closes the socket now; the answer in progress completes.
    void drop();
    bool isClosed() const { return state_ == State::Closed; }
    // Its next request waits until the client has read enough of the answers before it.
    bool isHeldBack() const { return heldBack_; }
    // Waiting for a request, idle between keep-alive requests or with its head incomplete:
    // what a full server may let go for a newcomer, the one waiting longest first.
    bool isWaitingForRequest() const { return state_ == State::Reading && !heldBack_ && !turnQueued_; }
    // Bytes from the client that no turn has read yet, in the socket or still in the kernel.
    bool hasUnreadInput() const;
    // Queues a turn with the server: the next request is read and started, or the file goes on.
    void scheduleInput();
    // The server's call: one queued turn.
    void takeTurn();
    quint64 waitingSince() const { return waitingSince_; }
    quint64 waitingPass() const { return waitingPass_; }
    const QHostAddress& peer() const { return peer_; }

    // The responder's calls; each checks that its exchange is the current one.
    void sendFixed(HttpExchange* exchange, QByteArray body);
    bool sendFile(HttpExchange* exchange, const QString& path);
    bool beginStream(HttpExchange* exchange);
    bool writeChunk(HttpExchange* exchange, const QByteArray& chunk);
    void finish(HttpExchange* exchange);

signals:
    void closed(HttpConnection* connection);

private:
    enum class State { Reading, Handling, SendingFile, Streaming, Closing, Closed };
    enum class Timer { None, Idle, Request, Progress, Linger, Backlog };

    void onReadyRead();
    void processInput();
    void startExchange(HttpRequest request);
    QCoro::Task<> runHandler(HttpHandler handler, HttpRequest request, HttpResponder responder);
    void handlerEnded(HttpExchange* exchange, bool threw);
    bool isCurrent(HttpExchange* exchange) const;
    // Room for `bodyBytes` more is reserved, so a body appended to the head needs no second copy.
    QByteArray head(int status, const QList<std::pair<QByteArray, QByteArray>>& headers, QByteArray framing,
                    qsizetype bodyBytes = 0) const;
    void sendError(int status, bool close);
    void pumpFile();
    void completeExchange();
    bool send(QByteArrayView bytes);
    void closeGracefully();
    void endSending();
    void startTimer(Timer kind);
    void onTimeout();
    bool holdBack();

    QTcpSocket* socket_;
    HttpServer* server_;
    HttpRequestParser parser_;
    State state_ = State::Reading;
    Timer timerKind_ = Timer::None;
    QTimer timer_;
    bool turnQueued_ = false;
    bool sendingEnded_ = false;
    bool heldBack_ = false;
    quint64 waitingSince_ = 0;
    quint64 waitingPass_ = 0;
    QHostAddress peer_;

    // The request being answered.
    std::shared_ptr<HttpExchange> exchange_;
    bool requestIsHead_ = false;
    bool requestHttp11_ = true;
    bool keepAlive_ = true;
    QFile file_;
    qint64 fileRemaining_ = 0;
};

} // namespace app
