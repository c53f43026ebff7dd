#pragma once

#include "app_export.h"
#include "core/http/http_request.h"
#include "core/http/http_responder.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QTcpServer;
class QTimer;

namespace app {

class HttpConnection;

// What one server accepts from its clients.
struct APP_EXPORT HttpServerLimits {
    qsizetype maxHeadBytes = 16 * 1024;         // request line and headers; beyond: 431
    qsizetype maxBodyBytes = 64 * 1024;         // decoded body; beyond: 413
    std::chrono::milliseconds requestTime{10000}; // a request's head and body, from its first byte
    std::chrono::milliseconds idleTime{30000};  // between keep-alive requests
    // When all are taken, or one address holds half of them, the connection waiting
    // longest for a request (of that address) is closed for a newcomer; with none
    // waiting, the newcomer is closed at once.
    int maxConnections = 256;
    qint64 maxStreamBacklog = 2 * 1024 * 1024;  // unsent bytes of a stream; beyond: dropped
    // The kernel's send buffer of a streaming connection; 0 leaves the system's, which grows
    // to megabytes for a reader that stopped. Only a small one makes the backlog count.
    int streamSendBuffer = 0;
    qint64 fileReadAhead = 256 * 1024;          // file bytes handed to the socket ahead of it
};

// The file a request path names inside `root`: the path is percent-decoded and must be
// relative to the root, without "..", a NUL, a backslash or a drive, and must lead, after
// symbolic links, to a regular file inside the root. None otherwise. Every route that serves
// files maps its path through this.
APP_EXPORT std::optional<QString> httpFileInRoot(const QString& root, QByteArrayView requestPath);

// Handles one request on the UI thread. It must not be a capturing lambda coroutine:
// the request may outlive the handler object. Call a member coroutine from it instead.
using HttpHandler = std::function<QCoro::Task<>(HttpRequest request, HttpResponder responder)>;

// A small HTTP/1.1 server: one handler, many connections, unbuffered streams.
class APP_EXPORT HttpServer : public QObject {
    Q_OBJECT
public:
    using Header = std::pair<QByteArray, QByteArray>;

    explicit HttpServer(HttpHandler handler, HttpServerLimits limits = {}, QObject* parent = nullptr);
    ~HttpServer() override;

    // Fields that every answer carries, the server's own error answers too.
    void setCommonHeaders(QList<Header> headers) { commonHeaders_ = std::move(headers); }
    const QList<Header>& commonHeaders() const { return commonHeaders_; }
    // The body of the server's own error answers (400, 408, 413, 431, 500) by status; without
    // it, or when it gives an empty body, they have none.
    void setErrorBody(std::function<QByteArray(int status)> body) { errorBody_ = std::move(body); }
    QByteArray errorBody(int status) const { return errorBody_ ? errorBody_(status) : QByteArray(); }
    const HttpServerLimits& limits() const { return limits_; }
    const HttpHandler& handler() const { return handler_; }

    // None when listening, else the error text for the user.
    std::optional<QString> listen(const QHostAddress& address, quint16 port);
    bool isListening() const;
    quint16 serverPort() const;
    // Stops listening and drops every connection at once; waiting handlers see done().
    void close();
    int connectionCount() const { return int(connections_.size()); }
    // Connections whose next request waits for the client to read the answers before it.
    int heldBackCount() const;
    // Orders the connections by when they began to wait for a request.
    quint64 nextWaitTicket() { return ++waitTickets_; }
    // Counts the accepting passes: a connection that began to wait in the current one has not
    // had its input read yet, so it may hold a request that already arrived.
    quint64 acceptPass() const { return acceptPass_; }
    // At most this many newcomers per pass of the event loop, so that a flood of connections
    // leaves the window its turns.
    static constexpr int kAcceptsPerPass = 16;
    // At most this many connections get a turn per pass: a request read and started, or a
    // piece of a file sent. The rest wait for the next pass, in order, one turn each, so many
    // pipelining or downloading clients cannot hold the UI thread.
    static constexpr int kTurnsPerPass = 32;
    // Gives the connection a turn in a later pass.
    void queueTurn(HttpConnection* connection);

private:
    void scheduleAccepting();
    void acceptConnections();
    void acceptFailed();
    void forget(HttpConnection* connection);
    void runTurns();
    HttpConnection* longestWaiting(const QHostAddress* from);

    HttpHandler handler_;
    HttpServerLimits limits_;
    QList<Header> commonHeaders_;
    std::function<QByteArray(int)> errorBody_;
    QTcpServer* listener_ = nullptr;
    QTimer* resumeTimer_ = nullptr;
    QList<HttpConnection*> connections_;
    quint64 waitTickets_ = 0;
    quint64 acceptPass_ = 1;
    bool acceptScheduled_ = false;
    QList<HttpConnection*> turns_;
    bool turnsScheduled_ = false;
};

} // namespace app
