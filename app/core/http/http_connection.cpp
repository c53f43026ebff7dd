#include "core/http/http_connection.h"

#include "core/http/http_server.h"
#include "core/task.h"

#include <QPointer>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_WIN
#include "core/platform/win/windows_sockets.h"

#include <QFileInfo>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace app {

namespace {

// What the socket may hold unread while a handler runs; the rest waits in the kernel.
constexpr qint64 kReadBuffer = 64 * 1024;
constexpr qint64 kFilePiece = 64 * 1024;
// How long a closing connection keeps reading, so its last answer is not lost to a reset.
constexpr std::chrono::milliseconds kLinger(2000);

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

bool sameName(const QByteArray& a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Framing is the connection's business; a handler's own framing fields are ignored.
bool isFramingField(const QByteArray& name)
{
    return sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding") || sameName(name, "Connection");
}

bool hasNoBody(int status) { return status < 200 || status == 204 || status == 304; }

// Bytes the kernel took (0 when its buffer is full), or -1 when the connection is gone.
qint64 sendNow(qintptr descriptor, QByteArrayView bytes)
{
#ifdef Q_OS_WIN
    return win::sendNow(std::uintptr_t(descriptor), bytes.data(), bytes.size());
#else
#ifdef MSG_NOSIGNAL
    constexpr int flags = MSG_NOSIGNAL;
#else
    constexpr int flags = 0;
#endif
    while (true) {
        const ssize_t sent = ::send(int(descriptor), bytes.data(), size_t(bytes.size()), flags);
        if (sent >= 0)
            return sent;
        if (errno != EINTR)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
#endif
}

// The chunked-encoding frame of a stream chunk. A broadcast hands one chunk to every stream
// in turn, so the frame of the chunk seen last is kept and shared rather than built and
// copied once per listener; only a chunk that shares its bytes can be recognised again.
const QByteArray& chunkFrame(const QByteArray& chunk)
{
    thread_local QByteArray framedSource;
    thread_local QByteArray framed;
    // A copy shares the bytes. Kept, it pins owned bytes; raw bytes may change under the same
    // address and are never recognised.
    QByteArray held = chunk;
    const bool owned = held.data_ptr().isMutable();
    if (!owned || !chunk.isSharedWith(framedSource)) {
        framed.clear();
        framed.reserve(chunk.size() + 20);
        framed += QByteArray::number(chunk.size(), 16);
        framed += "\r\n";
        framed += chunk;
        framed += "\r\n";
        framedSource = owned ? std::move(held) : QByteArray();
    }
    return framed;
}

// Opens only a regular file, never blocking: a FIFO or a device would hold the UI thread on
// open or on every read. The check is made on the opened descriptor, so a file swapped
// after a first look is caught too.
bool openRegularFile(QFile& file, const QString& path)
{
    if (path.contains(QChar(0)))
        return false;
#ifdef Q_OS_WIN
    if (!QFileInfo(path).isFile())
        return false;
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
#else
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return false;
    }
    if (!file.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    return true;
#endif
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, HttpServer* server)
    : QObject(server),
      socket_(socket),
      server_(server),
      parser_(server->limits().maxHeadBytes, server->limits().maxBodyBytes)
{
    socket_->setParent(this);
    peer_ = socket_->peerAddress();
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_->setReadBufferSize(kReadBuffer);
    timer_.setSingleShot(true);
    // A coarse timer may fire early; the limits are promises to the client.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        if (state_ == State::SendingFile) {
            startTimer(Timer::Progress);
            scheduleInput();
        } else if (state_ == State::Closing) {
            endSending();
        } else if (heldBack_ && socket_->bytesToWrite() <= server_->limits().fileReadAhead) {
            heldBack_ = false;
            scheduleInput();
        }
    });
    connect(socket_, &QTcpSocket::disconnected, this, &HttpConnection::drop);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this] { drop(); });
    startTimer(Timer::Idle);
    if (socket_->bytesAvailable() > 0)
        scheduleInput();
}

HttpConnection::~HttpConnection()
{
    socket_->disconnect(this);
    if (exchange_)
        exchange_->markComplete();
}

void HttpConnection::drop()
{
    if (state_ == State::Closed)
        return;
    state_ = State::Closed;
    timer_.stop();
    file_.close();
    if (const auto exchange = std::exchange(exchange_, nullptr))
        exchange->markComplete();
    socket_->disconnect(this);
    socket_->abort();
    emit closed(this);
}

void HttpConnection::onReadyRead()
{
    switch (state_) {
    case State::Reading:
        scheduleInput();
        break;
    case State::Streaming:
    case State::Closing:
        // Read and dropped, so a client that leaves is seen at once.
        socket_->readAll();
        break;
    case State::Handling:
    case State::SendingFile:
    case State::Closed:
        // A pipelined request waits in the socket until this answer is done.
        break;
    }
}

void HttpConnection::scheduleInput()
{
    if (turnQueued_ || state_ == State::Closed)
        return;
    turnQueued_ = true;
    server_->queueTurn(this);
}

void HttpConnection::takeTurn()
{
    if (state_ == State::SendingFile) {
        turnQueued_ = false;
        pumpFile();
    } else {
        processInput();
    }
}

bool HttpConnection::hasUnreadInput() const
{
    if (socket_->bytesAvailable() > 0)
        return true;
#ifdef Q_OS_WIN
    return win::unreadBytes(std::uintptr_t(socket_->socketDescriptor())) > 0;
#else
    int bytes = 0;
    return ::ioctl(int(socket_->socketDescriptor()), FIONREAD, &bytes) == 0 && bytes > 0;
#endif
}

void HttpConnection::processInput()
{
    turnQueued_ = false;
    if (state_ != State::Reading || holdBack())
        return;
    // Socket bytes are taken only once the parser holds no whole request, so a client
    // that pipelines without pause cannot grow the parser's buffer.
    HttpRequestParser::Result result = parser_.parse();
    if (result == HttpRequestParser::Result::NeedMore && socket_->bytesAvailable() > 0) {
        parser_.feed(socket_->readAll());
        result = parser_.parse();
    }
    if (result == HttpRequestParser::Result::Error) {
        sendError(parser_.errorStatus(), true);
        return;
    }
    const bool wantsContinue = parser_.takeContinueRequest();
    if (result == HttpRequestParser::Result::Request) {
        startExchange(parser_.takeRequest());
        return;
    }
    if (wantsContinue && !send("HTTP/1.1 100 Continue\r\n\r\n"))
        return;
    if (parser_.hasPartialRequest()) {
        // The request's time runs from its first byte.
        if (timerKind_ != Timer::Request)
            startTimer(Timer::Request);
    } else if (timerKind_ != Timer::Idle) {
        startTimer(Timer::Idle);
    }
}

// A client that pipelines requests and reads no answers would have them pile up here: the
// next request waits while more than the read-ahead is unsent, and the connection is closed
// when it stays so for the idle time.
bool HttpConnection::holdBack()
{
    if (socket_->bytesToWrite() <= server_->limits().fileReadAhead)
        return false;
    if (!heldBack_) {
        heldBack_ = true;
        startTimer(Timer::Backlog);
    }
    return true;
}

void HttpConnection::startExchange(HttpRequest request)
{
    timer_.stop();
    timerKind_ = Timer::None;
    state_ = State::Handling;
    requestIsHead_ = request.isHead();
    requestHttp11_ = request.isHttp11();
    keepAlive_ = request.keepAlive();
    request.peer_ = peer_;
    exchange_ = std::make_shared<HttpExchange>();
    exchange_->connection = this;
    detach(runHandler(server_->handler(), std::move(request), HttpResponder(exchange_)));
}

QCoro::Task<> HttpConnection::runHandler(HttpHandler handler, HttpRequest request, HttpResponder responder)
{
    QPointer<HttpConnection> self(this);
    const std::shared_ptr<HttpExchange> exchange = exchange_;
    bool threw = false;
    try {
        if (handler)
            co_await handler(std::move(request), responder);
    } catch (const std::exception& error) {
        qWarning("HTTP handler failed: %s", error.what());
        threw = true;
    } catch (...) {
        threw = true;
    }
    if (self)
        self->handlerEnded(exchange.get(), threw);
}

void HttpConnection::handlerEnded(HttpExchange* exchange, bool threw)
{
    if (!isCurrent(exchange))
        return;
    if (exchange->body == HttpExchange::Body::None) {
        // No answer at all: the client still gets one.
        sendError(500, threw);
        return;
    }
    if (threw) {
        drop();
        return;
    }
    // The answer ends with its handler.
    if (state_ == State::Streaming)
        finish(exchange);
}

bool HttpConnection::isCurrent(HttpExchange* exchange) const
{
    return exchange_ && exchange_.get() == exchange && !exchange->isComplete() && state_ != State::Closed
        && state_ != State::Closing;
}

QByteArray HttpConnection::head(int status, const QList<std::pair<QByteArray, QByteArray>>& headers,
                                QByteArray framing, qsizetype bodyBytes) const
{
    QByteArray out;
    out.reserve(256 + bodyBytes);
    out += "HTTP/1.1 ";
    out += QByteArray::number(status);
    out += ' ';
    out += reasonPhrase(status);
    out += "\r\n";
    const auto append = [&](const QByteArray& name, const QByteArray& value) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    };
    for (const auto& field : server_->commonHeaders()) {
        const bool replaced = std::any_of(headers.begin(), headers.end(),
                                          [&](const auto& own) { return sameName(own.first, field.first); });
        if (!replaced)
            append(field.first, field.second);
    }
    for (const auto& field : headers) {
        if (!isFramingField(field.first))
            append(field.first, field.second);
    }
    out += framing;
    if (!keepAlive_)
        out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

void HttpConnection::sendError(int status, bool close)
{
    if (close)
        keepAlive_ = false;
    QByteArray body = server_->errorBody(status);
    if (exchange_ && requestIsHead_)
        body.clear();
    send(head(status, {}, "Content-Length: " + QByteArray::number(body.size()) + "\r\n") + body);
    if (exchange_) {
        exchange_->body = HttpExchange::Body::Fixed;
        completeExchange();
    } else {
        closeGracefully();
    }
}

void HttpConnection::sendFixed(HttpExchange* exchange, QByteArray body)
{
    if (!isCurrent(exchange) || exchange->body != HttpExchange::Body::None)
        return;
    exchange->body = HttpExchange::Body::Fixed;
    const bool noBody = hasNoBody(exchange->status);
    const bool withBody = !noBody && !requestIsHead_;
    QByteArray out = head(exchange->status, exchange->headers,
                          noBody ? QByteArray() : "Content-Length: " + QByteArray::number(body.size()) + "\r\n",
                          withBody ? body.size() : 0);
    if (withBody)
        out += body;
    send(out);
    completeExchange();
}

bool HttpConnection::sendFile(HttpExchange* exchange, const QString& path)
{
    if (!isCurrent(exchange) || exchange->body != HttpExchange::Body::None)
        return false;
    if (!openRegularFile(file_, path))
        return false;
    exchange->body = HttpExchange::Body::File;
    fileRemaining_ = file_.size();
    send(head(exchange->status, exchange->headers, "Content-Length: " + QByteArray::number(fileRemaining_) + "\r\n"));
    if (state_ == State::Closed)
        return true;
    if (requestIsHead_ || fileRemaining_ == 0) {
        completeExchange();
        return true;
    }
    state_ = State::SendingFile;
    startTimer(Timer::Progress);
    pumpFile();
    return true;
}

void HttpConnection::pumpFile()
{
    const qint64 readAhead = server_->limits().fileReadAhead;
    // A quick reader would let the kernel take a whole file in one turn; a turn sends at most
    // the read-ahead.
    qint64 budget = readAhead;
    while (state_ == State::SendingFile && fileRemaining_ > 0) {
        const qint64 room = std::min(readAhead - socket_->bytesToWrite(), budget);
        if (room <= 0) {
            // bytesWritten brings us back while Qt holds bytes; else the kernel took this
            // turn's share, which is progress too, and a later turn goes on.
            if (socket_->bytesToWrite() == 0) {
                startTimer(Timer::Progress);
                scheduleInput();
            }
            return;
        }
        const QByteArray piece = file_.read(std::min({room, fileRemaining_, kFilePiece}));
        if (piece.isEmpty()) {
            // The file shrank: the promised length cannot be kept, so the close ends it.
            keepAlive_ = false;
            completeExchange();
            return;
        }
        fileRemaining_ -= piece.size();
        budget -= piece.size();
        send(piece);
    }
    if (state_ == State::SendingFile)
        completeExchange();
}

bool HttpConnection::beginStream(HttpExchange* exchange)
{
    if (!isCurrent(exchange) || exchange->body != HttpExchange::Body::None)
        return false;
    exchange->body = HttpExchange::Body::Stream;
    // Client bytes are dropped while a stream runs, so the connection ends with it.
    if (!requestIsHead_)
        keepAlive_ = false;
    if (!send(head(exchange->status, exchange->headers,
                   requestHttp11_ ? QByteArray("Transfer-Encoding: chunked\r\n") : QByteArray())))
        return false;
    if (requestIsHead_) {
        completeExchange();
        return true;
    }
    state_ = State::Streaming;
    socket_->readAll();
    if (const int sendBuffer = server_->limits().streamSendBuffer; sendBuffer > 0)
        socket_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, sendBuffer);
    return true;
}

bool HttpConnection::writeChunk(HttpExchange* exchange, const QByteArray& chunk)
{
    if (!isCurrent(exchange) || state_ != State::Streaming)
        return false;
    if (chunk.isEmpty())
        return true;
    // One chunk larger than the bound still goes to a reader that has taken everything.
    if (socket_->bytesToWrite() > 0 && socket_->bytesToWrite() + chunk.size() > server_->limits().maxStreamBacklog) {
        // A reader that does not keep up is let go rather than buffered without bound.
        drop();
        return false;
    }
    if (requestHttp11_) {
        send(chunkFrame(chunk));
    } else {
        send(chunk);
    }
    return state_ == State::Streaming;
}

void HttpConnection::finish(HttpExchange* exchange)
{
    if (!isCurrent(exchange))
        return;
    switch (exchange->body) {
    case HttpExchange::Body::None:
        sendFixed(exchange, {});
        break;
    case HttpExchange::Body::Stream:
        if (requestHttp11_)
            send("0\r\n\r\n");
        completeExchange();
        break;
    case HttpExchange::Body::Fixed:
    case HttpExchange::Body::File:
        break;
    }
}

void HttpConnection::completeExchange()
{
    if (state_ == State::Closed)
        return;
    file_.close();
    if (const auto exchange = std::exchange(exchange_, nullptr))
        exchange->markComplete();
    if (!keepAlive_) {
        closeGracefully();
        return;
    }
    state_ = State::Reading;
    // With nothing buffered no request can start, so the wait for the next one begins now
    // instead of on a later turn; a request at hand still waits for that turn, never
    // starting inside the step of the handler before it.
    if (!turnQueued_ && !parser_.hasPartialRequest() && socket_->bytesAvailable() == 0)
        processInput();
    else
        scheduleInput();
}

void HttpConnection::closeGracefully()
{
    if (state_ == State::Closed)
        return;
    // Closing with unread client bytes would reset the connection and could destroy the
    // answer in flight; so the sending side ends first and the rest is read and dropped
    // until the client closes or the linger time passes.
    state_ = State::Closing;
    startTimer(Timer::Linger);
    socket_->readAll();
    endSending();
}

bool HttpConnection::send(QByteArrayView bytes)
{
    if (state_ == State::Closed)
        return false;
    // Straight to the kernel while Qt holds nothing unsent: that spares a write-notifier
    // round per answer and chunk. What the kernel does not take waits in Qt's buffer.
    if (socket_->bytesToWrite() == 0) {
        const qint64 sent = sendNow(socket_->socketDescriptor(), bytes);
        if (sent < 0) {
            drop();
            return false;
        }
        bytes = bytes.sliced(sent);
        if (bytes.isEmpty())
            return true;
    }
    socket_->write(bytes.data(), bytes.size());
    return true;
}

void HttpConnection::endSending()
{
    if (state_ != State::Closing || sendingEnded_ || socket_->bytesToWrite() > 0)
        return;
    sendingEnded_ = true;
#ifdef Q_OS_WIN
    win::endSending(std::uintptr_t(socket_->socketDescriptor()));
#else
    ::shutdown(int(socket_->socketDescriptor()), SHUT_WR);
#endif
}

void HttpConnection::startTimer(Timer kind)
{
    timerKind_ = kind;
    if (kind == Timer::Idle || kind == Timer::Request) {
        waitingSince_ = server_->nextWaitTicket();
        waitingPass_ = server_->acceptPass();
    }
    const HttpServerLimits& limits = server_->limits();
    switch (kind) {
    case Timer::Request:
        timer_.start(limits.requestTime);
        break;
    case Timer::Linger:
        timer_.start(std::min(limits.idleTime, kLinger));
        break;
    default:
        timer_.start(limits.idleTime);
        break;
    }
}

void HttpConnection::onTimeout()
{
    drop();
}

} // namespace app

#include "moc_http_connection.cpp"
