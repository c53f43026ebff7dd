// The crossfade on the real engine (audio output "null") with a queue and library of 1,000
// tracks: tick interval and UI-thread time per tick of the ramp, the volume set at each tick
// against the clock, the hand-over after the fade length, the longest UI stall from the
// partner's creation to the old player's disposal; and the armed sleep timer and its label.
// Run by hand from the release build: taskset -c 0,1 bin/crossfade_bench
#include "core/app_identity.h"
#include "core/numeric_locale.h"
#include "core/run_in_pool.h"
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using app::DesktopLibraryTrack;
using app::MediaPlayer;
using app::PlaybackState;

namespace {

// Builds a page state with a 1,000-track queue, runs repeated fades of 2 s and 8 s between its
// first two tracks and then measures the armed sleep timer. runFade performs one fade and returns
// its figures, which fades pools over the runs and prints beside their targets. All measuring
// happens inside the event loop: a filter marks a tick's start, a slot its end, and two polling
// timers update locals of runFade by reference. Those hooks must be in place before the seek that
// brings on the fade.
constexpr int kTimeoutMs = 60000;

// Nearest rank on a sorted copy, so the caller's order survives. With 5 values, 0.95 gives 0.95 *
// 4 + 0.5 = 4.3, index 4, the largest; 0.5 gives index 2, the middle one.
double percentile(std::vector<double> values, double fraction)
{
    // size() is unsigned, so size() - 1 would wrap to a huge index on an empty vector.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size() - 1) + 0.5))];
}

// Sees each ramp tick before the ramp's own slot runs; a slot connected later sees its end.
class TickWatch : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            beginNs = clock.nsecsElapsed();
        // False lets the event go on to the timer, which then emits timeout.
        return false;
    }
    // The probe and the tick slot read this same clock, so their times can be subtracted from
    // beginNs.
    QElapsedTimer clock;
    qint64 beginNs = 0;
};

struct FadeFigures {
    std::vector<double> intervalsMs;
    std::vector<double> tickUiMs;
    double worstVolumeError = 0;
    double handOverAfterFadeMs = 0;
    double longestStallMs = 0;
    double baselineStallMs = 0;
};

// Plays queue[0] from the start on every call, so a run does not depend on where the last one
// ended. The queue needs at least two tracks, and the first must last longer than the fade plus
// one second.
FadeFigures runFade(app::SyncPageState& page, const QList<DesktopLibraryTrack>& queue, int seconds)
{
    PlaybackState& play = page.playback();
    play.playbackSettings = play.playbackSettings.copyWith({.crossfadeSeconds = seconds});
    testing_support::runTask(play.startLibraryTrack(queue[0], queue), kTimeoutMs);
    // A known duration is required as well, because the seek target below is computed from it.
    if (!testing_support::waitUntil([&] { return play.mainPlayer()->playing() && play.mainPlayer()->duration() > 0; },
                                    kTimeoutMs))
        qFatal("the first track does not play");
    testing_support::runTask(play.setPlayerVolume(80), kTimeoutMs);
    const double base = 80;

    FadeFigures figures;
    TickWatch watch;
    watch.clock.start();
    play.crossfadeTimer.installEventFilter(&watch);

    // Negative means the incoming player has not been seen yet; the poll below sets it once.
    qint64 installMs = -1;
    // The UI-thread stall probe: a 5 ms timer's longest gap, from the preparation on.
    qint64 lastProbeNs = watch.clock.nsecsElapsed();
    bool probing = false;
    bool baseline = true;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    // A gap includes the probe's own interval: an undisturbed loop shows about 5 ms, and a block
    // of 12 ms shows as 12 to 17 ms, depending on when it starts.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = watch.clock.nsecsElapsed();
        if (baseline)
            figures.baselineStallMs = std::max(figures.baselineStallMs, (now - lastProbeNs) / 1e6);
        if (probing)
            figures.longestStallMs = std::max(figures.longestStallMs, (now - lastProbeNs) / 1e6);
        // Updated in every phase, even when neither flag is set, so the first gap counted after
        // the preparation starts at the previous probe and not at the end of the baseline.
        lastProbeNs = now;
    });
    probe.start();
    // For comparison: the same probe while the track only plays.
    testing_support::waitUntil([] { return false; }, 1500);
    baseline = false;

    // The install time, polled every millisecond on the page clock the ramp reads.
    QTimer installPoll;
    installPoll.setTimerType(Qt::PreciseTimer);
    installPoll.setInterval(1);
    // Both values latch once. A poll that comes 1 ms late shifts the expected volume of a 2 s fade
    // by 80 / 2000 = 0.04, well below the target of 0.5.
    QObject::connect(&installPoll, &QTimer::timeout, [&] {
        if (!probing && play.crossfadePreparing)
            probing = true;
        if (installMs < 0 && play.crossfadePlayer())
            installMs = page.clock().monotonicMs();
    });
    installPoll.start();

    // Every volume the outgoing engine reports, against what each tick should have set.
    std::vector<double> reported;
    std::vector<double> expected;
    // Bound to the player that is main now, the outgoing one; after the hand-over mainPlayer() has
    // the next track.
    const auto volumes = QObject::connect(play.mainPlayer(), &MediaPlayer::volumeChanged,
                                          [&](double volume) { reported.push_back(volume); });
    qint64 lastTickNs = -1;
    const auto tickEnd = QObject::connect(&play.crossfadeTimer, &QTimer::timeout, [&] {
        const qint64 endNs = watch.clock.nsecsElapsed();
        figures.tickUiMs.push_back((endNs - watch.beginNs) / 1e6);
        // The first tick has no predecessor, so n ticks give n - 1 intervals, measured from start
        // to start.
        if (lastTickNs >= 0)
            figures.intervalsMs.push_back((watch.beginNs - lastTickNs) / 1e6);
        lastTickNs = watch.beginNs;
        // 500 ms into a 2 s fade t is 0.25 and the expected volume 60. From t = 1 on, no
        // expectation is recorded.
        const double t = std::clamp(double(page.clock().monotonicMs() - installMs) / (seconds * 1000.0), 0.0, 1.0);
        if (t < 1)
            expected.push_back((1 - t) * base);
    });

    qint64 handOverMs = -1;
    const auto handedOver = QObject::connect(&play, &PlaybackState::crossfadeHandOverEnded,
                                             [&] { handOverMs = page.clock().monotonicMs(); });
    const qint64 end = play.mainPlayer()->duration();
    // Positions are in microseconds. For a 2 s fade this lands 3 s before the end, so the fade
    // still lies one second ahead.
    testing_support::runTask(play.mainPlayer()->seek(end - (seconds + 1) * 1'000'000LL), kTimeoutMs);
    if (!testing_support::waitUntil([&] { return handOverMs >= 0; }, kTimeoutMs))
        qFatal("no hand-over");
    // The old player's engine shuts down in the pool.
    testing_support::waitUntil([] { return app::workPool().activeThreadCount() == 0; }, kTimeoutMs);
    // A gap is recorded only when the next probe fires, so the loop runs a little longer to catch
    // a stall from the disposal.
    testing_support::waitUntil([] { return false; }, 50);
    probe.stop();
    installPoll.stop();
    // The slots capture locals of this call, while the timer and the playback state live on; left
    // connected, the next fade would write to dead stack memory.
    QObject::disconnect(tickEnd);
    QObject::disconnect(volumes);
    // Compared after the fade and by value, so it does not matter whether a report came before or
    // after its tick. For an expected 60 and reports of 60.2 and 58.9 the error is 0.2. Starting
    // at base makes a fade without reports show 80.
    for (const double value : expected) {
        double nearest = base;
        for (const double volume : reported)
            nearest = std::min(nearest, std::abs(volume - value));
        figures.worstVolumeError = std::max(figures.worstVolumeError, nearest);
    }
    QObject::disconnect(handedOver);
    play.crossfadeTimer.removeEventFilter(&watch);
    if (play.mainPlayer()->lastMedia() != queue[1].path() || play.currentQueueIndex != 1)
        qFatal("the hand-over did not install the next track");
    // Installed at 10,000 ms and handed over at 12,030 ms, a 2 s fade gives 30 ms.
    figures.handOverAfterFadeMs = double(handOverMs - installMs - seconds * 1000);
    return figures;
}

// Ticks of all runs are pooled, so their percentiles weigh every tick alike. Stalls and hand-overs
// give one value per run: the median stall is the median of each run's longest gap.
void fades(app::SyncPageState& page, const QList<DesktopLibraryTrack>& queue, int seconds, int runs)
{
    std::vector<double> intervals, tickUi, handOver, stalls, baselines;
    double volumeError = 0;
    for (int run = 0; run < runs; ++run) {
        const FadeFigures f = runFade(page, queue, seconds);
        intervals.insert(intervals.end(), f.intervalsMs.begin(), f.intervalsMs.end());
        tickUi.insert(tickUi.end(), f.tickUiMs.begin(), f.tickUiMs.end());
        handOver.push_back(f.handOverAfterFadeMs);
        stalls.push_back(f.longestStallMs);
        baselines.push_back(f.baselineStallMs);
        volumeError = std::max(volumeError, f.worstVolumeError);
    }
    std::printf("%d s fades, %d runs, %zu ticks:\n", seconds, runs, tickUi.size());
    std::printf("  tick interval: median %.1f ms, p95 %.1f ms (targets <= 45, <= 60)\n", percentile(intervals, 0.5),
                percentile(intervals, 0.95));
    std::printf("  UI-thread time per tick: median %.3f ms, p95 %.3f ms, max %.3f ms (target <= 0.2)\n",
                percentile(tickUi, 0.5), percentile(tickUi, 0.95), percentile(tickUi, 1.0));
    std::printf("  volume set at a tick against (1 - t) x base: largest difference %.3f (target <= 0.5)\n",
                volumeError);
    std::printf("  hand-over after the fade length: median %.1f ms, max %.1f ms (target <= 100)\n",
                percentile(handOver, 0.5), percentile(handOver, 1.0));
    std::printf("  longest gap of a 5 ms probe from the preparation to the old player's disposal: median %.1f ms, "
                "max %.1f ms (target <= 20); for comparison, 1.5 s of playing alone: median %.1f ms, max %.1f ms\n",
                percentile(stalls, 0.5), percentile(stalls, 1.0), percentile(baselines, 0.5),
                percentile(baselines, 1.0));
}

// Counts the timer events an object receives.
class TimerEvents : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            ++count;
        return false;
    }
    int count = 0;
};

void sleepTimer(app::SyncPageState& page)
{
    PlaybackState& play = page.playback();
    play.startSleepTimer(std::chrono::minutes(15));
    TimerEvents events;
    play.sleepTimer.installEventFilter(&events);
    // Timers started with startTimer on the playback state itself deliver their events there, so
    // both objects are watched. The 15 minutes cannot run out within the 2 s.
    play.installEventFilter(&events);
    testing_support::waitUntil([] { return false; }, 2000);
    play.sleepTimer.removeEventFilter(&events);
    play.removeEventFilter(&events);

    constexpr int kReads = 100000;
    // The sum is printed, which gives the label reads a used result.
    qsizetype length = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kReads; ++i)
        length += play.sleepTimerLabel().size();
    const double perReadMs = timer.nsecsElapsed() / 1e6 / kReads;
    std::printf("armed sleep timer: single-shot %s, active %s, timer events in 2 s: %d (target 0); label \"%s\" "
                "read: %.5f ms (target <= 0.01; %lld characters read)\n",
                play.sleepTimer.isSingleShot() ? "yes" : "no", play.sleepTimer.isActive() ? "yes" : "no", events.count,
                play.sleepTimerLabel().toUtf8().constData(), perReadMs, static_cast<long long>(length));
    play.cancelSleepTimer();
}

} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    // Must follow the QApplication constructor, which on Unix adopts the locale of the environment
    // and would undo an earlier call.
    app::useCNumericLocale();
    MediaPlayer::setAudioOutputDriver(QStringLiteral("null"));
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());

    auto page = std::make_unique<app::SyncPageState>();
    bench::startPageState(*page);
    const auto& fx = testing_support::audioFixtures();
    const auto track = [](const QString& path, const QString& title) {
        return testing_support::makeTrack(path, [&](app::DesktopLibraryTrackFields& f) { f.title = title; });
    };
    // Each run goes from index 0 to index 1, so just these two need real audio; the other 998 only
    // fill queue and library.
    QList<DesktopLibraryTrack> queue{track(fx.longMp3, QStringLiteral("Lang")),
                                     track(fx.veryLongMp3, QStringLiteral("Sehr lang"))};
    for (int i = 2; i < 1000; ++i)
        queue.append(track(QStringLiteral("/music/%1.mp3").arg(i), QStringLiteral("Titel %1").arg(i)));
    page->library().replaceLibraryTracks(queue);

    fades(*page, queue, 2, 5);
    fades(*page, queue, 8, 3);
    sleepTimer(*page);

    testing_support::runTask(page->dispose(), kTimeoutMs);
    page.reset();
    // Comes after the page is gone, so pool work started by its destruction is also finished
    // before the folder is removed.
    app::workPool().waitForDone();
    return 0;
}
