#pragma once

// The Speaking Mode probe on Windows: Core Audio, measured afresh on each call, on the UI
// thread (a single-threaded apartment). Qt-free.
#include "audio_session_rules.h"
#include "speaking_audio_probe.h"

#include <cstdint>
#include <string>
#include <vector>

struct IMMDevice;

namespace host::win {

using SessionList = std::vector<AudioSessionInfo<wchar_t>>;

// The sessions of the default render endpoints of the console, multimedia and communications
// roles, in that order, merged per process; the own process left out.
SessionList collectRenderSessions(std::uint32_t ownPid);
// The sessions of one endpoint, merged into `list`; a failure ends this endpoint's scan.
void collectEndpointSessions(IMMDevice* endpoint, std::uint32_t ownPid, SessionList& list);
// The image's file name with A–Z lowered; empty when the process cannot be queried.
std::wstring processExecutableName(std::uint32_t pid);
// The microphone (communications, else console capture endpoint) and the render sessions.
SpeakingLevelsSample measureSpeakingLevels(std::uint32_t ownPid, const std::vector<std::wstring>& watched);

// The channel's view: texts converted at the edge (a name that converts to nothing is empty).
class CoreAudioProbe : public SpeakingAudioProbe {
public:
    SpeakingLevelsSample measureLevels(const std::vector<std::string>& watched) override;
    std::vector<AudioSessionInfo<char>> collectSessions() override;
};

} // namespace host::win
