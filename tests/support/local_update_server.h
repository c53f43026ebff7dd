#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <utility>

namespace testing_support {

// A scripted update server on 127.0.0.1: HTTPS with a certificate for 127.0.0.1 made by the
// openssl program (or plain HTTP), one reply per path, every request counted. A reply may
// come whole, in chunks, hold its head until released, stall after its head or close after
// some body bytes; large bodies are made on the fly.
class LocalUpdateServer {
public:
    enum class Transport { https, http };

    struct Reply {
        Reply() = default;
        Reply(int s, QByteArray b) : status(s), body(std::move(b)) {}
        int status = 200;
        QByteArray body;
        // When set: a body of this many bytes made by generatedByte, never whole in memory.
        qint64 generatedLength = -1;
        bool contentLength = true;
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool holdHead = false;       // the head waits for releaseHeads()
        bool stallAfterHead = false; // the head, then silence
        qint64 closeAfterBytes = -1; // the connection ends after this many body bytes
        qint64 chunkBytes = 0;       // > 0: the body in pieces, one per event-loop turn
    };

    // The byte at `offset` of a generated body.
    static char generatedByte(qint64 offset) { return char((offset * 31 + offset / 4096) & 0xff); }
    static QByteArray generatedBody(qint64 length);

    explicit LocalUpdateServer(Transport transport = Transport::https);
    ~LocalUpdateServer();
    LocalUpdateServer(const LocalUpdateServer&) = delete;
    LocalUpdateServer& operator=(const LocalUpdateServer&) = delete;

    bool listening() const { return server_->isListening(); }
    quint16 port() const { return server_->serverPort(); }
    QString url(const QString& path) const;
    // The authority the client must trust (for HTTPS); empty when openssl failed.
    static QList<QSslCertificate> certificateAuthority();

    // Paths without a reply get 404.
    void setReply(const QString& path, Reply reply) { replies_.insert(path, std::move(reply)); }
    int requests(const QString& path) const { return requests_.value(path); }
    int totalRequests() const;
    int heldHeads() const;
    void releaseHeads();
    // Connections whose peer ended them or that the server closed.
    int closedConnections() const { return closed_; }
    int openConnections() const;

private:
    struct Stream;
    void accept();
    void readFrom(QTcpSocket* socket);
    void sendHead(QTcpSocket* socket, const Reply& reply);
    void startBody(QTcpSocket* socket, const Reply& reply);
    void feed(const std::shared_ptr<Stream>& stream);

    Transport transport_;
    std::unique_ptr<QTcpServer> server_;
    QHash<QString, Reply> replies_;
    QHash<QString, int> requests_;
    QList<std::pair<QPointer<QTcpSocket>, Reply>> held_;
    QList<QPointer<QTcpSocket>> sockets_;
    int closed_ = 0;
};

} // namespace testing_support
