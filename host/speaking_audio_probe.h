#pragma once

// What the Speaking Mode channel asks of the platform's sound system; plain C++, texts UTF-8.
#include "audio_session_rules.h"

#include <string>
#include <vector>

namespace host {

class SpeakingAudioProbe {
public:
    virtual ~SpeakingAudioProbe() = default;
    // The microphone and the other programs' peaks; `watched` are exact executable names.
    virtual SpeakingLevelsSample measureLevels(const std::vector<std::string>& watched) = 0;
    // One entry per other process with sound, in first-seen order.
    virtual std::vector<AudioSessionInfo<char>> collectSessions() = 0;
};

} // namespace host
