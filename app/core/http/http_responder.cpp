/*
 * Passes a handler's answer on to the connection that carries it, through an exchange that both
 * share. Status and header fields are only stored there and can change until the exchange has a
 * body kind, which counts as the head being sent. The sending calls look up the live connection
 * first and do nothing, or return false, when there is none. Waiting needs only the exchange, not
 * the connection.
 */
#include "core/http/http_responder.h"

#include "core/http/http_connection.h"

#include <QCoro/QCoroSignal>
#include <QMetaMethod>

namespace app {

void HttpExchange::markComplete()
{
    if (complete_)
        return;
    complete_ = true;
    // Most answers have nobody waiting, and a later waiter sees isComplete() first: the
    // queued signal (an event-loop wake-up each) is only for those already waiting.
    if (isSignalConnected(QMetaMethod::fromSignal(&HttpExchange::completed)))
        QMetaObject::invokeMethod(this, &HttpExchange::completed, Qt::QueuedConnection);
}

HttpResponder::HttpResponder(std::shared_ptr<HttpExchange> exchange) : exchange_(std::move(exchange)) {}

HttpConnection* HttpResponder::liveConnection() const
{
    // Null once the answer is complete, even if the connection itself lives on, so nothing more is
    // written for a finished answer.
    if (exchange_->isComplete())
        return nullptr;
    return exchange_->connection.data();
}

void HttpResponder::setStatus(int status)
{
    if (!headSent())
        exchange_->status = status;
}

void HttpResponder::setHeader(const QByteArray& name, const QByteArray& value)
{
    if (headSent())
        return;
    for (auto& field : exchange_->headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0) {
            field.second = value;
            return;
        }
    }
    exchange_->headers.append({name, value});
}

void HttpResponder::removeHeader(const QByteArray& name)
{
    if (headSent())
        return;
    // Takes out every match, while setHeader() replaces only the first one it finds.
    exchange_->headers.removeIf([&](const auto& field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
}

void HttpResponder::send(QByteArray body)
{
    if (HttpConnection* connection = liveConnection())
        connection->sendFixed(exchange_.get(), std::move(body));
}

void HttpResponder::send(int status, QByteArray body)
{
    setStatus(status);
    send(std::move(body));
}

bool HttpResponder::sendFile(const QString& path)
{
    HttpConnection* connection = liveConnection();
    return connection && connection->sendFile(exchange_.get(), path);
}

bool HttpResponder::beginStream()
{
    HttpConnection* connection = liveConnection();
    return connection && connection->beginStream(exchange_.get());
}

bool HttpResponder::write(const QByteArray& chunk)
{
    HttpConnection* connection = liveConnection();
    return connection && connection->writeChunk(exchange_.get(), chunk);
}

void HttpResponder::finish()
{
    if (HttpConnection* connection = liveConnection())
        connection->finish(exchange_.get());
}

bool HttpResponder::headSent() const { return exchange_->body != HttpExchange::Body::None; }

bool HttpResponder::isDone() const { return exchange_->isComplete(); }

QCoro::Task<> HttpResponder::done() const { return waitDone(exchange_); }

// Takes the shared pointer by value: the coroutine frame then holds its own reference, and the
// exchange stays alive while it is awaited, even if the last responder is destroyed.
QCoro::Task<> HttpResponder::waitDone(std::shared_ptr<HttpExchange> exchange)
{
    if (!exchange->isComplete())
        co_await qCoro(exchange.get(), &HttpExchange::completed);
}

} // namespace app

#include "moc_http_responder.cpp"
