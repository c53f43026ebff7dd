/*
 * Drives a QTcpSocket on the test's event loop and cuts the arriving bytes into HTTP answers.
 * Bytes pass from the socket to received_ through pull(), which the waits for bytes, answers and
 * the close reach, so a look at their condition also reads. takeResponse() gives the buffer to
 * parseRawResponse() and removes the length it reports, which leaves the start of a following
 * answer for the next call.
 */
#include "raw_http_client.h"

#include "test_support.h"

#include <QCoreApplication>

#include <stdexcept>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace testing_support {

bool RawHttpResponse::hasHeader(QByteArrayView name) const
{
    for (const auto& field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray RawHttpResponse::header(QByteArrayView name) const
{
    for (const auto& field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return {};
}

RawHttpClient::RawHttpClient()
{
    QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
}

bool RawHttpClient::connectTo(quint16 port, int timeoutMs)
{
    socket_.connectToHost(QHostAddress::LocalHost, port);
    if (!waitUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState || closed_; }, timeoutMs))
        return false;
    // Turns off Nagle's algorithm, so small writes such as those of sendBytewise() are not held
    // back and merged while an acknowledgement is due.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return socket_.state() == QAbstractSocket::ConnectedState;
}

void RawHttpClient::send(const QByteArray& bytes)
{
    socket_.write(bytes);
    socket_.flush();
}

void RawHttpClient::sendBytewise(const QByteArray& bytes)
{
    for (char byte : bytes) {
        socket_.write(&byte, 1);
        socket_.flush();
        QCoreApplication::processEvents();
    }
}

void RawHttpClient::stopReading()
{
    // Takes what the socket already holds while reading_ still lets pull() work; later bytes stay
    // out of received_ until resumeReading().
    pull();
    reading_ = false;
    // A full read buffer makes Qt stop reading from the kernel.
    socket_.setReadBufferSize(1);
}

void RawHttpClient::resumeReading()
{
    reading_ = true;
    socket_.setReadBufferSize(0);
    pull();
}

void RawHttpClient::halfClose()
{
    // Hands Qt's own write buffer to the kernel first, because nothing can be sent once the
    // sending direction is shut.
    socket_.flush();
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(socket_.socketDescriptor()), SD_SEND);
#else
    ::shutdown(int(socket_.socketDescriptor()), SHUT_WR);
#endif
}

void RawHttpClient::close()
{
    socket_.abort();
    closed_ = true;
}

void RawHttpClient::pull()
{
    if (reading_ && socket_.bytesAvailable() > 0)
        received_ += socket_.readAll();
}

const QByteArray& RawHttpClient::received()
{
    pull();
    return received_;
}

bool RawHttpClient::isClosed()
{
    // Pulled first, so unless reading is stopped, bytes that came before the close are in
    // received_ when the caller learns of it.
    pull();
    return closed_ || socket_.state() == QAbstractSocket::UnconnectedState;
}

bool RawHttpClient::waitForClose(int timeoutMs)
{
    return waitUntil([&] { return isClosed(); }, timeoutMs);
}

bool RawHttpClient::waitForBytes(qsizetype count, int timeoutMs)
{
    return waitUntil([&] { return received().size() >= count; }, timeoutMs);
}

std::optional<RawHttpResponse> RawHttpClient::takeResponse(bool toHead)
{
    RawHttpResponse response;
    // received() returns a reference, so bytes that isClosed() pulls are seen by the parser too,
    // whichever argument is evaluated first. Zero can only mean incomplete, as a whole answer
    // holds at least the four bytes that end its head.
    const qsizetype length = parseRawResponse(received(), toHead, isClosed(), response);
    if (length == 0)
        return std::nullopt;
    received_.remove(0, length);
    return response;
}

RawHttpResponse RawHttpClient::readResponse(bool toHead, int timeoutMs)
{
    std::optional<RawHttpResponse> response;
    waitUntil([&] {
        response = takeResponse(toHead);
        return response.has_value();
    }, timeoutMs);
    if (!response)
        throw std::runtime_error("no complete answer; received: " + received_.left(200).toStdString());
    return *response;
}

qsizetype parseRawResponse(const QByteArray& bytes, bool toHead, bool ended, RawHttpResponse& response)
{
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return 0;
    const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
    const QList<QByteArray> statusLine = lines.front().trimmed().split(' ');
    if (statusLine.size() < 2)
        throw std::runtime_error("bad status line: " + lines.front().toStdString());
    response = RawHttpResponse();
    response.status = statusLine[1].toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        response.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    qsizetype pos = headEnd + 4;
    if (toHead || response.status < 200 || response.status == 204 || response.status == 304)
        return pos;
    if (response.hasHeader("Content-Length")) {
        const qsizetype length = response.header("Content-Length").toLongLong();
        // With the body at 44 and a length of 10, 54 bytes must be there; the 54 returned is where
        // the next answer starts.
        if (bytes.size() - pos < length)
            return 0;
        response.body = bytes.mid(pos, length);
        return pos + length;
    }
    if (response.header("Transfer-Encoding").compare("chunked", Qt::CaseInsensitive) == 0) {
        while (true) {
            const qsizetype lineEnd = bytes.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return 0;
            bool ok = false;
            const qsizetype size = bytes.mid(pos, lineEnd - pos).toLongLong(&ok, 16);
            if (!ok)
                throw std::runtime_error("bad chunk line");
            // For a chunk of 5 at position 0, lineEnd is 1 and 1 + 2 + 5 + 2 = 10 bytes are
            // needed, the closing line break included; the next size line then starts at 10.
            if (bytes.size() < lineEnd + 2 + size + 2)
                return 0;
            if (size == 0)
                return lineEnd + 4; // no trailers from our server
            response.body += bytes.mid(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
        }
    }
    // Ended by the close.
    if (!ended)
        return 0;
    // Such a body has no end mark of its own, so it takes everything left and no further answer
    // can follow.
    response.body = bytes.mid(pos);
    return bytes.size();
}

} // namespace testing_support
