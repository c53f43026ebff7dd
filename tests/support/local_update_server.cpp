/*
 * Accepts connections on a loopback port, reads one request head from each and plays back the
 * reply scripted for its path. The head goes out at once or waits in held_ until it is released;
 * the body then follows in pieces as the socket drains, and the connection closes at the end. All
 * of this runs on signals and timers of the Qt event loop, so a test has to keep that loop
 * turning. For HTTPS, the server and its clients share one certificate made on first use.
 */
#include "support/local_update_server.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

namespace testing_support {

namespace {

constexpr qsizetype kMaxRequestHead = 64 * 1024;
constexpr qint64 kPieceBytes = 64 * 1024;
// A body is queued at most about 256 KiB ahead of the network, so a very large generated body
// never fills memory.
constexpr qint64 kAheadBytes = 4 * kPieceBytes;

struct TestAuthority {
    QSslCertificate certificate;
    QSslKey key;
};

// One certificate for 127.0.0.1 per test run, made by the openssl program.
const TestAuthority& testAuthority()
{
    // The static runs openssl once per process, on first use. A failure is kept as well: the
    // certificate stays null for the rest of the run, and certificateAuthority() returns an empty
    // list.
    static const TestAuthority authority = [] {
        TestAuthority made;
        // The folder and both files vanish when this function returns, so key and certificate are
        // read into memory before that.
        QTemporaryDir folder;
        if (!folder.isValid())
            return made;
        const QString key = folder.filePath(QStringLiteral("key.pem"));
        const QString certificate = folder.filePath(QStringLiteral("certificate.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate, QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return made;
        QFile keyFile(key);
        QFile certificateFile(certificate);
        if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly))
            return made;
        made.key = QSslKey(keyFile.readAll(), QSsl::Ec);
        made.certificate = QSslCertificate(certificateFile.readAll());
        return made;
    }();
    return authority;
}

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

// The progress of one reply's body, shared by the bytesWritten handler and the chunk timer.
struct LocalUpdateServer::Stream {
    QPointer<QTcpSocket> socket;
    Reply reply;
    qint64 sent = 0;
    qint64 end = 0; // where the body (or its cut) ends
    bool scheduled = false;
};

QByteArray LocalUpdateServer::generatedBody(qint64 length)
{
    QByteArray body(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i)
        body[i] = generatedByte(i);
    return body;
}

LocalUpdateServer::LocalUpdateServer(Transport transport) : transport_(transport)
{
    if (transport == Transport::https) {
        auto* tls = new QSslServer();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(testAuthority().certificate);
        configuration.setPrivateKey(testAuthority().key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls->setSslConfiguration(configuration);
        server_.reset(tls);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    server_->listen(QHostAddress::LocalHost, 0);
    // This signal means that a connection is ready in the queue, which for TLS is after the
    // handshake; newConnection could come too early for nextPendingConnection().
    QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(), [this] { accept(); });
}

LocalUpdateServer::~LocalUpdateServer()
{
    for (const QPointer<QTcpSocket>& socket : sockets_) {
        if (socket) {
            // Without its handlers, abort() cannot call back into this object while it is being
            // destroyed, nor schedule a second deletion of the socket.
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            socket->abort();
            delete socket.data();
        }
    }
}

QString LocalUpdateServer::url(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(transport_ == Transport::https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port())
        .arg(path);
}

QList<QSslCertificate> LocalUpdateServer::certificateAuthority()
{
    if (testAuthority().certificate.isNull())
        return {};
    return {testAuthority().certificate};
}

int LocalUpdateServer::totalRequests() const
{
    int total = 0;
    for (const int count : requests_)
        total += count;
    return total;
}

int LocalUpdateServer::heldHeads() const
{
    int count = 0;
    // A client that gave up leaves a null pointer here once its socket is deleted, and is not
    // counted.
    for (const auto& entry : held_)
        count += entry.first ? 1 : 0;
    return count;
}

int LocalUpdateServer::openConnections() const
{
    int count = 0;
    // sockets_ never shrinks; sockets that were deleted remain as null entries and are skipped.
    for (const QPointer<QTcpSocket>& socket : sockets_)
        count += socket && socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return count;
}

void LocalUpdateServer::releaseHeads()
{
    // Emptying the list first means that a head held while this loop runs waits for the next
    // release.
    const auto waiting = std::exchange(held_, {});
    for (const auto& [socket, reply] : waiting) {
        if (socket) {
            Reply released = reply;
            released.holdHead = false;
            sendHead(socket, released);
            startBody(socket, released);
        }
    }
}

void LocalUpdateServer::accept()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // From here the socket no longer belongs to the server: it is deleted after it
        // disconnects, or by the destructor.
        socket->setParent(nullptr);
        sockets_.append(socket);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            ++closed_;
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { readFrom(socket); });
        // Bytes that arrived before readyRead was connected would not be announced again, so they
        // are read now.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void LocalUpdateServer::readFrom(QTcpSocket* socket)
{
    // The reading state lives in properties of the socket. Each connection gets one answer;
    // whatever the client sends after the request head is read and dropped.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    const QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        // A head that has not ended within 64 KiB ends the connection; a shorter one is kept until
        // more bytes arrive.
        if (buffer.size() > kMaxRequestHead)
            socket->abort();
        else
            socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("answered", true);
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QString path = QString::fromUtf8(requestLine.value(1));
    // The request is counted when its head is complete, so paths without a reply and heads still
    // on hold count too.
    requests_[path] += 1;
    const auto found = replies_.constFind(path);
    // The reply is copied, so a later setReply() for this path does not change an answer already
    // under way.
    Reply reply = found != replies_.cend() ? *found : Reply{404, "{}"};
    if (reply.holdHead) {
        held_.append({socket, reply});
        return;
    }
    sendHead(socket, reply);
    startBody(socket, reply);
}

void LocalUpdateServer::sendHead(QTcpSocket* socket, const Reply& reply)
{
    const qint64 length = reply.generatedLength >= 0 ? reply.generatedLength : reply.body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonOf(reply.status) + "\r\n";
    // The length is that of the full body even when closeAfterBytes will cut it. Without this
    // header the client knows the end of the body only by the close.
    if (reply.contentLength)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
}

void LocalUpdateServer::startBody(QTcpSocket* socket, const Reply& reply)
{
    if (reply.stallAfterHead)
        return;
    auto stream = std::make_shared<Stream>();
    stream->socket = socket;
    stream->reply = reply;
    const qint64 length = reply.generatedLength >= 0 ? reply.generatedLength : reply.body.size();
    // With a length of 1000 and closeAfterBytes of 300, the body ends at 300 while the head still
    // promises 1000, so the client sees a broken transfer. A cut beyond the length changes
    // nothing.
    stream->end = reply.closeAfterBytes >= 0 ? std::min(length, reply.closeAfterBytes) : length;
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, stream] { feed(stream); });
    feed(stream);
}

// Sends as much as may be queued now and returns; bytesWritten or the chunk timer calls it again
// until the body is out.
void LocalUpdateServer::feed(const std::shared_ptr<Stream>& stream)
{
    QTcpSocket* socket = stream->socket;
    // While a chunk timer is pending, bytesWritten must not send the next piece early.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState || stream->scheduled)
        return;
    const Reply& reply = stream->reply;
    const qint64 piece = reply.chunkBytes > 0 ? reply.chunkBytes : kPieceBytes;
    while (stream->sent < stream->end && socket->bytesToWrite() < kAheadBytes) {
        const qint64 size = std::min(piece, stream->end - stream->sent);
        if (reply.generatedLength >= 0) {
            QByteArray bytes(size, Qt::Uninitialized);
            // The byte depends on its place in the whole body, not in the piece, so any split
            // gives the same bytes as generatedBody().
            for (qint64 i = 0; i < size; ++i)
                bytes[i] = generatedByte(stream->sent + i);
            socket->write(bytes);
        } else {
            socket->write(reply.body.constData() + stream->sent, size);
        }
        stream->sent += size;
        if (reply.chunkBytes > 0) {
            // One piece per turn, so the client reads it as its own chunk.
            stream->scheduled = true;
            // The timer is tied to the socket and does not fire once that is gone. After the last
            // piece it calls feed() once more, which can then close the connection.
            QTimer::singleShot(5, socket, [this, stream] {
                stream->scheduled = false;
                feed(stream);
            });
            return;
        }
    }
    // An empty body usually gets here with the head still queued; the next bytesWritten then
    // closes the connection.
    if (stream->sent >= stream->end && socket->bytesToWrite() == 0)
        socket->disconnectFromHost();
}

} // namespace testing_support
