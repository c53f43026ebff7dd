#pragma once

// The Speaking Mode probe on Linux: a PulseAudio client (PipeWire's pulse server answers it
// too) on a mainloop thread of its own, for the probe's whole life. It follows every sink
// input and the default source through the server's events and keeps one peak stream on
// each, so that a call answers at once from what the streams measured since the call before.
#include "speaking_audio_probe.h"

#include <cstdint>
#include <memory>
#include <string>

namespace host::pulse {

class PulseAudioProbe : public SpeakingAudioProbe {
public:
    // `server` in libpulse's form ("unix:/path/native"); empty means the session's server.
    // Without a server every answer is empty; a new connection is tried once a second.
    explicit PulseAudioProbe(std::string server = {});
    PulseAudioProbe(std::string server, std::uint32_t ownPid);
    ~PulseAudioProbe() override;
    PulseAudioProbe(const PulseAudioProbe&) = delete;
    PulseAudioProbe& operator=(const PulseAudioProbe&) = delete;

    SpeakingLevelsSample measureLevels(const std::vector<std::string>& watched) override;
    std::vector<AudioSessionInfo<char>> collectSessions() override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace host::pulse
