/*
 * Runs one listening TCP socket and wraps each accepted client in an HttpConnection that the
 * server tracks until it reports closed. New sockets arrive through acceptConnections, and
 * finished ones leave through forget. When accepting fails, acceptFailed pauses the listener and a
 * single-shot timer resumes it. close tears down all of this, and both listen and the destructor
 * use it, so a server can listen again after closing.
 */
#include "core/http_server.h"

#include "core/http_connection.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace app {

namespace {

// Out of descriptors, the listener stops accepting; it tries again after this pause.
constexpr int kAcceptPauseMs = 1000;

} // namespace

HttpServer::HttpServer(HttpHandler handler, HttpServerLimits limits, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), limits_(limits), resumeTimer_(new QTimer(this))
{
    resumeTimer_->setSingleShot(true);
    resumeTimer_->setInterval(kAcceptPauseMs);
    connect(resumeTimer_, &QTimer::timeout, this, [this] {
        if (listener_)
            listener_->resumeAccepting();
    });
}

HttpServer::~HttpServer()
{
    close();
}

// No value means success; otherwise the result is the text to show. An earlier listener and its
// connections are dropped first, so a failed second call leaves the server not listening.
std::optional<QString> HttpServer::listen(const QHostAddress& address, quint16 port)
{
    if (listener_)
        close();
    auto* listener = new QTcpServer(this);
    // Many clients may connect at once (a room full of pages, a benchmark).
    listener->setListenBacklogSize(1024);
    listener->setMaxPendingConnections(1024);
    if (!listener->listen(address, port)) {
        // Both are read before the listener is deleted, because they live in it.
        const QAbstractSocket::SocketError error = listener->serverError();
        const QString description = listener->errorString();
        delete listener;
        if (error == QAbstractSocket::AddressInUseError)
            return QStringLiteral("Port %1 ist bereits belegt.").arg(port);
        if (error == QAbstractSocket::SocketAccessError)
            return QStringLiteral("Keine Berechtigung für Port %1.").arg(port);
        return description;
    }
    connect(listener, &QTcpServer::newConnection, this, &HttpServer::acceptConnections);
    connect(listener, &QTcpServer::acceptError, this, &HttpServer::acceptFailed);
    listener_ = listener;
    return std::nullopt;
}

bool HttpServer::isListening() const
{
    return listener_ && listener_->isListening();
}

quint16 HttpServer::serverPort() const
{
    return listener_ ? listener_->serverPort() : 0;
}

void HttpServer::close()
{
    resumeTimer_->stop();
    if (listener_) {
        listener_->disconnect(this);
        listener_->close();
        listener_->deleteLater();
        listener_ = nullptr;
    }
    // The list is emptied before the loop and the signals are cut before drop, so a closed signal
    // cannot reach forget and change the list or schedule a second deletion.
    const QList<HttpConnection*> connections = std::exchange(connections_, {});
    for (HttpConnection* connection : connections) {
        connection->disconnect(this);
        connection->drop();
        connection->deleteLater();
    }
}

void HttpServer::acceptConnections()
{
    while (listener_ && listener_->hasPendingConnections()) {
        QTcpSocket* socket = listener_->nextPendingConnection();
        // Above the limit a socket is still taken from the queue and aborted at once, so it does
        // not fill the pending queue. With a limit of 2 and two open connections, the third client
        // is cut off.
        if (connections_.size() >= limits_.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new HttpConnection(socket, this);
        connect(connection, &HttpConnection::closed, this, &HttpServer::forget);
        connections_.append(connection);
    }
}

void HttpServer::acceptFailed()
{
    if (!listener_)
        return;
    listener_->pauseAccepting();
    resumeTimer_->start();
}

// Runs inside the connection's own signal, so deletion waits for the event loop.
void HttpServer::forget(HttpConnection* connection)
{
    connections_.removeOne(connection);
    connection->deleteLater();
}

} // namespace app
