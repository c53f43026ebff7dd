/*
 * Serves scripted HTTP answers from a local socket, driven by the event loop. accept() hooks up
 * each connection, readFrom() gathers bytes until the request head is complete, logs the request
 * and picks the answer by path, and the answer's mode decides what goes out. Held requests wait in
 * a list until release() sends them through the same respond() as plain replies. A connection gets
 * at most one answer.
 */
#include "support/fake_web_service.h"

#include <QHostAddress>
#include <QUrlQuery>

namespace testing_support {

namespace {

constexpr qsizetype kMaxRequestHead = 64 * 1024;
const QByteArray kEndlessChunk(64 * 1024, 'x');

// Codes not listed get a filler phrase, such as 302 from Answer::redirect(): "302 Status".
QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

FakeWebService::FakeWebService()
{
    // Port 0 lets the system choose a free port; baseUrl() reads it back.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
}

QString FakeWebService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

int FakeWebService::held() const
{
    int count = 0;
    // The QPointer turns null once a disconnected socket is deleted, so clients that gave up no
    // longer count.
    for (const Held& entry : held_)
        count += entry.socket ? 1 : 0;
    return count;
}

void FakeWebService::release()
{
    // The list is emptied before answering, so a second release() can't answer the same request
    // again.
    const QList<Held> waiting = std::exchange(held_, {});
    for (const Held& entry : waiting) {
        if (entry.socket) {
            Answer answer = entry.answer;
            answer.mode = Answer::Mode::reply;
            respond(entry.socket, answer);
        }
    }
}

void FakeWebService::accept()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { readFrom(socket); });
    }
}

void FakeWebService::readFrom(QTcpSocket* socket)
{
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // A head may arrive in pieces. The part so far is kept as a property of the socket and so
    // disappears with it.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > kMaxRequestHead)
            socket->abort();
        else
            socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("answered", true);
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const qsizetype mark = target.indexOf('?');
    request.path = QString::fromUtf8(mark < 0 ? target : target.left(mark));
    if (mark >= 0) {
        const QUrlQuery query(QString::fromUtf8(target.mid(mark + 1)));
        for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
            request.query.append({key, value});
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a name before the colon. A repeated header overwrites the earlier
        // value, so the last one stays.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // Logged before the mode is looked at, so silent and dropped requests show up in requests()
    // too.
    requests_.append(request);

    const auto found = answers_.constFind(request.path);
    // A copy, so a later setAnswer() for this path doesn't change a reply already held.
    Answer answer = found != answers_.cend() ? *found : Answer{404, "{}"};
    switch (answer.mode) {
    case Answer::Mode::silent: return;
    case Answer::Mode::drop: socket->disconnectFromHost(); return;
    case Answer::Mode::garbage:
        socket->write("\x16\x03\x01 kein HTTP \xff\xfe\r\n\r\n");
        socket->disconnectFromHost();
        return;
    case Answer::Mode::held: held_.append({socket, answer}); return;
    case Answer::Mode::endless: {
        socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonOf(answer.status)
                      + "\r\nContent-Type: " + answer.contentType + "\r\nConnection: close\r\n\r\n");
        // Each write that drains triggers the next refill; the direct call below starts the cycle.
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { feedEndless(socket); });
        feedEndless(socket);
        return;
    }
    case Answer::Mode::reply: respond(socket, answer); return;
    }
}

void FakeWebService::respond(QTcpSocket* socket, const Answer& answer)
{
    // A declared length replaces the real one: with 100 declared for a 2-byte body, the client is
    // left waiting for 98 more bytes, which is why the connection then stays open below.
    const qint64 length = answer.declaredLength >= 0 ? answer.declaredLength : answer.body.size();
    QByteArray extra;
    for (const auto& [name, value] : answer.headers)
        extra += "\r\n" + name + ": " + value;
    socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonOf(answer.status)
                  + "\r\nContent-Type: " + answer.contentType + "\r\nContent-Length: " + QByteArray::number(length)
                  + extra + "\r\nConnection: close\r\n\r\n");
    socket->write(answer.body);
    // disconnectFromHost() still sends the pending bytes before it closes, unlike abort().
    if (answer.declaredLength < 0)
        socket->disconnectFromHost();
}

// Adds one 64 KiB chunk while less than 256 KiB is pending, so under 320 KiB is ever queued per
// client.
void FakeWebService::feedEndless(QTcpSocket* socket)
{
    // A few chunks ahead of the client, never the whole stream in memory.
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * kEndlessChunk.size())
        socket->write(kEndlessChunk);
}

} // namespace testing_support
