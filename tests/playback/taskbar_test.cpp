// The application side of the taskbar mini player against a fake host end, with the real
// player (libmpv, audio output "null") where actions play.
#include "support/fake_taskbar_host.h"

#include "core/method_channel.h"
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "playback/taskbar_mini_player_native.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QVariantMap>

#include <cmath>
#include <memory>
#include <optional>

using app::ChannelReply;
using app::ChannelRegistry;
using app::DesktopLibraryTrack;
using app::MediaPlayer;
using app::PlaybackState;
using app::SyncPageState;
using app::TaskbarChannelError;
using app::TaskbarMiniPlayerNative;
using testing_support::audioFixtures;
using testing_support::FakeTaskbarHost;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// Checks the traffic between playback and the taskbar's host end in both directions. A press
// enters at the fake host, crosses the channel to the playback state, acts on the real player and
// comes back as a reply; updates travel the other way and are recorded by the fake, where the
// tests read them. The fixture shares one registry between the fake host and a started page state,
// and a test begins only once the page has bound, which shows as one configure call. Two further
// tests run without a working host end and expect playback to carry on.
constexpr int kTimeoutMs = 30000;
// Player positions count in microseconds, so 2 * kSecond is a seek to 2'000'000.
constexpr qint64 kSecond = 1'000'000;

DesktopLibraryTrack makeTrack(const QString& path, const QString& title, const QString& artist = {},
                              const QString& cover = {})
{
    return testing_support::makeTrack(path, [&](app::DesktopLibraryTrackFields& f) {
        f.title = title;
        f.artist = artist;
        f.coverPath = cover;
    });
}

// Its five keys with their exact types.
void expectUpdate(const QVariantMap& map, const QString& title, const QString& artist, const QString& cover,
                  bool playing, double volume)
{
    // QVariantMap returns its keys sorted, so this list has to stay in alphabetical order.
    // Comparing the whole list also catches an extra key.
    EXPECT_EQ(map.keys(), (QStringList{"artist", "coverPath", "isPlaying", "title", "volume"}));
    for (const char* key : {"title", "artist", "coverPath"})
        EXPECT_EQ(map.value(QLatin1String(key)).typeId(), QMetaType::QString) << key;
    EXPECT_EQ(map.value(QStringLiteral("isPlaying")).typeId(), QMetaType::Bool);
    EXPECT_EQ(map.value(QStringLiteral("volume")).typeId(), QMetaType::Double);
    EXPECT_EQ(map.value(QStringLiteral("title")).toString(), title);
    EXPECT_EQ(map.value(QStringLiteral("artist")).toString(), artist);
    EXPECT_EQ(map.value(QStringLiteral("coverPath")).toString(), cover);
    EXPECT_EQ(map.value(QStringLiteral("isPlaying")).toBool(), playing);
    EXPECT_DOUBLE_EQ(map.value(QStringLiteral("volume")).toDouble(), volume);
}

// Member order matters here: registry_ is built before host_, which takes it, and page_ is
// destroyed before both, so the page state never outlives the channels it was given.
class TaskbarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& fx = audioFixtures();
        tones_ = {makeTrack(fx.tone(QStringLiteral("mp3")), QStringLiteral("Ton A"), QStringLiteral("Eins")),
                  makeTrack(fx.tone(QStringLiteral("wav")), QStringLiteral("Ton B")),
                  makeTrack(fx.tone(QStringLiteral("flac")), QStringLiteral("Ton C"))};
        page_ = std::make_unique<SyncPageState>(&registry_);
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
        // The page start alone does not prove that the binding is through. Without this wait a
        // press could come before the handler is there.
        ASSERT_TRUE(waitUntil([&] { return host_.count(QStringLiteral("configure")) == 1; }, kTimeoutMs));
    }

    void TearDown() override
    {
        // Disposal is a task and has to finish before the object goes. page_ may be null here,
        // since one test disposes and resets it itself.
        if (page_)
            runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
    }

    PlaybackState& play() { return page_->playback(); }
    MediaPlayer& player() { return *play().mainPlayer(); }
    // Blocks until the app side has answered, so effects that come before the reply can be checked
    // right after it.
    ChannelReply press(const QVariant& argument) { return runTask(host_.press(argument), kTimeoutMs); }
    // Everything posted so far has run, the replies of detached updates included.
    void settle()
    {
        // Handling one event may post the next, so a single pass might leave a late reply
        // unhandled.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Queues the three tones and starts at the given index. The path is compared as well as the
    // playing flag, because the flag could still be true from an earlier track. A failed ASSERT
    // leaves only this helper; the calling test runs on.
    void startQueue(int index)
    {
        runTask(play().startLibraryTrack(tones_[index], tones_), kTimeoutMs);
        ASSERT_TRUE(waitUntil([&] { return player().playing() && player().lastMedia() == tones_[index].path(); },
                              kTimeoutMs));
    }

    ChannelRegistry registry_;
    FakeTaskbarHost host_{registry_};
    std::unique_ptr<SyncPageState> page_;
    QList<DesktopLibraryTrack> tones_;
};

} // namespace

TEST_F(TaskbarTest, BindConfiguresOnceAndIgnoresWhatIsNoAction)
{
    settle();
    EXPECT_EQ(host_.count(QStringLiteral("configure")), 1);
    // The first call the host saw is configure, and it carries no argument.
    EXPECT_FALSE(host_.calls.first().argument.isValid());

    // Nothing here is a QString, yet some values would convert to one: the byte array would turn
    // into the valid action "next". The handler therefore has to test the type and not merely call
    // toString().
    for (const QVariant& notText : {QVariant(7), QVariant(true), QVariant(QByteArray("next")),
                                    QVariant(QVariantList{QStringLiteral("next")})}) {
        SCOPED_TRACE(notText.typeName());
        const ChannelReply reply = press(notText);
        EXPECT_TRUE(reply.isSuccess());
        EXPECT_FALSE(reply.value.isValid());
    }
    // The reverse case: the argument is a valid action text but the method name is a different
    // one, so nothing may be played.
    const ChannelReply other = runTask(registry_.channel(QStringLiteral("zorviks/taskbar_player"))
                                           ->hostEnd()
                                           ->invoke(QStringLiteral("resize"), QStringLiteral("next")),
                                       kTimeoutMs);
    EXPECT_TRUE(other.isSuccess());
    settle();
    // Even an unknown action text sends an update, as the press of "bogus" below shows. A count of
    // 0 thus proves that none of the calls above got as far as the action handling.
    EXPECT_EQ(host_.count(QStringLiteral("update")), 0);
    EXPECT_FALSE(player().playing());
    EXPECT_EQ(player().lastMedia(), QString());
    EXPECT_EQ(play().currentQueueIndex, -1);

    const ChannelReply bogus = press(QStringLiteral("bogus"));
    EXPECT_TRUE(bogus.isSuccess());
    EXPECT_FALSE(bogus.value.isValid());
    // An unknown text changes nothing in the player but still ends in one update, which takes the
    // count from 0 to 1.
    EXPECT_EQ(host_.count(QStringLiteral("update")), 1);
    EXPECT_FALSE(player().playing());
    EXPECT_TRUE(page_->logLines().filter(QStringLiteral("Taskbar")).isEmpty());
}

TEST_F(TaskbarTest, TheUpdateCarriesTheSelectedTrackAndThePlayer)
{
    runTask(play().updateTaskbarMiniPlayer(), kTimeoutMs);
    ASSERT_EQ(host_.updates().size(), 1);
    // With nothing selected or played, the title falls back to the program's name and the other
    // texts are empty strings, not missing keys.
    expectUpdate(host_.updates().last(), QStringLiteral("Zorvik's Music Player"), QString(), QString(), false, 100.0);

    const QString logo = QStringLiteral("https://radio.example/logo.png");
    // Only the selection is set and nothing is started, so the track is described while isPlaying
    // stays false.
    page_->library().selectedTrack =
        makeTrack(QStringLiteral("http://radio.example/stream"), QStringLiteral("Radio Eins"), QStringLiteral("Live"), logo);
    runTask(play().updateTaskbarMiniPlayer(), kTimeoutMs);
    expectUpdate(host_.updates().last(), QStringLiteral("Radio Eins"), QStringLiteral("Live"), logo, false, 100.0);

    startQueue(0);
    runTask(play().setPlayerVolume(37.5), kTimeoutMs);
    runTask(play().updateTaskbarMiniPlayer(), kTimeoutMs);
    // The started track has replaced the radio selection, its empty cover included, and the volume
    // of 37.5 arrives unrounded.
    expectUpdate(host_.updates().last(), QStringLiteral("Ton A"), QStringLiteral("Eins"), QString(), true, 37.5);

    // After disposal there is no player to describe: nothing is sent.
    runTask(page_->dispose(), kTimeoutMs);
    settle();
    // Counted only after settling, so an update still under way from the disposal is not mistaken
    // for one sent by the next call.
    const qsizetype sent = host_.updates().size();
    runTask(play().updateTaskbarMiniPlayer(), kTimeoutMs);
    settle();
    EXPECT_EQ(host_.updates().size(), sent);
    // Already disposed above; the reset keeps TearDown from disposing a second time.
    page_.reset();
}

TEST_F(TaskbarTest, TheUpdateCarriesThePlayingTrackNotALaterSelection)
{
    startQueue(1);
    // Sets the selection without starting it. The player is still on Ton B, and that is what the
    // update has to name.
    page_->library().selectedTrack = tones_[2];
    runTask(play().updateTaskbarMiniPlayer(), kTimeoutMs);
    expectUpdate(host_.updates().last(), QStringLiteral("Ton B"), QString(), QString(), true, 100.0);

    // Moving on in the queue sends the new track, whatever stays selected.
    EXPECT_TRUE(press(QStringLiteral("previous")).isSuccess());
    // The queue began at index 1, so one step back leads to index 0. The selection remains at
    // index 2 throughout.
    ASSERT_TRUE(waitUntil([&] { return player().lastMedia() == tones_[0].path(); }, kTimeoutMs));
    runTask(play().updateTaskbarMiniPlayer(), kTimeoutMs);
    expectUpdate(host_.updates().last(), QStringLiteral("Ton A"), QStringLiteral("Eins"), QString(), true, 100.0);
}

TEST_F(TaskbarTest, ButtonsStepTheVolumeAndSendTheNewOne)
{
    startQueue(0);
    struct Case {
        const char* action;
        double from;
        double applied;
    };
    // A press moves the volume by 5 and keeps it within 0 to 200: 198 + 5 = 203 ends at 200, 3 - 5
    // = -2 ends at 0, and 100 becomes 105 with no limit involved.
    for (const Case& c : {Case{"volumeUp", 198, 200}, Case{"volumeDown", 3, 0}, Case{"volumeUp", 100, 105}}) {
        SCOPED_TRACE(c.action);
        runTask(play().setPlayerVolume(c.from), kTimeoutMs);
        // Setting the volume sends an update of its own. It has to be through before the press, or
        // it could be taken for the update of the action.
        settle();
        const ChannelReply reply = press(QString::fromLatin1(c.action));
        EXPECT_TRUE(reply.isSuccess());
        EXPECT_DOUBLE_EQ(player().volume(), c.applied);
        ASSERT_FALSE(host_.updates().isEmpty());
        // The action's own update went out before its answer.
        EXPECT_DOUBLE_EQ(host_.updates().last().value(QStringLiteral("volume")).toDouble(), c.applied);
    }
}

TEST_F(TaskbarTest, PlayPauseResumesWhereItStoppedAndNextPreviousMove)
{
    startQueue(0);
    EXPECT_TRUE(press(QStringLiteral("playPause")).isSuccess());
    EXPECT_FALSE(player().playing());
    EXPECT_FALSE(host_.updates().last().value(QStringLiteral("isPlaying")).toBool());

    // Seeks while paused, so the position can settle within a quarter second of 2 s before
    // playback resumes.
    runTask(player().seek(2 * kSecond), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return std::llabs(player().position() - 2 * kSecond) < kSecond / 4; }, kTimeoutMs));
    EXPECT_TRUE(press(QStringLiteral("playPause")).isSuccess());
    EXPECT_TRUE(player().playing());
    // The target of 2.25 s lies beyond the tolerance of the seek check, so reaching it takes real
    // playback and not just an inexact seek.
    EXPECT_TRUE(waitUntil([&] { return player().position() > 2 * kSecond + kSecond / 4; }, kTimeoutMs));
    EXPECT_GT(player().position(), 3 * kSecond / 2);
    EXPECT_TRUE(host_.updates().last().value(QStringLiteral("isPlaying")).toBool());

    // After a stop the last file opens again from its start.
    ASSERT_TRUE(waitUntil([&] { return player().position() > 3 * kSecond; }, kTimeoutMs));
    runTask(player().stop(), kTimeoutMs);
    EXPECT_TRUE(press(QStringLiteral("playPause")).isSuccess());
    ASSERT_TRUE(waitUntil([&] { return player().playing() && player().lastMedia() == tones_[0].path(); }, kTimeoutMs));
    // The position was past 3 s before the stop, so a value below 2 s can only come from opening
    // the file anew.
    EXPECT_LT(player().position(), 2 * kSecond);

    EXPECT_TRUE(press(QStringLiteral("next")).isSuccess());
    // The queue index has moved by the time the reply is there, while the opening of the file is
    // waited for separately.
    EXPECT_EQ(play().currentQueueIndex, 1);
    EXPECT_TRUE(waitUntil([&] { return player().playing() && player().lastMedia() == tones_[1].path(); }, kTimeoutMs));
    EXPECT_TRUE(press(QStringLiteral("previous")).isSuccess());
    EXPECT_EQ(play().currentQueueIndex, 0);
    EXPECT_TRUE(waitUntil([&] { return player().playing() && player().lastMedia() == tones_[0].path(); }, kTimeoutMs));
}

TEST_F(TaskbarTest, AHostErrorOnUpdateBecomesTheActionsError)
{
    host_.setMode(FakeTaskbarHost::Mode::Error);
    // The binding was done in SetUp, before the error mode. "bogus" touches nothing in the player,
    // so the error in the reply can only stem from the update.
    const ChannelReply reply = press(QStringLiteral("bogus"));
    EXPECT_EQ(reply.kind, ChannelReply::Kind::Error);
    EXPECT_EQ(reply.code, QLatin1String(FakeTaskbarHost::kErrorCode));
    EXPECT_EQ(reply.message, QStringLiteral("Taskleiste belegt"));

    // Callers that do not wait drop it; playback goes on.
    const qsizetype before = host_.updates().size();
    startQueue(1);
    // The fake counts refused updates too. Two come from the start and the change to playing; the
    // volume change below adds the third.
    EXPECT_TRUE(waitUntil([&] { return host_.updates().size() >= before + 2; }, kTimeoutMs));
    runTask(play().setPlayerVolume(50), kTimeoutMs);
    EXPECT_TRUE(waitUntil([&] { return host_.updates().size() >= before + 3; }, kTimeoutMs));
    EXPECT_TRUE(player().playing());
    EXPECT_TRUE(page_->logLines().filter(QStringLiteral("Taskleiste")).isEmpty());
}

TEST_F(TaskbarTest, PlaybackSendsOnlyOnStartAndPlayingChanges)
{
    startQueue(0);
    const qint64 from = player().position();
    // Also ends when playback stops, so a tone that runs out early does not use up the whole
    // timeout.
    ASSERT_TRUE(waitUntil([&] { return player().position() > from + 3 * kSecond || !player().playing(); }, kTimeoutMs));
    settle();
    // One from the start, one from the change to playing.
    EXPECT_EQ(host_.updates().size(), 2);
}

TEST(TaskbarMissingHost, UpdatesAreSwallowedAndBindFailsQuietly)
{
    // Two registries are needed because both fakes sit on the same channel name and differ in
    // their mode.
    ChannelRegistry registry;
    FakeTaskbarHost notImplemented(registry);
    notImplemented.setMode(FakeTaskbarHost::Mode::NotImplemented);
    ChannelRegistry emptyRegistry;
    FakeTaskbarHost noHandler(emptyRegistry);
    noHandler.setMode(FakeTaskbarHost::Mode::NoHandler);

    struct Case {
        const char* label;
        app::ChannelEnd* end;
    };
    for (const Case& c : {Case{"no channel", nullptr},
                          Case{"not implemented", registry.channel(QStringLiteral("zorviks/taskbar_player"))->appEnd()},
                          Case{"no host handler", emptyRegistry.channel(QStringLiteral("zorviks/taskbar_player"))->appEnd()}}) {
        SCOPED_TRACE(c.label);
        TaskbarMiniPlayerNative bridge(c.end);
        // The same missing host is treated in two ways: update() finishes without an error, while
        // bind() throws, so that its caller can tell the host is missing.
        EXPECT_NO_THROW(runTask(bridge.update(QStringLiteral("T"), QString(), QString(), false, 100.0), kTimeoutMs));
        try {
            runTask(bridge.bind([](QString) -> QCoro::Task<> { co_return; }), kTimeoutMs);
            // Reached only if bind() did not throw; without it a silent success would pass the
            // test.
            ADD_FAILURE() << "bind succeeded";
        } catch (const TaskbarChannelError& e) {
            EXPECT_TRUE(e.isMissingImplementation());
        }
    }
}

TEST(TaskbarMissingHost, APageStateWithoutTheHostPlaysNormally)
{
    testing_support::FreshAppSupportFolder appSupport;
    ChannelRegistry registry;
    FakeTaskbarHost host(registry);
    host.setMode(FakeTaskbarHost::Mode::NoHandler);
    // The cast gives both list entries one type, as a bare nullptr next to &registry would not
    // compile here.
    for (ChannelRegistry* channels : {static_cast<ChannelRegistry*>(nullptr), &registry}) {
        SCOPED_TRACE(channels ? "no host handler" : "no registry");
        SyncPageState page(channels);
        QStringList snacks;
        QObject::connect(&page, &SyncPageState::snackBarRequested, &page, [&](const QString& t) { snacks << t; });
        ASSERT_TRUE(testing_support::startPageState(page, kTimeoutMs));
        const DesktopLibraryTrack tone = makeTrack(audioFixtures().tone(QStringLiteral("mp3")), QStringLiteral("Ton"));
        runTask(page.playback().startLibraryTrack(tone, QList<DesktopLibraryTrack>{tone}), kTimeoutMs);
        EXPECT_TRUE(waitUntil([&] { return page.playback().mainPlayer()->position() > kSecond / 2; }, kTimeoutMs));
        // With no host to press a button, the action is handed straight to the playback state.
        runTask(page.playback().handleTaskbarAction(QStringLiteral("volumeDown")), kTimeoutMs);
        // One step down from 100. Both rounds expect 95, so the second page state has to begin at
        // 100 again.
        EXPECT_DOUBLE_EQ(page.playback().mainPlayer()->volume(), 95.0);
        EXPECT_TRUE(snacks.isEmpty()) << snacks.join(u'|').toStdString();
        for (const QString& line : page.logLines())
            EXPECT_FALSE(line.contains(QStringLiteral("Taskbar")) || line.contains(QStringLiteral("no handler"))) << line.toStdString();
        // The page is local to the round, so its disposal has to finish before the closing brace
        // destroys it.
        runTask(page.dispose(), kTimeoutMs);
    }
}
