/*
 * Integration tests that drive PlaybackState and its MediaPlayer through a real SyncPageState,
 * with audio fixtures on disk and a small local HTTP server as sources. The fixture gives a test
 * its own support folder and a page whose library holds three short tones, collects the page's
 * snack bar messages, and disposes the page afterwards. Calls that return a task are run to their
 * end with runTask. The player reports position, duration and playing state with a delay, so such
 * results are polled with waitUntil rather than read once. Expectations cover queue and index, the
 * selection, the session, the messages and the log together, because a start or a skip touches
 * them jointly.
 */
#include "core/app_identity.h"
#include "document/desktop_library_data.h"
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "playback/queue/queue_sidebar.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/local_audio_server.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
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

// Upper bound in milliseconds for a single wait. A condition that holds earlier ends its wait at
// once, so a generous value costs time only when something fails.
constexpr int kTimeoutMs = 15000;
// Player positions and seeks count in microseconds, while a track's playback range counts in
// milliseconds: a range start of 30'000 is compared with 30 * kSecond.
constexpr qint64 kSecond = 1'000'000;

// A bound left out stays empty, so the track then has no range limit on that side.
DesktopLibraryTrack makeTrack(const QString& path, const QString& title, std::optional<qint64> startMs = {},
                              std::optional<qint64> endMs = {})
{
    return testing_support::makeTrack(path, [&](app::DesktopLibraryTrackFields& f) {
        f.title = title;
        f.playbackStartMs = startMs;
        f.playbackEndMs = endMs;
    });
}

// A web radio: no byte ranges, and the scheme in upper case, since web streams are told
// apart in any letter case.
struct RadioServer {
    explicit RadioServer(QByteArray body) : server(std::move(body), {.byteRanges = false}) {}
    QString url() const { return QStringLiteral("HTTP") + server.url(QStringLiteral("radio.mp3")).mid(4); }
    // Serves the body for as long as this object lives, so a test keeps its RadioServer in scope
    // while the stream plays.
    testing_support::LocalAudioServer server;
};

// A file that cannot be opened gives an empty array. The poll for the saved repeat mode relies on
// this: a library file not written yet reads as "no value" and is tried again.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps order and duplicates, so comparing two results checks the queue's order and not just its
// content.
QStringList pathsOf(const QList<DesktopLibraryTrack>& tracks)
{
    QStringList paths;
    for (const DesktopLibraryTrack& t : tracks)
        paths << t.path();
    return paths;
}

class PlayerCoreTest : public ::testing::Test {
protected:
    // The message listener is connected before the page starts, so messages sent during the start
    // are caught as well. The library is filled last, once the start has succeeded; a failed
    // assertion here keeps the test body from running.
    void SetUp() override
    {
        const auto& fx = audioFixtures();
        a_ = makeTrack(fx.tone(QStringLiteral("mp3")), QStringLiteral("Ton A"));
        b_ = makeTrack(fx.tone(QStringLiteral("wav")), QStringLiteral("Ton B"));
        c_ = makeTrack(fx.tone(QStringLiteral("flac")), QStringLiteral("Ton C"));
        // Deliberately left out of the library below, for the case of a track that the library
        // does not hold.
        outside_ = makeTrack(fx.tone(QStringLiteral("ogg")), QStringLiteral("Außerhalb"));

        page_ = std::make_unique<SyncPageState>();
        QObject::connect(page_.get(), &SyncPageState::snackBarRequested, page_.get(),
                         [this](const QString& text) { snacks_ << text; });
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
        page_->library().replaceLibraryTracks({*a_, *b_, *c_});
    }

    // The null check is needed because a test may dispose and reset the page itself. Otherwise the
    // page is disposed to the end first and destroyed after.
    void TearDown() override
    {
        if (page_)
            runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
    }

    PlaybackState& play() { return page_->playback(); }
    // Valid only between start and dispose: after dispose mainPlayer() is null and this would
    // dereference it.
    MediaPlayer& player() { return *play().mainPlayer(); }

    // No queue (nullopt) and a given queue are different requests: without one, PlaybackState
    // chooses between the queue it has and the library.
    void start(const DesktopLibraryTrack& track, std::optional<QList<DesktopLibraryTrack>> queue = std::nullopt)
    {
        runTask(play().startLibraryTrack(track, std::move(queue)), kTimeoutMs);
    }
    // A stream is opened with its scheme in lower case.
    bool playingFile(QString path)
    {
        if (PlaybackState::isWebStream(path))
            path = path.left(4).toLower() + path.mid(4);
        // Both conditions must hold in the same poll: just after a start the player can still be
        // playing the previous track, and a medium can be set before it plays.
        return waitUntil([&] { return player().playing() && player().lastMedia() == path; }, kTimeoutMs);
    }
    // Returns once the position is within half a second of the target. Playback goes on meanwhile
    // unless paused, so an exact match cannot be asked for.
    void seekTo(qint64 us)
    {
        runTask(player().seek(us), kTimeoutMs);
        ASSERT_TRUE(waitUntil([&] { return std::llabs(player().position() - us) < kSecond / 2; }, kTimeoutMs));
    }

    // Declared before the page, so it is set up earlier and outlives it: the page has its own
    // folder for as long as it exists.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    QStringList snacks_;
    // Empty until SetUp fills them; the tests dereference them without a check.
    std::optional<DesktopLibraryTrack> a_, b_, c_, outside_;
};

} // namespace

TEST_F(PlayerCoreTest, ChoosesTheQueueAsTheStartAsks)
{
    RadioServer server(fileBytes(audioFixtures().longMp3));
    const DesktopLibraryTrack stream = makeTrack(server.url(), QStringLiteral("Radio"));
    // The reverse of the library's order and without a_, so a queue taken from here cannot be
    // mistaken for the library.
    const QList<DesktopLibraryTrack> given{*c_, *b_};

    struct Case {
        const char* label;
        DesktopLibraryTrack track;
        std::optional<QList<DesktopLibraryTrack>> queue;
        // State put in place before the start, so that a case shows whether the old queue is kept
        // or replaced.
        QList<DesktopLibraryTrack> queueBefore;
        int indexBefore;
        QStringList expectedQueue;
        int expectedIndex;
    };
    const QStringList library = pathsOf({*a_, *b_, *c_});
    // The order of choice shows in the rows. A web stream empties the queue even when one is
    // given. A given queue is taken as it is, with index -1 if the track is not in it. Without
    // one, a current index of 0 or more keeps the old queue: c started over {a, b} at 1 leaves
    // both unchanged. With index -1 the library becomes the queue, so c gets index 2 and a track
    // outside it gets -1.
    const Case cases[] = {
        {"web stream", stream, given, {*a_, *b_}, 1, {}, -1},
        {"given queue", *b_, given, {*a_}, 0, pathsOf(given), 1},
        {"given queue without the track", *a_, given, {}, -1, pathsOf(given), -1},
        {"existing index", *c_, std::nullopt, {*a_, *b_}, 1, pathsOf({*a_, *b_}), 1},
        // Play on another selection that the queue holds: the current entry follows it.
        {"selection in the queue", *a_, std::nullopt, {*b_, *a_, *c_}, 0, pathsOf({*b_, *a_, *c_}), 1},
        {"library track", *c_, std::nullopt, {}, -1, library, 2},
        {"track outside the library", *outside_, std::nullopt, {*a_}, -1, library, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        play().playbackQueue = c.queueBefore;
        play().currentQueueIndex = c.indexBefore;
        start(c.track, c.queue);
        // The messages are not cleared between cases, so one from an earlier case would show up
        // here too.
        EXPECT_TRUE(snacks_.isEmpty()) << snacks_.join(u'|').toStdString();
        EXPECT_EQ(pathsOf(play().playbackQueue), c.expectedQueue);
        EXPECT_EQ(play().currentQueueIndex, c.expectedIndex);
        // Asserted rather than expected, because the next line dereferences the selection.
        ASSERT_TRUE(page_->library().selectedTrack);
        EXPECT_EQ(page_->library().selectedTrack->path(), c.track.path());
        EXPECT_TRUE(playingFile(c.track.path()));
        EXPECT_FALSE(play().startingPlayback);
        ASSERT_FALSE(page_->logLines().isEmpty());
        EXPECT_TRUE(page_->logLines().last().endsWith(QStringLiteral("Wiedergabe gestartet: ") + c.track.title()));
        const bool stream = PlaybackState::isWebStream(c.track.path());
        // A file opens a playback session and a web stream does not.
        EXPECT_EQ(play().playbackSessionTrack.has_value(), !stream);
    }

    // The start outside the library left index -1, which counts as 0 for the next skip.
    runTask(play().skipTrack(true), kTimeoutMs);
    // The queue is the library {a, b, c} by now: -1 taken as 0, plus one, gives b at 1. Without
    // that rule the skip would land on a.
    EXPECT_EQ(play().currentQueueIndex, 1);
    EXPECT_TRUE(playingFile(b_->path()));
}

TEST_F(PlayerCoreTest, SkipsThroughTheQueueAtItsEndsAndWithShuffle)
{
    const QList<DesktopLibraryTrack> queue{*a_, *b_, *c_};
    struct Case {
        bool forward;
        int from;
        RepeatMode repeat;
        int expected;
        // True where the skip runs off the end of the queue: the index keeps its value and the
        // player lets go of its track.
        bool stops;
    };
    // Worked rows: forward from 2 stops with repeat off and wraps to 0 with repeat all. Backward
    // from 0 stays at 0 with repeat off and wraps to 2 with repeat all. An index of 7 is read as
    // 2, so backward gives 1, yet a stop leaves the stored 7 as it is.
    const Case cases[] = {
        {true, 0, RepeatMode::off, 1, false},  {true, 2, RepeatMode::off, 2, true},
        {true, 2, RepeatMode::all, 0, false},  {false, 0, RepeatMode::off, 0, false},
        {false, 0, RepeatMode::all, 2, false}, {false, 2, RepeatMode::off, 1, false},
        // An index past the end (entries removed behind it) counts as the last entry.
        {true, 7, RepeatMode::off, 7, true},   {true, 7, RepeatMode::all, 0, false},
        {false, 7, RepeatMode::off, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.forward ? "forward" : "backward") << " from " << c.from << " repeat "
                                        << app::repeatModeName(c.repeat).toStdString());
        start(*a_, queue);
        ASSERT_TRUE(playingFile(a_->path()));
        play().repeatMode = c.repeat;
        // Written directly, so the index can differ from the track that plays. The skip has to
        // work from the index, not from the loaded file.
        play().currentQueueIndex = c.from;
        runTask(play().skipTrack(c.forward), kTimeoutMs);
        EXPECT_EQ(play().currentQueueIndex, c.expected);
        if (c.stops) {
            // A duration of 0 tells a stopped player from a paused one, which would still report
            // the length of its track.
            EXPECT_TRUE(waitUntil([&] { return !player().playing() && player().duration() == 0; }, kTimeoutMs));
        } else {
            EXPECT_TRUE(playingFile(queue[c.expected].path()));
        }
    }

    play().repeatMode = RepeatMode::off;
    play().shuffleEnabled = true;
    // With a single entry there is no other one to draw, so the end-of-queue rule with repeat off
    // applies and playback stops.
    start(*a_, QList<DesktopLibraryTrack>{*a_});
    runTask(play().skipTrack(true), kTimeoutMs);
    EXPECT_EQ(play().currentQueueIndex, 0) << "one entry behaves as without shuffle";
    EXPECT_TRUE(waitUntil([&] { return !player().playing(); }, kTimeoutMs));

    start(*a_, QList<DesktopLibraryTrack>{*a_, *b_});
    // With two entries the draw can only hit the other one, so the order b, a, b, a is certain
    // although shuffle is random. It also shows that a skip from the last entry goes on under
    // shuffle with repeat off.
    for (const DesktopLibraryTrack* expected : {&*b_, &*a_, &*b_, &*a_}) {
        runTask(play().skipTrack(true), kTimeoutMs);
        EXPECT_TRUE(playingFile(expected->path()));
    }
}

TEST_F(PlayerCoreTest, WithShuffleTheTrackShownUnderAlsNaechstesPlaysAndTheQueueKeepsTheUsersOrder)
{
    const auto& fx = audioFixtures();
    QList<DesktopLibraryTrack> queue;
    for (const testing_support::AudioFixtures::Tone& tone : fx.tones)
        queue.append(makeTrack(tone.path, tone.format));
    // At least six entries leave five or more candidates for a draw, which the estimate about
    // chance further down depends on.
    ASSERT_GE(queue.size(), 6);
    page_->library().replaceLibraryTracks(queue);
    start(queue[0], queue);
    // Switched on after the start, so a current entry exists and the first draw is already there
    // when the loop reads it.
    play().setShuffleEnabled(true);
    app::QueueSidebar sidebar(*page_);
    const QStringList usersOrder = pathsOf(queue);
    QList<int> drawn;
    for (int skip = 0; skip < 10; ++skip) {
        SCOPED_TRACE(skip);
        const int current = play().currentQueueIndex;
        ASSERT_GE(current, 0);
        // Read before the skip and held: the sidebar, the skip and the index afterwards are all
        // measured against this one value. Reading it again after the skip would give the draw for
        // the following one.
        const int next = play().shuffledNextIndex();
        ASSERT_GE(next, 0) << "a draw stands for the next skip";
        ASSERT_NE(next, current);
        // The sidebar shows it under "Als Nächstes".
        QCoreApplication::processEvents();
        sidebar.refresh();
        // The sidebar is never shown in this test, so isVisible() would be false. isVisibleTo()
        // asks whether the tile would appear if the sidebar did.
        ASSERT_TRUE(sidebar.shuffledNextTile()->isVisibleTo(&sidebar));
        ASSERT_TRUE(sidebar.shuffledNextTile()->track());
        EXPECT_EQ(sidebar.shuffledNextTile()->track()->path(), queue[next].path());
        // Skips 2, 5 and 8 go backward, the others forward.
        const bool forward = skip % 3 != 2; // the draw does not care for the direction
        runTask(play().skipTrack(forward), kTimeoutMs);
        ASSERT_TRUE(playingFile(queue[next].path()));
        // Paused, a short tone cannot end and move the queue on by itself.
        runTask(player().pause(), kTimeoutMs);
        EXPECT_EQ(play().currentQueueIndex, next);
        EXPECT_EQ(pathsOf(play().playbackQueue), usersOrder) << "shuffle reorders nothing";
        drawn << next;
    }
    // Ten draws that all hit the entry after the current one happen once in 5^10 runs.
    bool offOrder = false;
    // Compares neighbouring draws: 3, 4, 2 counts as off order because 2 is not 4 + 1. One such
    // pair is enough.
    for (qsizetype i = 1; i < drawn.size(); ++i)
        offOrder = offOrder || drawn[i] != drawn[i - 1] + 1;
    EXPECT_TRUE(offOrder);

    // The crossfade goes to the same entry.
    ASSERT_TRUE(play().nextTrackForCrossfade().has_value());
    // Asking for the crossfade entry must not use up the draw: it has been asked for twice by now
    // and still names the same index.
    EXPECT_EQ(play().nextTrackForCrossfade()->index, play().shuffledNextIndex());

    // An entry put in before the drawn one: the draw follows its entry.
    const int beforeEdit = play().shuffledNextIndex();
    const QString drawnPath = play().playbackQueue.at(beforeEdit).path();
    // The new entry goes in directly behind the current one. With the current entry at 2, a draw
    // at 5 moves to 6, while a draw at 1 keeps its place. The index is therefore compared with
    // this shift, and the path shows that it is still the same track.
    const bool behind = beforeEdit > play().currentQueueIndex;
    play().enqueueTracks({makeTrack(fx.longMp3, QStringLiteral("Eingefügt"))}, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(play().shuffledNextIndex(), beforeEdit + (behind ? 1 : 0));
    EXPECT_EQ(play().playbackQueue.at(play().shuffledNextIndex()).path(), drawnPath);

    // Shuffle off: the next entry in the user's order plays, and the sidebar shows no draw.
    const int current = play().currentQueueIndex;
    play().setShuffleEnabled(false);
    QCoreApplication::processEvents();
    sidebar.refresh();
    EXPECT_EQ(play().shuffledNextIndex(), -1);
    EXPECT_FALSE(sidebar.shuffledNextTile()->isVisibleTo(&sidebar));
    runTask(play().skipTrack(true), kTimeoutMs);
    // An entry at current + 1 is certain to exist even if the current one was last before, since
    // the insertion above put one right behind it.
    EXPECT_EQ(play().currentQueueIndex, current + 1);
    EXPECT_TRUE(playingFile(play().playbackQueue.at(current + 1).path()));
}

// Covers what previousTrack() decides from the position: early in a track it goes to the entry
// before, later it restarts the current one, and for a track with a range "start" means the
// range's start.
TEST_F(PlayerCoreTest, PreviousStepsBackWithinFourSecondsAndOtherwiseReturnsToTheRangeStart)
{
    const auto& fx = audioFixtures();
    const DesktopLibraryTrack long_ = makeTrack(fx.longMp3, QStringLiteral("Lang"));
    const DesktopLibraryTrack ranged = makeTrack(fx.longMp3, QStringLiteral("Lang ab 30"), 30'000);
    const QList<DesktopLibraryTrack> queue{*a_, long_};

    struct Case {
        qint64 at;
        int expectedIndex;
        // Empty where the step lands on another entry, as its position is of no interest there.
        std::optional<qint64> expectedPosition;
    };
    // At 3 s the step goes back to entry 0. At 4 s, the first whole second outside the limit, it
    // stays on entry 1 and returns to position 0.
    for (const Case& c : {Case{3 * kSecond, 0, {}}, Case{4 * kSecond, 1, 0}}) {
        SCOPED_TRACE(c.at);
        start(long_, queue);
        ASSERT_TRUE(playingFile(long_.path()));
        seekTo(c.at);
        runTask(play().previousTrack(), kTimeoutMs);
        EXPECT_EQ(play().currentQueueIndex, c.expectedIndex);
        EXPECT_TRUE(playingFile(queue[c.expectedIndex].path()));
        if (c.expectedPosition) {
            EXPECT_TRUE(waitUntil([&] { return player().position() < *c.expectedPosition + kSecond; }, kTimeoutMs));
        }
    }

    start(ranged, QList<DesktopLibraryTrack>{*a_, ranged});
    ASSERT_TRUE(playingFile(ranged.path()));
    // The start itself must open at the range start of 30 s and not at 0; half a second of
    // inaccuracy is allowed below it.
    EXPECT_TRUE(waitUntil([&] { return player().position() >= 30 * kSecond - kSecond / 2; }, kTimeoutMs));
    // Five seconds into the range, so the step restarts the track instead of going to a_. The two
    // bounds that follow leave 29.5 s to 32 s: below 32 shows that it jumped back from 35, above
    // 29.5 that it did not go to the beginning of the file.
    seekTo(35 * kSecond);
    runTask(play().previousTrack(), kTimeoutMs);
    EXPECT_TRUE(waitUntil([&] { return player().position() < 32 * kSecond; }, kTimeoutMs));
    EXPECT_GE(player().position(), 30 * kSecond - kSecond / 2);
    EXPECT_EQ(play().currentQueueIndex, 1);
}

TEST_F(PlayerCoreTest, TheRangeEndPausesAndAdvancesOrRepeatsFromTheRangeStart)
{
    const DesktopLibraryTrack ranged = makeTrack(audioFixtures().longMp3, QStringLiteral("Bereich"), 10'000, 13'000);
    const QList<DesktopLibraryTrack> queue{ranged, *b_};

    start(ranged, queue);
    ASSERT_TRUE(playingFile(ranged.path()));
    // Half a second before the range end at 13 s, so that normal playback crosses the end by
    // itself. The file goes on beyond that point, so the change to b comes from the range and not
    // from the end of the file.
    seekTo(12'500'000);
    EXPECT_TRUE(playingFile(b_->path()));
    EXPECT_EQ(play().currentQueueIndex, 1);
    // The flag drops once the hand-over coroutine has returned, which can be a moment after b plays.
    EXPECT_TRUE(waitUntil([&] { return !play().playbackRangeFinishing; }, kTimeoutMs));

    play().repeatMode = RepeatMode::one;
    // Starting again puts the index back on entry 0, which the hand-over before had moved to 1.
    start(ranged, queue);
    ASSERT_TRUE(playingFile(ranged.path()));
    seekTo(12'500'000);
    // Below 11 s is reached only by a jump back, since playback forward from 12.5 s moves away
    // from it. The lower bound of 9.5 s further down rules out a restart from the beginning of the
    // file.
    EXPECT_TRUE(waitUntil([&] { return player().position() < 11 * kSecond; }, kTimeoutMs));
    EXPECT_TRUE(playingFile(ranged.path()));
    EXPECT_GE(player().position(), 10 * kSecond - kSecond / 2);
    EXPECT_EQ(play().currentQueueIndex, 0);
}

TEST_F(PlayerCoreTest, TheEndOfTheTrackAdvancesRepeatsOrStopsOnTheLastEntry)
{
    const QList<DesktopLibraryTrack> queue{*a_, *b_};
    // Half a second before the nominal end of a tone: a tone of 4 s would give 3.5 s. The player
    // then reaches the real end of the file without a long wait.
    const qint64 nearEnd = (testing_support::AudioFixtures::toneSeconds - 1) * kSecond + kSecond / 2;

    start(*a_, queue);
    ASSERT_TRUE(playingFile(a_->path()));
    seekTo(nearEnd);
    EXPECT_TRUE(playingFile(b_->path()));
    EXPECT_EQ(play().currentQueueIndex, 1);

    play().repeatMode = RepeatMode::one;
    // Still b, the last entry. Repeat one must replay it from the beginning, so the position falls
    // below 2 s while the loaded file stays the same.
    seekTo(nearEnd);
    EXPECT_TRUE(waitUntil([&] { return player().playing() && player().position() < 2 * kSecond; }, kTimeoutMs));
    EXPECT_EQ(player().lastMedia(), b_->path());

    play().repeatMode = RepeatMode::off;
    seekTo(nearEnd);
    // The last entry with repeat off: the track is unloaded and the index stays on it instead of
    // wrapping.
    EXPECT_TRUE(waitUntil([&] { return !player().playing() && player().duration() == 0; }, kTimeoutMs));
    EXPECT_EQ(play().currentQueueIndex, 1);
}

TEST_F(PlayerCoreTest, VolumeIsClampedAndMuteReturnsToTheLastAudibleVolume)
{
    using Step = std::function<QCoro::Task<>(PlaybackState&)>;
    // The value is captured by copy because the step runs long after this call has returned. The
    // inner lambda is no coroutine itself; it passes on the task of setPlayerVolume().
    const auto set = [](double v) -> Step { return [v](PlaybackState& p) { return p.setPlayerVolume(v); }; };
    const Step mute = [](PlaybackState& p) { return p.togglePlayerMute(); };
    struct Case {
        const char* label;
        std::vector<Step> steps;
        double volume;
        double lastNonZero;
    };
    // Values are cut to the range 0 to 200, and the cut value is the one remembered: 250 stores
    // 200. Setting -5 gives 0 but leaves 80 as the volume to return to, since 0 is not audible.
    // NaN and infinity are ignored rather than cut, so 80 stays in both fields.
    const Case cases[] = {
        {"above the ceiling", {set(250)}, 200, 200},
        {"below zero", {set(80), set(-5)}, 0, 80},
        {"mute and unmute", {set(80), mute, mute}, 80, 80},
        {"unmute with nothing audible applied", {set(0), mute}, 100, 100},
        {"not a number", {set(80), set(std::nan(""))}, 80, 80},
        {"infinity", {set(80), set(std::numeric_limits<double>::infinity())}, 80, 80},
    };
    start(*a_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Set anew for each case. Otherwise the unmute in "nothing audible applied" would return
        // to the 80 of the case before it and not to 100.
        play().lastNonZeroVolume = 100;
        for (const Step& step : c.steps)
            runTask(step(play()), kTimeoutMs);
        EXPECT_TRUE(waitUntil([&] { return player().volume() == c.volume; }, kTimeoutMs)) << player().volume();
        EXPECT_EQ(play().lastNonZeroVolume, c.lastNonZero);
    }
}

TEST_F(PlayerCoreTest, AFailedStartChangesNothingButTheMessage)
{
    const DesktopLibraryTrack longTrack = makeTrack(audioFixtures().longMp3, QStringLiteral("Lang"));
    // Puts the long track at index 1, with entries on both sides, so that a wrong return to 0 or
    // -1 would be noticed.
    page_->library().replaceLibraryTracks({*a_, longTrack, *b_, *c_});
    start(longTrack);
    ASSERT_TRUE(playingFile(longTrack.path()));
    seekTo(6 * kSecond);
    play().playbackSessionManualSeek = false; // the case below checks that the way back sets none
    const QList<DesktopLibraryTrack> queueBefore = play().playbackQueue;
    ASSERT_EQ(play().currentQueueIndex, 1);

    // A missing file is found before anything is opened, hence its own message with a fixed text;
    // the track that plays is not interrupted.
    start(makeTrack(QStringLiteral("/nicht/da/fehlt.mp3"), QStringLiteral("Fehlt")));
    EXPECT_EQ(snacks_, QStringList{QStringLiteral("Die Datei wurde am gespeicherten Ort nicht gefunden.")});
    EXPECT_EQ(page_->library().selectedTrack->path(), longTrack.path());
    EXPECT_EQ(play().playbackQueue, queueBefore);
    EXPECT_EQ(play().currentQueueIndex, 1);
    EXPECT_TRUE(playingFile(longTrack.path()));

    // Listening on port 0 makes the system pick a free port. After closing it, nothing listens
    // there, so the address is well formed but the connection fails.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString closedUrl = QStringLiteral("http://127.0.0.1:%1/radio.mp3").arg(closed.serverPort());
    closed.close();

    struct Case {
        const char* label;
        DesktopLibraryTrack track;
        std::optional<QList<DesktopLibraryTrack>> queue;
        bool paused;
    };
    const QList<DesktopLibraryTrack> searchResults{*c_, *b_};
    const Case cases[] = {
        {"corrupt file with the search results as its queue", makeTrack(audioFixtures().randomBytesMp3, QStringLiteral("Kaputt")),
         searchResults, false},
        {"corrupt file while paused", makeTrack(audioFixtures().randomBytesMp3, QStringLiteral("Kaputt")), std::nullopt, true},
        {"failing stream", makeTrack(closedUrl, QStringLiteral("Sender")), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        snacks_.clear();
        if (c.paused)
            runTask(player().pause(), kTimeoutMs);
        // Taken after the pause and before the failed start, as the point to which the player has
        // to return.
        const qint64 positionBefore = player().position();
        const auto failureLines = [&] {
            const QStringList& lines = page_->logLines();
            return std::count_if(lines.cbegin(), lines.cend(), [&](const QString& line) {
                return line.contains(QStringLiteral("Wiedergabe konnte nicht gestartet werden: "))
                    && line.contains(c.track.path());
            });
        };
        // Counted before and after rather than searched for, because two cases use the same
        // damaged file and the line of the first would satisfy the second.
        const auto failuresBefore = failureLines();
        const bool seekedBefore = play().playbackSessionManualSeek;
        start(c.track, c.queue);
        ASSERT_EQ(snacks_.size(), 1);
        EXPECT_TRUE(snacks_[0].startsWith(QStringLiteral("Wiedergabe konnte nicht gestartet werden: ")))
            << snacks_[0].toStdString();
        EXPECT_GT(snacks_[0].size(), QStringLiteral("Wiedergabe konnte nicht gestartet werden: ").size());
        EXPECT_FALSE(play().startingPlayback);
        EXPECT_EQ(page_->library().selectedTrack->path(), longTrack.path());
        // Holds for the case with search results too: the queue given with a failed start must not
        // stay behind.
        EXPECT_EQ(play().playbackQueue, queueBefore);
        EXPECT_EQ(play().currentQueueIndex, 1);
        // The music goes on where it was, and the screens show it.
        ASSERT_TRUE(waitUntil([&] { return player().lastMedia() == longTrack.path() && player().holdsMedia(); },
                              kTimeoutMs));
        // Two seconds of tolerance, since the music plays on while the old track is opened again.
        ASSERT_TRUE(waitUntil([&] { return std::llabs(player().position() - positionBefore) < 2 * kSecond; }, kTimeoutMs))
            << player().position();
        // The way back restores the state as well as the place: a paused track comes back paused.
        EXPECT_EQ(player().playing(), !c.paused);
        ASSERT_TRUE(play().loadedTrack().has_value());
        EXPECT_EQ(play().loadedTrack()->path(), longTrack.path());
        EXPECT_EQ(play().playbackSessionTrack->path(), longTrack.path());
        EXPECT_EQ(play().playbackSessionManualSeek, seekedBefore) << "going back is no seek of the user's";
        EXPECT_EQ(failureLines(), failuresBefore + 1) << "the failure goes into the log";
        // The next case expects a playing track, so the pause is undone here.
        if (c.paused)
            runTask(player().play(), kTimeoutMs);
    }

    // A skip onto a damaged entry goes on with the track of before, and so does the queue.
    snacks_.clear();
    QList<DesktopLibraryTrack> withDamaged = queueBefore;
    // Index 2 is directly behind the current entry 1, so the forward skip lands on the damaged
    // file. A skip asked for by the user reports this one failure and returns; it does not search
    // on for a playable entry.
    withDamaged.insert(2, makeTrack(audioFixtures().randomBytesMp3, QStringLiteral("Kaputt")));
    play().playbackQueue = withDamaged;
    runTask(play().skipTrack(true), kTimeoutMs);
    EXPECT_EQ(snacks_.size(), 1);
    EXPECT_EQ(play().currentQueueIndex, 1);
    EXPECT_TRUE(playingFile(longTrack.path()));
}

TEST_F(PlayerCoreTest, OfTwoOverlappingStartsTheLaterWinsQuietly)
{
    bool firstDone = false;
    // State and track come in as parameters, which the coroutine frame keeps across suspension.
    // The flag is a reference, so firstDone has to outlive the task.
    auto first = [](PlaybackState& p, DesktopLibraryTrack t, bool& done) -> QCoro::Task<> {
        co_await p.startLibraryTrack(t);
        done = true;
    };
    // The task runs up to its first suspension and returns here; it is kept in a variable while
    // the second start overtakes it.
    auto firstTask = first(play(), *a_, firstDone);
    // The first start has passed its file check and is opening.
    ASSERT_TRUE(waitUntil([&] { return play().startingPlayback; }, kTimeoutMs));
    start(*b_);
    // The overtaken start must still come to its end and not hang on an opening that was replaced.
    EXPECT_TRUE(waitUntil([&] { return firstDone; }, kTimeoutMs));
    EXPECT_TRUE(playingFile(b_->path()));
    EXPECT_TRUE(snacks_.isEmpty()) << snacks_.join(u'|').toStdString();
    EXPECT_FALSE(play().startingPlayback);
    EXPECT_EQ(page_->library().selectedTrack->path(), b_->path());
    EXPECT_EQ(play().playbackSessionTrack->path(), b_->path());
}

TEST_F(PlayerCoreTest, RepeatCyclesAndIsSavedEachTime)
{
    // Begins at off, the mode of a fresh support folder, and goes once around.
    for (const char* expected : {"all", "one", "off"}) {
        play().toggleRepeatMode();
        EXPECT_EQ(app::repeatModeName(play().repeatMode), QString::fromLatin1(expected));
        // Waits for each mode to reach the file before the next toggle, so a mode left unsaved
        // cannot be hidden by a later save.
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto doc = QJsonDocument::fromJson(fileBytes(app::desktopLibraryFile())).object();
                return doc.value(QStringLiteral("repeatMode")).toString() == QLatin1String(expected);
            },
            kTimeoutMs))
            << expected;
    }
}

TEST_F(PlayerCoreTest, StableSignalsFollowTheMainPlayer)
{
    std::vector<qint64> positions;
    bool playing = false;
    // Connected to PlaybackState and not to the player, so listeners need no knowledge of which
    // player is the main one.
    QObject::connect(&play(), &PlaybackState::positionChanged, page_.get(), [&](qint64 p) { positions.push_back(p); });
    QObject::connect(&play(), &PlaybackState::playingChanged, page_.get(), [&](bool p) { playing = p; });
    start(*a_);
    // A position beyond a quarter of a second shows real progress, not just a first report of 0.
    EXPECT_TRUE(waitUntil([&] { return playing && !positions.empty() && positions.back() > kSecond / 4; }, kTimeoutMs));

    runTask(page_->dispose(), kTimeoutMs);
    EXPECT_EQ(play().mainPlayer(), nullptr);
    // Destroys the page while the variables captured by reference in the two connections still
    // exist. TearDown then finds a null page and skips its own dispose.
    page_.reset();
}

TEST_F(PlayerCoreTest, ThePlayControlResumesAStreamAndAPausedFile)
{
    RadioServer server(fileBytes(audioFixtures().longMp3));
    const DesktopLibraryTrack stream = makeTrack(server.url(), QStringLiteral("Radio"));
    start(stream);
    ASSERT_TRUE(playingFile(stream.path()));
    runTask(player().pause(), kTimeoutMs);
    runTask(play().resumeOrPlaySelected(), kTimeoutMs);
    EXPECT_TRUE(playingFile(stream.path()));
    // Without a queue the next control does nothing.
    runTask(play().skipTrack(true), kTimeoutMs);
    EXPECT_TRUE(playingFile(stream.path()));
    // A stream starts without a queue and with index -1; the skip must leave both alone and not
    // fall back to the library.
    EXPECT_EQ(play().currentQueueIndex, -1);

    const DesktopLibraryTrack long_ = makeTrack(audioFixtures().longMp3, QStringLiteral("Lang"));
    page_->library().replaceLibraryTracks({long_, *a_});
    start(long_);
    seekTo(6 * kSecond);
    runTask(player().pause(), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return !player().playing(); }, kTimeoutMs));
    // The log, the session's furthest position and the play count are compared across the resume,
    // as a new start would add a log line and begin another session.
    const qsizetype logLines = page_->logLines().size();
    const qint64 sessionMax = play().playbackSessionMaxPosition;
    runTask(play().resumeOrPlaySelected(), kTimeoutMs);
    EXPECT_TRUE(playingFile(long_.path()));
    // Continues from the paused second within the same session, with no new start logged.
    EXPECT_GE(player().position(), 6 * kSecond - kSecond / 2);
    EXPECT_TRUE(waitUntil([&] { return player().position() > 6 * kSecond; }, kTimeoutMs));
    EXPECT_EQ(page_->logLines().size(), logLines);
    EXPECT_GE(play().playbackSessionMaxPosition, sessionMax);
    EXPECT_EQ(page_->library().trackForPath(long_.path())->playCount(), 0);
}

TEST_F(PlayerCoreTest, ThePlayControlStartsAnotherSelectionFromItsStart)
{
    const DesktopLibraryTrack long_ = makeTrack(audioFixtures().longMp3, QStringLiteral("Lang"));
    page_->library().replaceLibraryTracks({long_, *a_});
    start(long_);
    seekTo(6 * kSecond);
    runTask(player().pause(), kTimeoutMs);
    // Changes the selection alone: the long track stays loaded and paused at 6 s, so the control
    // has to notice that selection and loaded track differ.
    page_->setState([&] { page_->library().selectedTrack = *a_; });
    runTask(play().resumeOrPlaySelected(), kTimeoutMs);
    EXPECT_TRUE(playingFile(a_->path()));
    EXPECT_LT(player().position(), 2 * kSecond);
    EXPECT_EQ(play().playbackSessionTrack->path(), a_->path());
}

namespace {

// Sets the audio output of the players created meanwhile; the tests' own comes back after.
class AudioOutputDriver {
public:
    // The previous driver is read in the initializer list, before the body replaces it; the
    // destructor can then restore it on every way out of the scope.
    explicit AudioOutputDriver(const QString& driver) : previous_(MediaPlayer::audioOutputDriver())
    {
        MediaPlayer::setAudioOutputDriver(driver);
    }
    ~AudioOutputDriver() { MediaPlayer::setAudioOutputDriver(previous_); }

private:
    QString previous_;
};

} // namespace

// Does without the fixture, whose SetUp would create the page with the working output. The page
// has to be created while the unusable driver is set.
TEST(PlayerCoreAudioOutput, AnOutputThatCannotOpenStopsTheStartAndSaysSo)
{
    testing_support::FreshAppSupportFolder appSupport;
    const DesktopLibraryTrack tone = makeTrack(audioFixtures().tone(QStringLiteral("mp3")), QStringLiteral("Ton A"));
    std::unique_ptr<SyncPageState> page;
    {
        // The scope ends right after the page is created, so the setting is back to normal for
        // other players while this page keeps the output it was created with.
        const AudioOutputDriver missing(QStringLiteral("zorvik_keine_ausgabe"));
        page = std::make_unique<SyncPageState>();
    }
    QStringList snacks;
    QObject::connect(page.get(), &SyncPageState::snackBarRequested, page.get(),
                     [&snacks](const QString& text) { snacks << text; });
    ASSERT_TRUE(testing_support::startPageState(*page, kTimeoutMs));
    page->library().replaceLibraryTracks({tone});
    PlaybackState& playback = page->playback();

    runTask(playback.startLibraryTrack(tone, QList<DesktopLibraryTrack>{tone}), kTimeoutMs);
    // Loaded, the track lost its output; or the output failed while the track still opened,
    // which fails the start itself.
    const QStringList prefixes = {QStringLiteral("Keine Audioausgabe verfügbar: kein Audiogerät gefunden ("),
                                  QStringLiteral("Wiedergabe konnte nicht gestartet werden: kein Audiogerät gefunden "
                                                 "(Audioausgabe konnte nicht gestartet werden")};
    ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }, kTimeoutMs));
    ASSERT_EQ(snacks.size(), 1) << snacks.join(u'|').toStdString();
    const auto prefix = std::find_if(prefixes.begin(), prefixes.end(),
                                     [&](const QString& p) { return snacks[0].startsWith(p); });
    // Must stand before the line that dereferences the iterator. Either message is accepted,
    // because which one comes depends on whether the output fails before or after the track has
    // loaded.
    ASSERT_NE(prefix, prefixes.end()) << snacks[0].toStdString();
    EXPECT_GT(snacks[0].size(), prefix->size()); // the engine's reason follows
    ASSERT_FALSE(page->logLines().isEmpty());
    EXPECT_TRUE(page->logLines().last().endsWith(snacks[0])) << page->logLines().last().toStdString();

    // Stopped, and the row is not marked as playing.
    EXPECT_EQ(page->playbackSessionTrack(), nullptr);
    EXPECT_FALSE(playback.startingPlayback);
    EXPECT_TRUE(waitUntil([&] { return !playback.mainPlayer()->playing() && playback.mainPlayer()->position() == 0; }, kTimeoutMs));
    runTask(page->dispose(), kTimeoutMs);
}

// Unlike a skip by hand, the move at the end of a track goes past unplayable entries. It ends at a
// playable entry, at the queue's end, when every entry has been tried once, or after five failures
// in a row.
TEST_F(PlayerCoreTest, AnAdvanceAtTheEndSkipsEntriesThatCannotPlayAndStopsAfterSeveralInARow)
{
    const auto& fx = audioFixtures();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A text file named .flac.
    const QString textPath = folder.filePath(QStringLiteral("notiz.flac"));
    {
        QFile text(textPath);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("Das ist keine Musik.\n");
    }
    // A copy of a tone that is deleted while it plays.
    const QString vanishingPath = folder.filePath(QStringLiteral("verschwindet.mp3"));
    ASSERT_TRUE(QFile::copy(a_->path(), vanishingPath));
    const DesktopLibraryTrack damaged = makeTrack(fx.randomBytesMp3, QStringLiteral("Kaputt"));
    const DesktopLibraryTrack empty = makeTrack(fx.emptyMp3, QStringLiteral("Leer"));
    const DesktopLibraryTrack missing = makeTrack(QStringLiteral("/nicht/da/fehlt.mp3"), QStringLiteral("Fehlt"));
    const DesktopLibraryTrack text = makeTrack(textPath, QStringLiteral("Text"));
    const DesktopLibraryTrack vanishing = makeTrack(vanishingPath, QStringLiteral("Verschwindet"));
    const qint64 nearEnd = (testing_support::AudioFixtures::toneSeconds - 1) * kSecond + kSecond / 2;
    // The placeholder takes the number of failures in a row. This message comes in addition to the
    // one for each skipped entry.
    const QString stopped = QStringLiteral("Wiedergabe angehalten: %1 Titel nacheinander konnten nicht abgespielt werden.");
    const auto skipped = [](const DesktopLibraryTrack& t) {
        return QStringLiteral("„") + QFileInfo(t.path()).fileName()
            + QStringLiteral("“ konnte nicht abgespielt werden und wurde übersprungen.");
    };

    struct Case {
        const char* label;
        QList<DesktopLibraryTrack> queue;
        RepeatMode repeat;
        // Removes the first entry's file once it is loaded: it plays to its end but cannot be
        // opened again when repeat all comes back to it.
        bool deleteFirst;
        // The entry that plays after the end of the first; -1: nothing plays.
        int plays;
        QList<DesktopLibraryTrack> skips;
        QString stopText;
    };
    // The first and the last case mark the limit: four failures still reach b at index 5, while
    // the fifth stops playback although b comes next. In the fourth case the third failure is the
    // first entry itself, so the count is 3 and the end comes because no untried entry is left.
    // Running off the queue's end after a failure gives no stop message.
    const Case cases[] = {
        {"damaged, zero-length, missing and text entries", {*a_, damaged, empty, missing, text, *b_}, RepeatMode::off,
         false, 5, {damaged, empty, missing, text}, {}},
        {"the queue's end after a damaged entry", {*a_, damaged}, RepeatMode::off, false, -1, {damaged}, {}},
        {"repeat all wraps past the damaged entries", {*a_, damaged, missing}, RepeatMode::all, false, 0,
         {damaged, missing}, {}},
        {"every entry unplayable: each tried once", {vanishing, damaged, missing}, RepeatMode::all, true, -1,
         {damaged, missing, vanishing}, stopped.arg(3)},
        {"several in a row", {*a_, damaged, empty, missing, text, damaged, *b_}, RepeatMode::off, false, -1,
         {damaged, empty, missing, text, damaged}, stopped.arg(5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.deleteFirst && !QFileInfo::exists(vanishingPath))
            ASSERT_TRUE(QFile::copy(a_->path(), vanishingPath));
        play().repeatMode = c.repeat;
        start(c.queue[0], c.queue);
        ASSERT_TRUE(playingFile(c.queue[0].path()));
        // Paused, the short tone cannot end before the test is ready for its end.
        runTask(player().pause(), kTimeoutMs);
        if (c.deleteFirst)
            ASSERT_TRUE(QFile::remove(vanishingPath));
        snacks_.clear();
        const qsizetype linesBefore = page_->logLines().size();
        seekTo(nearEnd);
        runTask(player().play(), kTimeoutMs);
        if (c.plays >= 0) {
            // The message count is tested first, so the inner wait for the file begins only once
            // the skips have been reported.
            ASSERT_TRUE(waitUntil(
                [&] { return snacks_.size() >= c.skips.size() && playingFile(c.queue[c.plays].path()); }, kTimeoutMs))
                << snacks_.join(u'|').toStdString();
        } else {
            // Where nothing plays there is one message per skip, plus one if playback was stopped
            // with a notice.
            const qsizetype expected = c.skips.size() + (c.stopText.isEmpty() ? 0 : 1);
            ASSERT_TRUE(waitUntil([&] { return snacks_.size() >= expected; }, kTimeoutMs))
                << snacks_.join(u'|').toStdString();
            EXPECT_TRUE(waitUntil([&] { return !player().playing(); }, kTimeoutMs));
        }
        EXPECT_TRUE(waitUntil([&] { return !play().startingPlayback; }, kTimeoutMs));
        QStringList expectedSnacks;
        for (const DesktopLibraryTrack& t : c.skips)
            expectedSnacks << skipped(t);
        if (!c.stopText.isEmpty())
            expectedSnacks << c.stopText;
        EXPECT_EQ(snacks_, expectedSnacks);
        // One log line for each skipped file, naming it.
        const QStringList lines = page_->logLines().mid(linesBefore);
        for (const DesktopLibraryTrack& t : c.skips) {
            const auto named = std::count_if(lines.cbegin(), lines.cend(), [&](const QString& line) {
                return line.contains(t.path() + QStringLiteral(": nicht abspielbar, übersprungen: "));
            });
            // The damaged file stands twice in the last queue, so two lines are expected for it
            // there and one for the others.
            EXPECT_EQ(named, c.skips.count(t)) << t.path().toStdString();
        }
        // Every screen names one current track: the queue's entry is the selection, and the
        // footer shows what plays or, stopped, the entry that ended.
        const int current = play().currentQueueIndex;
        // When no entry could play, the index returns to 0, the entry that ended, and not to the
        // last one tried.
        EXPECT_EQ(current, c.plays >= 0 ? c.plays : 0);
        ASSERT_TRUE(page_->library().selectedTrack);
        EXPECT_EQ(page_->library().selectedTrack->path(), c.queue[current].path());
        ASSERT_TRUE(play().shownTrack());
        EXPECT_EQ(play().shownTrack()->path(), c.queue[current].path());
        if (c.plays < 0) {
            // Nothing is loaded, although shownTrack() above still names the entry that ended.
            EXPECT_FALSE(play().loadedTrack().has_value());
        }
    }

    // With shuffle the advance draws among the entries not yet tried, each once.
    ASSERT_TRUE(QFileInfo::exists(vanishingPath) || QFile::copy(a_->path(), vanishingPath));
    play().repeatMode = RepeatMode::off;
    const QList<DesktopLibraryTrack> unplayable{vanishing, damaged, missing, text};
    // Repeat is off, yet the entry that just ended is among those tried again: under shuffle the
    // queue has no end to stop at.
    start(vanishing, unplayable);
    play().setShuffleEnabled(true);
    ASSERT_TRUE(playingFile(vanishingPath));
    runTask(player().pause(), kTimeoutMs);
    ASSERT_TRUE(QFile::remove(vanishingPath));
    snacks_.clear();
    seekTo(nearEnd);
    runTask(player().play(), kTimeoutMs);
    // Four skips and the stop notice. Four is below the limit of five, so playback ends because
    // all entries have been tried.
    ASSERT_TRUE(waitUntil([&] { return snacks_.size() >= 5; }, kTimeoutMs)) << snacks_.join(u'|').toStdString();
    EXPECT_TRUE(waitUntil([&] { return !player().playing() && !play().startingPlayback; }, kTimeoutMs));
    EXPECT_EQ(snacks_.last(), stopped.arg(4));
    // The draw decides the order of the skips, so both lists are sorted before comparing. Equal
    // lists then mean that each entry was tried exactly once.
    QStringList skips = snacks_.mid(0, 4);
    skips.sort();
    QStringList expectedSkips;
    for (const DesktopLibraryTrack& t : unplayable)
        expectedSkips << skipped(t);
    expectedSkips.sort();
    EXPECT_EQ(skips, expectedSkips);
    EXPECT_EQ(play().currentQueueIndex, 0);
    EXPECT_EQ(pathsOf(play().playbackQueue), pathsOf(unplayable));
}
