#pragma once

// The host end of "zorviks/speaking_mode" as the desktop host answers it: "levels" and
// "processes" from scripted lists of replies, every other method as not implemented. A
// scripted reply may be held until release(). It records the watched lists it is sent.
#include "core/method_channel.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace testing_support {

class FakeSpeakingHost : public QObject {
    Q_OBJECT
public:
    struct Reply {
        app::ChannelReply reply;
        // Answers only after release().
        bool held = false;
    };

    explicit FakeSpeakingHost(app::ChannelRegistry& registry);

    // A "levels" reply as the host sends it.
    static QVariantMap levels(double microphone, double external = 0, double communication = 0, double watched = 0,
                              bool microphoneAvailable = true);
    static QVariantMap process(qint64 pid, const QString& executable, double peak = 0, bool active = false,
                               bool communication = false);

    // Replies in order; once the list is used up, every further call gets `levelsAfter`.
    QList<Reply> levelsScript;
    app::ChannelReply levelsAfter = app::ChannelReply::success(levels(0));
    QList<Reply> processesScript;
    app::ChannelReply processesAfter = app::ChannelReply::success(QVariantList{});

    void scriptLevels(const QVariant& value, bool held = false);
    void scriptProcesses(const QVariant& value);
    // Removes the handler, as a host without Speaking Mode has none.
    void removeHandler();
    // Lets every held reply go.
    void release();

    // The "watchedProcesses" value of each "levels" call, in order.
    QList<QVariant> watchedArguments;
    int levelsCalls = 0;
    int processesCalls = 0;
    int heldNow = 0;
    int mostInFlight = 0;
    QList<QVariant> processesArguments;

signals:
    void released();

private:
    QCoro::Task<app::ChannelReply> handle(QString method, QVariant argument);
    static QCoro::Task<app::ChannelReply> notImplemented();

    app::MethodChannel* channel_;
    int inFlight_ = 0;
};

} // namespace testing_support
