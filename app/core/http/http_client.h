#pragma once

// The HTTP room of core: the client and its connections, the reply and request parsers,
// the server, its responder and requests, the error and the shared syntax.

#include "app_export.h"

#include "core/http/http_error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QTimer;

namespace app {

class Clock;

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// A body of a prefix and a file's first `length` bytes, read while it is sent.
struct HttpFileBody {
    QByteArray prefix;
    QString filePath;
    qint64 length = 0;
};

struct HttpClientRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    std::optional<HttpFileBody> fileBody; // replaces body
    QByteArray contentType;               // POST and PUT
    // The body goes out at most once: a connection that closes before the reply fails the
    // request (HttpErrorKind::socket) instead of sending it again on a new one, since
    // the peer may have acted on it already.
    bool noResend = false;
    // From the hand-over until the request is on the wire.
    std::chrono::milliseconds connectTimeout{10000};
    // The longest pause after the last byte moved: waiting for the head, and between body
    // bytes both ways.
    std::chrono::milliseconds headTimeout{30000};
    // The longest the whole exchange may take, however the bytes move: a reply that drips
    // for ever ends here. None: no such bound.
    std::optional<std::chrono::milliseconds> totalTimeout;
    // The slowest a reply may come once its first byte is in: fewer than `bytes` in any
    // `window` fails the exchange as a stall (HttpErrorKind::timeout), however often a byte
    // keeps the pause above from running out. None: no floor.
    struct Floor {
        qint64 bytes = 1024;
        std::chrono::milliseconds window{30000};
    };
    std::optional<Floor> replyFloor;
    // The most body bytes a reply may bring; a longer one fails (HttpErrorKind::tooLarge) with
    // `tooLargeMessage`, or a text of ours when that is empty.
    qint64 maxBodyBytes = qint64(1) << 30;
    QString tooLargeMessage;
    // Who answers, for the time-out messages ("Handy", "Server").
    QString peer = QStringLiteral("Server");
    // GET only: how many redirects (301, 302, 303, 307, 308) to an http or https address are
    // followed, each a new request with the same headers and limits. 0: a 3xx is the reply.
    int maxRedirects = 0;
    // Trusted for this request besides the system's authorities; the peer is verified all
    // the same.
    QList<QSslCertificate> caCertificates;
    // Called once with every reply's status and Content-Length (-1 without one) before its
    // body. With chunkHandler set, a 200 reply's body goes to it as it comes instead of into
    // the reply: each call gets what one read took (at most the read buffer); maxBodyBytes
    // bounds what it gets in all, and a larger announced length fails before either handler
    // is called. A throw from either handler fails the exchange (HttpErrorKind::file, the
    // exception's text).
    std::function<void(int status, qint64 contentLength)> headHandler;
    std::function<void(QByteArrayView chunk)> chunkHandler;
};

struct HttpClientReply {
    int status = 0;
    QByteArray body;
    // A 3xx reply's Location, resolved against the address asked; empty otherwise.
    QUrl location;
};

// Loads the TLS library and its defaults, as the first https request would on its way: a
// while of the calling thread, which a caller may want in a turn of its own.
APP_EXPORT void prepareTls();

// HTTP/1.1 client for P connections to one host: at most P requests in flight (more wait in
// its queue). Plain http goes over sockets of our own with Nagle's delay off, so no request
// waits on the peer's delayed acknowledgement; each connection carries one request at a
// time (no pipelining) and is kept for the next until idle for idleTimeout. https goes
// through QNetworkAccessManager, spread over ⌈P/6⌉ managers, since a manager opens at most
// six connections per host. No proxy, no redirects followed unless a request asks for it
// (maxRedirects), no HTTP/2, and no compressed replies: every request says
// "Accept-Encoding: identity", so a small body can never inflate into gigabytes.
// Held through std::shared_ptr by every call that uses it; forceClose() ends it.
class APP_EXPORT HttpClient : public QObject, public std::enable_shared_from_this<HttpClient> {
    Q_OBJECT
public:
    static std::shared_ptr<HttpClient> create(int maxConnections = 1,
                                              std::chrono::seconds idleTimeout = std::chrono::seconds(120));
    ~HttpClient() override;

    // The reply, whatever its status; transport failures throw HttpError.
    QCoro::Task<HttpClientReply> send(HttpClientRequest request);

    // Aborts every request in flight at once, fails the queued ones and drops idle
    // connections; later requests fail at once.
    void forceClose();
    bool isClosed() const { return closed_; }

    int maxConnections() const { return maxConnections_; }
    int managerCount() const { return static_cast<int>(pools_.size()); }
    int inFlight() const { return static_cast<int>(flying_.size()); }
    int queued() const { return static_cast<int>(queue_.size()); }
    // The running total deadlines of the requests in flight, for tests that drive them.
    std::vector<const QTimer*> totalDeadlines() const;
    // The same for the pause after the last byte moved, counted on `clock` (the monotonic
    // scale of a clock of its own unless set; the caller keeps it alive), so a test that
    // moves the clock by hand decides when a pause has run out.
    std::vector<const QTimer*> activityDeadlines() const;
    // The same for the reply floor's windows, counted on that clock too.
    std::vector<const QTimer*> floorDeadlines() const;
    void setClock(const Clock* clock);
    // Bytes our own connections handed to the system so far.
    qint64 bytesWritten() const { return bytesWritten_; }
    // Reply bytes our own connections took so far.
    qint64 bytesRead() const { return bytesRead_; }

private:
    struct Exchange;
    struct Wire;
    struct Pool {
        QNetworkAccessManager* manager = nullptr;
        int capacity = 0;
        int busy = 0;
    };

    HttpClient(int maxConnections, std::chrono::seconds idleTimeout);
    void pump();
    void start(const std::shared_ptr<Exchange>& exchange, int pool);
    void endConnectPhase(Exchange& exchange);
    void touch(Exchange& exchange);
    // Reply bytes in, for the floor.
    void received(Exchange& exchange, qint64 bytes);
    void readBody(Exchange& exchange);
    void tooLarge(Exchange& exchange);
    void abortFor(Exchange& exchange, HttpErrorKind kind, const QString& message);
    void finished(const std::shared_ptr<Exchange>& exchange);
    void settle(const std::shared_ptr<Exchange>& exchange);
    void armTimers(Exchange& exchange);
    void retire(const std::shared_ptr<Exchange>& exchange);
    // Our own transport for plain http.
    void startWire(const std::shared_ptr<Exchange>& exchange);
    Wire* acquireWire(const QUrl& url);
    void attach(const std::shared_ptr<Exchange>& exchange, Wire* wire);
    void writeRequest(Exchange& exchange);
    void feedUpload(Exchange& exchange);
    bool readWire(Wire* wire);
    bool consume(const std::shared_ptr<Exchange>& exchange, QByteArrayView data);
    bool handleHead(Exchange& exchange);
    void complete(const std::shared_ptr<Exchange>& exchange, bool surplus);
    void wireLost(Wire* wire, bool peerClosed);
    void abortWire(Exchange& exchange);
    void dropWire(Wire* wire);

    int maxConnections_;
    std::chrono::seconds idleTimeout_;
    std::unique_ptr<Clock> ownClock_;
    const Clock* clock_ = nullptr;
    qint64 bytesWritten_ = 0;
    qint64 bytesRead_ = 0;
    bool closed_ = false;
    std::vector<Pool> pools_;
    std::deque<std::shared_ptr<Exchange>> queue_;
    std::vector<std::shared_ptr<Exchange>> flying_;
    std::vector<std::unique_ptr<Wire>> wires_;
    QByteArray readBuffer_;
    QByteArray uploadBuffer_;
};

} // namespace app
