/*
 * Carries method calls between the two ends of a named channel and returns each answer to a
 * waiting coroutine. invoke() keeps a PendingCall in its own frame, queues dispatch() and awaits
 * the finished signal; dispatch() turns away calls that cannot be delivered and passes the rest to
 * serve() on the peer, which runs the handler and completes the call. While it is served, a call
 * is listed in calls_ of both ends, so destroying either one answers it with "channel-closed".
 * Failures travel as ChannelReply values, not as exceptions.
 */
#include "core/method_channel.h"

#include "core/own_error.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace app {

// A call waiting for its reply; completed once, by the handler or by a closing end.
class PendingCall : public QObject {
    Q_OBJECT
public:
    void complete(ChannelReply reply)
    {
        // The first reply wins: when an end closes while the handler is still running, the
        // handler's later reply is dropped here.
        if (done_)
            return;
        // Flag and reply are set before the signal, because a resumed waiter reads reply_ and may
        // end the life of this object.
        done_ = true;
        reply_ = std::move(reply);
        emit finished();
    }
    bool done() const { return done_; }
    const ChannelReply& reply() const { return reply_; }

signals:
    void finished();

private:
    bool done_ = false;
    ChannelReply reply_;
};

ChannelReply ChannelReply::success(QVariant value)
{
    ChannelReply reply;
    reply.value = std::move(value);
    return reply;
}

ChannelReply ChannelReply::error(QString code, QString message, QVariant details)
{
    ChannelReply reply;
    reply.kind = Kind::Error;
    reply.code = std::move(code);
    reply.message = std::move(message);
    reply.details = std::move(details);
    return reply;
}

ChannelReply ChannelReply::notImplemented()
{
    ChannelReply reply;
    reply.kind = Kind::NotImplemented;
    return reply;
}

ChannelReply ChannelReply::noHandler()
{
    ChannelReply reply;
    reply.kind = Kind::NoHandler;
    reply.code = QStringLiteral("no-handler");
    reply.message = QStringLiteral("No handler is installed on the other end of the channel");
    return reply;
}

bool isCodecValue(const QVariant& value)
{
    switch (value.typeId()) {
    // An invalid QVariant, such as the default argument of invoke(), counts as null.
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return true;
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        // Checks nested values recursively, so one unsupported element deep inside rejects the
        // whole list; an empty list passes.
        return std::all_of(list.begin(), list.end(), isCodecValue);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        return std::all_of(map.begin(), map.end(), isCodecValue);
    }
    default:
        return false;
    }
}

namespace {
ChannelReply closedReply()
{
    return ChannelReply::error(QStringLiteral("channel-closed"),
                               QStringLiteral("The channel was closed before the call was answered"));
}
} // namespace

ChannelEnd::ChannelEnd(MethodChannel* channel) : QObject(channel) {}

ChannelEnd::~ChannelEnd()
{
    // peer_ is a raw pointer, so the other end must forget this one; its later calls then get the
    // closed reply from dispatch().
    if (peer_)
        peer_->peer_ = nullptr;
    // Iterates over a copy, since completing a call can resume invoke(), which removes entries
    // from calls_.
    const auto calls = calls_;
    for (const QPointer<PendingCall>& call : calls) {
        if (call)
            call->complete(closedReply());
    }
}

void ChannelEnd::setHandler(ChannelHandler handler) { handler_ = std::move(handler); }

void ChannelEnd::clearHandler() { handler_ = nullptr; }

QCoro::Task<ChannelReply> ChannelEnd::invoke(QString method, QVariant argument)
{
    PendingCall call;
    const QPointer<PendingCall> pending(&call);
    calls_.append(pending);
    QPointer<ChannelEnd> self(this);
    // Dispatch on a later turn, so no reply can arrive inside this call.
    auto dispatchLater = [self, pending, method, argument] {
        if (self)
            self->dispatch(pending, method, argument);
    };
    // With the call as context object, the timer is dropped if the call is destroyed first.
    QTimer::singleShot(0, &call, dispatchLater);
    co_await qCoro(&call, &PendingCall::finished);
    // The end may have been deleted during the wait, while the call itself lives in this
    // coroutine's frame and stays readable.
    if (self)
        self->calls_.removeAll(pending);
    co_return call.reply();
}

void ChannelEnd::dispatch(QPointer<PendingCall> call, QString method, QVariant argument)
{
    if (!call)
        return;
    if (!isCodecValue(argument)) {
        call->complete(ChannelReply::error(QStringLiteral("invalid-argument"),
                                           QStringLiteral("The argument cannot be sent over a channel")));
        return;
    }
    if (!peer_) {
        call->complete(closedReply());
        return;
    }
    if (!peer_->handler_) {
        call->complete(ChannelReply::noHandler());
        return;
    }
    // Listed at the serving end too, so that closing that end also releases the caller.
    peer_->calls_.append(call);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on detached,
    // and the result comes back through complete().
    peer_->serve(call, std::move(method), std::move(argument));
}

QCoro::Task<> ChannelEnd::serve(QPointer<PendingCall> call, QString method, QVariant argument)
{
    QPointer<ChannelEnd> self(this);
    ChannelReply reply;
    try {
        // Copy the handler: it may be replaced or its end destroyed while this call waits.
        const ChannelHandler handler = handler_;
        // Inside the try block, so a handler that throws before it returns a task is also reported
        // as "handler-error".
        auto task = handler(std::move(method), std::move(argument));
        reply = co_await task;
    } catch (const std::exception& e) {
        reply = ChannelReply::error(QStringLiteral("handler-error"), errorMessage(e));
    } catch (...) {
        reply = ChannelReply::error(QStringLiteral("handler-error"), QStringLiteral("Unknown error in the handler"));
    }
    if (reply.isSuccess() && !isCodecValue(reply.value))
        reply = ChannelReply::error(QStringLiteral("invalid-result"),
                                    QStringLiteral("The result cannot be sent over a channel"));
    if (self)
        self->calls_.removeAll(call);
    // The caller's frame, and the call with it, may be gone by now; the QPointer is then null.
    if (call)
        call->complete(std::move(reply));
}

MethodChannel::MethodChannel(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)), appEnd_(new ChannelEnd(this)), hostEnd_(new ChannelEnd(this))
{
    appEnd_->peer_ = hostEnd_;
    hostEnd_->peer_ = appEnd_;
}

// An end deleted earlier leaves a null QPointer, and deleting null does nothing.
MethodChannel::~MethodChannel()
{
    // The ends are children; deleting them now completes their waiting calls.
    delete appEnd_.data();
    delete hostEnd_.data();
}

ChannelRegistry::ChannelRegistry(QObject* parent) : QObject(parent) {}

MethodChannel* ChannelRegistry::create(const QString& name)
{
    if (MethodChannel* existing = channels_.value(name))
        return existing;
    auto* channel = new MethodChannel(name, this);
    channels_.insert(name, channel);
    // Frees the name when a channel is deleted, so create() makes a new one instead of returning a
    // dangling pointer.
    connect(channel, &QObject::destroyed, this, [this, name] { channels_.remove(name); });
    return channel;
}

MethodChannel* ChannelRegistry::channel(const QString& name) const { return channels_.value(name); }

} // namespace app

#include "method_channel.moc"

#include "moc_method_channel.cpp"
