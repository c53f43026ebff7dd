#pragma once

// The host end of "zorviks/taskbar_player" as the desktop host answers it: "configure" and
// "update" (any argument) with empty success, every other method as not implemented. It
// records the calls, can answer with an error or have no handler, and presses buttons.
#include "core/method_channel.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace testing_support {

class FakeTaskbarHost : public QObject {
public:
    enum class Mode { Answer, Error, NotImplemented, NoHandler };
    struct Call {
        QString method;
        QVariant argument;
    };

    explicit FakeTaskbarHost(app::ChannelRegistry& registry)
        : channel_(registry.create(QStringLiteral("zorviks/taskbar_player")))
    {
        setMode(Mode::Answer);
    }

    void setMode(Mode mode)
    {
        mode_ = mode;
        if (mode == Mode::NoHandler) {
            channel_->hostEnd()->clearHandler();
            return;
        }
        QPointer<FakeTaskbarHost> self(this);
        channel_->hostEnd()->setHandler([self](QString method, QVariant argument) -> QCoro::Task<app::ChannelReply> {
            if (!self)
                return notImplemented();
            return self->handle(std::move(method), std::move(argument));
        });
    }

    int count(const QString& method) const
    {
        int n = 0;
        for (const Call& call : calls)
            n += call.method == method ? 1 : 0;
        return n;
    }
    QList<QVariantMap> updates() const
    {
        QList<QVariantMap> maps;
        for (const Call& call : calls) {
            if (call.method == QLatin1String("update"))
                maps << call.argument.toMap();
        }
        return maps;
    }

    // A button press as the host sends it; the host itself never waits for the answer.
    QCoro::Task<app::ChannelReply> press(QVariant argument)
    {
        return channel_->hostEnd()->invoke(QStringLiteral("action"), std::move(argument));
    }

    static constexpr auto kErrorCode = "taskbar-busy";
    QList<Call> calls;

private:
    static QCoro::Task<app::ChannelReply> notImplemented() { co_return app::ChannelReply::notImplemented(); }

    QCoro::Task<app::ChannelReply> handle(QString method, QVariant argument)
    {
        calls.append({method, argument});
        if (mode_ == Mode::Error)
            co_return app::ChannelReply::error(QString::fromLatin1(kErrorCode), QStringLiteral("Taskleiste belegt"));
        if (mode_ == Mode::NotImplemented)
            co_return app::ChannelReply::notImplemented();
        if (method == QLatin1String("configure") || method == QLatin1String("update"))
            co_return app::ChannelReply::success();
        co_return app::ChannelReply::notImplemented();
    }

    app::MethodChannel* channel_;
    Mode mode_ = Mode::Answer;
};

} // namespace testing_support
