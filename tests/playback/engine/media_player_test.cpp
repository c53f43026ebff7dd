// The player against the real libmpv (audio output "null") and real audio files.
#include "core/numeric_locale.h"
#include "core/run_in_pool.h"
#include "playback/engine/media_player.h"
#include "support/audio_fixtures.h"
#include "support/local_audio_server.h"
#include "support/required_tool.h"
#include "support/test_support.h"
#include "support/ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using app::MediaPlayer;
using app::MediaPlayerError;
using testing_support::audioFixtures;
using testing_support::AudioFixtures;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// Positions and durations are counted in microseconds, so 20 * kSecond is the 20-second mark.
constexpr qint64 kSecond = 1'000'000;
// A tenth of a second of slack for durations and seek targets, which need not land on the exact
// microsecond.
constexpr qint64 kTolerance = 100'000;
constexpr int kTimeoutMs = 20000;

// Lets the event loop run for a while, for checks that something does not happen.
void pumpFor(int ms)
{
    // The condition cannot become true, so the wait uses up its full time; the false result is
    // expected and dropped.
    waitUntil([] { return false; }, ms);
}

// Runs the open to its end. A failure comes back inside the result instead of as an exception, so
// callers check loaded(), failed() or superseded().
MediaPlayer::OpenResult openIn(MediaPlayer& player, const QString& source)
{
    return runTask(player.open(source), kTimeoutMs);
}

// Needs both in the same check: the player says it plays, and the position is more than half a
// second past `from`. From 20 s it has to pass 20.5 s, so a position that merely sits at the seek
// target does not count.
bool playsOnFrom(MediaPlayer& player, qint64 from)
{
    return waitUntil([&] { return player.playing() && player.position() > from + kSecond / 2; }, kTimeoutMs);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // Throws rather than returning an empty array, which would let a test serve an empty body and
    // fail much later for an unclear reason.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

class MediaPlayerTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests use `fixtures`
    // without a null check.
    void SetUp() override { ASSERT_NO_THROW(fixtures = &audioFixtures()); }

    const AudioFixtures* fixtures = nullptr;
};

// Plain strings, so that test names and parameters print readably.
std::vector<std::string> toneFormats()
{
    std::vector<std::string> formats;
    for (const QString& format : AudioFixtures::toneFormats())
        formats.push_back(format.toStdString());
    return formats;
}

// Does not derive from MediaPlayerTest, so its test asks audioFixtures() itself. The parameter is
// a format name as tone() takes it.
class MediaPlayerFormatTest : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(MediaPlayerFormatTest, OpensPlaysPausesAndSeeks)
{
    const QString path = audioFixtures().tone(QString::fromStdString(GetParam()));
    MediaPlayer player;
    ASSERT_TRUE(player.hasEngine());

    const MediaPlayer::OpenResult opened = openIn(player, path);
    ASSERT_TRUE(opened.loaded()) << opened.error.toStdString();
    EXPECT_NEAR(player.duration(), AudioFixtures::toneSeconds * kSecond, kTolerance);
    EXPECT_FALSE(player.playing());

    // The spies are created after the open, so that they record only what play() causes. The first
    // playingChanged then has to carry true.
    QSignalSpy positions(&player, &MediaPlayer::positionChanged);
    QSignalSpy playing(&player, &MediaPlayer::playingChanged);
    runTask(player.play());
    ASSERT_TRUE(playsOnFrom(player, 0)) << player.position();
    // More than one signal shows a running stream of positions, not a single update at the start.
    EXPECT_GT(positions.count(), 1);
    ASSERT_FALSE(playing.isEmpty());
    EXPECT_TRUE(playing.first().at(0).toBool());

    runTask(player.pause());
    EXPECT_FALSE(player.playing());
    // The engine has stopped too: the position no longer moves.
    pumpFor(300);
    // Read only after the first 300 ms, when updates still on their way at the pause have arrived.
    // From here on the position must stay equal to the microsecond.
    const qint64 held = player.position();
    pumpFor(300);
    EXPECT_EQ(player.position(), held);

    // A seek while paused has to move the position without starting playback. Anything from 1.9 s
    // to 2.1 s passes, and the wait leaves time for the new position to be reported.
    runTask(player.seek(2 * kSecond));
    EXPECT_TRUE(waitUntil([&] { return std::abs(player.position() - 2 * kSecond) <= kTolerance; }, kTimeoutMs))
        << player.position() << " (held at " << held << ")";
    EXPECT_FALSE(player.playing());
}

// The last argument names each run after its format instead of a running index; GoogleTest allows
// only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Formats, MediaPlayerFormatTest, ::testing::ValuesIn(toneFormats()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_F(MediaPlayerTest, EndOfFileCompletesAndPlaysAgainAfterSeekToStart)
{
    MediaPlayer player;
    ASSERT_TRUE(openIn(player, fixtures->tone(QStringLiteral("mp3"))).loaded());
    // Skips the first four seconds, so that the test waits only for the rest of the file.
    runTask(player.seek(4 * kSecond));
    QSignalSpy completed(&player, &MediaPlayer::completedChanged);
    QSignalSpy playing(&player, &MediaPlayer::playingChanged);
    runTask(player.play());

    ASSERT_TRUE(waitUntil([&] { return player.completed(); }, kTimeoutMs));
    EXPECT_FALSE(player.playing());
    ASSERT_FALSE(completed.isEmpty());
    // The last signal is checked, not the first, because play() itself may announce states before
    // the end is reached.
    EXPECT_TRUE(completed.last().at(0).toBool());
    ASSERT_FALSE(playing.isEmpty());
    EXPECT_FALSE(playing.last().at(0).toBool());

    // What repeat-one does.
    runTask(player.seek(0));
    runTask(player.play());
    // The window proves a real restart: above 0.2 s the position is moving, and below 3 s it
    // cannot have carried on from the earlier seek to 4 s.
    EXPECT_TRUE(waitUntil(
        [&] {
            return player.playing() && !player.completed() && player.position() > kSecond / 5
                && player.position() < 3 * kSecond;
        },
        kTimeoutMs))
        << player.position();
}

TEST_F(MediaPlayerTest, StopThenPlayStartsFromTheBeginningAndSeekWithoutMediaDoesNothing)
{
    MediaPlayer player;
    // With nothing loaded the seek has to complete normally and leave the position at 0.
    EXPECT_NO_THROW(runTask(player.seek(2 * kSecond)));
    EXPECT_EQ(player.position(), 0);

    ASSERT_TRUE(openIn(player, fixtures->longMp3).loaded());
    // A loaded file does not start by itself.
    pumpFor(300);
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(player.position(), 0);

    runTask(player.seek(20 * kSecond));
    runTask(player.play());
    ASSERT_TRUE(playsOnFrom(player, 20 * kSecond)) << player.position();

    // A stop drops position and duration to 0 but keeps lastMedia(), from which the play() further
    // down loads the file again.
    runTask(player.stop());
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(player.position(), 0);
    EXPECT_EQ(player.duration(), 0);
    EXPECT_EQ(player.lastMedia(), fixtures->longMp3);

    // This seek must not be remembered. If the 10 s were kept, or the old place after 20 s, the
    // check below for less than 5 s would fail.
    EXPECT_NO_THROW(runTask(player.seek(10 * kSecond)));
    EXPECT_EQ(player.position(), 0);

    runTask(player.play());
    ASSERT_TRUE(waitUntil([&] { return player.playing() && player.position() > 0; }, kTimeoutMs));
    EXPECT_LT(player.position(), 5 * kSecond);
    // The duration was 0 after the stop, so its return shows that the file was loaded anew.
    EXPECT_NEAR(player.duration(), AudioFixtures::longSeconds * kSecond, kTolerance);

    // Opening over a playing file loads the new one paused at its start.
    ASSERT_TRUE(openIn(player, fixtures->tone(QStringLiteral("m4a"))).loaded());
    pumpFor(300);
    EXPECT_FALSE(player.playing());
    EXPECT_LT(player.position(), kTolerance);
}

TEST_F(MediaPlayerTest, BadInputFailsWithAGermanTextAndLeavesThePlayerUsable)
{
    // Listening on port 0 lets the system pick a free port. Closing the server again leaves an
    // address where nothing listens, so the connection is refused at once instead of timing out.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString closedUrl = QStringLiteral("http://127.0.0.1:%1/radio.mp3").arg(closed.serverPort());
    closed.close();

    // One bad source with the start of the error text it must give. An empty engineDetail skips
    // the second check.
    struct Case {
        const char* label;
        QString source;
        QString text;
        QString engineDetail; // a piece of the engine's own text in parentheses
    };
    const QString missing = QDir(fixtures->folder).filePath(QStringLiteral("fehlt.mp3"));
    const Case cases[] = {
        {"missing file", missing, QStringLiteral("Datei oder Stream konnte nicht geöffnet werden"),
         QStringLiteral("fehlt.mp3")},
        {"random bytes", fixtures->randomBytesMp3, QStringLiteral("Unbekanntes oder beschädigtes Audioformat"), {}},
        {"empty file", fixtures->emptyMp3, QStringLiteral("Unbekanntes oder beschädigtes Audioformat"), {}},
        {"closed port", closedUrl, QStringLiteral("Datei oder Stream konnte nicht geöffnet werden"),
         QStringLiteral("127.0.0.1")},
    };

    // One player goes through all the cases. Each failure is followed by a good open on the same
    // object, so a player left broken by one input shows up under that input's label.
    MediaPlayer player;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const MediaPlayer::OpenResult result = openIn(player, c.source);
        EXPECT_TRUE(result.failed());
        EXPECT_TRUE(result.error.startsWith(c.text)) << result.error.toStdString();
        if (!c.engineDetail.isEmpty()) {
            EXPECT_TRUE(result.error.contains(c.engineDetail)) << result.error.toStdString();
        }
        EXPECT_FALSE(player.playing());

        const MediaPlayer::OpenResult good = openIn(player, fixtures->tone(QStringLiteral("flac")));
        EXPECT_TRUE(good.loaded()) << good.error.toStdString();
        EXPECT_NEAR(player.duration(), AudioFixtures::toneSeconds * kSecond, kTolerance);
    }
}

TEST_F(MediaPlayerTest, PlaysAStreamOverHttp)
{
    // Declared before the player and therefore destroyed after it, so the stream's source is there
    // for as long as the player is.
    testing_support::LocalAudioServer server(readAll(fixtures->longMp3));
    MediaPlayer player;
    const MediaPlayer::OpenResult opened = openIn(player, server.url());
    ASSERT_TRUE(opened.loaded()) << opened.error.toStdString();
    runTask(player.play());
    EXPECT_TRUE(playsOnFrom(player, 0)) << player.position();
}

TEST_F(MediaPlayerTest, AnOvertakenOpenCompletesAsSuperseded)
{
    MediaPlayer player;
    {
        SCOPED_TRACE("neither has started");
        MediaPlayer::OpenResult first;
        MediaPlayer::OpenResult second;
        {
            // Both calls are made before either task is waited for, so the second open overtakes
            // the first before the event loop has run.
            auto firstOpen = player.open(fixtures->tone(QStringLiteral("mp3")));
            auto secondOpen = player.open(fixtures->longMp3);
            first = runTask(std::move(firstOpen), kTimeoutMs);
            second = runTask(std::move(secondOpen), kTimeoutMs);
        }
        // Being overtaken is an outcome of its own, without an error text, so a caller can tell it
        // from a failed open and need not report it.
        EXPECT_TRUE(first.superseded());
        EXPECT_TRUE(first.error.isEmpty());
        EXPECT_TRUE(second.loaded()) << second.error.toStdString();
        EXPECT_NEAR(player.duration(), AudioFixtures::longSeconds * kSecond, kTolerance);
        EXPECT_EQ(player.lastMedia(), fixtures->longMp3);
    }
    {
        SCOPED_TRACE("a stream that never answers is loading");
        // This server accepts the connection but sends no answer, which keeps the open pending for
        // as long as the test needs.
        testing_support::LocalAudioServer silent({}, {.answers = false});
        auto streamOpen = player.open(silent.url());
        // Once the connection is there, the engine is busy with the stream. Without this wait the
        // case could be the same as the one above.
        ASSERT_TRUE(waitUntil([&] { return silent.connections() > 0; }, kTimeoutMs));
        auto fileOpen = player.open(fixtures->tone(QStringLiteral("ogg")));
        const MediaPlayer::OpenResult stream = runTask(std::move(streamOpen), kTimeoutMs);
        const MediaPlayer::OpenResult file = runTask(std::move(fileOpen), kTimeoutMs);
        EXPECT_TRUE(stream.superseded());
        EXPECT_TRUE(file.loaded()) << file.error.toStdString();
        EXPECT_NEAR(player.duration(), AudioFixtures::toneSeconds * kSecond, kTolerance);
    }
}

TEST(MediaPlayerVolume, IsAppliedAndNonFiniteValuesChangeNothing)
{
    MediaPlayer player;
    // Has to come before the volume: 150 lies above mpv's default maximum of 130.
    runTask(player.setProperty(QStringLiteral("volume-max"), QStringLiteral("200")));
    runTask(player.setVolume(150.0));
    EXPECT_DOUBLE_EQ(player.volume(), 150.0);

    // Each call has to complete without an exception and leave the 150 in place.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()})
        runTask(player.setVolume(bad));
    // A round trip through the engine, so that a stray change would have arrived.
    runTask(player.setProperty(QStringLiteral("gapless-audio"), QStringLiteral("weak")));
    EXPECT_DOUBLE_EQ(player.volume(), 150.0);

    try {
        runTask(player.setProperty(QStringLiteral("volume-max"), QStringLiteral("viel")));
        // Reached only when setProperty() did not throw. It records the failure and lets the test
        // go on, and the handler below does not catch it.
        ADD_FAILURE() << "a bad value was accepted";
    } catch (const MediaPlayerError& error) {
        EXPECT_TRUE(error.text().contains(QStringLiteral("volume-max"))) << error.what();
    }
}

TEST_F(MediaPlayerTest, FilterChainIsAppliedWhilePlayingAndABrokenChainIsReported)
{
    MediaPlayer player;
    ASSERT_TRUE(openIn(player, fixtures->longMp3).loaded());
    runTask(player.play());
    ASSERT_TRUE(playsOnFrom(player, 0));

    EXPECT_NO_THROW(runTask(player.setProperty(
        QStringLiteral("af"), QStringLiteral("volume=-3.0dB,equalizer=f=60:width_type=o:w=1.0:g=6.0"))));
    // The position is read before the wait begins, so audio has to advance half a second beyond
    // the moment the chain was set.
    EXPECT_TRUE(playsOnFrom(player, player.position())) << "audio stopped after a valid chain";

    try {
        // Only the option name is wrong; the frequency is one the valid chain above uses too. The
        // error therefore has to name "lautheit".
        runTask(player.setProperty(QStringLiteral("af"), QStringLiteral("equalizer=f=60:lautheit=3")));
        ADD_FAILURE() << "a chain with an unknown option was accepted";
    } catch (const MediaPlayerError& error) {
        EXPECT_TRUE(error.text().startsWith(QStringLiteral("Audiofilter konnte nicht gesetzt werden")))
            << error.what();
        EXPECT_TRUE(error.text().contains(QStringLiteral("lautheit"))) << error.what();
    }
    EXPECT_TRUE(playsOnFrom(player, player.position())) << "audio stopped after a broken chain";

    // Taking the filters away is accepted like setting them, and playback goes on through it.
    EXPECT_NO_THROW(runTask(player.setProperty(QStringLiteral("af"), QString())));
    EXPECT_TRUE(playsOnFrom(player, player.position()));
}

TEST_F(MediaPlayerTest, DisposalCompletesWaitingOperationsWithAnError)
{
    {
        SCOPED_TRACE("disposed right after the calls");
        // A plain pointer lets the test choose the moment of destruction, while the tasks live on
        // in local variables.
        auto* player = new MediaPlayer;
        auto opening = player->open(fixtures->tone(QStringLiteral("wav")));
        auto volume = player->setVolume(50.0);
        delete player;
        // The two operations report the same event in different ways: open() completes with a
        // failed result that carries a text, setVolume() throws MediaPlayerError.
        const MediaPlayer::OpenResult result = runTask(std::move(opening), kTimeoutMs);
        EXPECT_TRUE(result.failed());
        EXPECT_FALSE(result.error.isEmpty());
        EXPECT_THROW(runTask(std::move(volume), kTimeoutMs), MediaPlayerError);
    }
    {
        SCOPED_TRACE("disposed while the engine waits for a stream");
        testing_support::LocalAudioServer silent({}, {.answers = false});
        auto* player = new MediaPlayer;
        auto opening = player->open(silent.url());
        // Makes sure that the delete hits a load in progress, not one that is still queued.
        ASSERT_TRUE(waitUntil([&] { return silent.connections() > 0; }, kTimeoutMs));
        delete player;
        const MediaPlayer::OpenResult result = runTask(std::move(opening), kTimeoutMs);
        EXPECT_TRUE(result.failed());
        // The engine shuts down in the thread pool without hanging on the connection.
        EXPECT_TRUE(app::workPool().waitForDone(kTimeoutMs));
    }
    {
        // As when a finished crossfade drops the old player from its own event.
        SCOPED_TRACE("disposed by a slot of its own position stream");
        auto* player = new MediaPlayer;
        ASSERT_TRUE(openIn(*player, fixtures->tone(QStringLiteral("mp3"))).loaded());
        // Becomes null when the player is destroyed, which is how the test outside the slot learns
        // of it.
        QPointer<MediaPlayer> watch(player);
        // Filled inside the slot but kept out here, so that the task outlives both the slot and
        // the player.
        std::optional<QCoro::Task<>> pending;
        // Acts once the position is past 0.2 s, when playback is really running, and `pending`
        // keeps it from acting twice. The delete comes last because `player` dangles after it.
        QObject::connect(player, &MediaPlayer::positionChanged, player, [&pending, player](qint64 position) {
            if (position > kSecond / 5 && !pending) {
                pending.emplace(player->setVolume(50.0));
                delete player;
            }
        });
        runTask(player->play());
        ASSERT_TRUE(waitUntil([&] { return watch.isNull(); }, kTimeoutMs));
        ASSERT_TRUE(pending.has_value());
        EXPECT_THROW(runTask(std::move(*pending), kTimeoutMs), MediaPlayerError);
        EXPECT_TRUE(app::workPool().waitForDone(kTimeoutMs));
    }
}

TEST(MediaPlayerLocale, EntryLocaleStepLetsThePlayerStartUnderAGermanLocale)
{
    // The C locale belongs to the whole process. A destructor resets it even when an assertion
    // leaves the test early, so later tests do not inherit the German one.
    struct RestoreLocale {
        ~RestoreLocale() { std::setlocale(LC_NUMERIC, "C"); }
    } restore;
    // Fetched while the locale is still unchanged, so that preparing the file does not depend on
    // it.
    const QString tone = audioFixtures().tone(QStringLiteral("mp3"));
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        ZORVIK_MISSING_TOOL("the locale de_DE.UTF-8 is not installed");
    {
        // Shows that the locale really reached libmpv: it refuses, and the player says so.
        MediaPlayer refused;
        // Without an engine the object still exists and answers: open() gives a failed result and
        // play() throws.
        EXPECT_FALSE(refused.hasEngine());
        EXPECT_TRUE(runTask(refused.open(tone)).failed());
        EXPECT_THROW(runTask(refused.play()), MediaPlayerError);
    }
    // Has to run before the next player is constructed, since libmpv refuses to start unless
    // LC_NUMERIC is "C".
    app::useCNumericLocale();
    MediaPlayer player;
    ASSERT_TRUE(player.hasEngine());
    const MediaPlayer::OpenResult opened = openIn(player, tone);
    EXPECT_TRUE(opened.loaded()) << opened.error.toStdString();
}

// The engine starts on a thread of its own; a wait for that start holds no thread. It ends
// with the start, the engine then there, or with the player when that is destroyed first.
TEST(MediaPlayerStart, AWaitForTheStartEndsWithTheStartOrWithThePlayer)
{
    // The player is a parameter and not a capture: a coroutine copies its parameters into its own
    // frame, while captures would stay in the lambda object.
    const auto waitFor = [](MediaPlayer* player) -> QCoro::Task<> { co_await player->untilStarted(); };
    {
        MediaPlayer player;
        const std::shared_ptr<bool> ended = testing_support::startTask(waitFor(&player));
        ASSERT_TRUE(waitUntil([&] { return *ended; }, kTimeoutMs));
        EXPECT_TRUE(player.startHasEnded());
        EXPECT_TRUE(player.hasEngine());
    }
    auto player = std::make_unique<MediaPlayer>();
    const std::shared_ptr<bool> ended = testing_support::startTask(waitFor(player.get()));
    player.reset();
    // Checked without running the event loop in between, so destroying the player must itself end
    // the wait.
    EXPECT_TRUE(*ended);
}
