/*
 * Answers the channel's method calls with sound measurements, converted between Qt variants and
 * the probe's plain C++ types. The constructor installs a handler that forwards each call to
 * handle, which asks the probe and packs the result into a map or a list. The probe is handed in
 * from outside; platformProbe makes the one that suits the build.
 */
#include "speaking_mode_host.h"

#include <QVariantList>
#include <QVariantMap>

#ifdef Q_OS_WIN
#include "win/core_audio_probe.h"
#else
#include "linux/pulse_audio_probe.h"
#endif

namespace host {

namespace {

// Gives the handler a finished task to return when the host is gone. The handler itself is no
// coroutine, so its captured pointer is not needed once handle has started.
QCoro::Task<app::ChannelReply> notImplemented() { co_return app::ChannelReply::notImplemented(); }

// The non-empty strings under "watchedProcesses" when that is a list; else none.
std::vector<std::string> watchedNames(const QVariant& argument)
{
    std::vector<std::string> names;
    // A wrong type is not reported to the caller: the levels are then measured with no watched
    // names. A list of "a", 5 and "" yields just "a".
    if (argument.typeId() != QMetaType::QVariantMap)
        return names;
    const QVariant list = argument.toMap().value(QStringLiteral("watchedProcesses"));
    if (list.typeId() != QMetaType::QVariantList)
        return names;
    for (const QVariant& element : list.toList()) {
        if (element.typeId() != QMetaType::QString)
            continue;
        std::string name = element.toString().toStdString();
        if (!name.empty())
            names.push_back(std::move(name));
    }
    return names;
}

QVariantMap levelsMap(const SpeakingLevelsSample& sample)
{
    // The peaks keep single precision: widened, not rounded to decimals.
    return {{QStringLiteral("microphonePeak"), double(sample.microphonePeak)},
            {QStringLiteral("externalPeak"), double(sample.externalPeak)},
            {QStringLiteral("communicationPeak"), double(sample.communicationPeak)},
            {QStringLiteral("watchedPeak"), double(sample.watchedPeak)},
            {QStringLiteral("communicationActive"), sample.communicationActive},
            {QStringLiteral("microphoneAvailable"), sample.microphoneAvailable}};
}

QVariantList processList(const std::vector<AudioSessionInfo<char>>& sessions)
{
    QVariantList list;
    list.reserve(qsizetype(sessions.size()));
    for (const AudioSessionInfo<char>& session : sessions) {
        list.append(QVariantMap{{QStringLiteral("pid"), qint32(session.pid)},
                                {QStringLiteral("executable"), QString::fromStdString(session.executable)},
                                {QStringLiteral("peak"), double(session.peak)},
                                {QStringLiteral("active"), session.active},
                                {QStringLiteral("communication"), session.communication}});
    }
    return list;
}

} // namespace

SpeakingModeHost::SpeakingModeHost(app::ChannelEnd* hostEnd, std::unique_ptr<SpeakingAudioProbe> probe,
                                   QObject* parent)
    : QObject(parent), end_(hostEnd), probe_(std::move(probe))
{
    if (!end_)
        return;
    // The handler may be called after this object is gone, so it holds a guarded pointer and
    // checks it on each call.
    QPointer<SpeakingModeHost> self(this);
    end_->setHandler([self](QString method, QVariant argument) -> QCoro::Task<app::ChannelReply> {
        if (!self)
            return notImplemented();
        return self->handle(std::move(method), std::move(argument));
    });
}

SpeakingModeHost::~SpeakingModeHost()
{
    // The end is not owned and may have been destroyed first; the QPointer is null then.
    if (end_)
        end_->clearHandler();
}

std::unique_ptr<SpeakingAudioProbe> SpeakingModeHost::platformProbe()
{
#ifdef Q_OS_WIN
    return std::make_unique<win::CoreAudioProbe>();
#else
    return std::make_unique<pulse::PulseAudioProbe>();
#endif
}

// Takes its arguments by value, so that they live in the coroutine's own frame and not in the
// caller's.
QCoro::Task<app::ChannelReply> SpeakingModeHost::handle(QString method, QVariant argument)
{
    // Both answers are measured at once on this thread: nothing to wait for.
    if (method == QLatin1String("levels"))
        co_return app::ChannelReply::success(levelsMap(probe_->measureLevels(watchedNames(argument))));
    if (method == QLatin1String("processes"))
        co_return app::ChannelReply::success(processList(probe_->collectSessions()));
    co_return app::ChannelReply::notImplemented();
}

} // namespace host

#include "moc_speaking_mode_host.cpp"
