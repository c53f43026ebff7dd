/*
 * Connects the application to the host's taskbar channel in both directions. Outgoing calls,
 * "configure" from bind and "update" from update, wait for the host's reply and turn failures into
 * TaskbarChannelError. Incoming calls reach handleCall, which runs the handler stored by bind and
 * turns its exceptions into error replies, so they do not escape into the channel.
 */
#include "playback/taskbar_mini_player_native.h"

#include "core/own_error.h"

#include <QMetaType>
#include <QVariantMap>

#include <exception>

namespace app {

namespace {

QString describe(const ChannelReply& reply)
{
    switch (reply.kind) {
    case ChannelReply::Kind::NotImplemented: return QStringLiteral("not implemented");
    case ChannelReply::Kind::NoHandler: return QStringLiteral("no handler");
    case ChannelReply::Kind::Error: return reply.code + QStringLiteral(": ") + reply.message;
    case ChannelReply::Kind::Success: break;
    }
    return QStringLiteral("success");
}

// The channel lambda is no coroutine itself, yet must return a task even when the object is gone.
// A lambda coroutine would read its captures from the lambda object, which may be destroyed while
// it is suspended.
QCoro::Task<ChannelReply> answeredEmpty() { co_return ChannelReply::success(); }

} // namespace

// The base class is initialised before reply_, so the message is built before the reply is moved
// away.
TaskbarChannelError::TaskbarChannelError(ChannelReply reply)
    : std::runtime_error(QStringLiteral("Taskbar channel: %1").arg(describe(reply)).toStdString()),
      reply_(std::move(reply))
{
}

TaskbarMiniPlayerNative::TaskbarMiniPlayerNative(ChannelEnd* appEnd, QObject* parent)
    : QObject(parent), end_(appEnd)
{
}

QCoro::Task<> TaskbarMiniPlayerNative::bind(ActionHandler handler)
{
    if (!end_)
        throw TaskbarChannelError(ChannelReply::noHandler());
    handler_ = std::move(handler);
    // A plain lambda: the channel may call it after this object is gone (the registry
    // outlives the page state), and then answers empty.
    QPointer<TaskbarMiniPlayerNative> self(this);
    // The handler is installed before "configure" is sent, so a button press that arrives while
    // the host is still answering is already handled.
    end_->setHandler([self](QString method, QVariant argument) -> QCoro::Task<ChannelReply> {
        if (!self)
            return answeredEmpty();
        return self->handleCall(std::move(method), std::move(argument));
    });
    QPointer<ChannelEnd> end = end_;
    const QString method = QStringLiteral("configure");
    auto configuring = end->invoke(method);
    // Nothing after this wait touches a member, so the object may be destroyed while the reply is
    // pending.
    const ChannelReply reply = co_await configuring;
    if (!reply.isSuccess())
        throw TaskbarChannelError(reply);
}

QCoro::Task<> TaskbarMiniPlayerNative::update(QString title, QString artist, QString coverPath, bool isPlaying,
                                              double volume)
{
    if (!end_)
        co_return;
    QPointer<ChannelEnd> end = end_;
    const QVariantMap state{
        {QStringLiteral("title"), title},
        {QStringLiteral("artist"), artist},
        {QStringLiteral("coverPath"), coverPath},
        {QStringLiteral("isPlaying"), isPlaying},
        {QStringLiteral("volume"), volume},
    };
    const QString method = QStringLiteral("update");
    auto sending = end->invoke(method, state);
    const ChannelReply reply = co_await sending;
    if (reply.isSuccess() || reply.isMissingImplementation())
        co_return;
    throw TaskbarChannelError(reply);
}

QCoro::Task<ChannelReply> TaskbarMiniPlayerNative::handleCall(QString method, QVariant argument)
{
    // Only a text counts as an action; anything else is answered and ignored.
    if (method != QLatin1String("action") || argument.typeId() != QMetaType::QString || !handler_)
        co_return ChannelReply::success();
    // The local copy keeps the callable alive during the wait, even if bind replaces handler_ or
    // this object is destroyed meanwhile.
    const ActionHandler handler = handler_;
    try {
        co_await handler(argument.toString());
    } catch (const TaskbarChannelError& e) {
        const ChannelReply& failed = e.reply();
        // TaskbarChannelError is itself a std::exception, so its catch has to come first. A host
        // error travels back with its own code, message and details; the other kinds are answered
        // under the code "taskbar".
        if (failed.kind == ChannelReply::Kind::Error)
            co_return ChannelReply::error(failed.code, failed.message, failed.details);
        co_return ChannelReply::error(QStringLiteral("taskbar"), errorMessage(e));
    } catch (const std::exception& e) {
        co_return ChannelReply::error(QStringLiteral("action-failed"), errorMessage(e));
    }
    co_return ChannelReply::success();
}

} // namespace app

#include "moc_taskbar_mini_player_native.cpp"
