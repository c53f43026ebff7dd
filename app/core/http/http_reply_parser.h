#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

namespace app {

// The reply of an HTTP/1.1 peer we do not trust, read incrementally: bounded status line,
// head and chunk-size lines, Content-Length or chunked bodies or a body read to the close.
// Anything else fails with a German reason.
class APP_EXPORT HttpReplyParser {
public:
    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr int maxHeaderLines = 200;
    static constexpr qsizetype maxChunkLineBytes = 1024;
    static constexpr int maxInterimReplies = 16;

    enum class State { head, body, done, failed };

    // bodyless: the request was a HEAD, so no reply brings a body.
    explicit HttpReplyParser(bool bodyless = false);

    // Takes bytes from `data` and returns how many it took. It stops right after a final
    // head, so the caller can look at it before the body comes, and once the reply is
    // done; what follows a done reply is not its own. Body bytes go to `body` as views
    // into `data`.
    qsizetype feed(QByteArrayView data, const std::function<void(QByteArrayView)>& body);
    // The peer closed: a body read to the close is done, anything else unfinished fails.
    void endOfInput();

    State state() const { return state_; }
    bool headReady() const { return state_ == State::body || state_ == State::done; }
    int status() const { return status_; }
    // -1 without a Content-Length (or with a chunked body).
    qint64 contentLength() const { return contentLength_; }
    // Names lower-case, values trimmed, in the order they came.
    const QList<std::pair<QByteArray, QByteArray>>& headers() const { return headers_; }
    QByteArray header(QByteArrayView lowerName) const;
    // Whether the connection may carry another request after this reply.
    bool keepAlive() const { return keepAlive_; }
    // Whether any byte of a reply came.
    bool started() const { return started_; }
    const QString& error() const { return error_; }

private:
    enum class Body { none, length, chunked, toClose };
    enum class Chunk { size, data, dataEnd, trailer };

    qsizetype feedHead(QByteArrayView data);
    qsizetype feedChunked(QByteArrayView data, const std::function<void(QByteArrayView)>& body);
    bool parseHead();
    bool parseChunkSize();
    void fail(const QString& reason);

    bool bodyless_;
    State state_ = State::head;
    Body bodyKind_ = Body::none;
    Chunk chunk_ = Chunk::size;
    bool started_ = false;
    bool keepAlive_ = true;
    int status_ = 0;
    qint64 contentLength_ = -1;
    qint64 remaining_ = 0;
    QByteArray line_; // the head, a chunk-size line or the trailer so far
    qsizetype trailerBytes_ = 0;
    int interim_ = 0;
    QList<std::pair<QByteArray, QByteArray>> headers_;
    QString error_;
};

} // namespace app
