/*
 * Runs HTTP exchanges for waiting coroutines under one limit on how many fly at a time. send()
 * queues an exchange and pump() starts it when there is room: http URLs on the client's own wires,
 * others on a pool of QNetworkAccessManagers. Signals and timers then move it on until a reply or
 * an error is stored, and settle() resumes the coroutine in a later turn of the event loop. The
 * flags abortKind, finishing and settled keep an exchange from ending twice. There are no locks:
 * all of it belongs to the client's thread.
 */
#include "core/http/http_client.h"

#include "core/clock.h"
#include "core/file_section_device.h"
#include "core/http/http_client_exchange.h"
#include "core/http/http_error.h"
#include "core/http/http_reply_parser.h"
#include "core/own_error.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <coroutine>

using namespace Qt::StringLiterals;

namespace app {

// Called for its side effect: Qt sets up its TLS support here and not during the first https
// request.
void prepareTls() { (void)QSslConfiguration::defaultConfiguration(); }

namespace {

using http_client_parts::isRedirectStatus;
using http_client_parts::locationOf;
using http_client_parts::maxReservedBody;
using http_client_parts::replyBufferBytes;

// Qt 6.4's manager opens at most this many HTTP/1.1 connections per host.
constexpr int connectionsPerManager = 6;

// For messages in German: 30000 ms gives "30 s", 1500 ms "1,5 s", and 12345 ms "12,3 s", cut to
// three digits.
QString seconds(std::chrono::milliseconds time)
{
    if (time.count() % 1000 == 0)
        return QString::number(time.count() / 1000) + " s"_L1;
    return QString::number(double(time.count()) / 1000.0, 'g', 3).replace(u'.', u',') + " s"_L1;
}

// Failures below the level of a reply; with a status, Qt's content and server errors
// (403, 404, 500, …) are replies like any other.
bool isTransportError(QNetworkReply::NetworkError error)
{
    // Qt numbers connection errors from 1 and proxy errors from 101; from 201 on come errors about
    // content, protocol and server. So 203, content not found, is no transport error, while the
    // two protocol errors named here are added by hand.
    const int code = static_cast<int>(error);
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolUnknownError
        || error == QNetworkReply::ProtocolFailure;
}

// The number alone would sort some errors wrongly: the redirect errors lie below 200 but belong to
// the protocol, and ContentReSendError lies above it but means a lost connection. Those have their
// own labels; the rest is split at 200.
HttpErrorKind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // Qt's own transfer time-out; we abort with a reason
        return HttpErrorKind::timeout;
    case QNetworkReply::ContentReSendError: // a body sent once, then the connection closed
        return HttpErrorKind::socket;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return HttpErrorKind::protocol;
    default:
        return static_cast<int>(error) < 200 ? HttpErrorKind::socket : HttpErrorKind::protocol;
    }
}

// An in-memory body that rewinds only before its first byte went out, so Qt cannot send
// it again after a lost connection.
class OnceBodyDevice : public QIODevice {
public:
    explicit OnceBodyDevice(QByteArray body) : body_(std::move(body)) {}
    // A sequential device cannot be sought, which leaves reset() as the one way back to the start.
    bool isSequential() const override { return true; }
    // The full length even after reading; the base class would report what is left for a
    // sequential device.
    qint64 size() const override { return body_.size(); }
    // The base class adds what sits in QIODevice's own buffer, read from here but not yet handed
    // on.
    qint64 bytesAvailable() const override { return body_.size() - offset_ + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return offset_ >= body_.size() && QIODevice::bytesAvailable() == 0; }
    // True as long as nothing has been read; afterwards Qt's attempt to rewind for a resend fails,
    // and the request ends with an error.
    bool reset() override { return offset_ == 0 && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, body_.size() - offset_);
        // -1 tells QIODevice that the data has ended; 0 is left for a read that asked for nothing.
        if (count <= 0)
            return offset_ >= body_.size() ? -1 : 0;
        std::memcpy(data, body_.constData() + offset_, size_t(count));
        offset_ += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray body_;
    qint64 offset_ = 0;
};

} // namespace

namespace {

QUrl locationOf(const QNetworkReply& reply)
{
    return locationOf(reply.url(), reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      reply.rawHeader("Location"));
}

// Decides the route in pump(): plain http goes over the client's own wires, https through Qt.
bool onOwnWire(const QUrl& url) { return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0; }

// Only to the web's own schemes: a redirect never opens a file or another protocol.
bool followable(const HttpClientReply& reply)
{
    const QString scheme = reply.location.scheme().toLower();
    return isRedirectStatus(reply.status) && reply.location.isValid() && !reply.location.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Suspends send() until its exchange is settled. The references point into the exchange, which the
// coroutine holds during the wait. If pump() has already settled it, as with a body file that
// cannot be opened, await_ready() is true, no handle is stored, and the call queued by settle()
// finds nothing to resume.
struct Settled {
    bool& settled;
    std::coroutine_handle<>& waiter;
    bool await_ready() const noexcept { return settled; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiter = handle; }
    void await_resume() const noexcept {}
};

} // namespace

std::shared_ptr<HttpClient> HttpClient::create(int maxConnections, std::chrono::seconds idleTimeout)
{
    // The last holder lets go only once no request is left (each send holds the client), so
    // the kept connections close at once: a peer counting connections must not see them
    // beside the next client's. deleteLater: the last holder may let go inside one of the
    // client's own signals.
    return std::shared_ptr<HttpClient>(new HttpClient(maxConnections, idleTimeout), [](HttpClient* client) {
        client->forceClose();
        client->deleteLater();
    });
}

HttpClient::HttpClient(int maxConnections, std::chrono::seconds idleTimeout)
    : maxConnections_(std::max(1, maxConnections)), idleTimeout_(idleTimeout), ownClock_(std::make_unique<Clock>()),
      clock_(ownClock_.get())
{
    // Rounded up, then shared out: 13 connections need 3 managers with 5, 4 and 4. The lower bound
    // of 1 on maxConnections_ guarantees at least one manager, so the divisions below are defined.
    const int managers = (maxConnections_ + connectionsPerManager - 1) / connectionsPerManager;
    for (int i = 0; i < managers; ++i) {
        auto* manager = new QNetworkAccessManager(this);
        manager->setProxy(QNetworkProxy::NoProxy);
        // Redirects are followed in send(), where each hop is checked and counted.
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        // finished() still reads the reply after its signal and deletes it itself.
        manager->setAutoDeleteReplies(false);
        // Even shares, so no manager ever holds more connections than its share.
        const int capacity = maxConnections_ / managers + (i < maxConnections_ % managers ? 1 : 0);
        pools_.push_back({manager, capacity, 0});
    }
}

HttpClient::~HttpClient() = default;

QCoro::Task<HttpClientReply> HttpClient::send(HttpClientRequest request)
{
    // Every call holds its client until the reply is read.
    const std::shared_ptr<HttpClient> self = shared_from_this();
    for (int redirects = 0;; ++redirects) {
        // Tested again on each hop, because the client may have been closed while the previous
        // exchange was running.
        if (closed_)
            throw HttpError(HttpErrorKind::closed,
                            QStringLiteral("Die Verbindung zum %1 wurde geschlossen.").arg(request.peer));
        const bool mayFollow = request.method == "GET" && redirects < request.maxRedirects;
        // The request is copied if another hop may need it and moved otherwise; after a move the
        // loop ends below without reading it again.
        auto exchange = std::make_shared<Exchange>(mayFollow ? request : std::move(request));
        queue_.push_back(exchange);
        pump();
        co_await Settled{exchange->settled, exchange->waiter};
        if (exchange->error)
            std::rethrow_exception(exchange->error);
        HttpClientReply reply = std::move(*exchange->response);
        // With maxRedirects 2, the first two replies may be followed; a third comes back to the
        // caller as it is, even if it is another redirect.
        if (!mayFollow || !followable(reply))
            co_return reply;
        request.url = reply.location;
    }
}

// Starts queued exchanges strictly in order. It has to run after an exchange is queued and after
// one has left flying_, or the queue would stand still.
void HttpClient::pump()
{
    while (!queue_.empty() && !closed_ && static_cast<int>(flying_.size()) < maxConnections_) {
        // An http exchange needs no manager, so it skips the search for a free pool.
        if (onOwnWire(queue_.front()->request.url)) {
            std::shared_ptr<Exchange> exchange = std::move(queue_.front());
            queue_.pop_front();
            startWire(exchange);
            continue;
        }
        // Takes the pool with the most free room, the first one on a tie: capacities 4 and 4 with
        // 3 and 1 busy leave 1 and 3, so the second is chosen.
        int best = -1;
        for (int i = 0; i < static_cast<int>(pools_.size()); ++i) {
            const int room = pools_[i].capacity - pools_[i].busy;
            if (room > 0 && (best < 0 || room > pools_[best].capacity - pools_[best].busy))
                best = i;
        }
        // The front exchange stays queued; the next one to retire calls pump() again.
        if (best < 0)
            return;
        std::shared_ptr<Exchange> exchange = std::move(queue_.front());
        queue_.pop_front();
        start(exchange, best);
    }
}

// Builds Qt's request, picks the source of the body, sends it and ties the reply's signals to the
// exchange. The pool must have room, since its busy count goes up here and comes down in
// finished().
void HttpClient::start(const std::shared_ptr<Exchange>& exchange, int pool)
{
    const HttpClientRequest& request = exchange->request;
    QNetworkRequest qt(request.url);
    // HTTP/2 would carry several requests over one connection, and the busy count could no longer
    // stand for connections.
    qt.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    qt.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qt.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute,
                    static_cast<int>(idleTimeout_.count()));
    qt.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    qt.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (!request.caCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Set whole: adding to the default set would turn off Qt's loading of the system's
        // authorities on demand. Reading them takes a while: once per run.
        static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        tls.setCaCertificates(system + request.caCertificates);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        qt.setSslConfiguration(tls);
    }
    for (const auto& [name, value] : request.headers)
        qt.setRawHeader(name, value);
    // Set by us, so Qt inflates nothing either, whatever the peer sends.
    qt.setRawHeader("Accept-Encoding", "identity");
    const bool withBody = request.method != "GET" && request.method != "HEAD";
    if (withBody && !request.contentType.isEmpty())
        qt.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);

    // A plain pointer for the slots below: a shared one kept in a connection of the exchange's own
    // timers would hold the exchange for good. flying_ keeps it alive until retire(), and
    // finished() cuts the reply's signals first.
    Exchange* ex = exchange.get();
    std::unique_ptr<FileSectionDevice> device;
    if (request.fileBody) {
        device = std::make_unique<FileSectionDevice>(request.fileBody->prefix, request.fileBody->filePath,
                                                     request.fileBody->length);
        // Fails before a pool slot is taken or flying_ has an entry, so settle() is enough and
        // retire() is not needed.
        if (!device->open(QIODevice::ReadOnly)) {
            exchange->error = std::make_exception_ptr(HttpError(HttpErrorKind::file, device->failure()));
            settle(exchange);
            return;
        }
        qt.setHeader(QNetworkRequest::ContentLengthHeader, device->size());
        qt.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    } else if (withBody) {
        qt.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
    }
    std::unique_ptr<OnceBodyDevice> once;
    if (!device && withBody && request.noResend) {
        once = std::make_unique<OnceBodyDevice>(request.body);
        once->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // Otherwise Qt would copy a sequential body into a buffer of its own and could send it
        // again from there.
        qt.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    }

    QNetworkAccessManager* manager = pools_[pool].manager;
    QNetworkReply* reply = nullptr;
    if (!withBody)
        reply = request.method == "GET" ? manager->get(qt) : manager->sendCustomRequest(qt, request.method);
    else if (device && request.method == "POST")
        reply = manager->post(qt, device.get());
    else if (device)
        reply = manager->sendCustomRequest(qt, request.method, device.get());
    else if (once)
        reply = request.method == "POST" ? manager->post(qt, once.get())
                                         : manager->sendCustomRequest(qt, request.method, once.get());
    else if (request.method == "POST")
        reply = manager->post(qt, request.body);
    else
        reply = manager->sendCustomRequest(qt, request.method, request.body);

    // Qt reads the body for as long as the request runs, so the reply becomes its owner and takes
    // it along when deleted.
    if (once)
        once.release()->setParent(reply);
    ex->reply = reply;
    ex->pool = pool;
    pools_[pool].busy += 1;
    flying_.push_back(exchange);
    if (device) {
        device->setParent(reply);
        ex->device = device.release();
        // The queued call may arrive after the exchange has ended; the weak pointer makes it do
        // nothing then.
        const std::weak_ptr<Exchange> weak = exchange;
        // Aborting inside Qt's read of the body would re-enter it: one turn later.
        ex->device->setFailureHook([this, weak] {
            QMetaObject::invokeMethod(
                this,
                [this, weak] {
                    if (const auto alive = weak.lock())
                        abortFor(*alive, HttpErrorKind::file, alive->device ? alive->device->failure() : QString());
                },
                Qt::QueuedConnection);
        });
    }

    // Comes after the reply is set, because abortFor() ignores an exchange that has neither a
    // reply nor a wire.
    armTimers(*ex);
    connect(reply, &QNetworkReply::requestSent, this, [this, ex] {
        // Must precede touch(), which does nothing while the exchange still counts as connecting.
        endConnectPhase(*ex);
        touch(*ex);
    });
    connect(reply, &QNetworkReply::uploadProgress, this, [this, ex](qint64 sent, qint64) {
        // Progress of 0 bytes does not prove that a connection stands.
        if (sent > 0)
            endConnectPhase(*ex);
        touch(*ex);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, ex] {
        ex->headSeen = true;
        endConnectPhase(*ex);
        touch(*ex);
        // No body bytes yet, but the head starts the clock of the minimum rate.
        received(*ex, 0);
        // The signal can come more than once for a reply; the handlers see one head.
        if (!ex->headHandled) {
            ex->headHandled = true;
            const int status = ex->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QVariant declared = ex->reply->header(QNetworkRequest::ContentLengthHeader);
            // The chunk handler gets the body of a 200 and no other: the text of a 404 is
            // collected in body and returned with the reply.
            ex->streaming = ex->request.chunkHandler && status == 200;
            // A body announced beyond the bound is refused before the handlers see it.
            if (ex->streaming && declared.isValid() && declared.toLongLong() > ex->request.maxBodyBytes) {
                tooLarge(*ex);
                return;
            }
            if (ex->request.headHandler) {
                try {
                    // -1 tells the handler that the peer announced no length.
                    ex->request.headHandler(status, declared.isValid() ? declared.toLongLong() : -1);
                } catch (const std::exception& e) {
                    // An exception must not pass through Qt's signal delivery, so it becomes the
                    // error of the exchange.
                    abortFor(*ex, HttpErrorKind::file, errorMessage(e));
                    return;
                }
            }
        }
        if (ex->streaming)
            return;
        // Without the header this is 0 and passes both checks; readBody() then keeps the bound as
        // the bytes arrive.
        const qint64 length = ex->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length > ex->request.maxBodyBytes) {
            tooLarge(*ex);
            return;
        }
        // The announced length is a mere claim, so the memory taken in advance has a ceiling;
        // beyond it the body grows as it is read.
        if (length > ex->body.capacity())
            ex->body.reserve(std::min(length, maxReservedBody));
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, ex] {
        if (ex->abortKind)
            return;
        const qint64 before = ex->streamed + ex->body.size();
        readBody(*ex);
        // readBody() may have aborted and finished the exchange, which clears reply. The object
        // itself is still there: the call queued by settle() holds it.
        if (ex->reply) {
            touch(*ex);
            received(*ex, ex->streamed + ex->body.size() - before);
        }
    });
    // The lock holds the exchange while finished() takes it out of flying_.
    connect(reply, &QNetworkReply::finished, this, [this, weak = std::weak_ptr<Exchange>(exchange)] {
        if (const auto alive = weak.lock())
            finished(alive);
    });
    // With a full buffer Qt stops reading from the socket, so a fast peer is slowed down and does
    // not fill memory.
    reply->setReadBufferSize(replyBufferBytes);
}

// Connects the four timers but starts two at most: the activity timer begins with the first
// touch() after connecting, the floor timer with the first received().
void HttpClient::armTimers(Exchange& exchange)
{
    Exchange* ex = &exchange;
    connect(&ex->connectTimer, &QTimer::timeout, this, [this, ex] {
        abortFor(*ex, HttpErrorKind::timeout,
                 QStringLiteral("Zeitüberschreitung: keine Verbindung zum %1 nach %2")
                     .arg(ex->request.peer, seconds(ex->request.connectTimeout)));
    });
    connect(&ex->activityTimer, &QTimer::timeout, this, [this, ex] {
        // A move notes only its time: the timer runs out a time-out after the first move and
        // waits on for what is left of it after the last one.
        const std::chrono::milliseconds paused(clock_->monotonicMs() - ex->movedAtMs);
        // With a time-out of 30 s, a timer started at 0 s and a last move at 20 s, it fires at 30
        // s, sees a pause of 10 s and waits 20 s more, until 50 s.
        if (paused < ex->request.headTimeout) {
            ex->activityTimer.start(ex->request.headTimeout - paused);
            return;
        }
        const QString text = ex->headSeen ? QStringLiteral("Zeitüberschreitung: die Antwort vom %1 stockt seit %2")
                                          : QStringLiteral("Zeitüberschreitung: keine Antwort vom %1 nach %2");
        abortFor(*ex, HttpErrorKind::timeout, text.arg(ex->request.peer, seconds(ex->request.headTimeout)));
    });
    connect(&ex->totalTimer, &QTimer::timeout, this, [this, ex] {
        abortFor(*ex, HttpErrorKind::timeout,
                 QStringLiteral("Zeitüberschreitung: die Antwort vom %1 ist nach %2 nicht vollständig")
                     .arg(ex->request.peer, seconds(*ex->request.totalTimeout)));
    });
    connect(&ex->floorTimer, &QTimer::timeout, this, [this, ex] {
        const HttpClientRequest::Floor floor = *ex->request.replyFloor;
        const std::chrono::milliseconds passed(clock_->monotonicMs() - ex->floorFromMs);
        // The window is measured on clock_, which setClock() can replace, so the firing of the
        // timer alone does not prove that it has passed.
        if (passed < floor.window) {
            ex->floorTimer.start(floor.window - passed);
            return;
        }
        // Counts the bytes of this window alone: with a floor of 1000 bytes in 10 s, 999 abort and
        // 1000 pass.
        if (ex->receivedBytes - ex->floorFromBytes < floor.bytes) {
            abortFor(*ex, HttpErrorKind::timeout,
                     QStringLiteral("Zeitüberschreitung: die Antwort vom %1 kommt zu langsam (weniger als %2 Bytes in %3)")
                         .arg(ex->request.peer)
                         .arg(floor.bytes)
                         .arg(seconds(floor.window)));
            return;
        }
        // The next window starts from the present count, so a fast beginning does not make up for
        // a later stall.
        ex->floorFromMs = clock_->monotonicMs();
        ex->floorFromBytes = ex->receivedBytes;
        ex->floorTimer.start(floor.window);
    });
    ex->connectTimer.start(ex->request.connectTimeout);
    if (ex->request.totalTimeout)
        ex->totalTimer.start(*ex->request.totalTimeout);
}

void HttpClient::tooLarge(Exchange& exchange)
{
    const QString message = exchange.request.tooLargeMessage.isEmpty()
        ? QStringLiteral("Die Antwort vom %1 ist zu groß.").arg(exchange.request.peer)
        : exchange.request.tooLargeMessage;
    abortFor(exchange, HttpErrorKind::tooLarge, message);
}

// Takes what Qt has buffered, either to the chunk handler or into body. Called on readyRead and
// once more from finished() for the rest. Both loops test reply and abortKind on each round,
// because an abort inside them can end the exchange.
void HttpClient::readBody(Exchange& exchange)
{
    if (exchange.streaming) {
        while (exchange.reply && !exchange.abortKind) {
            const qint64 available = exchange.reply->bytesAvailable();
            if (available <= 0)
                break;
            exchange.chunk.resize(std::min(available, replyBufferBytes));
            const qint64 got = exchange.reply->read(exchange.chunk.data(), exchange.chunk.size());
            if (got <= 0)
                break;
            // Written as a difference, so the sum cannot overflow. With a bound of 100 and 90
            // streamed, a chunk of 20 exceeds the 10 left, and the handler gets none of it.
            if (got > exchange.request.maxBodyBytes - exchange.streamed) {
                tooLarge(exchange);
                break;
            }
            exchange.streamed += got;
            try {
                exchange.request.chunkHandler(QByteArrayView(exchange.chunk.constData(), got));
            } catch (const std::exception& e) {
                abortFor(exchange, HttpErrorKind::file, errorMessage(e));
            }
        }
        return;
    }
    // Straight into the body: no temporary array per turn.
    while (exchange.reply && !exchange.abortKind) {
        const qint64 available = exchange.reply->bytesAvailable();
        if (available <= 0)
            break;
        // Tested before the resize, so the body does not grow past its bound even for a moment.
        if (available > exchange.request.maxBodyBytes - exchange.body.size()) {
            tooLarge(exchange);
            break;
        }
        const qsizetype at = exchange.body.size();
        exchange.body.resize(at + available);
        const qint64 got = exchange.reply->read(exchange.body.data() + at, available);
        // Drops the part that was not filled; a failed read of -1 counts as 0 bytes.
        exchange.body.resize(at + std::max<qint64>(0, got));
        if (got <= 0)
            break;
    }
}


void HttpClient::endConnectPhase(Exchange& exchange)
{
    // Several signals report a standing connection; the first one stops the timer and the others
    // change nothing.
    if (!exchange.connecting)
        return;
    exchange.connecting = false;
    exchange.connectTimer.stop();
}

void HttpClient::touch(Exchange& exchange)
{
    // While connecting, the connect timer alone is in charge; without a reply or wire there is
    // nothing left to watch.
    if (exchange.connecting || !(exchange.reply || exchange.wire))
        return;
    exchange.movedAtMs = clock_->monotonicMs();
    if (!exchange.activityTimer.isActive())
        exchange.activityTimer.start(exchange.request.headTimeout);
}

void HttpClient::received(Exchange& exchange, qint64 bytes)
{
    if (!exchange.request.replyFloor || exchange.finishing || exchange.abortKind)
        return;
    // Added before the test below, and the base starts at 0, so bytes of the very first call count
    // towards the first window.
    exchange.receivedBytes += bytes;
    if (exchange.floorStarted)
        return;
    // The wait for the first byte is the head time-out's; the floor counts from there.
    exchange.floorStarted = true;
    exchange.floorFromMs = clock_->monotonicMs();
    exchange.floorFromBytes = 0;
    exchange.floorTimer.start(exchange.request.replyFloor->window);
}

// Ends an exchange with a reason; the first reason wins and later ones are dropped. The exchange
// may be finished by the time this returns, so callers must look at reply or abortKind before they
// go on.
void HttpClient::abortFor(Exchange& exchange, HttpErrorKind kind, const QString& message)
{
    if (exchange.abortKind || (!exchange.reply && !(exchange.onWire && !exchange.finishing)))
        return;
    // Stored before abort(), which can emit finished at once; finished() then reads the reason
    // from here.
    exchange.abortKind = kind;
    exchange.abortMessage = message;
    if (exchange.onWire) {
        abortWire(exchange);
        return;
    }
    if (exchange.finishing)
        return; // finished() reads the reason
    // Whatever the reply's state: one that already carries an error may never finish (an
    // inflating body). Qt refuses a second error, so such a reply is settled here, and
    // deleting it ends its work.
    if (exchange.reply->error() == QNetworkReply::NoError)
        exchange.reply->abort();
    // In the usual case abort() has already led through finished(), and there is nothing left to
    // do.
    if (!exchange.reply || exchange.finishing)
        return;
    const auto it = std::find_if(flying_.begin(), flying_.end(),
                                 [&exchange](const auto& flying) { return flying.get() == &exchange; });
    if (it != flying_.end()) {
        // A copy, not a reference: retire() erases the entry from flying_ while finished() still
        // works on the exchange.
        const std::shared_ptr<Exchange> held = *it;
        finished(held);
    }
}

// Turns the ended reply into a result or an error. Our own abort reason goes first, because Qt
// reports an abort merely as a cancelled operation; then a failed body file, then a reply with a
// status, and last Qt's transport error.
void HttpClient::finished(const std::shared_ptr<Exchange>& exchange)
{
    QNetworkReply* reply = exchange->reply;
    if (!reply || exchange->finishing)
        return;
    // Set before readBody() runs below: an abort in there just records its reason and returns, and
    // the check after it picks that up.
    exchange->finishing = true;
    exchange->connectTimer.stop();
    exchange->activityTimer.stop();
    exchange->totalTimer.stop();
    exchange->floorTimer.stop();
    // The device lives on until the reply is deleted and must not report to an exchange that has
    // ended.
    if (exchange->device)
        exchange->device->setFailureHook({});
    // From here on no signal of the reply reaches the slots that hold the plain pointer.
    QObject::disconnect(reply, nullptr, this, nullptr);

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (exchange->abortKind) {
        exchange->error = std::make_exception_ptr(HttpError(*exchange->abortKind, exchange->abortMessage));
    } else if (exchange->device && exchange->device->failed()) {
        // The hook's queued abort may not have run yet, so the device is asked directly.
        exchange->error = std::make_exception_ptr(HttpError(HttpErrorKind::file, exchange->device->failure()));
    } else if (error == QNetworkReply::NoError || (status.isValid() && !isTransportError(error))) {
        // A 404 arrives here too: Qt reports an error, but with a status it is a reply. A
        // connection lost halfway has a status as well, yet its error is one of transport. Bytes
        // still in Qt's buffer are fetched now.
        readBody(*exchange);
        if (exchange->abortKind) // the rest made it too large
            exchange->error = std::make_exception_ptr(HttpError(*exchange->abortKind, exchange->abortMessage));
        else
            exchange->response = HttpClientReply{status.toInt(), std::move(exchange->body), locationOf(*reply)};
    } else {
        // The last argument marks a refused connection, which the kind alone does not tell apart.
        exchange->error = std::make_exception_ptr(
            HttpError(kindOf(error), reply->errorString(), error == QNetworkReply::ConnectionRefusedError));
    }

    exchange->reply = nullptr;
    exchange->device = nullptr;
    reply->deleteLater();
    // Given back before retire(), whose pump() may use the slot at once.
    pools_[exchange->pool].busy -= 1;
    retire(exchange);
}

// Takes the exchange out of flying_, settles it and lets the next one start. The result must be
// stored before. After finished(), setting the flag and stopping the timers again has no effect.
void HttpClient::retire(const std::shared_ptr<Exchange>& exchange)
{
    exchange->finishing = true;
    exchange->connectTimer.stop();
    exchange->activityTimer.stop();
    exchange->totalTimer.stop();
    exchange->floorTimer.stop();
    if (const auto it = std::find(flying_.begin(), flying_.end(), exchange); it != flying_.end())
        flying_.erase(it);
    settle(exchange);
    // Comes after the erase, since pump() compares the size of flying_ with the limit.
    pump();
}

void HttpClient::settle(const std::shared_ptr<Exchange>& exchange)
{
    // Set at once, so a send() that has not suspended yet does not wait at all; the queued call is
    // for one that has.
    exchange->settled = true;
    // The waiting call goes on in a later turn, never inside Qt's signal or forceClose().
    QMetaObject::invokeMethod(
        this,
        [exchange] {
            // The handle is emptied before the resume, so it cannot be resumed twice. It is empty
            // from the start if send() did not suspend.
            if (exchange->waiter)
                std::exchange(exchange->waiter, {}).resume();
        },
        Qt::QueuedConnection);
}

// The running timers of the flying exchanges. The pointers are borrowed and hold as long as their
// exchange lives, so they should not be kept across turns of the event loop.
std::vector<const QTimer*> HttpClient::totalDeadlines() const
{
    std::vector<const QTimer*> timers;
    for (const auto& exchange : flying_) {
        if (exchange->totalTimer.isActive())
            timers.push_back(&exchange->totalTimer);
    }
    return timers;
}

std::vector<const QTimer*> HttpClient::floorDeadlines() const
{
    std::vector<const QTimer*> timers;
    for (const auto& exchange : flying_) {
        if (exchange->floorTimer.isActive())
            timers.push_back(&exchange->floorTimer);
    }
    return timers;
}

std::vector<const QTimer*> HttpClient::activityDeadlines() const
{
    std::vector<const QTimer*> timers;
    for (const auto& exchange : flying_) {
        // An exchange that is still connecting does not appear, as its activity timer has not
        // started.
        if (exchange->activityTimer.isActive())
            timers.push_back(&exchange->activityTimer);
    }
    return timers;
}

// The caller keeps ownership, and null brings back the client's own clock. Best set before
// exchanges run: movedAtMs and floorFromMs keep readings of the clock used before.
void HttpClient::setClock(const Clock* clock) { clock_ = clock ? clock : ownClock_.get(); }

// Ends queued and flying exchanges with a "closed" error and drops the connections. The waiting
// coroutines see it in a later turn. The client stays closed: a later send() throws.
void HttpClient::forceClose()
{
    // Comes first, because each abort below leads to pump(), which must start nothing more.
    closed_ = true;
    std::deque<std::shared_ptr<Exchange>> waiting;
    waiting.swap(queue_);
    for (const auto& exchange : waiting) {
        exchange->error = std::make_exception_ptr(
            HttpError(HttpErrorKind::closed, QStringLiteral("Die Verbindung zum %1 wurde geschlossen.").arg(exchange->request.peer)));
        // Queued exchanges have no reply, timer or pool slot yet, so settling them is enough.
        settle(exchange);
    }
    // A copy to walk over, since the aborts erase entries from flying_ on the way.
    const std::vector<std::shared_ptr<Exchange>> flying = flying_;
    for (const auto& exchange : flying)
        abortFor(*exchange, HttpErrorKind::closed,
                 QStringLiteral("Die Verbindung zum %1 wurde geschlossen.").arg(exchange->request.peer));
    // Closes the idle connections that the managers keep for reuse, after the aborts have ended
    // those in use.
    for (const Pool& pool : pools_)
        pool.manager->clearConnectionCache();
    // Relies on dropWire() taking the entry out of wires_; otherwise the loop would not end.
    while (!wires_.empty())
        dropWire(wires_.back().get());
}

} // namespace app

#include "moc_http_client.cpp"
