/*
 * Runs the server side of one HTTP/1.x connection as a state machine: a head is parsed, its body
 * is collected or streamed, the handler answers, and a kept-alive connection returns to the next
 * head. readAvailable() drives this, called by the socket's readyRead and by queued calls whenever
 * bytes may already be waiting. The handler decides in headReceived() how the body is passed on,
 * and may reply before the body has ended, after which the rest is counted and dropped.
 * Throttling, holding and stalling change when the socket is read. Closing goes through the Dead
 * state, and m_lost marks that the loss has been reported.
 */
#include "phone_connection.h"

#include <QMetaObject>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace fakephone {

namespace {

// The most that one read takes, 262,144 bytes; m_chunk has this size. The socket buffer below
// comes to 524,288.
constexpr qint64 chunkBytes = 256 * 1024;
// Qt reads no more than this from the kernel ahead of us, so a fast client meets TCP's
// back-pressure instead of growing the process.
constexpr qint64 socketBufferBytes = 2 * chunkBytes;

// Codes outside the list still get a phrase, so the status line keeps its three parts: 418 gives
// "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 507: return "Insufficient Storage";
    default: return "Status";
    }
}

// Checks methods and header names. Bytes from 128 up are refused whether char is signed or not: as
// negative values they fall under the first test, as positive ones under the second.
bool isToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (c <= 32 || c >= 127 || c == ':' || c == '(' || c == ')' || c == ',' || c == '/' || c == '"')
            return false;
    return true;
}

} // namespace

// Names compare exactly and parseHead() stores them in lower case, so callers must ask in lower
// case. Of repeated headers the first wins.
QByteArray RequestHead::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return {};
}

int RequestHead::count(const QByteArray& name) const
{
    int n = 0;
    for (const auto& [key, value] : headers)
        n += key == name ? 1 : 0;
    return n;
}

PhoneConnection::PhoneConnection(QTcpSocket* socket, PhoneConnectionHandler* handler, QObject* parent)
    : QObject(parent), m_socket(socket), m_handler(handler)
{
    // The socket becomes a child and is destroyed with this object.
    m_socket->setParent(this);
    m_socket->setReadBufferSize(socketBufferBytes);
    m_chunk.resize(chunkBytes);
    m_tick.setInterval(10);
    // Reads the body under a throttle, one budget every 10 ms. With a throttle of 300,000 a tick
    // reads up to 262,144 bytes and then 37,856. The state is tested on each pass because
    // deliver() can finish the body or let the handler close the connection.
    connect(&m_tick, &QTimer::timeout, this, [this] {
        if (m_state != State::Body && m_state != State::Drain)
            return;
        qint64 budget = m_held ? 0 : m_throttle;
        while (budget > 0 && m_state == State::Body) {
            const qint64 want = std::min({budget, chunkBytes, m_head.contentLength - m_bodyReceived});
            const qint64 got = m_socket->read(m_chunk.data(), want);
            if (got <= 0)
                break;
            budget -= got;
            deliver(m_chunk.constData(), got);
        }
    });
    // One timer serves two waits. During a stall it starts the orderly close; once the state is
    // Dead it is the limit on waiting for the client, and the socket is aborted. onDisconnected()
    // is called as well in case abort() emits no signal, and m_lost makes a second call harmless.
    m_stall.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this, [this] {
        if (m_state != State::Dead) {
            closeGracefully();
            return;
        }
        m_socket->abort();
        onDisconnected();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &PhoneConnection::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, &PhoneConnection::onDisconnected);
    // Bytes that arrived before the signals were connected cause no new readyRead. The call is
    // queued so that the handler is not entered from within the constructor.
    QMetaObject::invokeMethod(this, &PhoneConnection::readAvailable, Qt::QueuedConnection);
}

PhoneConnection::~PhoneConnection() = default;

void PhoneConnection::readAvailable()
{
    // After the close began, input is read only to empty the socket.
    if (m_state == State::Dead) {
        while (m_socket->isOpen() && m_socket->read(m_chunk.data(), chunkBytes) > 0) {
        }
        return;
    }
    while (m_state == State::Head || m_state == State::Body) {
        if (m_state == State::Head) {
            // Search before reading: m_in may already hold the next request, brought along by an
            // earlier read.
            int end = m_in.indexOf("\r\n\r\n");
            if (end < 0) {
                const qint64 room = maxHeadBytes + 4 - m_in.size();
                if (room > 0 && m_socket->bytesAvailable() > 0) {
                    const QByteArray more = m_socket->read(room);
                    m_in.append(more);
                    m_largestBuffer = std::max<qint64>(m_largestBuffer, m_in.size());
                    end = m_in.indexOf("\r\n\r\n");
                }
            }
            if (end < 0) {
                if (m_in.size() > maxHeadBytes) {
                    m_in.clear();
                    replyAndClose(431, R"({"ok":false,"error":"Kopf zu groß."})");
                }
                return;
            }
            if (end > maxHeadBytes) {
                m_in.clear();
                replyAndClose(431, R"({"ok":false,"error":"Kopf zu groß."})");
                return;
            }
            const QByteArray text = m_in.left(end);
            // What stays in m_in is the start of the body or, without a body, the next request.
            m_in.remove(0, end + 4);
            if (!parseHead(text))
                return;
            m_requestSeen = true;
            m_repliedEarly = false;
            m_body.clear();
            m_bodyReceived = 0;
            // The state must be Body before the handler is called, so that a reply from
            // headReceived() counts as an early one and the body is still skipped.
            m_state = State::Body;
            m_mode = m_handler->headReceived(this);
            if (m_state == State::Dead || m_state == State::AwaitReply)
                return;
            // The announced length is reserved up front, so a handler that finds it too large has
            // to reply within headReceived() to prevent that.
            if (m_mode == PhoneConnectionHandler::BodyMode::Buffer && !m_repliedEarly)
                m_body.reserve(m_head.contentLength);
            // No bytes will come to trigger the end of an empty body, so it is finished here.
            if (m_head.contentLength == 0) {
                finishBody();
                continue;
            }
        }
        if (m_state != State::Body)
            return;
        // Body: first what the head read brought along, then the socket.
        if (!m_in.isEmpty()) {
            // Takes no more than the body still lacks. With a length of 10 and 25 bytes in m_in,
            // 10 are delivered and 15 stay as the start of the next head.
            const qint64 take = std::min<qint64>(m_in.size(), m_head.contentLength - m_bodyReceived);
            const QByteArray part = m_in.left(take);
            m_in.remove(0, take);
            deliver(part.constData(), part.size());
            continue;
        }
        if (m_throttle > 0 || m_held)
            return; // the tick reads, or the release
        const qint64 want = std::min(chunkBytes, m_head.contentLength - m_bodyReceived);
        const qint64 got = m_socket->read(m_chunk.data(), want);
        if (got <= 0)
            return;
        deliver(m_chunk.constData(), got);
    }
}

// Fills m_head from the text before the blank line. On false the refusal has already been handled,
// and the caller must just return.
bool PhoneConnection::parseHead(const QByteArray& text)
{
    m_head = RequestHead{};
    const QList<QByteArray> lines = text.split('\n');
    QList<QByteArray> clean;
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        clean.append(line);
    }
    // Leading empty lines before a request line are allowed.
    while (!clean.isEmpty() && clean.first().isEmpty())
        clean.removeFirst();
    if (clean.isEmpty()) {
        badRequest();
        return false;
    }
    // Every single space splits, so two spaces in a row give a fourth part and the request is
    // refused.
    const QList<QByteArray> parts = clean.first().split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/')
        || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
        badRequest();
        return false;
    }
    for (const char c : parts[0])
        if (c < 'A' || c > 'Z') {
            badRequest();
            return false;
        }
    m_head.method = parts[0];
    // "/a?b=1" becomes path "/a" and query "b=1"; nothing is percent-decoded.
    const int question = parts[1].indexOf('?');
    m_head.path = question < 0 ? parts[1] : parts[1].left(question);
    m_head.query = question < 0 ? QByteArray() : parts[1].mid(question + 1);
    bool keepAlive = parts[2] == "HTTP/1.1";
    for (int i = 1; i < clean.size(); ++i) {
        const QByteArray& line = clean[i];
        const int colon = line.indexOf(':');
        // Refuses a line without a colon, an empty name, and a name with a space before the colon.
        // Only the first colon splits, so a value may contain more.
        if (colon <= 0 || !isToken(line.left(colon))) {
            badRequest();
            return false;
        }
        m_head.headers.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
    }
    // Only a byte count marks the end of a body here. With another framing the next request could
    // not be found, so the connection closes.
    if (m_head.count("transfer-encoding") > 0) {
        replyAndClose(501, R"({"ok":false,"error":"Nur Content-Length wird unterstützt."})");
        return false;
    }
    QByteArray length;
    for (const auto& [key, value] : m_head.headers) {
        if (key != "content-length")
            continue;
        // Repeats are accepted only when their text is the same: "5" and "05" conflict.
        if (!length.isNull() && value != length) {
            badRequest();
            return false;
        }
        length = value;
    }
    if (!length.isNull()) {
        // Digits only, so "+5" is refused although toLongLong() would take it. Eighteen digits fit
        // a qint64 whatever they are.
        bool ok = !length.isEmpty();
        for (const char c : length)
            ok = ok && c >= '0' && c <= '9';
        const qint64 value = ok && length.size() <= 18 ? length.toLongLong(&ok) : -1;
        if (!ok || value < 0) {
            badRequest();
            return false;
        }
        m_head.contentLength = value;
    } else if (m_head.method == "POST" || m_head.method == "PUT" || m_head.method == "PATCH") {
        replyAndClose(411, R"({"ok":false,"error":"Content-Length fehlt."})");
        return false;
    }
    // The header overrides the default of the HTTP version, and "close" wins if both words occur.
    const QByteArray connection = m_head.header("connection").toLower();
    if (connection.contains("close"))
        keepAlive = false;
    else if (connection.contains("keep-alive"))
        keepAlive = true;
    m_head.close = !keepAlive;
    return true;
}

void PhoneConnection::badRequest()
{
    // The flag tells the handler that the previous request had a body, so the bad bytes may be its
    // surplus: 8 bytes sent under a length of 5 leave 3 that are read as a head. The handler may
    // close during the call, hence the check after it.
    m_handler->garbage(this, m_requestSeen && m_lastContentLength > 0);
    if (m_state != State::Dead)
        replyAndClose(400, R"({"ok":false,"error":"Ungültige Anfrage."})");
}

void PhoneConnection::deliver(const char* data, qint64 size)
{
    // Counted even when the bytes are dropped after an early reply, since the count finds the end
    // of the body. In stream mode the data is valid only during bodyChunk().
    m_bodyReceived += size;
    if (!m_repliedEarly) {
        if (m_mode == PhoneConnectionHandler::BodyMode::Stream) {
            m_handler->bodyChunk(this, data, size);
        } else {
            m_body.append(data, size);
            m_largestBuffer = std::max<qint64>(m_largestBuffer, m_body.size());
        }
    }
    if (m_state == State::Body && m_bodyReceived >= m_head.contentLength)
        finishBody();
}

void PhoneConnection::finishBody()
{
    m_lastContentLength = m_head.contentLength;
    if (m_repliedEarly) {
        afterReply();
        return;
    }
    // Set before the handler runs, so that a reply from within bodyComplete() leads straight on to
    // the next request.
    m_state = State::AwaitReply;
    QByteArray body;
    body.swap(m_body);
    m_handler->bodyComplete(this, body);
}

void PhoneConnection::reply(int status, const QByteArray& body, const QByteArray& contentType)
{
    if (m_state == State::Dead)
        return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (m_closeAfterReply || m_head.close)
        out += "Connection: close\r\n";
    out += "\r\n";
    out += body;
    m_socket->write(out);
    // Only a reply that was awaited ends the exchange here; after an early one finishBody() does
    // so once the body has passed.
    if (m_state == State::AwaitReply) {
        afterReply();
    } else {
        // Answered before the body: the rest of the body is read and dropped.
        m_repliedEarly = true;
    }
}

void PhoneConnection::replyAndClose(int status, const QByteArray& body)
{
    // The flag comes first so that reply() adds "Connection: close". Forcing AwaitReply makes it
    // close at once instead of waiting for the rest of a body. This overwrites the state, so it
    // must not be called on a Dead connection.
    m_closeAfterReply = true;
    m_state = State::AwaitReply;
    reply(status, body);
}

void PhoneConnection::sendRaw(const QByteArray& bytes)
{
    // Bypasses reply(), so neither framing nor state is touched; the caller has to bring the
    // connection to an end.
    if (m_state != State::Dead)
        m_socket->write(bytes);
}

void PhoneConnection::sendRawAndClose(const QByteArray& bytes)
{
    sendRaw(bytes);
    closeGracefully();
}

void PhoneConnection::afterReply()
{
    if (m_closeAfterReply || m_head.close) {
        closeGracefully();
        return;
    }
    m_state = State::Head;
    m_repliedEarly = false;
    m_throttle = 0;
    m_held = false;
    m_tick.stop();
    m_socket->setReadBufferSize(socketBufferBytes);
    // Queued because this usually runs inside readAvailable(), and needed because a following
    // request may already lie in m_in, where no signal announces it.
    QMetaObject::invokeMethod(this, &PhoneConnection::readAvailable, Qt::QueuedConnection);
}

void PhoneConnection::closeGracefully()
{
    if (m_state == State::Dead)
        return;
    // Must be worked out before the state changes; onDisconnected() reports it later.
    m_closedMidBody = m_state == State::Body && !m_repliedEarly;
    m_state = State::Dead;
    m_tick.stop();
    // A socket that is no longer connected will not signal again, so the end is handled here.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        onDisconnected();
        return;
    }
    // Half-close once the reply is out and drop what the client still sends: closing with
    // unread bytes would reset the connection and could take the reply with it.
    const auto halfClose = [this] {
        if (m_socket->bytesToWrite() > 0 || m_halfClosed)
            return;
        m_halfClosed = true;
        const qintptr fd = m_socket->socketDescriptor();
        if (fd >= 0) {
#ifdef Q_OS_WIN
            ::shutdown(static_cast<SOCKET>(fd), SD_SEND);
#else
            ::shutdown(static_cast<int>(fd), SHUT_WR);
#endif
        }
    };
    connect(m_socket, &QTcpSocket::bytesWritten, this, halfClose);
    halfClose();
    // Gives the client 5 seconds to close its side before the timer aborts the socket. This
    // replaces any stall still running.
    m_stall.start(5000);
    readAvailable();
}

void PhoneConnection::reset()
{
    if (m_lost)
        return;
    const bool midBody = m_state == State::Body && !m_repliedEarly;
    m_state = State::Dead;
    m_tick.stop();
    m_stall.stop();
    const qintptr fd = m_socket->socketDescriptor();
    if (fd >= 0) {
        // Linger on with a time of 0 makes the close send a reset instead of the normal end.
        struct linger hard {1, 0};
        ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                     sizeof hard);
    }
    // Set before abort(), whose disconnected signal would otherwise report the loss again.
    m_lost = true;
    m_handler->connectionLost(this, midBody);
    m_socket->abort();
    emit closed();
    deleteLater();
}

void PhoneConnection::throttle(qint64 bytesPerTick)
{
    m_throttle = bytesPerTick;
    if (bytesPerTick > 0) {
        // A small buffer lets TCP slow the client down to the tick's pace. At 1000 bytes per tick,
        // about 100,000 a second, the floor of 16,384 applies.
        m_socket->setReadBufferSize(std::max<qint64>(bytesPerTick, 16 * 1024));
        m_tick.start();
    } else {
        m_tick.stop();
        m_socket->setReadBufferSize(socketBufferBytes);
    }
}

void PhoneConnection::hold(bool held)
{
    if (m_held == held)
        return;
    m_held = held;
    // Data already in Qt's buffer raises no new signal, so the release has to start the reading
    // itself.
    if (!held)
        QMetaObject::invokeMethod(this, &PhoneConnection::readAvailable, Qt::QueuedConnection);
}

void PhoneConnection::stallThenClose(int ms)
{
    m_state = State::Drain; // reads nothing more, answers nothing
    m_tick.stop();
    // Limits the wait to two minutes: 150,000 becomes 120,000 and a negative value 0.
    m_stall.start(std::clamp(ms, 0, 120000));
}

void PhoneConnection::endStall()
{
    // Restarting with 0 fires on the next pass of the event loop. The wait in closeGracefully()
    // uses the same timer and is cut short too.
    if (m_stall.isActive())
        m_stall.start(0);
}

void PhoneConnection::onDisconnected()
{
    if (m_lost)
        return;
    const bool wasBody = m_state == State::Body;
    if (wasBody)
        readAvailable(); // what Qt still holds may finish the body
    // Evaluated after the last read, which may have completed the body. m_closedMidBody covers a
    // close begun here, where the state is already Dead.
    const bool midBody = (m_state == State::Body && !m_repliedEarly) || m_closedMidBody;
    m_lost = true;
    m_state = State::Dead;
    m_tick.stop();
    m_stall.stop();
    m_handler->connectionLost(this, midBody);
    emit closed();
    // Deferred because the call can come from a signal of the socket, which this object owns.
    deleteLater();
}

} // namespace fakephone

#include "moc_phone_connection.cpp"
