#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <utility>

namespace app {

class HttpRequestParser;

// One parsed HTTP/1.x request: method, target, headers and the decoded body.
class APP_EXPORT HttpRequest {
public:
    using Header = std::pair<QByteArray, QByteArray>;

    // Case-sensitive, as sent.
    const QByteArray& method() const { return method_; }
    const QByteArray& target() const { return target_; }
    // The target before "?", not decoded; for the absolute form its path, "*" for OPTIONS.
    const QByteArray& path() const { return path_; }
    const QByteArray& query() const { return query_; }
    // The first value of that query name, percent-decoded ("+" stays); null when absent.
    QString queryValue(QByteArrayView name) const;
    // Case-insensitive; repeated fields joined by ", "; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    const QList<Header>& headers() const { return headers_; }
    const QByteArray& body() const { return body_; }

    int minorVersion() const { return minorVersion_; }
    bool isHttp11() const { return minorVersion_ >= 1; }
    bool isHead() const { return method_ == "HEAD"; }
    // HTTP/1.1 unless "Connection: close"; HTTP/1.0 always closes.
    bool keepAlive() const { return keepAlive_; }
    // The address the request came from.
    const QHostAddress& peerAddress() const { return peer_; }

private:
    friend class HttpRequestParser;
    friend class HttpConnection;

    QByteArray method_;
    QByteArray target_;
    QByteArray path_;
    QByteArray query_;
    QList<Header> headers_;
    QByteArray body_;
    int minorVersion_ = 1;
    bool keepAlive_ = true;
    QHostAddress peer_;
};

} // namespace app
