// The crossfade on two real libmpv players (audio output "null") with the generated tones:
// when it starts, where it goes, the hand-over, and what cancels it.
#include "core/run_in_pool.h"
#include "core/task.h"
#include "library/library_state.h"
#include "playback/crossfade_levels.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

using app::DesktopLibraryTrack;
using app::MediaPlayer;
using app::PlaybackState;
using app::RepeatMode;
using app::SyncPageState;
using testing_support::audioFixtures;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

constexpr int kTimeoutMs = 20000;
// Player positions and durations are in microseconds, while timeouts, range ends and clock steps
// are in milliseconds.
constexpr qint64 kSecond = 1'000'000;

// A value for endMs makes the track end there instead of at the end of the file.
DesktopLibraryTrack makeTrack(const QString& path, const QString& title, std::optional<qint64> endMs = {})
{
    return testing_support::makeTrack(path, [&](app::DesktopLibraryTrackFields& f) {
        f.title = title;
        f.playbackEndMs = endMs;
    });
}

// Each test gets a page of its own with a main player. The usual course is start(), then
// seekBeforeEnd(), after which the player's own position events bring up a second player, and
// handedOverTo() waits until that one has taken over. Tests that need an exact position call
// onPlaybackPosition() themselves, and tests that need the ramp to stand still hold the page's
// clock.
class CrossfadeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& fx = audioFixtures();
        a_ = makeTrack(fx.tone(QStringLiteral("mp3")), QStringLiteral("Ton A"));
        b_ = makeTrack(fx.tone(QStringLiteral("wav")), QStringLiteral("Ton B"));
        c_ = makeTrack(fx.tone(QStringLiteral("flac")), QStringLiteral("Ton C"));
        long_ = makeTrack(fx.longMp3, QStringLiteral("Lang"));

        page_ = std::make_unique<SyncPageState>();
        QObject::connect(page_.get(), &SyncPageState::snackBarRequested, page_.get(),
                         [this](const QString& text) { snacks_ << text; });
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
        // The tracks have to be in the library, because the play count is read from the library
        // entry and not from the copies held here.
        page_->library().replaceLibraryTracks({*a_, *b_, *c_, *long_});
    }

    void TearDown() override
    {
        // Disposal is asynchronous and has to finish before the page is destroyed. A test that has
        // disposed the page itself comes through here a second time.
        if (page_)
            runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
    }

    PlaybackState& play() { return page_->playback(); }
    // The main player changes at the hand-over, so it is looked up at each call and a reference
    // must not be kept across a fade. After disposal there is none, and this must not be called.
    MediaPlayer& player() { return *play().mainPlayer(); }

    void setCrossfade(int seconds)
    {
        play().playbackSettings = play().playbackSettings.copyWith({.crossfadeSeconds = seconds});
    }
    void start(const DesktopLibraryTrack& track, const QList<DesktopLibraryTrack>& queue)
    {
        runTask(play().startLibraryTrack(track, queue), kTimeoutMs);
        // The path is compared too, because in a loop the player may still be playing the track of
        // the case before.
        ASSERT_TRUE(waitUntil([&] { return player().playing() && player().lastMedia() == track.path(); }, kTimeoutMs));
        // Seeks and positions near the end are computed from the duration, which the engine
        // reports only after opening the file.
        ASSERT_TRUE(waitUntil([&] { return player().duration() > 0; }, kTimeoutMs));
    }
    // The end is reached by seeking shortly before it; the crossfade starts from the player's
    // own position events.
    void seekBeforeEnd(qint64 beforeUs = 2 * kSecond + kSecond / 2)
    {
        // The default of 2.5 seconds lies outside the fades of one and two seconds used with it,
        // so the start of the fade is still ahead after the seek.
        const qint64 end = player().duration();
        runTask(player().seek(end - beforeUs), kTimeoutMs);
    }
    bool logged(const QString& text) const
    {
        // Comparing the end of the line leaves room for whatever stands before the message, and
        // keeps a title from matching a longer one that merely begins with it.
        for (const QString& line : page_->logLines())
            if (line.endsWith(text))
                return true;
        return false;
    }
    int loggedCount(const QString& text) const
    {
        int count = 0;
        // This matches anywhere in the line, so the bare word "Überblendung" counts both the
        // finished fades and the failed preparations.
        for (const QString& line : page_->logLines())
            if (line.contains(text))
                ++count;
        return count;
    }
    bool handedOverTo(const DesktopLibraryTrack& track, int times = 1)
    {
        return waitUntil(
            [&] {
                // The log line alone is not enough. The hand-over still has steps to do while
                // crossfadeFinishing is set, and the main player must be the one that holds the
                // new file. Lines add up over a test, so a track faded to twice needs times = 2
                // the second time.
                return loggedCount(QStringLiteral("Überblendung: ") + track.title()) >= times && !play().crossfadeFinishing
                    && player().lastMedia() == track.path();
            },
            kTimeoutMs);
    }
    qint64 playCountOf(const DesktopLibraryTrack& track) const
    {
        const DesktopLibraryTrack* entry = page_->library().trackForPath(track.path());
        // -1 tells a track missing from the library apart from one that has not been counted yet.
        return entry ? entry->playCount() : -1;
    }
    // Lets a cancelled preparation's file check and engine replies come back.
    void settle()
    {
        // First the pool has to be idle, so that a file check has finished and posted its result.
        // Without this, a check for "no partner" could pass merely because the answer was still on
        // its way.
        ASSERT_TRUE(waitUntil([] { return app::workPool().activeThreadCount() == 0; }, kTimeoutMs));
        // The first round delivers the results, the second whatever their handlers queued in turn.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Declared before the page, so it is destroyed after it and the folder outlives the state that
    // uses it.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    QStringList snacks_;
    std::optional<DesktopLibraryTrack> a_, b_, c_, long_;
};

} // namespace

TEST_F(CrossfadeTest, StartsOnceTheRestOfTheTrackOrItsRangeFitsTheFade)
{
    const QString veryLong = audioFixtures().veryLongMp3;
    const DesktopLibraryTrack whole = makeTrack(veryLong, QStringLiteral("Ganz"));
    const DesktopLibraryTrack ranged = makeTrack(veryLong, QStringLiteral("Bis 60"), 60'000);
    struct Case {
        const char* label;
        DesktopLibraryTrack track;
        int seconds;
        // The position is a function because the file's exact duration is known only once the
        // player has opened it.
        std::function<qint64(qint64 durationUs)> position;
        bool starts;
    };
    // The fade starts when the time left equals its length. For the range up to 60 s and a fade of
    // 4 s that is at 56 s, and one microsecond earlier it must not start. In the ranged cases the
    // file's duration is ignored.
    const Case cases[] = {
        {"a microsecond too early", whole, 5, [](qint64 d) { return d - 5 * kSecond - 1; }, false},
        {"the fade fits", whole, 5, [](qint64 d) { return d - 5 * kSecond; }, true},
        {"before the range's fade", ranged, 4, [](qint64) { return 56 * kSecond - 1; }, false},
        {"the range's fade fits", ranged, 4, [](qint64) { return 56 * kSecond; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        setCrossfade(c.seconds);
        start(c.track, {c.track, *a_});
        // The position is handed in directly, since real playback could not hit a single
        // microsecond.
        play().onPlaybackPosition(c.position(player().duration()));
        // The flag is set within the call itself, so it can be read without waiting.
        EXPECT_EQ(play().crossfadePreparing, c.starts);
        // A preparation left running would carry over into the next case and hide whether that one
        // starts its own.
        runTask(play().cancelCrossfade(), kTimeoutMs);
    }
    // The late answers of the cancelled preparations must not bring up a partner after all.
    settle();
    EXPECT_EQ(play().crossfadePlayer(), nullptr);
    EXPECT_FALSE(logged(QStringLiteral("Überblendung: ") + a_->title()));
}

TEST_F(CrossfadeTest, NoCrossfadeWhereTheQueueOrTheSleepTimerGivesNoNextFile)
{
    setCrossfade(1);
    const DesktopLibraryTrack stream = makeTrack(QStringLiteral("http://127.0.0.1:9/radio.mp3"), QStringLiteral("Radio"));
    const DesktopLibraryTrack missing = makeTrack(QStringLiteral("/nicht/da/fehlt.mp3"), QStringLiteral("Fehlt"));
    struct Case {
        const char* label;
        QList<DesktopLibraryTrack> queue;
        RepeatMode repeat;
        bool sleepAtTrackEnd;
    };
    const Case cases[] = {
        {"last entry, repeat off", {*a_, *long_}, RepeatMode::off, false},
        {"repeat one", {*long_, *a_}, RepeatMode::one, false},
        {"next is a web stream", {*long_, stream}, RepeatMode::off, false},
        {"next file missing", {*long_, missing}, RepeatMode::off, false},
        {"sleep at the track's end", {*long_, *a_}, RepeatMode::off, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The track starts with repeat off in each case, and the mode under test is set only once
        // it plays.
        play().repeatMode = RepeatMode::off;
        start(*long_, c.queue);
        play().repeatMode = c.repeat;
        if (c.sleepAtTrackEnd)
            play().startSleepTimerAtTrackEnd();
        // Half a second before the end is well within the one-second fade, so the position allows
        // it and just the queue or the timer can prevent it.
        play().onPlaybackPosition(player().duration() - kSecond / 2);
        // For a missing file a preparation may begin and give up once the file check has answered,
        // so the test waits for the flag to fall instead of expecting it to be unset at once.
        EXPECT_TRUE(waitUntil([&] { return !play().crossfadePreparing; }, kTimeoutMs));
        settle();
        EXPECT_EQ(play().crossfadePlayer(), nullptr);
        // A timer left set would block the fade in a later case for the wrong reason.
        play().cancelSleepTimer();
    }
    // A missing file is a quiet reason not to fade. It must not be logged as a failed preparation,
    // because the normal advance reports it, as the next test shows.
    EXPECT_FALSE(logged(QStringLiteral("Überblendung konnte nicht vorbereitet werden: ")));
    EXPECT_EQ(loggedCount(QStringLiteral("Überblendung")), 0);
}

TEST_F(CrossfadeTest, AMissingNextFileIsReportedByTheAdvanceAtTheEnd)
{
    setCrossfade(1);
    const DesktopLibraryTrack missing = makeTrack(QStringLiteral("/nicht/da/fehlt.mp3"), QStringLiteral("Fehlt"));
    start(*a_, {*a_, missing});
    // The track really plays to its end here, since the message comes from the advance and not
    // from the crossfade.
    seekBeforeEnd();
    ASSERT_TRUE(waitUntil([&] { return !snacks_.isEmpty(); }, kTimeoutMs));
    // Exactly one message, so the attempt to fade did not report the missing file a second time.
    // It names the file and not the title.
    EXPECT_EQ(snacks_, QStringList{QStringLiteral("„fehlt.mp3“ konnte nicht abgespielt werden und wurde übersprungen.")});
    EXPECT_EQ(play().currentQueueIndex, 0) << "the entry that ended stays the current one";
    EXPECT_EQ(play().crossfadePlayer(), nullptr);
    EXPECT_EQ(loggedCount(QStringLiteral("Überblendung")), 0);
}

TEST_F(CrossfadeTest, AtTheQueueEndRepeatAllFadesToTheFirstAndShuffleToTheDrawnEntry)
{
    setCrossfade(1);
    struct Case {
        const char* label;
        QList<DesktopLibraryTrack> queue;
        int startIndex;
        RepeatMode repeat;
        bool shuffle;
    };
    const Case cases[] = {
        {"last entry, repeat all", {*a_, *b_}, 1, RepeatMode::all, false},
        {"shuffle", {*a_, *b_, *c_}, 0, RepeatMode::off, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both modes are set before the start, so that the shuffled next entry is already drawn
        // when the fade looks for it.
        play().repeatMode = c.repeat;
        play().shuffleEnabled = c.shuffle;
        start(c.queue[c.startIndex], c.queue);
        ASSERT_EQ(play().currentQueueIndex, c.startIndex);
        // With shuffle the drawn entry, which "Als Nächstes" shows.
        ASSERT_EQ(play().shuffledNextIndex() >= 0, c.shuffle);
        // The drawn entry is read before the fade, because afterwards the index refers to the
        // entry after that one.
        const QString expected = c.shuffle ? play().playbackQueue.at(play().shuffledNextIndex()).path() : c.queue[0].path();
        // The log still holds the line of the case before, so the wait below looks for one more
        // and not for the first.
        const int linesBefore = loggedCount(QStringLiteral("Überblendung: "));
        seekBeforeEnd();
        ASSERT_TRUE(waitUntil(
            [&] { return loggedCount(QStringLiteral("Überblendung: ")) > linesBefore && !play().crossfadeFinishing; },
            kTimeoutMs));
        const int index = play().currentQueueIndex;
        ASSERT_GE(index, 0);
        // The queue, the player, the selection and the play session each keep the current track,
        // and the hand-over has to move the four together.
        EXPECT_EQ(play().playbackQueue.at(index).path(), expected);
        EXPECT_EQ(player().lastMedia(), expected);
        EXPECT_EQ(page_->library().selectedTrack->path(), expected);
        EXPECT_EQ(play().playbackSessionTrack->path(), expected);
    }
}

TEST_F(CrossfadeTest, AfterTheFadeThePartnerIsTheMainPlayerAtTheVolumeBefore)
{
    setCrossfade(2);
    start(*a_, {*a_, *b_});
    runTask(play().setPlayerVolume(80), kTimeoutMs);
    // The ramp reads the page's clock: it moves only when the test moves it.
    page_->clock().setNow(QDateTime::currentDateTimeUtc());
    // The clock has been held by now, so the ramp will stand at its start once the partner
    // appears, however long the preparation takes.
    seekBeforeEnd();
    ASSERT_TRUE(waitUntil([&] { return play().crossfadePlayer() != nullptr; }, kTimeoutMs));
    // QPointer turns null when its player is deleted, which later shows that the old player is
    // gone and that the partner was kept.
    QPointer<MediaPlayer> outgoing = play().mainPlayer();
    QPointer<MediaPlayer> partner = play().crossfadePlayer();
    EXPECT_EQ(play().userVolume(), 80) << "the screens show the volume the user chose";

    // The ramp is linear in amplitude; the engine's volume is cubic in it.
    struct Step {
        qint64 advanceMs;
        double share;
    };
    // The steps add up to 0, 1000 and 1999 ms of a 2000 ms fade, which gives the shares 0, 0.5 and
    // 0.9995. The last stops one millisecond before the hand-over.
    for (const Step& step : {Step{0, 0}, Step{1000, 0.5}, Step{999, 0.9995}}) {
        SCOPED_TRACE(step.advanceMs);
        page_->clock().advance(step.advanceMs);
        // The cube root turns a share of amplitude into an engine volume. Halfway, both players
        // stand at 80 * cbrt(0.5), about 63.5, and not at 40.
        const double outgoingVolume = 80 * std::cbrt(1 - step.share);
        const double partnerVolume = 80 * std::cbrt(step.share);
        EXPECT_TRUE(waitUntil(
            [&] {
                return std::abs(outgoing->volume() - outgoingVolume) < 0.01
                    && std::abs(partner->volume() - partnerVolume) < 0.01;
            },
            kTimeoutMs))
            << outgoing->volume() << " / " << partner->volume();
        // Until the ramp is complete the outgoing player stays the main one, so the controls still
        // act on it.
        EXPECT_EQ(play().mainPlayer(), outgoing.data());
    }
    // The held clock stops the ramp but not the audio. Letting the partner play for a second gives
    // it a position clearly above zero, which the session check below needs.
    ASSERT_TRUE(waitUntil([&] { return partner->position() >= kSecond; }, kTimeoutMs));
    const qint64 partnerPosition = partner->position();

    // The missing millisecond completes the ramp and sets off the hand-over.
    page_->clock().advance(1);
    ASSERT_TRUE(handedOverTo(*b_));
    // The partner itself becomes the main player. The file is not opened again, so playback goes
    // on without a gap.
    EXPECT_EQ(play().mainPlayer(), partner.data());
    EXPECT_TRUE(outgoing.isNull());
    EXPECT_EQ(play().crossfadePlayer(), nullptr);
    EXPECT_EQ(play().currentQueueIndex, 1);
    EXPECT_EQ(page_->library().selectedTrack->path(), b_->path());
    EXPECT_TRUE(waitUntil([&] { return player().volume() == 80; }, kTimeoutMs)) << player().volume();
    // The outgoing track counts as played once, although it was faded out before its end.
    EXPECT_EQ(playCountOf(*a_), 1);
    ASSERT_TRUE(play().playbackSessionTrack);
    EXPECT_EQ(play().playbackSessionTrack->path(), b_->path());
    // The session begins where the partner has got to, so the fade is no jump ahead.
    EXPECT_GE(play().playbackSessionLastPosition, partnerPosition);
    // A session that began at zero would see the partner's position as a jump, and the flag shows
    // that none was recorded.
    EXPECT_FALSE(play().playbackSessionManualSeek);
    EXPECT_TRUE(player().playing());
    // Its own end now ends the queue.
    seekBeforeEnd(kSecond / 2);
    // The second track is the last entry with repeat off, so no new fade starts. A duration of 0
    // shows that the player has let go of the file.
    EXPECT_TRUE(waitUntil([&] { return !player().playing() && player().duration() == 0; }, kTimeoutMs));
}

TEST_F(CrossfadeTest, NextDuringTheRampDropsThePartnerAndStartsTheNextEntryNormally)
{
    // A held clock keeps the ramp from finishing on its own, and a long fade leaves the file
    // seconds of real playback before its end, however slow the machine is.
    setCrossfade(8);
    // The short tones would not do here, since the fade alone takes eight seconds.
    start(*long_, {*long_, *b_, *c_});
    runTask(play().setPlayerVolume(80), kTimeoutMs);
    page_->clock().setNow(QDateTime::currentDateTimeUtc());
    // Half a second ahead of the fade's start.
    seekBeforeEnd(8 * kSecond + kSecond / 2);
    ASSERT_TRUE(waitUntil([&] { return play().crossfadePlayer() != nullptr; }, kTimeoutMs));
    QPointer<MediaPlayer> partner = play().crossfadePlayer();
    // 500 of 8000 ms is a share of 0.0625, so the main player drops to 80 * cbrt(0.9375), about
    // 78.3. This shows that the skip below really interrupts a ramp in progress.
    page_->clock().advance(500);
    ASSERT_TRUE(waitUntil([&] { return player().volume() < 80; }, kTimeoutMs)) << "the ramp lowers the main player";

    runTask(play().skipTrack(true), kTimeoutMs);
    EXPECT_EQ(play().crossfadePlayer(), nullptr);
    // The partner is discarded even though it already holds the file that comes next. The main
    // player opens that file itself.
    EXPECT_TRUE(partner.isNull());
    EXPECT_EQ(play().currentQueueIndex, 1);
    EXPECT_TRUE(waitUntil([&] { return player().playing() && player().lastMedia() == b_->path(); }, kTimeoutMs));
    // The volume lowered by the ramp has to be back at the user's value, or the next track would
    // play too quietly.
    EXPECT_EQ(player().volume(), 80);
    EXPECT_TRUE(logged(QStringLiteral("Wiedergabe gestartet: ") + b_->title()));
    // The skip counts as a normal start, so the log names no crossfade.
    EXPECT_EQ(loggedCount(QStringLiteral("Überblendung")), 0);
}

TEST_F(CrossfadeTest, TheSleepTimerDuringAPreparationOrARampLeavesNothingPlaying)
{
    for (const bool duringRamp : {false, true}) {
        SCOPED_TRACE(duringRamp ? "during the ramp" : "during the preparation");
        // During the ramp: a held clock keeps the ramp from finishing on its own, and a long
        // fade leaves the file seconds of real playback, however slow the machine is.
        const DesktopLibraryTrack& first = duringRamp ? *long_ : *a_;
        setCrossfade(duringRamp ? 8 : 2);
        start(first, {first, *b_});
        if (duringRamp) {
            page_->clock().setNow(QDateTime::currentDateTimeUtc());
            seekBeforeEnd(8 * kSecond + kSecond / 2);
            ASSERT_TRUE(waitUntil([&] { return play().crossfadePlayer() != nullptr; }, kTimeoutMs));
        } else {
            // One second before the end lies within the two-second fade, so this position starts
            // the preparation at once. The timer then strikes while its file check or its engine
            // replies are still pending.
            play().onPlaybackPosition(player().duration() - kSecond);
            ASSERT_TRUE(play().crossfadePreparing);
        }
        // Called directly, as if the timer had run out at this moment.
        runTask(play().finishSleepTimer(), kTimeoutMs);
        // Without this wait, a partner brought up late by the preparation would go unnoticed.
        settle();
        EXPECT_EQ(play().crossfadePlayer(), nullptr);
        EXPECT_FALSE(play().crossfadePreparing);
        EXPECT_FALSE(player().playing());
        // The main player still holds the first track and the queue has not moved, so no advance
        // followed the stop.
        EXPECT_EQ(player().lastMedia(), first.path());
        EXPECT_EQ(play().currentQueueIndex, 0);
        EXPECT_TRUE(logged(QStringLiteral("Sleep-Timer hat die Wiedergabe beendet.")));
    }
    EXPECT_EQ(loggedCount(QStringLiteral("Überblendung")), 0);
}

TEST_F(CrossfadeTest, ARangeEndGivesWayToTheFadeThatEndsTheTrack)
{
    setCrossfade(1);
    // The range ends at 3 s, so the one-second fade is due at 2 s. Two mechanisms could end this
    // track, the fade and the range end, and just one of them may move the queue.
    const DesktopLibraryTrack ranged = makeTrack(a_->path(), a_->title(), 3000);
    start(ranged, {ranged, *b_});
    qint64 positionAtPartner = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The position is taken the first time the partner is seen. Later readings would be
            // larger and say nothing about when the fade began.
            if (play().crossfadePlayer() && positionAtPartner < 0)
                positionAtPartner = player().position();
            return positionAtPartner >= 0;
        },
        kTimeoutMs));
    EXPECT_GE(positionAtPartner, 2 * kSecond);
    ASSERT_TRUE(handedOverTo(*b_));
    EXPECT_EQ(play().currentQueueIndex, 1);
    EXPECT_TRUE(player().playing());
    EXPECT_FALSE(logged(QStringLiteral("Wiedergabe gestartet: ") + b_->title())) << "no advance by the range end";
    EXPECT_FALSE(play().playbackRangeFinishing);
}

TEST_F(CrossfadeTest, AFileQueuedTwiceIsFadedToWhereTheQueueStands)
{
    setCrossfade(1);
    // The first track appears again at index 2. A search by path would find index 0 and repeat the
    // start of the queue, so the fade has to go by position.
    const QList<DesktopLibraryTrack> queue{*a_, *b_, *a_, *c_};
    start(*a_, queue);
    const struct {
        DesktopLibraryTrack track;
        int index;
        // Once each is right even for the first track, because its start at index 0 was a normal
        // one and left no crossfade line.
        int times;
    } steps[] = {{*b_, 1, 1}, {*a_, 2, 1}, {*c_, 3, 1}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.index);
        seekBeforeEnd();
        ASSERT_TRUE(handedOverTo(step.track, step.times));
        EXPECT_EQ(play().currentQueueIndex, step.index);
    }
}

TEST_F(CrossfadeTest, AVolumeAndAFilterChainChosenDuringTheRampOutlastTheHandOver)
{
    setCrossfade(2);
    start(*a_, {*a_, *b_});
    // The clock runs freely here, so the changes below have to take effect while a real two-second
    // ramp is moving both volumes.
    seekBeforeEnd();
    ASSERT_TRUE(waitUntil([&] { return play().crossfadePlayer() != nullptr; }, kTimeoutMs));

    // The new volume becomes the base of the ramp. A hand-over that restored the volume from the
    // start of the fade would lose it.
    runTask(play().setPlayerVolume(60), kTimeoutMs);
    EXPECT_EQ(play().userVolume(), 60);
    play().playbackSettings = play().playbackSettings.copyWith({.loudnessNormalization = true});
    // The partner is already playing at this point, so the new filter chain has to reach it as
    // well and not just the main player.
    runTask(play().saveAndApplyEqualizer(), kTimeoutMs);

    ASSERT_TRUE(handedOverTo(*b_));
    EXPECT_TRUE(waitUntil([&] { return player().volume() == 60; }, kTimeoutMs)) << player().volume();
    EXPECT_EQ(play().userVolume(), 60);
    // The property is mpv's audio filter chain, read from the player that has taken over.
    EXPECT_TRUE(player().propertyText(QStringLiteral("af")).contains(QStringLiteral("loudnorm")))
        << player().propertyText(QStringLiteral("af")).toStdString();
}

TEST_F(CrossfadeTest, ASkipWhileTheHandOverWaitsLeavesOneWorkingMainPlayer)
{
    setCrossfade(1);
    // Counted only at the end, so the hand-over waits for the count's save.
    play().playCountSettings = play().playCountSettings.copyWith({.minimumPercent = 100});
    // The range makes the track end at 3 s, and with it the point at which it is counted.
    const DesktopLibraryTrack ranged = makeTrack(a_->path(), a_->title(), 3000);
    bool skipped = false;
    // A state change inside the hand-over is announced while its save still runs.
    QObject::connect(page_.get(), &SyncPageState::changed, page_.get(), [&] {
        // The condition picks the moment at which the hand-over has begun but the partner is not
        // yet the main player. The skip announces changes of its own, and the flag keeps this
        // handler from starting another for each of them.
        if (!skipped && play().crossfadeFinishing && play().crossfadePlayer()) {
            skipped = true;
            // The skip is started without waiting for it, so the handler returns and the hand-over
            // goes on beside it. That overlap is what the test is about.
            app::detach(play().skipTrack(true));
        }
    });
    start(ranged, {ranged, *b_, *c_});
    ASSERT_TRUE(waitUntil([&] { return skipped; }, kTimeoutMs));
    // Index 1 and not 2: the hand-over and the skip both want to move to the next entry, and
    // together they must move one step.
    ASSERT_TRUE(waitUntil([&] { return !play().crossfadeFinishing && play().currentQueueIndex == 1; }, kTimeoutMs));
    EXPECT_TRUE(waitUntil([&] { return player().playing() && player().lastMedia() == b_->path(); }, kTimeoutMs));
    // The start is logged once the engine has confirmed it, which may come after playing shows.
    EXPECT_TRUE(waitUntil([&] { return logged(QStringLiteral("Wiedergabe gestartet: ") + b_->title()); }, kTimeoutMs));
    EXPECT_EQ(play().crossfadePlayer(), nullptr);
    // The hand-over gave way to the skip, so it must not log a finished crossfade.
    EXPECT_EQ(loggedCount(QStringLiteral("Überblendung")), 0);
    // Both ways of leaving the track could count it, and it has to be counted once.
    EXPECT_EQ(playCountOf(*a_), 1);
}

TEST_F(CrossfadeTest, DisposingThePageDuringTheRampDisposesBothPlayers)
{
    setCrossfade(2);
    start(*a_, {*a_, *b_});
    seekBeforeEnd();
    ASSERT_TRUE(waitUntil([&] { return play().crossfadePlayer() != nullptr; }, kTimeoutMs));
    QPointer<MediaPlayer> partner = play().crossfadePlayer();
    runTask(page_->dispose(), kTimeoutMs);
    // During a fade the page owns two players, and the partner has to go along with the main one.
    EXPECT_TRUE(partner.isNull());
    EXPECT_EQ(play().mainPlayer(), nullptr);
    // A timer still running would go on with the ramp on players that no longer exist.
    EXPECT_FALSE(play().crossfadeTimer.isActive());
}

TEST(CrossfadeLevels, TheTwoAmplitudesAddUpToTheBaseVolumeThroughoutASixSecondFade)
{
    // The engine plays a volume v at the amplitude (v / 100)^3 (50 % is -18 dB).
    const auto amplitude = [](double volume) { return std::pow(volume / 100.0, 3); };
    const auto decibels = [](double ratio) { return 20 * std::log10(ratio); };
    // 200 is included because the base may lie above 100, and the ramp has to keep its shape there
    // too.
    for (const double base : {100.0, 80.0, 200.0, 30.0}) {
        SCOPED_TRACE(base);
        // The start values lie on the far side of what is expected, so the first step already
        // replaces the highest level.
        double lowest = 0;
        double highest = -1000;
        // One step of the ramp every 40 ms, as the timer runs it.
        for (int ms = 0; ms <= 6000; ms += 40) {
            // 6000 / 40 gives 150 steps, so 151 points are checked, both ends included.
            const double t = ms / 6000.0;
            const app::CrossfadeVolumes v = app::crossfadeVolumesAt(t, base);
            // Two tones of one level in phase: the amplitudes add.
            const double level = decibels((amplitude(v.outgoing) + amplitude(v.incoming)) / amplitude(base));
            // Halfway at base 100 both volumes are about 79.4 and each has an amplitude of 0.5.
            // The sum is 1, which is 0 dB against the base.
            lowest = std::min(lowest, level);
            highest = std::max(highest, level);
            // The incoming share equals the elapsed share of the fade, which makes the ramp linear
            // in amplitude and not in volume.
            EXPECT_NEAR(amplitude(v.incoming) / amplitude(base), t, 1e-9) << ms;
            EXPECT_LE(v.outgoing, base);
            EXPECT_LE(v.incoming, base);
        }
        EXPECT_GT(lowest, -3.0);
        EXPECT_LT(highest, 3.0);
        // This is much tighter than the 3 dB limits above: in-phase tones show practically no dip
        // at any step.
        EXPECT_NEAR(lowest, 0.0, 0.01);
    }
    // The ends are the base volume and silence.
    EXPECT_EQ(app::crossfadeVolumesAt(0, 80).outgoing, 80);
    // Compared exactly, because a remainder here would leave the partner faintly audible before
    // the fade or the user's volume slightly off after it.
    EXPECT_EQ(app::crossfadeVolumesAt(0, 80).incoming, 0);
    EXPECT_EQ(app::crossfadeVolumesAt(1, 80).outgoing, 0);
    EXPECT_EQ(app::crossfadeVolumesAt(1, 80).incoming, 80);
}
