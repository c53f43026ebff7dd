// Measures the player on the real engine with the audio output "null": open-to-playing
// latency, create and dispose times, the UI stall during a dispose, position event rate.
// Run by hand from the release build: bin/media_player_bench
#include "core/ffmpeg_locator.h"
#include "core/numeric_locale.h"
#include "core/run_in_pool.h"
#include "playback/engine/media_player.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

using app::MediaPlayer;

namespace {

// Counted runs per file; latency() makes one more before them and reports it apart.
constexpr int kRuns = 50;

// Returns false once the timeout has passed. The condition is checked before each turn, so one
// that already holds returns without running any event. With a condition that stays false it
// serves as a plain wait of timeoutMs that keeps the event loop running.
bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Timers, signals and resumed coroutines run inside this call, on the calling thread;
        // without it the awaited condition could not come true.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
    }
    return true;
}

// What capture() leaves for await(): after done, either error or value is set.
template<typename T>
struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
};

// Both parameters are taken by value and so live in the coroutine's frame. The shared outcome
// therefore stays valid even if await() has timed out and left while the task still runs.
template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        outcome->value.emplace(co_await task);
    } catch (...) {
        // Nobody awaits the task that capture() returns, so an exception is kept here for await()
        // to rethrow to its caller.
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// Gives a task without a result a value, since Outcome cannot hold an optional of void.
QCoro::Task<bool> asBool(QCoro::Task<> task)
{
    co_await task;
    co_return true;
}

// Blocks the caller, but not the event loop, until the task ends, then hands on its value or its
// exception. It throws after the 20 seconds that spinUntil() allows by default.
template<typename T>
T await(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    capture(std::move(task), outcome);
    if (!spinUntil([&] { return outcome->done; }))
        throw std::runtime_error("operation did not finish");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

void await(QCoro::Task<> task) { await(asBool(std::move(task))); }

double msSince(const QElapsedTimer& timer, qint64 startNs) { return (timer.nsecsElapsed() - startNs) / 1e6; }

// Nearest rank on a sorted copy, without interpolation; values must not be empty. With 50 values,
// 0.95 gives 0.95 * 49 + 0.5 = 47.05, so index 47, and 0.5 gives index 25, the upper of the two
// middle ones. 1.0 gives the maximum.
double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, std::size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}

// Writes ten seconds of a stereo sine tone. The codec arguments stand between the input and the
// output path because FFmpeg applies options to the file that follows them.
QString makeTone(const QString& folder, const QString& name, const QStringList& codec)
{
    const QString path = folder + QLatin1Char('/') + name;
    const QString program = app::bundledFfmpegExecutable().value_or(QStringLiteral("ffmpeg"));
    QProcess process;
    // Puts FFmpeg's error output into what readAll() returns for the exception below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                       QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
                                       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                       QStringLiteral("sine=frequency=440:duration=10:sample_rate=44100"),
                                       QStringLiteral("-ac"), QStringLiteral("2")}
                               + codec + QStringList{path});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        throw std::runtime_error("FFmpeg failed: " + process.readAll().toStdString());
    return path;
}

// All three times count from the start of the open, so they are not to be added up. The position
// event may arrive while play is still awaited, so position can be smaller than playing.
struct Latency {
    double loaded = 0;   // open completed
    double playing = 0;  // play completed: the engine has unpaused, playing() is true
    double position = 0; // first position event that shows the audio advancing
};

// One open, then play, until the first advancing position event.
Latency openToPlaying(MediaPlayer& player, const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    std::optional<double> firstPosition;
    bool armed = false;
    const auto connection = QObject::connect(&player, &MediaPlayer::positionChanged, &player, [&](qint64 position) {
        if (armed && position > 0 && !firstPosition)
            firstPosition = msSince(clock, 0);
    });
    Latency latency;
    const MediaPlayer::OpenResult opened = await(player.open(path));
    latency.loaded = msSince(clock, 0);
    if (!opened.loaded())
        throw std::runtime_error("open failed: " + opened.error.toStdString());
    // Position events up to here don't count: the player is reused, and one from the previous run
    // or from the open would end the measurement too early.
    armed = true;
    await(player.play());
    latency.playing = msSince(clock, 0);
    if (!player.playing())
        throw std::runtime_error("not playing after play");
    const bool seen = spinUntil([&] { return firstPosition.has_value(); });
    // The lambda refers to locals of this call, while the player goes on to the next run.
    QObject::disconnect(connection);
    if (!seen)
        throw std::runtime_error("no position event after play");
    latency.position = *firstPosition;
    return latency;
}

void latency(const char* label, const QString& path)
{
    // The player is built before openToPlaying() starts its clock, so "first" covers the first
    // open and play but not the construction.
    auto player = std::make_unique<MediaPlayer>();
    const Latency first = openToPlaying(*player, path);
    std::vector<double> loaded;
    std::vector<double> playing;
    std::vector<double> position;
    for (int run = 0; run < kRuns; ++run) {
        const Latency latency = openToPlaying(*player, path);
        loaded.push_back(latency.loaded);
        playing.push_back(latency.playing);
        position.push_back(latency.position);
    }
    std::printf("%s, %d runs (first run of a new player apart; targets: median <= 25, p95 <= 60, first <= 150 ms)\n",
                label, kRuns);
    std::printf("  open until loaded:              median %5.1f  p95 %5.1f  first %5.1f ms\n", percentile(loaded, 0.5),
                percentile(loaded, 0.95), first.loaded);
    std::printf("  open + play until playing:      median %5.1f  p95 %5.1f  first %5.1f ms\n", percentile(playing, 0.5),
                percentile(playing, 0.95), first.playing);
    std::printf("  open + play until position > 0: median %5.1f  p95 %5.1f  first %5.1f ms\n",
                percentile(position, 0.5), percentile(position, 0.95), first.position);
}

void createAndDispose(const QString& path)
{
    std::vector<double> create;
    std::vector<double> disposeUi;
    std::vector<double> disposeTotal;
    double longestGap = 0;
    QElapsedTimer clock;
    clock.start();
    for (int run = 0; run < 20; ++run) {
        qint64 start = clock.nsecsElapsed();
        // Held by a plain pointer because the delete below is itself what is timed.
        auto* player = new MediaPlayer;
        create.push_back(msSince(clock, start));
        if (!player->hasEngine())
            throw std::runtime_error("libmpv refused to start");
        // Disposing a playing player is the heavier case.
        if (!await(player->open(path)).loaded())
            throw std::runtime_error("open failed");
        await(player->play());
        spinUntil([&] { return player->position() > 100'000; });

        qint64 lastTick = clock.nsecsElapsed();
        double gap = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(5);
        // The probe fires only when the event loop gets a turn, so a blocked UI thread shows as a
        // longer gap. The 5 ms interval is part of it: an undisturbed loop reads about 5, not 0.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            gap = std::max(gap, (now - lastTick) / 1e6);
            lastTick = now;
        });
        probe.start();
        // Lets the probe reach a steady rhythm; the reset after it drops gaps from before the
        // dispose.
        spinUntil([] { return false; }, 30);
        gap = 0;
        lastTick = clock.nsecsElapsed();

        start = clock.nsecsElapsed();
        delete player;
        disposeUi.push_back(msSince(clock, start));
        // An idle pool is taken as the end of the engine's release. The total runs from the same
        // start as the UI time and includes it.
        spinUntil([] { return app::workPool().activeThreadCount() == 0; });
        disposeTotal.push_back(msSince(clock, start));
        // A gap is recorded only by the tick that ends it, so the probe needs some more turns
        // after the delete.
        spinUntil([] { return false; }, 20);
        probe.stop();
        longestGap = std::max(longestGap, gap);
    }
    std::printf("create + initialise: median %.1f ms, max %.1f ms\n", percentile(create, 0.5),
                percentile(create, 1.0));
    std::printf("dispose: on the UI thread median %.2f ms; until the engine is gone median %.1f ms, max %.1f ms\n",
                percentile(disposeUi, 0.5), percentile(disposeTotal, 0.5), percentile(disposeTotal, 1.0));
    std::printf("longest gap between 5 ms probe ticks during a dispose: %.1f ms (target <= 10)\n", longestGap);
}

void positionRate(const QString& path)
{
    MediaPlayer player;
    if (!await(player.open(path)).loaded())
        throw std::runtime_error("open failed");
    int events = 0;
    QObject::connect(&player, &MediaPlayer::positionChanged, &player, [&] { ++events; });
    await(player.play());
    spinUntil([&] { return player.position() > 200'000; });
    // Drops the events of the start-up, so that only steady playing is counted.
    events = 0;
    QElapsedTimer clock;
    clock.start();
    spinUntil([] { return false; }, 3000);
    // Divides by the time really elapsed, as the wait can overrun: 30 events in 3010 ms give 10.0
    // per second.
    std::printf("position events while playing: %.1f per second\n", events * 1000.0 / clock.elapsed());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Comes after the application object, whose constructor adopts the user's locale on Unix, and
    // before the first player, as libmpv needs the "C" numeric locale.
    app::useCNumericLocale();
    MediaPlayer::setAudioOutputDriver(QStringLiteral("null"));
    try {
        // Deletes the tones when the block is left, so it must outlive all the measurements.
        QTemporaryDir folder;
        const QString mp3 = makeTone(folder.path(), QStringLiteral("tone.mp3"),
                                     {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                      QStringLiteral("192k")});
        const QString flac = makeTone(folder.path(), QStringLiteral("tone.flac"), {QStringLiteral("-c:a"),
                                                                                  QStringLiteral("flac")});
        latency("MP3", mp3);
        latency("FLAC", flac);
        createAndDispose(mp3);
        positionRate(mp3);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
    // The player in positionRate() has just been destroyed, and its release may still occupy the
    // pool.
    app::workPool().waitForDone();
    return 0;
}
