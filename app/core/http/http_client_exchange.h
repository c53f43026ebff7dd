#pragma once

// What the client's two transports share: an exchange, a connection of our own and the
// reply limits; only http_client.cpp and http_client_wire.cpp include it.

#include "core/file_section_device.h"
#include "core/http/http_client.h"
#include "core/http/http_error.h"
#include "core/http/http_reply_parser.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

class QNetworkReply;
class QTcpSocket;

namespace app {

namespace http_client_parts {

// What Qt holds for us before it stops reading the socket; a turn of the UI thread copies
// at most this much. Fresh memory is slow to touch, so the body is reserved once.
inline constexpr qint64 replyBufferBytes = 256 * 1024;
inline constexpr qint64 maxReservedBody = 64 * 1024 * 1024;

inline bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

inline QUrl locationOf(const QUrl& asked, int status, const QByteArray& location)
{
    if (!isRedirectStatus(status) || location.isEmpty())
        return {};
    const QUrl target = QUrl::fromEncoded(location.trimmed());
    return target.isValid() ? asked.resolved(target) : QUrl();
}

} // namespace http_client_parts

struct HttpClient::Exchange {
    explicit Exchange(HttpClientRequest r) : request(std::move(r))
    {
        connectTimer.setSingleShot(true);
        activityTimer.setSingleShot(true);
        totalTimer.setSingleShot(true);
        floorTimer.setSingleShot(true);
    }

    HttpClientRequest request;
    QNetworkReply* reply = nullptr;
    FileSectionDevice* device = nullptr; // a child of the reply
    int pool = -1;
    QTimer connectTimer;
    QTimer activityTimer;
    QTimer totalTimer;
    QTimer floorTimer;
    qint64 movedAtMs = 0; // on the client's clock
    qint64 receivedBytes = 0; // of the reply, head included
    qint64 floorFromMs = 0;   // the floor's window began then, with this many bytes in
    qint64 floorFromBytes = 0;
    bool floorStarted = false;
    bool connecting = true;
    bool headSeen = false;
    bool headHandled = false;
    bool streaming = false; // a 200 body goes to the request's chunk handler
    qint64 streamed = 0;    // what went to it
    QByteArray chunk;
    std::optional<HttpErrorKind> abortKind;
    QString abortMessage;
    bool abortRefused = false;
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

} // namespace app
