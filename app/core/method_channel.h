#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

namespace app {

// The answer to a method call on a named channel.
struct APP_EXPORT ChannelReply {
    enum class Kind { Success, Error, NotImplemented, NoHandler };

    Kind kind = Kind::Success;
    QVariant value;
    QString code;
    QString message;
    QVariant details;

    static ChannelReply success(QVariant value = {});
    static ChannelReply error(QString code, QString message, QVariant details = {});
    static ChannelReply notImplemented();
    static ChannelReply noHandler();

    bool isSuccess() const { return kind == Kind::Success; }
    // Either the other side does not know the method or it has no handler at all.
    bool isMissingImplementation() const { return kind == Kind::NotImplemented || kind == Kind::NoHandler; }
};

// True for the kinds the standard method codec carries: null, bool, whole number,
// real, string, bytes, list and map (of such values).
APP_EXPORT bool isCodecValue(const QVariant& value);

// Handles one call. It must not be a capturing lambda coroutine: the call may
// outlive the handler object. Call a member coroutine from it instead.
using ChannelHandler = std::function<QCoro::Task<ChannelReply>(QString method, QVariant argument)>;

class MethodChannel;
class PendingCall;

// One end of a channel: installs its own handler and invokes methods on the other end.
class APP_EXPORT ChannelEnd : public QObject {
    Q_OBJECT
public:
    ~ChannelEnd() override;

    void setHandler(ChannelHandler handler);
    void clearHandler();
    bool hasHandler() const { return bool(handler_); }

    // Never throws; the reply arrives on a later event-loop turn.
    QCoro::Task<ChannelReply> invoke(QString method, QVariant argument = {});

private:
    friend class MethodChannel;
    explicit ChannelEnd(MethodChannel* channel);
    void dispatch(QPointer<PendingCall> call, QString method, QVariant argument);
    QCoro::Task<> serve(QPointer<PendingCall> call, QString method, QVariant argument);

    ChannelEnd* peer_ = nullptr;
    ChannelHandler handler_;
    QList<QPointer<PendingCall>> calls_; // calls this end made or serves
};

// A named channel with an application end and a host end.
class APP_EXPORT MethodChannel : public QObject {
    Q_OBJECT
public:
    explicit MethodChannel(QString name, QObject* parent = nullptr);
    ~MethodChannel() override;

    const QString& name() const { return name_; }
    ChannelEnd* appEnd() const { return appEnd_; }
    ChannelEnd* hostEnd() const { return hostEnd_; }

private:
    QString name_;
    // Either end may be deleted on its own before the channel.
    QPointer<ChannelEnd> appEnd_;
    QPointer<ChannelEnd> hostEnd_;
};

// Owned by the host; holds the named channels of the process.
class APP_EXPORT ChannelRegistry : public QObject {
    Q_OBJECT
public:
    explicit ChannelRegistry(QObject* parent = nullptr);

    // Creates the channel, or returns the existing one of that name.
    MethodChannel* create(const QString& name);
    // None when no channel of that name exists.
    MethodChannel* channel(const QString& name) const;

private:
    QHash<QString, MethodChannel*> channels_;
};

} // namespace app
