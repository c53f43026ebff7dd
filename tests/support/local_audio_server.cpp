/*
 * Runs a small HTTP server on a loopback port the system picks, driven by the Qt event loop. Each
 * accepted socket gathers its request in a buffer of its own and is answered once the blank line
 * after the headers has arrived. The socket closes when its write buffer has drained.
 */
#include "local_audio_server.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

#include <memory>
#include <stdexcept>

namespace testing_support {

LocalAudioServer::LocalAudioServer(QByteArray body, Options options) : body_(std::move(body)), options_(options)
{
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    if (!server_.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on 127.0.0.1");
}

QString LocalAudioServer::url(const QString& name) const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()) + name;
}

void LocalAudioServer::accept()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        // A silent connection is still counted and stays open, as the socket is a child of
        // server_.
        if (!options_.answers)
            continue;
        // The handler below shares ownership of this buffer, so it lives as long as the socket's
        // connection to that handler.
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            request->append(socket->readAll());
            if (request->contains("\r\n\r\n"))
                socket->write(answerTo(*request));
        });
        // bytesWritten comes for each portion sent, so a long body closes the connection only
        // after its last portion.
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
            if (socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        });
    }
}

QByteArray LocalAudioServer::answerTo(const QByteArray& request) const
{
    if (!options_.byteRanges) {
        return "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " + QByteArray::number(body_.size())
            + "\r\nConnection: close\r\n\r\n" + body_;
    }
    static const QRegularExpression range(QStringLiteral("^Range:\\s*bytes=(\\d+)-"),
                                          QRegularExpression::CaseInsensitiveOption
                                              | QRegularExpression::MultilineOption);
    const auto match = range.match(QString::fromLatin1(request));
    const qint64 size = body_.size();
    const qint64 start = match.hasMatch() ? match.captured(1).toLongLong() : 0;
    QByteArray head;
    // For a body of 1000 bytes, "bytes=200-" gives "bytes 200-999/1000" and the last 800 bytes. A
    // start of 0, or one at or past the end, gets status 200 and the whole body.
    if (start > 0 && start < size) {
        head = "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(start) + '-'
            + QByteArray::number(size - 1) + '/' + QByteArray::number(size) + "\r\n";
    } else {
        head = "HTTP/1.0 200 OK\r\n";
    }
    const QByteArray part = body_.mid(start < size ? start : 0);
    head += "Content-Type: audio/mpeg\r\nAccept-Ranges: bytes\r\nContent-Length: " + QByteArray::number(part.size())
        + "\r\nConnection: close\r\n\r\n";
    return head + part;
}

} // namespace testing_support
