#include "core_audio_probe.h"
#include "com_apartment.h"

#include <gtest/gtest.h>

#include <windows.h>

// Under wine there are no audio sessions and no capture meter: every part is left out, and
// nothing fails or crashes on the way.
TEST(CoreAudioProbe, WithoutSessionsOrMicrophoneTheAnswersAreEmpty)
{
    const host::win::ComApartment apartment;
    host::win::CoreAudioProbe probe;
    for (int call = 0; call < 3; ++call) {
        const host::SpeakingLevelsSample sample = probe.measureLevels({"zoom.exe", ""});
        EXPECT_FALSE(sample.microphoneAvailable);
        EXPECT_EQ(sample.microphonePeak, 0.0f);
        EXPECT_EQ(sample.externalPeak, 0.0f);
        EXPECT_EQ(sample.communicationPeak, 0.0f);
        EXPECT_EQ(sample.watchedPeak, 0.0f);
        EXPECT_FALSE(sample.communicationActive);
        EXPECT_TRUE(probe.collectSessions().empty());
    }
}

TEST(CoreAudioProbe, ProcessNamesComeFromTheImagePath)
{
    // The test program itself: its image's file name, lowered.
    EXPECT_EQ(host::win::processExecutableName(GetCurrentProcessId()), L"win_units_tests.exe");
    // No such process.
    EXPECT_EQ(host::win::processExecutableName(0xfffffff0u), L"");
}
