/*
 * Checks how the speaking-mode host reads the arguments of channel calls and how it packs the
 * probe's results into reply values. RecordingProbe replaces the audio system with fixed results
 * and records the watched names it receives, so a test sees both directions: what the host passes
 * down and what it sends back. Channel wires probe, host and registry together and calls in
 * through the application end, as the application would.
 */
#include "speaking_mode_host.h"

#include "core/method_channel.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include <memory>

using testing_support::runTask;

namespace {

// Answers with fixed values and notes the watched names it was asked for.
class RecordingProbe : public host::SpeakingAudioProbe {
public:
    // Points into the Channel that created the probe. The host owns the probe, so a test cannot
    // ask it directly; the list must outlive it.
    std::vector<std::vector<std::string>>* watchedCalls;
    explicit RecordingProbe(std::vector<std::vector<std::string>>* calls) : watchedCalls(calls) {}

    host::SpeakingLevelsSample measureLevels(const std::vector<std::string>& watched) override
    {
        watchedCalls->push_back(watched);
        host::SpeakingLevelsSample sample;
        sample.microphonePeak = 0.3f;
        sample.externalPeak = 0.7f;
        sample.communicationPeak = 0.1f;
        // Non-zero only if a name got through, so the reply itself also shows whether the host's
        // filter left anything.
        sample.watchedPeak = watched.empty() ? 0.0f : 0.6f;
        sample.communicationActive = true;
        sample.microphoneAvailable = true;
        return sample;
    }
    std::vector<host::AudioSessionInfo<char>> collectSessions() override
    {
        // The first pid is above the signed 32-bit maximum of 2147483647, and the second name
        // holds a two-byte UTF-8 character; both test the conversion into reply values.
        return {{4000000000u, "zoom", 0.25f, true, true}, {12, "\xc3\x84pfel", 0.5f, false, false}};
    }
};

struct Channel {
    app::ChannelRegistry registry;
    app::MethodChannel* channel = registry.create(QStringLiteral("zorviks/speaking_mode"));
    // Declared before the host because the probe keeps its address: it exists when the host is
    // built and is destroyed after it.
    std::vector<std::vector<std::string>> watchedCalls;
    // Held by pointer so that a test can destroy the host while the channel stays in place.
    std::unique_ptr<host::SpeakingModeHost> host =
        std::make_unique<host::SpeakingModeHost>(channel->hostEnd(), std::make_unique<RecordingProbe>(&watchedCalls));

    app::ChannelReply call(const QString& method, const QVariant& argument = {})
    {
        return runTask(channel->appEnd()->invoke(method, argument));
    }
};

} // namespace

TEST(SpeakingModeHost, LevelsTakeOnlyTheNonEmptyStringsOfAWatchedList)
{
    // An argument of the wrong shape is no error: it counts as an empty watch list and the call
    // still succeeds. Inside a proper list only non-empty strings pass, so 7 is dropped and not
    // turned into "7".
    const struct {
        const char* name;
        QVariant argument;
        std::vector<std::string> watched;
    } cases[] = {
        {"no argument", QVariant(), {}},
        {"a list", QVariantList{QStringLiteral("zoom")}, {}},
        {"a string under the key", QVariantMap{{QStringLiteral("watchedProcesses"), QStringLiteral("zoom")}}, {}},
        {"mixed elements",
         QVariantMap{{QStringLiteral("watchedProcesses"),
                      QVariantList{7, QString(), QStringLiteral("zoom"), QVariant::fromValue(nullptr)}}},
         {"zoom"}},
        {"UTF-8 kept", QVariantMap{{QStringLiteral("watchedProcesses"), QVariantList{QStringLiteral("\u00c4pfel")}}},
         {"\xc3\x84pfel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new channel for each case, so exactly one recorded call is expected every time.
        Channel channel;
        const app::ChannelReply reply = channel.call(QStringLiteral("levels"), c.argument);
        ASSERT_TRUE(reply.isSuccess());
        ASSERT_EQ(channel.watchedCalls.size(), 1u);
        EXPECT_EQ(channel.watchedCalls[0], c.watched);
        const QVariantMap map = reply.value.toMap();
        EXPECT_EQ(map.size(), 6);
        // Widened from single precision, not rounded to the nearest double of a decimal.
        EXPECT_EQ(map.value(QStringLiteral("microphonePeak")).typeId(), QMetaType::Double);
        // 0.3f widens to about 0.3000000119, so a comparison with the double 0.3 would fail.
        EXPECT_EQ(map.value(QStringLiteral("microphonePeak")).toDouble(), double(0.3f));
        EXPECT_EQ(map.value(QStringLiteral("externalPeak")).toDouble(), double(0.7f));
        EXPECT_EQ(map.value(QStringLiteral("communicationPeak")).toDouble(), double(0.1f));
        EXPECT_EQ(map.value(QStringLiteral("watchedPeak")).toDouble(), c.watched.empty() ? 0.0 : double(0.6f));
        EXPECT_EQ(map.value(QStringLiteral("communicationActive")), QVariant(true));
        EXPECT_EQ(map.value(QStringLiteral("microphoneAvailable")), QVariant(true));
    }
}

TEST(SpeakingModeHost, ProcessesListOneMapPerSessionInOrderAndOtherMethodsAreNotImplemented)
{
    Channel channel;
    const app::ChannelReply reply = channel.call(QStringLiteral("processes"));
    ASSERT_TRUE(reply.isSuccess());
    const QVariantList list = reply.value.toList();
    ASSERT_EQ(list.size(), 2);
    const QVariantMap first = list[0].toMap();
    EXPECT_EQ(first.value(QStringLiteral("pid")).typeId(), QMetaType::Int);
    // The pid travels as a signed 32-bit value with its bits kept: 4000000000 - 4294967296 =
    // -294967296. A reader has to convert it back to unsigned to get the real pid.
    EXPECT_EQ(first.value(QStringLiteral("pid")).toInt(), qint32(4000000000u));
    EXPECT_EQ(first.value(QStringLiteral("executable")), QVariant(QStringLiteral("zoom")));
    EXPECT_EQ(first.value(QStringLiteral("peak")).toDouble(), double(0.25f));
    EXPECT_EQ(first.value(QStringLiteral("active")), QVariant(true));
    EXPECT_EQ(first.value(QStringLiteral("communication")), QVariant(true));
    // The bytes c3 84 must be decoded as UTF-8 into one character; read as Latin-1 they would
    // become two.
    EXPECT_EQ(list[1].toMap().value(QStringLiteral("executable")), QVariant(QStringLiteral("\u00c4pfel")));

    // Near misses in length and case, and the empty name: method names have to match exactly.
    for (const char* method : {"level", "Levels", "process", ""}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(channel.call(QString::fromLatin1(method)).kind, app::ChannelReply::Kind::NotImplemented);
    }
    // Listing processes and refusing unknown methods must not trigger a level measurement.
    EXPECT_TRUE(channel.watchedCalls.empty());

    // Gone with its object: the channel has no host handler again.
    channel.host.reset();
    // NoHandler means that nobody listens on the channel, unlike NotImplemented above, where a
    // host is present but does not know the method.
    EXPECT_EQ(channel.call(QStringLiteral("levels")).kind, app::ChannelReply::Kind::NoHandler);
}
