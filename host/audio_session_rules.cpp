/*
 * Limits peaks to 0..1 and tells by exact comparison whether an executable is a communication
 * program; mergeSession in the header uses both, with names already lowered.
 */
#include "audio_session_rules.h"

#include <array>

namespace host {

float clampPeak(float peak)
{
    // Written as a negation because a NaN fails every ordered comparison and so lands here too.
    if (!(peak > 0))
        return 0;
    return peak > 1 ? 1 : peak;
}

bool isCommunicationProgram(std::wstring_view executable)
{
    static constexpr std::array<std::wstring_view, 9> names{
        L"discord.exe", L"teamspeak.exe", L"teamspeak3.exe", L"ts3client_win64.exe", L"teams.exe",
        L"ms-teams.exe", L"skype.exe",    L"zoom.exe",       L"slack.exe"};
    return std::find(names.begin(), names.end(), executable) != names.end();
}

bool isCommunicationProgram(std::string_view executable)
{
    static constexpr std::array<std::string_view, 11> names{
        "discord", "teamspeak", "teamspeak3", "ts3client_win64",       "teams",        "ms-teams",
        "skype",   "zoom",      "slack",      "ts3client_linux_amd64", "skypeforlinux"};
    return std::find(names.begin(), names.end(), executable) != names.end();
}

} // namespace host
