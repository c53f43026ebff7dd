#pragma once

// How audio sessions of other programs become the Speaking Mode answers, the same on every
// platform: which sessions count, how a process is named, and how the peaks add up. Plain
// C++, so that the Windows lane builds it too. Texts are UTF-16 (wchar_t) on Windows and
// UTF-8 (char) on Linux.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// One process with audio sessions.
template <class Char>
struct AudioSessionInfo {
    std::uint32_t pid = 0;
    // The image's file name, A–Z lowered.
    std::basic_string<Char> executable;
    // 0..1, the highest of its sessions.
    float peak = 0;
    bool active = false;
    bool communication = false;

    bool operator==(const AudioSessionInfo&) const = default;
};

// One measurement; every peak 0..1.
struct SpeakingLevelsSample {
    float microphonePeak = 0;
    float externalPeak = 0;
    float communicationPeak = 0;
    float watchedPeak = 0;
    bool communicationActive = false;
    bool microphoneAvailable = false;
};

// Above 1 gives 1, below 0 (and not a number) gives 0.
float clampPeak(float peak);

// System sounds (pid 0) and the host's own playback are never another program's sound.
inline bool countsAsOtherProcess(std::uint32_t pid, std::uint32_t ownPid) { return pid != 0 && pid != ownPid; }

// The part after the last "\" or "/", with only the letters A–Z lowered.
template <class Char>
std::basic_string<Char> executableFromImagePath(std::basic_string_view<Char> path)
{
    std::size_t start = path.size();
    while (start > 0 && path[start - 1] != Char('\\') && path[start - 1] != Char('/'))
        --start;
    std::basic_string<Char> name(path.substr(start));
    for (Char& c : name) {
        if (c >= Char('A') && c <= Char('Z'))
            c = Char(c - Char('A') + Char('a'));
    }
    return name;
}

// Windows: exactly one of the nine communication programs' file names.
bool isCommunicationProgram(std::wstring_view executable);
// Linux: the same programs without ".exe", plus the Linux file names of two of them.
bool isCommunicationProgram(std::string_view executable);

// Adds one session: skipped for pid 0, the own pid or an empty name; the peak clamped; a
// process already listed keeps its place, takes the higher peak and the OR of the flags.
template <class Char>
void mergeSession(std::vector<AudioSessionInfo<Char>>& list, std::uint32_t ownPid, std::uint32_t pid,
                  std::basic_string<Char> executable, float peak, bool active)
{
    if (!countsAsOtherProcess(pid, ownPid) || executable.empty())
        return;
    peak = clampPeak(peak);
    const bool communication = isCommunicationProgram(std::basic_string_view<Char>(executable));
    for (AudioSessionInfo<Char>& entry : list) {
        if (entry.pid != pid)
            continue;
        entry.peak = std::max(entry.peak, peak);
        entry.active = entry.active || active;
        entry.communication = entry.communication || communication;
        return;
    }
    list.push_back({pid, std::move(executable), peak, active, communication});
}

// The session part of a sample: the highest peak of all, of the communication programs (and
// whether one is active), and of the watched names, compared exactly and case-sensitively.
template <class Char>
void aggregateSessions(const std::vector<AudioSessionInfo<Char>>& list,
                       const std::vector<std::basic_string<Char>>& watched, SpeakingLevelsSample& sample)
{
    for (const AudioSessionInfo<Char>& entry : list) {
        sample.externalPeak = std::max(sample.externalPeak, entry.peak);
        if (entry.communication) {
            sample.communicationPeak = std::max(sample.communicationPeak, entry.peak);
            sample.communicationActive = sample.communicationActive || entry.active;
        }
        if (std::find(watched.begin(), watched.end(), entry.executable) != watched.end())
            sample.watchedPeak = std::max(sample.watchedPeak, entry.peak);
    }
}

} // namespace host
