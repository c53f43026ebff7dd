/*
 * Checks the rules that turn raw audio sessions into one entry per process and then into peak
 * levels. Each table case runs both stages in order: mergeSession folds the sessions into a list,
 * then aggregateSessions reads that list with the watched names and fills the sample. List and
 * sample are compared separately, which tells a merging error from one in the levels. The last
 * test covers the narrow-character names of Linux.
 */
#include "audio_session_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using host::AudioSessionInfo;
using host::SpeakingLevelsSample;

constexpr std::uint32_t kOwnPid = 4242;

// One session as an audio probe would report it, with the full path of the program and a peak not
// yet limited to 0..1.
struct Session {
    std::uint32_t pid;
    std::wstring imagePath;
    float peak;
    bool active;
};

struct Case {
    const char* name;
    std::vector<Session> sessions;
    // Compared with the lowered names as they stand, so an entry with A-Z capitals matches
    // nothing: "Zoom.exe" misses zoom.exe.
    std::vector<std::wstring> watched;
    std::vector<AudioSessionInfo<wchar_t>> listed;
    SpeakingLevelsSample levels;
};

// Passes the sessions on in order, since the list keeps the place of a process's first session.
// The name cut from the path may be empty, in which case no entry is added.
std::vector<AudioSessionInfo<wchar_t>> collect(const std::vector<Session>& sessions)
{
    std::vector<AudioSessionInfo<wchar_t>> list;
    for (const Session& s : sessions)
        host::mergeSession(list, kOwnPid, s.pid, host::executableFromImagePath(std::wstring_view(s.imagePath)), s.peak,
                           s.active);
    return list;
}

// The first three arguments are all floats, so a swapped pair still compiles; mind the order.
SpeakingLevelsSample levels(float external, float communication, float watched, bool communicationActive)
{
    SpeakingLevelsSample sample;
    sample.externalPeak = external;
    sample.communicationPeak = communication;
    sample.watchedPeak = watched;
    sample.communicationActive = communicationActive;
    return sample;
}

} // namespace

TEST(AudioSessionRules, SessionsBecomeOneEntryPerOtherProcessAndAddUpToTheLevels)
{
    // The expected levels follow from the listed entries. externalPeak is the highest peak of all
    // entries, communicationPeak the highest among communication programs, active or not, and
    // watchedPeak that of a watched name. With Teams at 0.4 active, Zoom at 0.2 inactive and a
    // third program at 0.5, this gives 0.5 and 0.4, and communicationActive is true because one of
    // the two is active.
    const std::vector<Case> cases = {
        {"two sessions of one pid: the higher peak, the flags ORed, the first place kept",
         {{10, L"C:\\a\\player.exe", 0.2f, false}, {11, L"C:\\b\\other.exe", 0.1f, true},
          {10, L"C:\\a\\player.exe", 0.6f, true}},
         {},
         {{10, L"player.exe", 0.6f, true, false}, {11, L"other.exe", 0.1f, true, false}},
         levels(0.6f, 0, 0, false)},
        {"one device under three roles: the same sessions scanned three times",
         {{20, L"C:\\x\\Discord.exe", 0.3f, false}, {20, L"C:\\x\\Discord.exe", 0.3f, false},
          {20, L"C:\\x\\Discord.exe", 0.3f, false}},
         {},
         {{20, L"discord.exe", 0.3f, false, true}},
         levels(0.3f, 0.3f, 0, false)},
        {"pid 0 and the own pid never count",
         {{0, L"C:\\Windows\\system.exe", 0.9f, true}, {kOwnPid, L"C:\\p\\tolvane.exe", 0.8f, true}},
         {L"tolvane.exe"},
         {},
         levels(0, 0, 0, false)},
        {"peaks clamped to 0..1",
         {{30, L"C:\\loud.exe", 1.7f, true}, {31, L"C:\\odd.exe", -0.2f, true}},
         {},
         {{30, L"loud.exe", 1.0f, true, false}, {31, L"odd.exe", 0.0f, true, false}},
         levels(1.0f, 0, 0, false)},
        {"the last segment after either slash, A-Z lowered, communication by the exact name",
         {{40, L"C:\\x\\Teams.EXE", 0.4f, true}, {41, L"D:/apps/ZOOM.exe", 0.2f, false},
          {42, L"C:\\x\\teams.exe.bak", 0.5f, true}},
         {},
         {{40, L"teams.exe", 0.4f, true, true}, {41, L"zoom.exe", 0.2f, false, true},
          {42, L"teams.exe.bak", 0.5f, true, false}},
         levels(0.5f, 0.4f, 0, true)},
        {"other capitals stay: only a name written the same way matches",
         {{50, L"C:\\\u00c4PFEL.EXE", 0.7f, true}},
         {L"\u00e4pfel.exe", L"\u00c4pfel.exe"},
         {{50, L"\u00c4pfel.exe", 0.7f, true, false}},
         levels(0.7f, 0, 0.7f, false)},
        {"watched names compare case-sensitively",
         {{60, L"C:\\Zoom.exe", 0.35f, true}, {61, L"C:\\music.exe", 0.9f, true}},
         {L"Zoom.exe"},
         {{60, L"zoom.exe", 0.35f, true, true}, {61, L"music.exe", 0.9f, true, false}},
         levels(0.9f, 0.35f, 0, true)},
        {"a watched name that matches",
         {{60, L"C:\\Zoom.exe", 0.35f, true}, {61, L"C:\\music.exe", 0.9f, true}},
         {L"zoom.exe"},
         {{60, L"zoom.exe", 0.35f, true, true}, {61, L"music.exe", 0.9f, true, false}},
         levels(0.9f, 0.35f, 0.35f, true)},
        {"a path that ends in a slash names nothing",
         {{70, L"C:\\folder\\", 0.5f, true}},
         {},
         {},
         levels(0, 0, 0, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = collect(c.sessions);
        EXPECT_EQ(list, c.listed);
        SpeakingLevelsSample sample;
        host::aggregateSessions(list, c.watched, sample);
        EXPECT_FLOAT_EQ(sample.externalPeak, c.levels.externalPeak);
        EXPECT_FLOAT_EQ(sample.communicationPeak, c.levels.communicationPeak);
        EXPECT_FLOAT_EQ(sample.watchedPeak, c.levels.watchedPeak);
        EXPECT_EQ(sample.communicationActive, c.levels.communicationActive);
    }
}

TEST(AudioSessionRules, LinuxNamesOfTheCommunicationPrograms)
{
    // The check compares names exactly, with no case folding and no prefix match, so "Zoom" and
    // "zoomer" both fail. The .exe form belongs to the wide-character names of Windows.
    const struct {
        const char* binary;
        bool communication;
    } cases[] = {
        {"zoom", true},           {"discord", true},       {"ts3client_linux_amd64", true}, {"skypeforlinux", true},
        {"Zoom", false},          {"zoom.exe", false},     {"zoomer", false},               {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binary);
        EXPECT_EQ(host::isCommunicationProgram(std::string_view(c.binary)), c.communication);
    }
    // The file name as the Linux probe reads it: lowered first, then compared.
    std::vector<AudioSessionInfo<char>> list;
    host::mergeSession(list, kOwnPid, 7, host::executableFromImagePath(std::string_view("/usr/bin/ZOOM")), 0.5f, true);
    // ASSERT rather than EXPECT, since list[0] would be out of range on an empty list.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].executable, "zoom");
    EXPECT_TRUE(list[0].communication);
}
