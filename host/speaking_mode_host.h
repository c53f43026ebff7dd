#pragma once

#include "speaking_audio_probe.h"

#include "core/method_channel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>

namespace host {

// The host end of "zorviks/speaking_mode": "levels" and "processes" measured by the probe.
// Installs its handler for its own lifetime.
class SpeakingModeHost : public QObject {
    Q_OBJECT
public:
    SpeakingModeHost(app::ChannelEnd* hostEnd, std::unique_ptr<SpeakingAudioProbe> probe, QObject* parent = nullptr);
    ~SpeakingModeHost() override;

    // The probe of this platform: Core Audio on Windows, the PulseAudio server on Linux.
    static std::unique_ptr<SpeakingAudioProbe> platformProbe();

private:
    QCoro::Task<app::ChannelReply> handle(QString method, QVariant argument);

    QPointer<app::ChannelEnd> end_;
    std::unique_ptr<SpeakingAudioProbe> probe_;
};

} // namespace host
