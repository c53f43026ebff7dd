// The client's own HTTP/1.1 transport for plain http: the connections it keeps, the request
// head and body on the wire, and the reply read through HttpReplyParser.
#include "core/http/http_client.h"

#include "core/file_section_device.h"
#include "core/http/http_client_exchange.h"
#include "core/http/http_error.h"
#include "core/http/http_reply_parser.h"
#include "core/http/http_syntax.h"
#include "core/own_error.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace app {

namespace {

using http_client_parts::locationOf;
using http_client_parts::maxReservedBody;
using http_client_parts::replyBufferBytes;

// A file body is read in pieces of this size while fewer than uploadWindow bytes wait in the
// socket, so a 64 MiB upload never sits in memory.
constexpr qint64 uploadPieceBytes = 256 * 1024;
// The window is checked before a piece is added, so the socket can hold more than this: with
// 1,048,575 bytes waiting another 262,144 still go in, which makes 1,310,719 at most for a file
// body.
constexpr qint64 uploadWindow = 1024 * 1024;

// The head of a request on our own transport; empty with `problem` set when a caller's header
// could split it.
QByteArray requestHead(const HttpClientRequest& request, bool withBody, qint64 bodyLength, QString& problem)
{
    QByteArray target = request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = request.url.host(QUrl::FullyEncoded).toLatin1();
    // A colon at this point can only come from an IPv6 literal. Host carries it in brackets, ::1
    // as [::1], so that a port added behind it can be told apart.
    if (host.contains(':'))
        host = '[' + host + ']';
    const int port = request.url.port(80);
    if (port != 80)
        host += ':' + QByteArray::number(port);
    QByteArray head;
    head.reserve(256);
    head += request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    // A space in the method or the target would shift the fields of the request line. The head
    // built so far is thrown away then, and the caller sees only `problem`.
    if (!http_syntax::isToken(request.method) || target.contains(' ') || host.isEmpty()) {
        problem = QStringLiteral("Die Anfrage an %1 ist ungültig.").arg(request.url.toDisplayString());
        return {};
    }
    for (const auto& [name, value] : request.headers) {
        const QByteArray lower = name.toLower();
        if (!http_syntax::isToken(name) || value.contains('\r') || value.contains('\n') || value.contains('\0')) {
            problem = QStringLiteral("Die Kopfzeile %1 der Anfrage ist ungültig.").arg(QString::fromLatin1(name.left(64)));
            return {};
        }
        // These are ours.
        if (lower == "host" || lower == "content-length" || lower == "transfer-encoding"
            || lower == "accept-encoding" || (withBody && !request.contentType.isEmpty() && lower == "content-type"))
            continue;
        // A caller's own Content-Type gets this far only when there is no body or contentType is
        // empty; otherwise the line added below would be a second one.
        head += name + ": " + value + "\r\n";
    }
    // The body bytes go to the handlers and into the reply just as the parser hands them over,
    // with no decompression step, so the server is asked not to encode them.
    head += "Accept-Encoding: identity\r\n";
    if (withBody && !request.contentType.isEmpty()) {
        if (request.contentType.contains('\r') || request.contentType.contains('\n')) {
            problem = QStringLiteral("Die Kopfzeile Content-Type der Anfrage ist ungültig.");
            return {};
        }
        head += "Content-Type: " + request.contentType + "\r\n";
    }
    // An empty body is announced too: a POST without data sends Content-Length: 0, so the server
    // does not wait for more.
    if (withBody)
        head += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n";
    head += "\r\n";
    return head;
}

} // namespace

// Everything that can fail without a connection comes first: opening the file, then building and
// checking the head. Such a failure settles the exchange directly, because it is not in flying_
// yet and has no wire to give back.
void HttpClient::startWire(const std::shared_ptr<Exchange>& exchange)
{
    const HttpClientRequest& request = exchange->request;
    exchange->onWire = true;
    const bool withBody = request.method != "GET" && request.method != "HEAD";
    qint64 length = request.body.size();
    if (request.fileBody) {
        exchange->upload = std::make_unique<FileSectionDevice>(request.fileBody->prefix, request.fileBody->filePath,
                                                               request.fileBody->length);
        if (!exchange->upload->open(QIODevice::ReadOnly)) {
            exchange->error = std::make_exception_ptr(HttpError(HttpErrorKind::file, exchange->upload->failure()));
            settle(exchange);
            return;
        }
        // writeRequest takes uploadLeft from the same size, so the announced length and the number
        // of bytes sent agree.
        length = exchange->upload->size();
    }
    QString problem;
    // A file body counts as a body whatever the method is, since writeRequest sends the upload
    // whenever there is one.
    exchange->wireHead = requestHead(request, withBody || request.fileBody, length, problem);
    if (!problem.isEmpty()) {
        exchange->error = std::make_exception_ptr(HttpError(HttpErrorKind::protocol, problem));
        settle(exchange);
        return;
    }
    // abortWire ignores an exchange it does not find in flying_, so the entry must be there before
    // attach can start writing.
    flying_.push_back(exchange);
    armTimers(*exchange);
    attach(exchange, acquireWire(request.url));
}

// Hands out a kept connection to the same host and port, or starts a new one. A new wire is
// returned while it is still connecting; attach then leaves the writing to the connected handler.
HttpClient::Wire* HttpClient::acquireWire(const QUrl& url)
{
    const QString host = url.host();
    const int port = url.port(80);
    const auto idleTo = [&] {
        const auto it = std::find_if(wires_.begin(), wires_.end(), [&](const auto& wire) {
            return !wire->exchange && !wire->ended && wire->host == host && wire->port == port;
        });
        return it == wires_.end() ? nullptr : it->get();
    };
    // The search starts afresh in each round because the handlers run by the wait may change
    // wires_. A round that does not return leaves its wire dropped, so the loop ends.
    while (Wire* wire = idleTo()) {
        // A close or stray bytes the loop has not seen yet come in now, and their handlers
        // drop the connection, rather than a request that may not go out twice finding out.
        wire->socket->waitForReadyRead(0);
        // The wait may have destroyed the Wire, so its address is only compared here and not
        // dereferenced until it is found in the list.
        const bool present = std::any_of(wires_.begin(), wires_.end(), [wire](const auto& owned) { return owned.get() == wire; });
        if (!present)
            continue;
        if (!wire->ended && wire->socket->state() == QAbstractSocket::ConnectedState
            && wire->socket->bytesAvailable() == 0) {
            wire->idle->stop();
            return wire;
        }
        dropWire(wire);
    }
    // At most P connections: an idle one to another host makes room.
    if (static_cast<int>(wires_.size()) >= maxConnections_) {
        const auto idle = std::find_if(wires_.begin(), wires_.end(), [](const auto& wire) { return !wire->exchange; });
        if (idle != wires_.end())
            dropWire(idle->get());
    }
    auto owned = std::make_unique<Wire>();
    Wire* wire = owned.get();
    wire->host = host;
    wire->port = port;
    // The Wire belongs to wires_, the socket to the client's object tree, and the idle timer to
    // the socket. That lets dropWire free the Wire at once and leave the socket to the event loop.
    wire->socket = new QTcpSocket(this);
    wire->socket->setProxy(QNetworkProxy::NoProxy);
    // Once this much lies unread, Qt stops reading, and TCP flow control then slows the peer down.
    wire->socket->setReadBufferSize(replyBufferBytes);
    wire->idle = new QTimer(wire->socket);
    wire->idle->setSingleShot(true);
    // Moving the unique_ptr does not move the Wire, so the raw pointer the handlers below capture
    // stays good until dropWire, which disconnects them before the Wire goes.
    wires_.push_back(std::move(owned));

    connect(wire->idle, &QTimer::timeout, this, [this, wire] { dropWire(wire); });
    connect(wire->socket, &QTcpSocket::connected, this, [this, wire] {
        // Without this, a request's last small segment waits for the peer's delayed ACK.
        wire->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        wire->connected = true;
        // An exchange attached while the connection was still being made has written nothing yet,
        // so its request goes out now.
        if (wire->exchange)
            writeRequest(*wire->exchange);
    });
    connect(wire->socket, &QTcpSocket::bytesWritten, this, [this, wire](qint64 written) {
        bytesWritten_ += written;
        if (!wire->exchange)
            return;
        Exchange& exchange = *wire->exchange;
        endConnectPhase(exchange);
        touch(exchange);
        // Bytes that left the socket made room in its queue; this call keeps an upload larger than
        // the window moving.
        feedUpload(exchange);
    });
    connect(wire->socket, &QTcpSocket::readyRead, this, [this, wire] {
        if (!wire->exchange) {
            dropWire(wire); // nothing asked: the peer is out of step
            return;
        }
        readWire(wire);
    });
    connect(wire->socket, &QTcpSocket::disconnected, this, [this, wire] { wireLost(wire, true); });
    connect(wire->socket, &QTcpSocket::errorOccurred, this, [this, wire](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::SocketTimeoutError) // only the look before a reuse
            return;
        // Only a close by the peer counts as an end of input, which can complete a reply; after
        // other errors wireLost does not try that.
        wireLost(wire, error == QAbstractSocket::RemoteHostClosedError);
    });
    wire->socket->connectToHost(host, static_cast<quint16>(port));
    return wire;
}

void HttpClient::attach(const std::shared_ptr<Exchange>& exchange, Wire* wire)
{
    wire->exchange = exchange;
    exchange->wire = wire;
    // Each attempt gets a new parser, so a resend starts without leftovers. The parser must know
    // about HEAD, because such a reply may announce a length and still carry no body.
    exchange->parser = std::make_unique<HttpReplyParser>(exchange->request.method == "HEAD");
    if (wire->connected)
        writeRequest(*exchange);
}

// Starts the request from its first byte on each call, resetting memoryAt or rewinding the file,
// so that the same exchange can be written again on another connection.
void HttpClient::writeRequest(Exchange& exchange)
{
    QTcpSocket* socket = exchange.wire->socket;
    if (!exchange.upload) {
        // Head and body in one write: one segment for a small request. A large body follows
        // in pieces, so the socket never copies megabytes in one turn of the UI thread.
        const bool withBody = exchange.request.method != "GET" && exchange.request.method != "HEAD";
        const QByteArray& body = exchange.request.body;
        // A 600 KiB POST body sends 256 KiB along with the head; feedUpload then adds 256 KiB and
        // the last 88 KiB.
        exchange.memoryAt = withBody ? std::min<qsizetype>(body.size(), uploadPieceBytes) : 0;
        QByteArray first;
        first.reserve(exchange.wireHead.size() + exchange.memoryAt);
        first.append(exchange.wireHead).append(QByteArrayView(body).first(exchange.memoryAt));
        socket->write(first);
        if (withBody)
            feedUpload(exchange);
        return;
    }
    socket->write(exchange.wireHead);
    exchange.upload->seek(0);
    exchange.uploadLeft = exchange.upload->size();
    feedUpload(exchange);
}

// Tops up the socket's queue from where the last call stopped, memoryAt for a body in memory and
// uploadLeft for a file. It is called once the head is written and again after each bytesWritten.
void HttpClient::feedUpload(Exchange& exchange)
{
    if (!exchange.upload) {
        const QByteArray& body = exchange.request.body;
        while (exchange.wire && exchange.memoryAt < body.size() && exchange.wire->socket->bytesToWrite() < uploadWindow) {
            const qsizetype piece = std::min<qsizetype>(body.size() - exchange.memoryAt, uploadPieceBytes);
            exchange.wire->socket->write(body.constData() + exchange.memoryAt, piece);
            exchange.memoryAt += piece;
        }
        return;
    }
    // The wire is looked at again in each round because abortWire and wireLost clear it when the
    // exchange loses its connection.
    while (exchange.wire && exchange.upload && exchange.uploadLeft > 0 && !exchange.abortKind
           && exchange.wire->socket->bytesToWrite() < uploadWindow) {
        uploadBuffer_.resize(qsizetype(std::min(exchange.uploadLeft, uploadPieceBytes)));
        const qint64 got = exchange.upload->read(uploadBuffer_.data(), uploadBuffer_.size());
        // Nothing read while uploadLeft is above zero means the file failed or is shorter than
        // announced. The Content-Length is already out and cannot be met, so the exchange ends
        // here.
        if (got <= 0) {
            abortFor(exchange, HttpErrorKind::file,
                     exchange.upload->failed() ? exchange.upload->failure() : FileSectionDevice::shortFileMessage());
            return;
        }
        // Only what was really read is sent and counted, so a short read just leads to another
        // round. The socket copies the bytes, which frees uploadBuffer_ for the next piece.
        exchange.wire->socket->write(uploadBuffer_.constData(), got);
        exchange.uploadLeft -= got;
    }
}

// False once the wire no longer carries its exchange (done or failed); the wire may be gone.
bool HttpClient::readWire(Wire* wire)
{
    // consume may finish the exchange and clear wire->exchange, so this copy keeps the exchange
    // alive until the function returns.
    const std::shared_ptr<Exchange> exchange = wire->exchange;
    if (readBuffer_.size() != replyBufferBytes)
        readBuffer_.resize(replyBufferBytes);
    while (true) {
        const qint64 got = wire->socket->read(readBuffer_.data(), readBuffer_.size());
        // The socket is drained and the reply is not complete yet; the next readyRead goes on from
        // the parser's state.
        if (got <= 0)
            return true;
        bytesRead_ += got;
        touch(*exchange);
        received(*exchange, got);
        if (!consume(exchange, QByteArrayView(readBuffer_.constData(), got)))
            return false;
    }
}

bool HttpClient::consume(const std::shared_ptr<Exchange>& exchange, QByteArrayView data)
{
    Exchange* ex = exchange.get();
    const auto body = [this, ex](QByteArrayView chunk) {
        // One feed can deliver several chunks, and an abort in the first does not stop the parser,
        // so the later ones are dropped here.
        if (ex->abortKind || ex->finishing || chunk.isEmpty())
            return;
        if (ex->streaming) {
            // Comparing with the room left avoids a sum that could overflow. With a bound of 100
            // and 90 already streamed, a chunk of 10 passes, while one of 11 is refused before the
            // handler sees any of it.
            if (chunk.size() > ex->request.maxBodyBytes - ex->streamed) {
                tooLarge(*ex);
                return;
            }
            ex->streamed += chunk.size();
            // An exception from the handler would otherwise pass through the parser into Qt's
            // signal delivery; it becomes an abort of this exchange instead.
            try {
                ex->request.chunkHandler(chunk);
            } catch (const std::exception& e) {
                abortFor(*ex, HttpErrorKind::file, errorMessage(e));
            }
            return;
        }
        if (chunk.size() > ex->request.maxBodyBytes - ex->body.size()) {
            tooLarge(*ex);
            return;
        }
        ex->body.append(chunk);
    };
    qsizetype at = 0;
    do {
        // feed may take less than it was offered, so `at` moves on by what it took. Comparing
        // headReady before and after finds the one call that completed the head.
        const bool hadHead = ex->parser->headReady();
        at += ex->parser->feed(data.sliced(at), body);
        if (ex->abortKind || ex->finishing)
            return false;
        if (!hadHead && ex->parser->headReady() && !handleHead(*ex))
            return false;
        if (ex->parser->state() == HttpReplyParser::State::failed) {
            abortFor(*ex, HttpErrorKind::protocol,
                     QStringLiteral("Ungültige Antwort vom %1: %2").arg(ex->request.peer, ex->parser->error()));
            return false;
        }
        if (ex->parser->state() == HttpReplyParser::State::done) {
            // Bytes left over in this piece are surplus: if the reply ends after 480 of 500 bytes,
            // the connection is not kept.
            complete(exchange, at < data.size());
            return false;
        }
    } while (at < data.size());
    return true;
}

bool HttpClient::handleHead(Exchange& exchange)
{
    exchange.headSeen = true;
    endConnectPhase(exchange);
    touch(exchange);
    const int status = exchange.parser->status();
    if (!exchange.headHandled) {
        exchange.headHandled = true;
        // Only a 200 is streamed. The body of any other status, such as a 404, is collected and
        // returned with the reply.
        exchange.streaming = exchange.request.chunkHandler && status == 200;
        // A body announced beyond the bound is refused before the handlers see it.
        if (exchange.streaming && exchange.parser->contentLength() > exchange.request.maxBodyBytes) {
            tooLarge(exchange);
            return false;
        }
        if (exchange.request.headHandler) {
            try {
                exchange.request.headHandler(status, exchange.parser->contentLength());
            } catch (const std::exception& e) {
                abortFor(exchange, HttpErrorKind::file, errorMessage(e));
                return false;
            }
            // The handler may itself have ended the exchange, for example by cancelling it.
            if (exchange.abortKind || exchange.finishing)
                return false;
        }
    }
    const qint64 length = exchange.parser->contentLength();
    // A reply with no body to come is not measured against the bound, whatever length its head
    // announces; a streamed one was measured above.
    if (exchange.streaming || exchange.parser->state() != HttpReplyParser::State::body)
        return true;
    if (length > exchange.request.maxBodyBytes) {
        tooLarge(exchange);
        return false;
    }
    // The length is only the peer's claim, so the reservation is capped: 10 MiB is reserved whole,
    // while for 200 MiB only 64 MiB is, and append grows the rest.
    if (length > exchange.body.capacity())
        exchange.body.reserve(std::min(length, maxReservedBody));
    return true;
}

void HttpClient::complete(const std::shared_ptr<Exchange>& exchange, bool surplus)
{
    Wire* wire = exchange->wire;
    const HttpReplyParser& parser = *exchange->parser;
    exchange->response = HttpClientReply{parser.status(), std::move(exchange->body),
                                         locationOf(exchange->request.url, parser.status(), parser.header("location"))};
    // An empty wire->exchange is what marks a connection as idle for acquireWire and the socket
    // handlers, so both links are cut before the wire is kept or dropped.
    wire->exchange.reset();
    exchange->wire = nullptr;
    // A reply followed by bytes nobody asked for leaves the connection out of step.
    const bool reuse = parser.keepAlive() && !surplus && !closed_ && !wire->ended && idleTimeout_.count() > 0
        && wire->socket->state() == QAbstractSocket::ConnectedState && wire->socket->bytesAvailable() == 0;
    if (reuse) {
        // From now on wireLost may resend a request that gets no answer on this connection.
        wire->used = true;
        wire->idle->start(idleTimeout_);
    } else {
        dropWire(wire);
    }
    // Comes last, so whatever follows from retiring finds the wire already idle or gone.
    retire(exchange);
}

void HttpClient::wireLost(Wire* wire, bool peerClosed)
{
    // A close by the peer arrives as errorOccurred and as disconnected; only the first is acted
    // on.
    if (wire->ended)
        return;
    wire->ended = true;
    if (!wire->exchange) {
        dropWire(wire);
        return;
    }
    const std::shared_ptr<Exchange> exchange = wire->exchange;
    // Bytes that came before the close may still lie in the socket and can complete the reply, so
    // they are read before the loss is judged.
    if (!readWire(wire))
        return;
    HttpReplyParser& parser = *exchange->parser;
    if (peerClosed) {
        // A reply without an announced length ends with the connection; only the parser can tell
        // whether this close completes it or cuts it short.
        parser.endOfInput();
        if (parser.state() == HttpReplyParser::State::done) {
            complete(exchange, false);
            return;
        }
    }
    // A kept connection the peer closed before our request reached it: once more on a new one,
    // unless the body must go out at most once.
    if (!parser.started() && wire->used && !exchange->request.noResend && !exchange->resent) {
        // Set before the second attempt, so a further loss is reported instead of starting a
        // third. On a fresh connection `used` is false and the loss is reported at once.
        exchange->resent = true;
        wire->exchange.reset();
        exchange->wire = nullptr;
        dropWire(wire);
        attach(exchange, acquireWire(exchange->request.url));
        return;
    }
    if (parser.started())
        abortFor(*exchange, HttpErrorKind::protocol,
                 QStringLiteral("Ungültige Antwort vom %1: %2")
                     .arg(exchange->request.peer,
                          parser.error().isEmpty() ? QStringLiteral("Die Antwort endete vorzeitig.") : parser.error()));
    else if (peerClosed)
        abortFor(*exchange, HttpErrorKind::socket,
                 QStringLiteral("Die Verbindung zum %1 wurde vor der Antwort geschlossen.").arg(exchange->request.peer));
    else {
        // Read from the socket now, because aborting drops the wire; abortWire passes the flag on
        // in the error.
        exchange->abortRefused = wire->socket->error() == QAbstractSocket::ConnectionRefusedError;
        abortFor(*exchange, HttpErrorKind::socket, wire->socket->errorString());
    }
}

// Ends an exchange with the error stored in it; abortKind must be set before the call. An exchange
// no longer in flying_ has already been retired, so a second call does nothing.
void HttpClient::abortWire(Exchange& exchange)
{
    const auto it = std::find_if(flying_.begin(), flying_.end(),
                                 [&exchange](const auto& flying) { return flying.get() == &exchange; });
    if (it == flying_.end())
        return;
    const std::shared_ptr<Exchange> held = *it;
    // Part of a request or reply may still be under way on this connection, so it is dropped and
    // not kept for another exchange.
    if (Wire* wire = held->wire) {
        wire->exchange.reset();
        held->wire = nullptr;
        dropWire(wire);
    }
    held->error = std::make_exception_ptr(HttpError(*held->abortKind, held->abortMessage, held->abortRefused));
    retire(held);
}

// A wire no longer in wires_ is ignored, so a repeated call does no harm as long as the pointer is
// only compared.
void HttpClient::dropWire(Wire* wire)
{
    const auto it = std::find_if(wires_.begin(), wires_.end(), [wire](const auto& owned) { return owned.get() == wire; });
    if (it == wires_.end())
        return;
    std::unique_ptr<Wire> owned = std::move(*it);
    wires_.erase(it);
    // abort() below emits disconnected, which would lead back into wireLost with a Wire that is
    // about to be freed.
    QObject::disconnect(wire->socket, nullptr, this, nullptr);
    QObject::disconnect(wire->idle, nullptr, this, nullptr);
    wire->idle->stop();
    // What was written goes out before the reset, so the peer sees how far a request came.
    if (wire->socket->state() == QAbstractSocket::ConnectedState)
        wire->socket->flush();
    wire->socket->abort();
    // Maybe inside one of its own signals.
    wire->socket->deleteLater();
}

} // namespace app
