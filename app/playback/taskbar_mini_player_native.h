#pragma once

#include "app_export.h"

#include "core/method_channel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <stdexcept>

namespace app {

// A call on the taskbar channel that the host did not answer with success; reply() holds
// the answer (an error, "not implemented", or no handler / no channel at all).
class APP_EXPORT TaskbarChannelError : public std::runtime_error {
public:
    explicit TaskbarChannelError(ChannelReply reply);
    const ChannelReply& reply() const { return reply_; }
    bool isMissingImplementation() const { return reply_.isMissingImplementation(); }

private:
    ChannelReply reply_;
};

// The application end of "zorviks/taskbar_player": the host's thumbnail toolbar sends
// button presses as "action", and gets the now-playing state through "update". Holds no
// playback state; every update carries all of it.
class APP_EXPORT TaskbarMiniPlayerNative : public QObject {
    Q_OBJECT
public:
    static constexpr auto kChannelName = "zorviks/taskbar_player";
    // Runs one button press; it must not be a capturing lambda coroutine.
    using ActionHandler = std::function<QCoro::Task<>(QString action)>;

    // None means there is no channel: bind fails and updates are dropped as unimplemented.
    explicit TaskbarMiniPlayerNative(ChannelEnd* appEnd, QObject* parent = nullptr);

    // Installs the handler of incoming calls, then asks the host to set up its toolbar and
    // waits. Throws TaskbarChannelError when "configure" fails (also when unimplemented).
    QCoro::Task<> bind(ActionHandler handler);
    // Sends the now-playing state. A missing implementation is no error; any other failure
    // throws TaskbarChannelError.
    QCoro::Task<> update(QString title, QString artist, QString coverPath, bool isPlaying, double volume);

private:
    QCoro::Task<ChannelReply> handleCall(QString method, QVariant argument);

    QPointer<ChannelEnd> end_;
    ActionHandler handler_;
};

} // namespace app
