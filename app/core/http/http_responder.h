#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <utility>

namespace app {

class HttpConnection;

// The state of one request's answer, shared by the connection and every copy of its
// responder. It outlives the connection, so a late handler finds it complete.
class APP_EXPORT HttpExchange : public QObject {
    Q_OBJECT
public:
    enum class Body { None, Fixed, File, Stream };

    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    Body body = Body::None; // what the handler answered with; None until the head is sent
    QPointer<HttpConnection> connection;

    bool isComplete() const { return complete_; }
    // Once: the answer is complete or the connection is gone. Waiters resume on a
    // later event-loop turn, never inside the connection's own step.
    void markComplete();

signals:
    void completed();

private:
    bool complete_ = false;
};

// The handler's handle on its answer. Copies share one answer; every call is safe after
// the connection is gone (writes do nothing, done() is complete).
class APP_EXPORT HttpResponder {
public:
    explicit HttpResponder(std::shared_ptr<HttpExchange> exchange);

    void setStatus(int status);
    // Replaces a field of that name (also one of the server's own).
    void setHeader(const QByteArray& name, const QByteArray& value);
    // Drops the handler's fields of that name before the head is sent.
    void removeHeader(const QByteArray& name);

    // A fixed body with its Content-Length (none and no body for 204).
    void send(QByteArray body = {});
    void send(int status, QByteArray body = {});
    // False when the file cannot be opened; nothing is sent then.
    bool sendFile(const QString& path);
    // A body of unknown length: each write() goes out at once.
    bool beginStream();
    // False once the connection is gone or was dropped.
    bool write(const QByteArray& chunk);
    void finish();

    bool headSent() const;
    bool isDone() const;
    // Completes when the answer is complete or the connection is gone.
    QCoro::Task<> done() const;

private:
    static QCoro::Task<> waitDone(std::shared_ptr<HttpExchange> exchange);
    HttpConnection* liveConnection() const;

    std::shared_ptr<HttpExchange> exchange_;
};

} // namespace app
