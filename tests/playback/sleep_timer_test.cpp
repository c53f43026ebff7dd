// The sleep timer: its label on the page's clock, the sheet of the player page, the timed
// stop and the stop at the end of the track, on the real player (audio output "null").
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "playback/screens/player_page.h"
#include "playback/screens/sleep_timer_sheet.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <memory>
#include <optional>

using app::DesktopLibraryTrack;
using app::MediaPlayer;
using app::PlaybackState;
using app::RepeatMode;
using app::SleepTimerSheet;
using app::SyncPageState;
using testing_support::audioFixtures;
using testing_support::runTask;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// Upper bound for each wait; waitUntil goes on as soon as its condition holds, so a generous value
// costs nothing when the test passes.
constexpr int kTimeoutMs = 20000;
// One second in the unit that duration() and seek() share, which is microseconds.
constexpr qint64 kSecond = 1'000'000;
const QString kStopped = QStringLiteral("Sleep-Timer hat die Wiedergabe beendet.");

// Gives each test a started page with one playable track in its library and a clock set by hand.
// Deadlines can therefore be compared exactly, while playback and the timer itself run in real
// time.
class SleepTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        a_ = testing_support::makeTrack(audioFixtures().tone(QStringLiteral("mp3")),
                                        [](app::DesktopLibraryTrackFields& f) { f.title = QStringLiteral("Ton A"); });
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
        // The track has to be in the library, since the end-of-track test looks up its play count
        // there by path.
        page_->library().replaceLibraryTracks({*a_});
        page_->clock().setNow(QDateTime(QDate(2026, 3, 1), QTime(22, 0)));
    }

    void TearDown() override
    {
        // SetUp can stop early on a failed assertion, and the page is disposed while its members
        // still exist, so dispose() has to finish before the reset.
        if (page_)
            runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
    }

    PlaybackState& play() { return page_->playback(); }
    MediaPlayer& player() { return *play().mainPlayer(); }
    QDateTime now() { return page_->clock().nowLocal(); }
    // The log line is the one visible trace of a stop that also appears when nothing was playing,
    // so the tests wait on this count and not on the player's state.
    int stopLines() const { return int(page_->logLines().filter(kStopped).size()); }

    // Declared before page_, so it is destroyed after it and the folder outlasts the page.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::optional<DesktopLibraryTrack> a_;
};

} // namespace

// The label is worked out from the deadline and the page clock at the moment of asking, so moving
// the clock is enough to test it without waiting.
TEST_F(SleepTimerTest, TheLabelCountsStartedMinutesOnThePageClock)
{
    EXPECT_EQ(play().sleepTimerLabel(), QStringLiteral("Aus"));
    play().startSleepTimer(15min);
    const QDateTime deadline = *play().sleepDeadline;
    EXPECT_EQ(deadline, now().addSecs(15 * 60));
    struct Case {
        qint64 remainingMs;
        const char* label;
    };
    // The remaining time is cut to whole seconds and then rounded up to minutes. 15 min plus 500
    // ms is cut to 900 s and gives 15, plus 1000 ms is 901 s and gives 16, and 500 ms is cut to 0
    // s and gives 0. The past is judged in milliseconds: at 0 the timer still counts as on, at -1
    // the label is already "Aus".
    const Case cases[] = {
        {15 * 60'000, "Noch 15 Min."},     {14 * 60'000 + 59'500, "Noch 15 Min."}, {15 * 60'000 + 500, "Noch 15 Min."},
        {15 * 60'000 + 1000, "Noch 16 Min."}, {61'000, "Noch 2 Min."},          {500, "Noch 0 Min."},
        {60'500, "Noch 1 Min."},            {59'500, "Noch 1 Min."},
        {0, "Noch 0 Min."},                 {-1, "Aus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remainingMs);
        // Counts back from the deadline, so a negative remainder puts the clock after it.
        page_->clock().setNow(deadline.addMSecs(-c.remainingMs));
        EXPECT_EQ(play().sleepTimerLabel(), QString::fromUtf8(c.label));
    }
    // The two modes exclude each other: choosing the track end has to drop the deadline and halt
    // the running timer, or the music would also stop at the old time.
    play().startSleepTimerAtTrackEnd();
    EXPECT_EQ(play().sleepTimerLabel(), QStringLiteral("Am Titelende"));
    EXPECT_FALSE(play().sleepDeadline);
    EXPECT_FALSE(play().sleepTimer.isActive());
    play().cancelSleepTimer();
    EXPECT_EQ(play().sleepTimerLabel(), QStringLiteral("Aus"));
}

TEST_F(SleepTimerTest, TheSheetAppliesTheTappedRowAndDismissingChangesNothing)
{
    auto* page = qobject_cast<app::PlayerPage*>(play().playerPage());
    ASSERT_NE(page, nullptr);
    // Takes ownership of the page widget, so it is deleted when the test body ends, before
    // TearDown disposes the state behind it.
    std::unique_ptr<QWidget> window(page);
    window->resize(1000, 700);
    window->show();

    enum class Before { off, timed, trackEnd };
    struct Case {
        const char* label;
        Before before;
        // The row's text; none dismisses the sheet.
        std::optional<QString> row;
        // The minutes expected afterwards; no value means that neither a deadline nor a running
        // timer may be left.
        std::optional<int> minutes;
        bool trackEnd;
    };
    // Every one of the five rows is tapped once, and dismissing is tried from both active modes.
    // The starting mode often differs from the result, so a row that failed to replace the old
    // mode would show.
    const Case cases[] = {
        {"dismissed in end mode", Before::trackEnd, std::nullopt, std::nullopt, true},
        {"dismissed while timed", Before::timed, std::nullopt, 60, false},
        {"15 minutes", Before::off, QStringLiteral("In 15 Minuten stoppen"), 15, false},
        {"30 minutes in end mode", Before::trackEnd, QStringLiteral("In 30 Minuten stoppen"), 30, false},
        {"60 minutes again", Before::timed, QStringLiteral("In 60 Minuten stoppen"), 60, false},
        {"track end while timed", Before::timed, QStringLiteral("Am Titelende stoppen"), std::nullopt, true},
        {"off while timed", Before::timed, QStringLiteral("Sleep-Timer ausschalten"), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one player, so each starts from off and not from what the last one left.
        play().cancelSleepTimer();
        if (c.before == Before::timed) {
            play().startSleepTimer(60min);
            // Choosing again counts the full time from now.
            page_->clock().advance(5 * 60'000);
        } else if (c.before == Before::trackEnd) {
            play().startSleepTimerAtTrackEnd();
        }
        // Kept to prove that Escape leaves the very same deadline, not just some deadline; a
        // restarted timer would be five minutes later.
        const std::optional<QDateTime> deadlineBefore = play().sleepDeadline;

        QTest::mouseClick(page->sleepButton(), Qt::LeftButton);
        SleepTimerSheet* sheet = testing_support::waitForDialog<SleepTimerSheet>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_EQ(sheet->rows().size(), 5);
        if (c.row) {
            QPushButton* row = nullptr;
            for (QPushButton* candidate : sheet->rows())
                if (candidate->text() == *c.row)
                    row = candidate;
            ASSERT_NE(row, nullptr);
            QTest::mouseClick(row, Qt::LeftButton);
        } else {
            QTest::keyClick(sheet, Qt::Key_Escape);
        }
        // The sheet is not touched after this wait, because a closed dialog may be deleted once
        // events are processed.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }, kTimeoutMs));
        // Lets the code that waits for the sheet's result run before the state is checked.
        QCoreApplication::processEvents();

        EXPECT_EQ(play().sleepAtTrackEnd, c.trackEnd);
        EXPECT_EQ(play().sleepDeadline.has_value(), c.minutes.has_value());
        EXPECT_EQ(play().sleepTimer.isActive(), c.minutes.has_value());
        if (!c.row) {
            EXPECT_EQ(play().sleepDeadline, deadlineBefore);
        } else if (c.minutes) {
            // Example for "60 minutes again": the clock stands at 22:05 after the second case, the
            // timer gets 23:05, the clock moves to 22:10, and the tap must give 23:10. The clock
            // does not move between tap and check, so equality is exact.
            EXPECT_EQ(*play().sleepDeadline, now().addSecs(*c.minutes * 60));
            EXPECT_EQ(play().sleepTimer.interval(), *c.minutes * 60'000);
        }
    }
}

TEST_F(SleepTimerTest, TheTimerStopsWhatPlaysAndAnIdlePlayerAlike)
{
    // Playing comes first; its stop leaves the player empty, which is just the state the idle
    // round needs.
    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "playing" : "idle");
        if (playing) {
            runTask(play().startLibraryTrack(*a_), kTimeoutMs);
            ASSERT_TRUE(waitUntil([&] { return player().playing(); }, kTimeoutMs));
        }
        // The log keeps the line of the first round, so the second has to wait for one more and
        // not for any.
        const int linesBefore = stopLines();
        // The timer's own step, fired on the next turn of the event loop.
        play().startSleepTimer(0ms);
        // No event has been processed since the start, so the timer is set but has not fired, and
        // the deadline equals the clock.
        EXPECT_EQ(play().sleepTimerLabel(), QStringLiteral("Noch 0 Min."));
        ASSERT_TRUE(waitUntil([&] { return stopLines() > linesBefore; }, kTimeoutMs));
        EXPECT_FALSE(player().playing());
        // A duration of 0 shows that the track was unloaded; a paused track would also pass the
        // check for not playing.
        EXPECT_EQ(player().duration(), 0);
        EXPECT_EQ(play().sleepTimerLabel(), QStringLiteral("Aus"));
        EXPECT_FALSE(play().sleepDeadline);
        EXPECT_FALSE(play().sleepTimer.isActive());
    }
}

TEST_F(SleepTimerTest, AtTheTrackEndTheTrackIsCountedThenStoppedEvenWithRepeatOne)
{
    runTask(play().startLibraryTrack(*a_, QList<DesktopLibraryTrack>{*a_}), kTimeoutMs);
    // The duration has to be known before the seek, because the target is counted back from it.
    ASSERT_TRUE(waitUntil([&] { return player().playing() && player().duration() > 0; }, kTimeoutMs));
    // Repeat one would normally start the same track again at its end, so this proves that the
    // sleep stop takes precedence.
    play().repeatMode = RepeatMode::one;
    play().startSleepTimerAtTrackEnd();
    // Leaves about one second to play, so the track ends by itself in the engine and takes the
    // real end-of-track path.
    runTask(player().seek(player().duration() - kSecond), kTimeoutMs);

    ASSERT_TRUE(waitUntil([&] { return stopLines() == 1; }, kTimeoutMs));
    EXPECT_FALSE(player().playing());
    EXPECT_EQ(player().duration(), 0) << "stopped, not repeated";
    // The finished track must still be counted before the stop, and exactly once: a repeat that
    // slipped through could raise the count.
    EXPECT_EQ(page_->library().trackForPath(a_->path())->playCount(), 1);
    EXPECT_FALSE(play().sleepAtTrackEnd);
    EXPECT_EQ(play().sleepTimerLabel(), QStringLiteral("Aus"));
    // The stop leaves the queue at its place, so the index still points to the track that was
    // played.
    EXPECT_EQ(play().currentQueueIndex, 0);
}
