/*
 * Accepts clients and shares the event loop among them. A new connection signal queues an
 * accepting pass, which takes a limited number of sockets, closes a waiting connection where there
 * is no room, and wraps each accepted socket in a connection object that the server keeps in a
 * list. Connections ask for turns through queueTurn(), and runTurns() serves them in order, a
 * batch per pass. A closed connection is taken out of both lists by forget(); close() empties them
 * itself. A separate function maps a request path to a file under a root.
 */
#include "core/http/http_server.h"

#include "core/http/http_connection.h"

#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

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

std::optional<QString> HttpServer::listen(const QHostAddress& address, quint16 port)
{
    // A repeated call also drops the connections of the old listener, even if the new address then
    // cannot be bound.
    if (listener_)
        close();
    auto* listener = new QTcpServer(this);
    // Many clients may connect at once (a room full of pages, a benchmark); the kernel
    // holds them while each pass takes a few.
    listener->setListenBacklogSize(1024);
    listener->setMaxPendingConnections(kAcceptsPerPass);
    if (!listener->listen(address, port)) {
        const QAbstractSocket::SocketError error = listener->serverError();
        const QString description = listener->errorString();
        delete listener;
        if (error == QAbstractSocket::AddressInUseError)
            return QStringLiteral("Port %1 ist bereits belegt.").arg(port);
        if (error == QAbstractSocket::SocketAccessError)
            return QStringLiteral("Keine Berechtigung für Port %1.").arg(port);
        return description;
    }
    connect(listener, &QTcpServer::newConnection, this, &HttpServer::scheduleAccepting);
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
    turns_.clear();
    // The list is emptied and each signal disconnected before drop(), so forget() neither changes
    // the list during the loop nor deletes a connection a second time. A pass of runTurns() under
    // way skips these connections, as the list no longer has them.
    const QList<HttpConnection*> connections = std::exchange(connections_, {});
    for (HttpConnection* connection : connections) {
        connection->disconnect(this);
        connection->drop();
        connection->deleteLater();
    }
}

int HttpServer::heldBackCount() const
{
    return int(std::count_if(connections_.begin(), connections_.end(),
                             [](const HttpConnection* connection) { return connection->isHeldBack(); }));
}

HttpConnection* HttpServer::longestWaiting(const QHostAddress* from)
{
    while (true) {
        HttpConnection* found = nullptr;
        // A null address searches all connections. Those that began to wait in the current pass
        // are skipped, since their input may not have been read yet; of the rest, the one with the
        // lowest waitingSince() is found.
        for (HttpConnection* connection : connections_) {
            if (!connection->isWaitingForRequest() || connection->waitingPass() >= acceptPass_
                || (from && connection->peer() != *from))
                continue;
            if (!found || connection->waitingSince() < found->waitingSince())
                found = connection;
        }
        if (!found || !found->hasUnreadInput())
            return found;
        // Its bytes arrived after its last turn: a request may be among them, so it is no
        // idle one. It gets its turn, and no longer counts as waiting.
        found->scheduleInput();
    }
}

void HttpServer::scheduleAccepting()
{
    // Taken on a later turn: the listener stops accepting once its few pending ones wait,
    // so one turn never takes a whole flood.
    if (acceptScheduled_)
        return;
    acceptScheduled_ = true;
    QMetaObject::invokeMethod(this, &HttpServer::acceptConnections, Qt::QueuedConnection);
}

void HttpServer::acceptConnections()
{
    acceptScheduled_ = false;
    ++acceptPass_;
    int taken = 0;
    while (listener_ && listener_->hasPendingConnections() && taken++ < kAcceptsPerPass) {
        QTcpSocket* socket = listener_->nextPendingConnection();
        // Idle or half-sent connections must not lock a newcomer out: one of them makes room.
        const QHostAddress peer = socket->peerAddress();
        // With the default limit of 256 this is 128 per address; with a limit of 1 the division
        // gives 0, and max() keeps one connection possible.
        const int perAddress = std::max(1, limits_.maxConnections / 2);
        const auto fromPeer = std::count_if(connections_.begin(), connections_.end(),
                                            [&peer](const HttpConnection* connection) { return connection->peer() == peer; });
        bool full = false;
        HttpConnection* victim = nullptr;
        // Tested first: an address that holds its share displaces only a connection of its own,
        // even when the whole server is full.
        if (fromPeer >= perAddress) {
            full = true;
            victim = longestWaiting(&peer);
        } else if (connections_.size() >= limits_.maxConnections) {
            full = true;
            victim = longestWaiting(nullptr);
        }
        if (full && !victim) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (victim)
            victim->drop(); // forgotten through its closed signal
        auto* connection = new HttpConnection(socket, this);
        connect(connection, &HttpConnection::closed, this, &HttpServer::forget);
        connections_.append(connection);
    }
    // What is left over announces itself no more, so the next pass is queued here.
    if (listener_ && listener_->hasPendingConnections())
        scheduleAccepting();
}

std::optional<QString> httpFileInRoot(const QString& root, QByteArrayView requestPath)
{
    // Decoded once and before the checks, so that "%2e%2e" is seen as ".." and "%2F" splits
    // segments like a plain slash.
    const QByteArray decoded = QByteArray::fromPercentEncoding(requestPath.toByteArray());
    if (decoded.contains('\0') || decoded.contains('\\') || !decoded.isValidUtf8())
        return std::nullopt;
    QString relative = QString::fromUtf8(decoded);
    if (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')))
        return std::nullopt;
    for (const QString& segment : relative.split(QLatin1Char('/'))) {
        if (segment == QLatin1String("..") || segment.contains(QLatin1Char(':')))
            return std::nullopt;
    }
    const QString base = QFileInfo(root).canonicalFilePath();
    if (base.isEmpty())
        return std::nullopt;
    const QFileInfo file(base + QLatin1Char('/') + relative);
    const QString canonical = file.canonicalFilePath();
    // The closing slash keeps a sibling out: for the root /srv/www, the path /srv/www2/a does not
    // start with /srv/www/. The test uses the path with symbolic links resolved, so a link that
    // leads outside fails it.
    const QString inside = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (canonical.isEmpty() || !canonical.startsWith(inside) || !QFileInfo(canonical).isFile())
        return std::nullopt;
    return canonical;
}

void HttpServer::acceptFailed()
{
    if (!listener_)
        return;
    listener_->pauseAccepting();
    resumeTimer_->start();
}

void HttpServer::forget(HttpConnection* connection)
{
    connections_.removeOne(connection);
    turns_.removeOne(connection);
    // Deleted later because this runs inside the connection's own closed signal.
    connection->deleteLater();
}

void HttpServer::queueTurn(HttpConnection* connection)
{
    turns_.append(connection);
    if (turnsScheduled_)
        return;
    turnsScheduled_ = true;
    QMetaObject::invokeMethod(this, &HttpServer::runTurns, Qt::QueuedConnection);
}

void HttpServer::runTurns()
{
    turnsScheduled_ = false;
    // Those queued during this pass, a pipelined request's next one too, wait for the next.
    const qsizetype count = std::min<qsizetype>(turns_.size(), kTurnsPerPass);
    // Copied out first, as a turn may call queueTurn() and change the list. With 40 waiting, 32
    // run now; the other 8 stay ahead of those added meanwhile.
    const QList<HttpConnection*> now = turns_.first(count);
    turns_.remove(0, count);
    for (HttpConnection* connection : now) {
        // A turn before may have closed it; closed ones are forgotten at once.
        if (connections_.contains(connection))
            connection->takeTurn();
    }
    // A turn that queued a new one has already scheduled the next pass; this covers those only
    // left over.
    if (!turns_.isEmpty() && !turnsScheduled_) {
        turnsScheduled_ = true;
        QMetaObject::invokeMethod(this, &HttpServer::runTurns, Qt::QueuedConnection);
    }
}

} // namespace app

#include "moc_http_server.cpp"
