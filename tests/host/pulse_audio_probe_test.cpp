/*
 * Runs the PulseAudio probe against a private sound server and checks the levels and process lists
 * that arrive at the application end of a method channel. SpeakingChannel joins probe, host and
 * application reader over one channel, while the fixture starts a fresh server for each of its
 * tests and feeds it streams of known amplitude. Since a new stream needs a moment before it reads
 * its real peak, the tests poll with levelsUntil and then assert on the last answer. One test
 * skips fixture and channel and asks the probe directly, with no server to find.
 */
#include "linux/pulse_audio_probe.h"
#include "speaking_mode_host.h"

#include "core/method_channel.h"
#include "playback/speaking/speaking_mode_native.h"
#include "support/private_pulse_server.h"
#include "support/required_tool.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using testing_support::PrivatePulseServer;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// 16-bit amplitudes and the peaks the server measures for them.
constexpr int kZoomAmplitude = 9830;   // 0.30
constexpr int kPlayerAmplitude = 16000; // 0.49
constexpr int kGhostAmplitude = 30000;  // 0.92: would be the highest if it counted
constexpr int kOwnAmplitude = 32000;    // 0.98
constexpr int kMicrophoneAmplitude = 8192; // 0.25
// Narrow enough to tell the streams apart: the closest two are 0.25 and 0.30, whose accepted
// ranges end at 0.27 and begin at 0.28. An amplitude added closer than 0.04 to another would make
// a match ambiguous.
constexpr double kTolerance = 0.02;

bool near(double value, int amplitude) { return std::fabs(value - amplitude / 32768.0) < kTolerance; }

// The host end on the probe, the application end as the application reads it, one channel.
struct SpeakingChannel {
    // Declaration order matters: the channel comes from the registry, and host and native each
    // take one end of that channel. Destruction runs backwards, so both ends' users are gone
    // before the registry is.
    app::ChannelRegistry registry;
    app::MethodChannel* channel = registry.create(QStringLiteral("zorviks/speaking_mode"));
    host::SpeakingModeHost host;
    app::SpeakingModeNative native{channel->appEnd()};

    explicit SpeakingChannel(const QString& address)
        : host(channel->hostEnd(), std::make_unique<host::pulse::PulseAudioProbe>(address.toStdString()))
    {
    }

    // On busy cores under the sanitizers one answer can take longer than the usual five
    // seconds; the limit only ends a probe that hangs.
    static constexpr int kAnswerMs = 60000;
    app::SpeakingModeLevels levels(QStringList watched = {})
    {
        return runTask(native.readLevels(std::move(watched)), kAnswerMs);
    }
    QList<app::SpeakingModeProcess> processes() { return runTask(native.listProcesses(), kAnswerMs); }

    // Asks again (bounded) until the answer fits: a new stream reads 0 for its first moments.
    bool levelsUntil(const QStringList& watched, const std::function<bool(const app::SpeakingModeLevels&)>& fits,
                     app::SpeakingModeLevels* last = nullptr)
    {
        // Lives outside the lambda so that the answer of the last attempt survives the polling.
        app::SpeakingModeLevels seen;
        const bool ok = waitUntil(
            [&] {
                seen = levels(watched);
                return fits(seen);
            },
            20000);
        // Filled on a timeout too, so a failing test can print the levels that did not fit.
        if (last)
            *last = seen;
        return ok;
    }
};

class PulseAudioProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivatePulseServer::available())
            ZORVIK_MISSING_TOOL("pulseaudio, pactl or pacat is not installed");
        // A fatal failure in SetUp keeps googletest from running the test body, so no test works
        // on a server that did not start.
        ASSERT_TRUE(server.start());
    }

    // The && chain stops at the first stream that cannot be played, and the caller's assertion
    // then ends the test.
    bool playOthers()
    {
        return server.play(QStringLiteral("zoom"), kZoomAmplitude)
               && server.play(QStringLiteral("otherplayer"), kPlayerAmplitude)
               // A stream that claims pid 0, as system sounds do.
               && server.play(QStringLiteral("ghost"), kGhostAmplitude,
                              {QStringLiteral("--property=application.process.id=0")});
    }

    // googletest builds a new fixture for each test, so streams and a changed default source do
    // not carry over into the next one.
    PrivatePulseServer server;
};

} // namespace

TEST_F(PulseAudioProbeTest, OtherProgramsCountOnceEachAndTheOwnStreamNever)
{
    SpeakingChannel speaking(server.address());
    // The loudest stream of all: if it counted, externalPeak would read about 0.98 instead of
    // 0.49.
    server.playOwnStream(kOwnAmplitude);
    ASSERT_TRUE(playOthers());

    // The external peak is the highest single stream, not a sum: 0.49 and 0.30 together must still
    // read 0.49, not 0.79.
    app::SpeakingModeLevels levels;
    EXPECT_TRUE(speaking.levelsUntil(
        {}, [](const app::SpeakingModeLevels& l) { return near(l.externalPeak, kPlayerAmplitude) && near(l.communicationPeak, kZoomAmplitude); },
        &levels))
        << levels.externalPeak << " " << levels.communicationPeak;
    EXPECT_TRUE(near(levels.externalPeak, kPlayerAmplitude)) << levels.externalPeak;

    EXPECT_TRUE(speaking.levelsUntil({QStringLiteral("otherplayer")}, [](const app::SpeakingModeLevels& l) {
        return near(l.watchedPeak, kPlayerAmplitude);
    }));
    // Names match by exact case, so "OtherPlayer" misses "otherplayer"; "ghost" is spelled right
    // but claims pid 0 and is left out. The external peak from the same answer shows that the zero
    // does not come from silence.
    levels = speaking.levels({QStringLiteral("OtherPlayer"), QStringLiteral("ghost")});
    EXPECT_EQ(levels.watchedPeak, 0.0);
    EXPECT_TRUE(near(levels.externalPeak, kPlayerAmplitude)) << levels.externalPeak;

    const QList<app::SpeakingModeProcess> processes = speaking.processes();
    // Neither the own stream nor the ghost is listed. This has to be fatal because the lines below
    // index both entries. Zoom was started first yet is expected second, so the list does not
    // follow start order.
    ASSERT_EQ(processes.size(), 2);
    EXPECT_EQ(processes[0].executable, QStringLiteral("otherplayer"));
    EXPECT_FALSE(processes[0].communication);
    EXPECT_TRUE(processes[0].active);
    EXPECT_TRUE(near(processes[0].peak, kPlayerAmplitude)) << processes[0].peak;
    EXPECT_EQ(processes[1].executable, QStringLiteral("zoom"));
    EXPECT_TRUE(processes[1].communication);
    EXPECT_GT(processes[1].pid, 0);
    EXPECT_NE(processes[0].pid, processes[1].pid);

    // Programs that end leave the list with their streams.
    server.stopPlayers();
    EXPECT_TRUE(waitUntil([&] { return speaking.processes().isEmpty(); }, 20000));
    EXPECT_TRUE(speaking.levelsUntil({}, [](const app::SpeakingModeLevels& l) { return l.externalPeak == 0; }));
}

TEST_F(PulseAudioProbeTest, TheMicrophoneIsTheDefaultSourceUnlessThatIsAMonitor)
{
    SpeakingChannel speaking(server.address());
    server.feedMicrophone(kMicrophoneAmplitude);
    app::SpeakingModeLevels levels;
    EXPECT_TRUE(speaking.levelsUntil(
        {}, [](const app::SpeakingModeLevels& l) { return l.microphoneAvailable && near(l.microphonePeak, kMicrophoneAmplitude); },
        &levels))
        << levels.microphonePeak;
    // No program plays here, so a zero shows that the microphone's signal does not leak into the
    // external peak.
    EXPECT_EQ(levels.externalPeak, 0.0);

    // A monitor source records what its sink plays, not a voice, so it must be reported as no
    // microphone with a peak of 0.
    ASSERT_TRUE(server.pactl({QStringLiteral("set-default-source"),
                              QLatin1String(PrivatePulseServer::kSinkName) + QStringLiteral(".monitor")}));
    EXPECT_TRUE(speaking.levelsUntil({}, [](const app::SpeakingModeLevels& l) { return !l.microphoneAvailable; }, &levels));
    EXPECT_EQ(levels.microphonePeak, 0.0);

    // The same probe has to follow the default source back again, without being rebuilt.
    ASSERT_TRUE(server.pactl({QStringLiteral("set-default-source"), QLatin1String(PrivatePulseServer::kSourceName)}));
    EXPECT_TRUE(speaking.levelsUntil({}, [](const app::SpeakingModeLevels& l) { return l.microphoneAvailable; }));
}

TEST_F(PulseAudioProbeTest, AServerThatGoesAwayGivesZerosAndIsFoundAgain)
{
    SpeakingChannel speaking(server.address());
    ASSERT_TRUE(playOthers());
    server.feedMicrophone(kMicrophoneAmplitude);
    // Waits for real levels first, so that the zeros after the stop prove a lost connection and
    // not one that was never made.
    EXPECT_TRUE(speaking.levelsUntil({}, [](const app::SpeakingModeLevels& l) {
        return near(l.externalPeak, kPlayerAmplitude) && l.microphoneAvailable;
    }));

    server.stop();
    app::SpeakingModeLevels levels;
    EXPECT_TRUE(speaking.levelsUntil({QStringLiteral("zoom")}, [](const app::SpeakingModeLevels& l) {
        return !l.microphoneAvailable && l.externalPeak == 0;
    }, &levels));
    EXPECT_EQ(levels.microphonePeak, 0.0);
    EXPECT_EQ(levels.communicationPeak, 0.0);
    EXPECT_EQ(levels.watchedPeak, 0.0);
    EXPECT_TRUE(speaking.processes().isEmpty());

    // The probe got its address once, at construction, so the server has to come back under the
    // same one. Its streams ended with it and are started anew.
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(playOthers());
    server.feedMicrophone(kMicrophoneAmplitude);
    EXPECT_TRUE(speaking.levelsUntil({}, [](const app::SpeakingModeLevels& l) {
        return near(l.externalPeak, kPlayerAmplitude) && near(l.communicationPeak, kZoomAmplitude)
               && l.microphoneAvailable;
    }));
    EXPECT_EQ(speaking.processes().size(), 2);
}

TEST(PulseAudioProbe, WithoutAServerEveryAnswerIsEmpty)
{
    // Nothing has to settle without a server, so a single call without polling is enough.
    host::pulse::PulseAudioProbe probe("unix:/nonexistent/zorvik/native");
    const host::SpeakingLevelsSample sample = probe.measureLevels({"zoom"});
    EXPECT_FALSE(sample.microphoneAvailable);
    EXPECT_EQ(sample.microphonePeak, 0.0f);
    EXPECT_EQ(sample.externalPeak, 0.0f);
    EXPECT_TRUE(probe.collectSessions().empty());
}
