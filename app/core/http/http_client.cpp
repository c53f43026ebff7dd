#include "core/http/http_client.h"

#include "core/file_section_device.h"
#include "core/http/http_error.h"
#include "core/http/http_reply_parser.h"
#include "core/http/http_syntax.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <coroutine>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Qt 6.4's manager opens at most this many HTTP/1.1 connections per host.
constexpr int connectionsPerManager = 6;
// What Qt holds for us before it stops reading the socket; a turn of the UI thread copies
// at most this much. Fresh memory is slow to touch, so the body is reserved once.
constexpr qint64 replyBufferBytes = 256 * 1024;
constexpr qint64 maxReservedBody = 64 * 1024 * 1024;
// A file body is read in pieces of this size while fewer than uploadWindow bytes wait in the
// socket, so a 64 MiB upload never sits in memory.
constexpr qint64 uploadPieceBytes = 256 * 1024;
constexpr qint64 uploadWindow = 1024 * 1024;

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
    const int code = static_cast<int>(error);
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolUnknownError
        || error == QNetworkReply::ProtocolFailure;
}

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
    bool isSequential() const override { return true; }
    qint64 size() const override { return body_.size(); }
    qint64 bytesAvailable() const override { return body_.size() - offset_ + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return offset_ >= body_.size() && QIODevice::bytesAvailable() == 0; }
    bool reset() override { return offset_ == 0 && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, body_.size() - offset_);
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

struct HttpClient::Exchange {
    explicit Exchange(HttpClientRequest r) : request(std::move(r))
    {
        connectTimer.setSingleShot(true);
        activityTimer.setSingleShot(true);
        totalTimer.setSingleShot(true);
    }

    HttpClientRequest request;
    QNetworkReply* reply = nullptr;
    FileSectionDevice* device = nullptr; // a child of the reply
    int pool = -1;
    QTimer connectTimer;
    QTimer activityTimer;
    QTimer totalTimer;
    bool connecting = true;
    bool headSeen = false;
    bool headHandled = false;
    bool streaming = false; // a 200 body goes to the request's chunk handler
    QByteArray chunk;
    std::optional<HttpErrorKind> abortKind;
    QString abortMessage;
    QByteArray body;
    std::optional<HttpClientReply> response;
    std::exception_ptr error;
    bool settled = false;
    bool finishing = false;
    std::coroutine_handle<> waiter;
    // Our own transport.
    bool onWire = false;
    QByteArray wireHead;
    Wire* wire = nullptr;
    std::unique_ptr<FileSectionDevice> upload;
    qint64 uploadLeft = 0;
    qsizetype memoryAt = 0; // of an in-memory body, what is written
    std::unique_ptr<HttpReplyParser> parser;
    bool resent = false;
};

// A connection of our own; it carries one exchange at a time.
struct HttpClient::Wire {
    QTcpSocket* socket = nullptr;
    QTimer* idle = nullptr; // a child of the socket
    QString host;
    int port = 0;
    std::shared_ptr<Exchange> exchange;
    bool connected = false;
    bool used = false; // carried a whole exchange before
    bool ended = false;
};

namespace {

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QUrl locationOf(const QUrl& asked, int status, const QByteArray& location)
{
    if (!isRedirectStatus(status) || location.isEmpty())
        return {};
    const QUrl target = QUrl::fromEncoded(location.trimmed());
    return target.isValid() ? asked.resolved(target) : QUrl();
}

QUrl locationOf(const QNetworkReply& reply)
{
    return locationOf(reply.url(), reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      reply.rawHeader("Location"));
}

bool onOwnWire(const QUrl& url) { return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0; }

// The head of a request on our own transport; empty with `problem` set when a caller's header
// could split it.
QByteArray requestHead(const HttpClientRequest& request, bool withBody, qint64 bodyLength, QString& problem)
{
    QByteArray target = request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = request.url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int port = request.url.port(80);
    if (port != 80)
        host += ':' + QByteArray::number(port);
    QByteArray head;
    head.reserve(256);
    head += request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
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
        head += name + ": " + value + "\r\n";
    }
    head += "Accept-Encoding: identity\r\n";
    if (withBody && !request.contentType.isEmpty()) {
        if (request.contentType.contains('\r') || request.contentType.contains('\n')) {
            problem = QStringLiteral("Die Kopfzeile Content-Type der Anfrage ist ungültig.");
            return {};
        }
        head += "Content-Type: " + request.contentType + "\r\n";
    }
    if (withBody)
        head += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n";
    head += "\r\n";
    return head;
}

// Only to the web's own schemes: a redirect never opens a file or another protocol.
bool followable(const HttpClientReply& reply)
{
    const QString scheme = reply.location.scheme().toLower();
    return isRedirectStatus(reply.status) && reply.location.isValid() && !reply.location.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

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
    : maxConnections_(std::max(1, maxConnections)), idleTimeout_(idleTimeout)
{
    const int managers = (maxConnections_ + connectionsPerManager - 1) / connectionsPerManager;
    for (int i = 0; i < managers; ++i) {
        auto* manager = new QNetworkAccessManager(this);
        manager->setProxy(QNetworkProxy::NoProxy);
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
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
        if (closed_)
            throw HttpError(HttpErrorKind::closed,
                            QStringLiteral("Die Verbindung zum %1 wurde geschlossen.").arg(request.peer));
        const bool mayFollow = request.method == "GET" && redirects < request.maxRedirects;
        auto exchange = std::make_shared<Exchange>(mayFollow ? request : std::move(request));
        queue_.push_back(exchange);
        pump();
        co_await Settled{exchange->settled, exchange->waiter};
        if (exchange->error)
            std::rethrow_exception(exchange->error);
        HttpClientReply reply = std::move(*exchange->response);
        if (!mayFollow || !followable(reply))
            co_return reply;
        request.url = reply.location;
    }
}

void HttpClient::pump()
{
    while (!queue_.empty() && !closed_ && static_cast<int>(flying_.size()) < maxConnections_) {
        if (onOwnWire(queue_.front()->request.url)) {
            std::shared_ptr<Exchange> exchange = std::move(queue_.front());
            queue_.pop_front();
            startWire(exchange);
            continue;
        }
        int best = -1;
        for (int i = 0; i < static_cast<int>(pools_.size()); ++i) {
            const int room = pools_[i].capacity - pools_[i].busy;
            if (room > 0 && (best < 0 || room > pools_[best].capacity - pools_[best].busy))
                best = i;
        }
        if (best < 0)
            return;
        std::shared_ptr<Exchange> exchange = std::move(queue_.front());
        queue_.pop_front();
        start(exchange, best);
    }
}

void HttpClient::start(const std::shared_ptr<Exchange>& exchange, int pool)
{
    const HttpClientRequest& request = exchange->request;
    QNetworkRequest qt(request.url);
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

    Exchange* ex = exchange.get();
    std::unique_ptr<FileSectionDevice> device;
    if (request.fileBody) {
        device = std::make_unique<FileSectionDevice>(request.fileBody->prefix, request.fileBody->filePath,
                                                     request.fileBody->length);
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

    if (once)
        once.release()->setParent(reply);
    ex->reply = reply;
    ex->pool = pool;
    pools_[pool].busy += 1;
    flying_.push_back(exchange);
    if (device) {
        device->setParent(reply);
        ex->device = device.release();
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

    armTimers(*ex);
    connect(reply, &QNetworkReply::requestSent, this, [this, ex] {
        endConnectPhase(*ex);
        touch(*ex);
    });
    connect(reply, &QNetworkReply::uploadProgress, this, [this, ex](qint64 sent, qint64) {
        if (sent > 0)
            endConnectPhase(*ex);
        touch(*ex);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, ex] {
        ex->headSeen = true;
        endConnectPhase(*ex);
        touch(*ex);
        if (!ex->headHandled) {
            ex->headHandled = true;
            const int status = ex->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QVariant declared = ex->reply->header(QNetworkRequest::ContentLengthHeader);
            ex->streaming = ex->request.chunkHandler && status == 200;
            if (ex->request.headHandler) {
                try {
                    ex->request.headHandler(status, declared.isValid() ? declared.toLongLong() : -1);
                } catch (const std::exception& e) {
                    abortFor(*ex, HttpErrorKind::file, QString::fromUtf8(e.what()));
                    return;
                }
            }
        }
        if (ex->streaming)
            return;
        const qint64 length = ex->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length > ex->request.maxBodyBytes) {
            tooLarge(*ex);
            return;
        }
        if (length > ex->body.capacity())
            ex->body.reserve(std::min(length, maxReservedBody));
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, ex] {
        if (ex->abortKind)
            return;
        readBody(*ex);
        if (ex->reply)
            touch(*ex);
    });
    connect(reply, &QNetworkReply::finished, this, [this, weak = std::weak_ptr<Exchange>(exchange)] {
        if (const auto alive = weak.lock())
            finished(alive);
    });
    reply->setReadBufferSize(replyBufferBytes);
}

void HttpClient::armTimers(Exchange& exchange)
{
    Exchange* ex = &exchange;
    connect(&ex->connectTimer, &QTimer::timeout, this, [this, ex] {
        abortFor(*ex, HttpErrorKind::timeout,
                 QStringLiteral("Zeitüberschreitung: keine Verbindung zum %1 nach %2")
                     .arg(ex->request.peer, seconds(ex->request.connectTimeout)));
    });
    connect(&ex->activityTimer, &QTimer::timeout, this, [this, ex] {
        const QString text = ex->headSeen ? QStringLiteral("Zeitüberschreitung: die Antwort vom %1 stockt seit %2")
                                          : QStringLiteral("Zeitüberschreitung: keine Antwort vom %1 nach %2");
        abortFor(*ex, HttpErrorKind::timeout, text.arg(ex->request.peer, seconds(ex->request.headTimeout)));
    });
    connect(&ex->totalTimer, &QTimer::timeout, this, [this, ex] {
        abortFor(*ex, HttpErrorKind::timeout,
                 QStringLiteral("Zeitüberschreitung: die Antwort vom %1 ist nach %2 nicht vollständig")
                     .arg(ex->request.peer, seconds(*ex->request.totalTimeout)));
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
            try {
                exchange.request.chunkHandler(QByteArrayView(exchange.chunk.constData(), got));
            } catch (const std::exception& e) {
                abortFor(exchange, HttpErrorKind::file, QString::fromUtf8(e.what()));
            }
        }
        return;
    }
    // Straight into the body: no temporary array per turn.
    while (exchange.reply && !exchange.abortKind) {
        const qint64 available = exchange.reply->bytesAvailable();
        if (available <= 0)
            break;
        if (available > exchange.request.maxBodyBytes - exchange.body.size()) {
            tooLarge(exchange);
            break;
        }
        const qsizetype at = exchange.body.size();
        exchange.body.resize(at + available);
        const qint64 got = exchange.reply->read(exchange.body.data() + at, available);
        exchange.body.resize(at + std::max<qint64>(0, got));
        if (got <= 0)
            break;
    }
}


void HttpClient::endConnectPhase(Exchange& exchange)
{
    if (!exchange.connecting)
        return;
    exchange.connecting = false;
    exchange.connectTimer.stop();
}

void HttpClient::touch(Exchange& exchange)
{
    if (!exchange.connecting && (exchange.reply || exchange.wire))
        exchange.activityTimer.start(exchange.request.headTimeout);
}

void HttpClient::abortFor(Exchange& exchange, HttpErrorKind kind, const QString& message)
{
    if (exchange.abortKind || (!exchange.reply && !(exchange.onWire && !exchange.finishing)))
        return;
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
    if (!exchange.reply || exchange.finishing)
        return;
    const auto it = std::find_if(flying_.begin(), flying_.end(),
                                 [&exchange](const auto& flying) { return flying.get() == &exchange; });
    if (it != flying_.end()) {
        const std::shared_ptr<Exchange> held = *it;
        finished(held);
    }
}

void HttpClient::finished(const std::shared_ptr<Exchange>& exchange)
{
    QNetworkReply* reply = exchange->reply;
    if (!reply || exchange->finishing)
        return;
    exchange->finishing = true;
    exchange->connectTimer.stop();
    exchange->activityTimer.stop();
    exchange->totalTimer.stop();
    if (exchange->device)
        exchange->device->setFailureHook({});
    QObject::disconnect(reply, nullptr, this, nullptr);

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (exchange->abortKind) {
        exchange->error = std::make_exception_ptr(HttpError(*exchange->abortKind, exchange->abortMessage));
    } else if (exchange->device && exchange->device->failed()) {
        exchange->error = std::make_exception_ptr(HttpError(HttpErrorKind::file, exchange->device->failure()));
    } else if (error == QNetworkReply::NoError || (status.isValid() && !isTransportError(error))) {
        readBody(*exchange);
        if (exchange->abortKind) // the rest made it too large
            exchange->error = std::make_exception_ptr(HttpError(*exchange->abortKind, exchange->abortMessage));
        else
            exchange->response = HttpClientReply{status.toInt(), std::move(exchange->body), locationOf(*reply)};
    } else {
        exchange->error = std::make_exception_ptr(HttpError(kindOf(error), reply->errorString()));
    }

    exchange->reply = nullptr;
    exchange->device = nullptr;
    reply->deleteLater();
    pools_[exchange->pool].busy -= 1;
    retire(exchange);
}

void HttpClient::retire(const std::shared_ptr<Exchange>& exchange)
{
    exchange->finishing = true;
    exchange->connectTimer.stop();
    exchange->activityTimer.stop();
    exchange->totalTimer.stop();
    if (const auto it = std::find(flying_.begin(), flying_.end(), exchange); it != flying_.end())
        flying_.erase(it);
    settle(exchange);
    pump();
}

void HttpClient::settle(const std::shared_ptr<Exchange>& exchange)
{
    exchange->settled = true;
    // The waiting call goes on in a later turn, never inside Qt's signal or forceClose().
    QMetaObject::invokeMethod(
        this,
        [exchange] {
            if (exchange->waiter)
                std::exchange(exchange->waiter, {}).resume();
        },
        Qt::QueuedConnection);
}

std::vector<const QTimer*> HttpClient::totalDeadlines() const
{
    std::vector<const QTimer*> timers;
    for (const auto& exchange : flying_) {
        if (exchange->totalTimer.isActive())
            timers.push_back(&exchange->totalTimer);
    }
    return timers;
}

void HttpClient::forceClose()
{
    closed_ = true;
    std::deque<std::shared_ptr<Exchange>> waiting;
    waiting.swap(queue_);
    for (const auto& exchange : waiting) {
        exchange->error = std::make_exception_ptr(
            HttpError(HttpErrorKind::closed, QStringLiteral("Die Verbindung zum %1 wurde geschlossen.").arg(exchange->request.peer)));
        settle(exchange);
    }
    const std::vector<std::shared_ptr<Exchange>> flying = flying_;
    for (const auto& exchange : flying)
        abortFor(*exchange, HttpErrorKind::closed,
                 QStringLiteral("Die Verbindung zum %1 wurde geschlossen.").arg(exchange->request.peer));
    for (const Pool& pool : pools_)
        pool.manager->clearConnectionCache();
    while (!wires_.empty())
        dropWire(wires_.back().get());
}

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
        length = exchange->upload->size();
    }
    QString problem;
    exchange->wireHead = requestHead(request, withBody || request.fileBody, length, problem);
    if (!problem.isEmpty()) {
        exchange->error = std::make_exception_ptr(HttpError(HttpErrorKind::protocol, problem));
        settle(exchange);
        return;
    }
    flying_.push_back(exchange);
    armTimers(*exchange);
    attach(exchange, acquireWire(request.url));
}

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
    while (Wire* wire = idleTo()) {
        // A close or stray bytes the loop has not seen yet come in now, and their handlers
        // drop the connection, rather than a request that may not go out twice finding out.
        wire->socket->waitForReadyRead(0);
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
    wire->socket = new QTcpSocket(this);
    wire->socket->setProxy(QNetworkProxy::NoProxy);
    wire->socket->setReadBufferSize(replyBufferBytes);
    wire->idle = new QTimer(wire->socket);
    wire->idle->setSingleShot(true);
    wires_.push_back(std::move(owned));

    connect(wire->idle, &QTimer::timeout, this, [this, wire] { dropWire(wire); });
    connect(wire->socket, &QTcpSocket::connected, this, [this, wire] {
        // Without this, a request's last small segment waits for the peer's delayed ACK.
        wire->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        wire->connected = true;
        if (wire->exchange)
            writeRequest(*wire->exchange);
    });
    connect(wire->socket, &QTcpSocket::bytesWritten, this, [this, wire](qint64) {
        if (!wire->exchange)
            return;
        Exchange& exchange = *wire->exchange;
        endConnectPhase(exchange);
        touch(exchange);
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
        wireLost(wire, error == QAbstractSocket::RemoteHostClosedError);
    });
    wire->socket->connectToHost(host, static_cast<quint16>(port));
    return wire;
}

void HttpClient::attach(const std::shared_ptr<Exchange>& exchange, Wire* wire)
{
    wire->exchange = exchange;
    exchange->wire = wire;
    exchange->parser = std::make_unique<HttpReplyParser>(exchange->request.method == "HEAD");
    if (wire->connected)
        writeRequest(*exchange);
}

void HttpClient::writeRequest(Exchange& exchange)
{
    QTcpSocket* socket = exchange.wire->socket;
    if (!exchange.upload) {
        // Head and body in one write: one segment for a small request. A large body follows
        // in pieces, so the socket never copies megabytes in one turn of the UI thread.
        const bool withBody = exchange.request.method != "GET" && exchange.request.method != "HEAD";
        const QByteArray& body = exchange.request.body;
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
    while (exchange.wire && exchange.upload && exchange.uploadLeft > 0 && !exchange.abortKind
           && exchange.wire->socket->bytesToWrite() < uploadWindow) {
        uploadBuffer_.resize(qsizetype(std::min(exchange.uploadLeft, uploadPieceBytes)));
        const qint64 got = exchange.upload->read(uploadBuffer_.data(), uploadBuffer_.size());
        if (got <= 0) {
            abortFor(exchange, HttpErrorKind::file,
                     exchange.upload->failed() ? exchange.upload->failure() : FileSectionDevice::shortFileMessage());
            return;
        }
        exchange.wire->socket->write(uploadBuffer_.constData(), got);
        exchange.uploadLeft -= got;
    }
}

// False once the wire no longer carries its exchange (done or failed); the wire may be gone.
bool HttpClient::readWire(Wire* wire)
{
    const std::shared_ptr<Exchange> exchange = wire->exchange;
    if (readBuffer_.size() != replyBufferBytes)
        readBuffer_.resize(replyBufferBytes);
    while (true) {
        const qint64 got = wire->socket->read(readBuffer_.data(), readBuffer_.size());
        if (got <= 0)
            return true;
        touch(*exchange);
        if (!consume(exchange, QByteArrayView(readBuffer_.constData(), got)))
            return false;
    }
}

bool HttpClient::consume(const std::shared_ptr<Exchange>& exchange, QByteArrayView data)
{
    Exchange* ex = exchange.get();
    const auto body = [this, ex](QByteArrayView chunk) {
        if (ex->abortKind || ex->finishing || chunk.isEmpty())
            return;
        if (ex->streaming) {
            try {
                ex->request.chunkHandler(chunk);
            } catch (const std::exception& e) {
                abortFor(*ex, HttpErrorKind::file, QString::fromUtf8(e.what()));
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
        exchange.streaming = exchange.request.chunkHandler && status == 200;
        if (exchange.request.headHandler) {
            try {
                exchange.request.headHandler(status, exchange.parser->contentLength());
            } catch (const std::exception& e) {
                abortFor(exchange, HttpErrorKind::file, QString::fromUtf8(e.what()));
                return false;
            }
            if (exchange.abortKind || exchange.finishing)
                return false;
        }
    }
    const qint64 length = exchange.parser->contentLength();
    if (exchange.streaming || exchange.parser->state() != HttpReplyParser::State::body)
        return true;
    if (length > exchange.request.maxBodyBytes) {
        tooLarge(exchange);
        return false;
    }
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
    wire->exchange.reset();
    exchange->wire = nullptr;
    // A reply followed by bytes nobody asked for leaves the connection out of step.
    const bool reuse = parser.keepAlive() && !surplus && !closed_ && !wire->ended && idleTimeout_.count() > 0
        && wire->socket->state() == QAbstractSocket::ConnectedState && wire->socket->bytesAvailable() == 0;
    if (reuse) {
        wire->used = true;
        wire->idle->start(idleTimeout_);
    } else {
        dropWire(wire);
    }
    retire(exchange);
}

void HttpClient::wireLost(Wire* wire, bool peerClosed)
{
    if (wire->ended)
        return;
    wire->ended = true;
    if (!wire->exchange) {
        dropWire(wire);
        return;
    }
    const std::shared_ptr<Exchange> exchange = wire->exchange;
    if (!readWire(wire))
        return;
    HttpReplyParser& parser = *exchange->parser;
    if (peerClosed) {
        parser.endOfInput();
        if (parser.state() == HttpReplyParser::State::done) {
            complete(exchange, false);
            return;
        }
    }
    // A kept connection the peer closed before our request reached it: once more on a new one,
    // unless the body must go out at most once.
    if (!parser.started() && wire->used && !exchange->request.noResend && !exchange->resent) {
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
    else
        abortFor(*exchange, HttpErrorKind::socket, wire->socket->errorString());
}

void HttpClient::abortWire(Exchange& exchange)
{
    const auto it = std::find_if(flying_.begin(), flying_.end(),
                                 [&exchange](const auto& flying) { return flying.get() == &exchange; });
    if (it == flying_.end())
        return;
    const std::shared_ptr<Exchange> held = *it;
    if (Wire* wire = held->wire) {
        wire->exchange.reset();
        held->wire = nullptr;
        dropWire(wire);
    }
    held->error = std::make_exception_ptr(HttpError(*held->abortKind, held->abortMessage));
    retire(held);
}

void HttpClient::dropWire(Wire* wire)
{
    const auto it = std::find_if(wires_.begin(), wires_.end(), [wire](const auto& owned) { return owned.get() == wire; });
    if (it == wires_.end())
        return;
    std::unique_ptr<Wire> owned = std::move(*it);
    wires_.erase(it);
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

#include "moc_http_client.cpp"
