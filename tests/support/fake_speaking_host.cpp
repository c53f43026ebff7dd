/*
 * Answers the calls on one method channel from scripts a test fills in beforehand. A known call is
 * counted and its argument recorded, then it takes the front entry of its method's script, or that
 * method's fallback once the script is empty. A held entry suspends the call until release() emits
 * released(), which resumes the waiting calls together.
 */
#include "support/fake_speaking_host.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

#include <algorithm>

namespace testing_support {

FakeSpeakingHost::FakeSpeakingHost(app::ChannelRegistry& registry)
    : channel_(registry.create(QStringLiteral("zorviks/speaking_mode")))
{
    // The handler may be called after this object is gone; the QPointer is null by then and the
    // call gets a plain "not implemented".
    QPointer<FakeSpeakingHost> self(this);
    channel_->hostEnd()->setHandler([self](QString method, QVariant argument) -> QCoro::Task<app::ChannelReply> {
        if (!self)
            return notImplemented();
        return self->handle(std::move(method), std::move(argument));
    });
}

QVariantMap FakeSpeakingHost::levels(double microphone, double external, double communication, double watched,
                                     bool microphoneAvailable)
{
    return {{QStringLiteral("microphonePeak"), microphone},
            {QStringLiteral("externalPeak"), external},
            {QStringLiteral("communicationPeak"), communication},
            {QStringLiteral("watchedPeak"), watched},
            {QStringLiteral("communicationActive"), communication > 0},
            {QStringLiteral("microphoneAvailable"), microphoneAvailable}};
}

QVariantMap FakeSpeakingHost::process(qint64 pid, const QString& executable, double peak, bool active,
                                      bool communication)
{
    return {{QStringLiteral("pid"), pid},
            {QStringLiteral("executable"), executable},
            {QStringLiteral("peak"), peak},
            {QStringLiteral("active"), active},
            {QStringLiteral("communication"), communication}};
}

void FakeSpeakingHost::scriptLevels(const QVariant& value, bool held)
{
    levelsScript.append({app::ChannelReply::success(value), held});
}

void FakeSpeakingHost::scriptProcesses(const QVariant& value)
{
    processesScript.append({app::ChannelReply::success(value), false});
}

void FakeSpeakingHost::removeHandler() { channel_->hostEnd()->clearHandler(); }

void FakeSpeakingHost::release() { emit released(); }

QCoro::Task<app::ChannelReply> FakeSpeakingHost::notImplemented() { co_return app::ChannelReply::notImplemented(); }

// Takes its arguments by value because a held call outlives the caller's frame.
QCoro::Task<app::ChannelReply> FakeSpeakingHost::handle(QString method, QVariant argument)
{
    Reply next;
    if (method == QLatin1String("levels")) {
        ++levelsCalls;
        watchedArguments.append(argument.toMap().value(QStringLiteral("watchedProcesses")));
        // The entry is taken before any wait, so scripted replies are assigned in order of
        // arrival, not of completion.
        next = levelsScript.isEmpty() ? Reply{levelsAfter, false} : levelsScript.takeFirst();
    } else if (method == QLatin1String("processes")) {
        ++processesCalls;
        processesArguments.append(argument);
        next = processesScript.isEmpty() ? Reply{processesAfter, false} : processesScript.takeFirst();
    } else {
        co_return app::ChannelReply::notImplemented();
    }
    // A call that isn't held counts down again without suspending, so overlap needs a held one:
    // while one is held, a second call raises mostInFlight to 2.
    ++inFlight_;
    mostInFlight = std::max(mostInFlight, inFlight_);
    if (next.held) {
        QPointer<FakeSpeakingHost> self(this);
        ++heldNow;
        // The signal isn't remembered: a release() before this point doesn't free the call, so a
        // test should first see heldNow rise.
        co_await qCoro(this, &FakeSpeakingHost::released);
        // The object may have been destroyed during the wait, and the counters below are its
        // members.
        if (!self)
            co_return app::ChannelReply::notImplemented();
        --heldNow;
    }
    --inFlight_;
    co_return next.reply;
}

} // namespace testing_support

#include "moc_fake_speaking_host.cpp"
