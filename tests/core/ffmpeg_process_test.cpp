/*
 * Runs ordinary system programs through the process runner and checks what it reports about
 * output, errors and how the run ended. The same runner works as a coroutine, run, or on the
 * calling thread, runBlocking, and several tests loop over both to hold them to one result. An
 * exit code of -1 stands for a run without a normal end; started, killed and timedOut tell the
 * cases apart. The last test covers picking the error line out of FFmpeg's text.
 */
#include "core/ffmpeg_process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include <atomic>
#include <thread>

namespace {

using app::FfmpegProcess;
using app::FfmpegResult;
using testing_support::runTask;
using testing_support::waitUntil;


TEST(FfmpegProcessTest, ExitCodeOutputAndTrimmedErrorText)
{
    for (const bool blocking : {false, true}) {
        FfmpegProcess process(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QStringLiteral("printf 'pcm'; printf '  kaputt: \\303\\244  \\n' >&2; exit 3")});
        const FfmpegResult result = blocking ? process.runBlocking() : runTask(process.run(), 30000);
        EXPECT_TRUE(result.started);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_FALSE(result.killed);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.output, QByteArray("pcm"));
        // The octal escapes 303 and 244 are the two UTF-8 bytes of "ä"; errorText is the decoded
        // text with outer white space removed.
        EXPECT_EQ(result.errorText, QStringLiteral("kaputt: ä"));
    }
}

TEST(FfmpegProcessTest, ErrorOutputIsCutAtItsCapAndTheRunEndsNormally)
{
    FfmpegProcess process(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("head -c 1048576 /dev/zero | tr '\\0' e >&2; echo fertig")});
    const FfmpegResult result = runTask(process.run(), 60000);
    EXPECT_EQ(result.exitCode, 0);
    // The child writes 1 MiB to standard error. Beyond the cap the runner must go on reading and
    // discard the rest, or the child would block on a full pipe and "fertig" would not arrive.
    EXPECT_EQ(result.errorOutput.size(), FfmpegProcess::kDefaultErrorCap);
    EXPECT_TRUE(result.errorCut);
    EXPECT_EQ(result.output, QByteArray("fertig\n"));
}

TEST(FfmpegProcessTest, EndlessOutputIsKilledAtTheCap)
{
    for (const bool handler : {false, true}) {
        FfmpegProcess process(QStringLiteral("yes"), {});
        process.setOutputCap(1 << 20);
        qsizetype handed = 0;
        if (handler)
            process.setOutputHandler([&](QByteArrayView chunk) { handed += chunk.size(); });
        const FfmpegResult result = runTask(process.run(), 60000);
        EXPECT_TRUE(result.killed);
        EXPECT_EQ(result.exitCode, -1);
        // The cap is exact, 1048576 bytes, and also counts what a handler receives. With a handler
        // set, the bytes go there and result.output stays empty.
        EXPECT_EQ(handler ? handed : result.output.size(), 1 << 20);
        EXPECT_EQ(handler ? result.output.size() : handed, 0);
    }
}

TEST(FfmpegProcessTest, KillEndsARunningChildInEitherForm)
{
    FfmpegProcess coroutine(QStringLiteral("sleep"), {QStringLiteral("30")});
    auto running = coroutine.run();
    // Waits for the child to run, so that this kill is not the kill before the start tested
    // further down.
    ASSERT_TRUE(waitUntil([&] { return coroutine.isRunning(); }));
    coroutine.kill();
    const FfmpegResult killed = runTask(std::move(running), 30000);
    EXPECT_TRUE(killed.started);
    EXPECT_TRUE(killed.killed);
    EXPECT_EQ(killed.exitCode, -1);

    FfmpegProcess blocking(QStringLiteral("sleep"), {QStringLiteral("30")});
    std::atomic<bool> stop = false;
    // runBlocking occupies this thread, so another one sets the stop flag, and not before the
    // child runs. The join keeps the captured locals alive until that thread is done.
    std::thread stopper([&] {
        while (!blocking.isRunning())
            std::this_thread::yield();
        stop = true;
    });
    const FfmpegResult stopped = blocking.runBlocking(&stop);
    stopper.join();
    EXPECT_TRUE(stopped.killed);
    EXPECT_EQ(stopped.exitCode, -1);

    // A kill before the start: nothing runs.
    FfmpegProcess early(QStringLiteral("sleep"), {QStringLiteral("30")});
    // The kill is remembered: the later runBlocking starts no child and returns at once with
    // started false.
    early.kill();
    const FfmpegResult none = early.runBlocking();
    EXPECT_FALSE(none.started);
    EXPECT_EQ(none.exitCode, -1);
}

TEST(FfmpegProcessTest, TimeLimitKillsOnItsClockAndCanBeRestarted)
{
    for (const bool blocking : {false, true}) {
        FfmpegProcess process(QStringLiteral("sleep"), {QStringLiteral("30")});
        // The clock jumps an hour after the start.
        int reads = 0;
        // The first reading is 0 and later ones are 3600000 ms, far past the limit of 1000, so the
        // run times out without a real wait.
        process.setClock([&reads] { return reads++ == 0 ? qint64(0) : qint64(3'600'000); });
        process.setTimeLimitMs(1000);
        const FfmpegResult result = blocking ? process.runBlocking() : runTask(process.run(), 30000);
        EXPECT_TRUE(result.timedOut) << blocking;
        // Ending the child for the time limit is reported as timedOut, not as killed.
        EXPECT_FALSE(result.killed);
        EXPECT_EQ(result.exitCode, -1);
    }

    // Each line on standard error restarts the limit; the clock moves only between lines.
    qint64 now = 0;
    FfmpegProcess process(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("for i in 1 2 3; do echo $i >&2; sleep 0.1; done")});
    process.setClock([&now] { return now; });
    process.setTimeLimitMs(1000);
    process.setErrorHandler([&] {
        // Each call moves the clock by 900, under the limit of 1000. Without the restart the
        // second call would reach 1800 and the run would time out.
        now += 900;
        process.restartTimeLimit();
    });
    const FfmpegResult result = process.runBlocking();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
}

TEST(FfmpegProcessTest, AProgramThatCannotStartGivesMinusOne)
{
    for (const bool blocking : {false, true}) {
        // A failed start is an ordinary result with started false, not an exception, and leaves
        // the runner not running.
        FfmpegProcess process(QStringLiteral("/nonexistent/ffmpeg"), {QStringLiteral("-i"), QStringLiteral("x")});
        const FfmpegResult result = blocking ? process.runBlocking() : runTask(process.run(), 30000);
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.exitCode, -1);
        EXPECT_FALSE(process.isRunning());
    }
}

TEST(FfmpegProcessTest, DestroyingARunningRunnerKillsItsChild)
{
    const QString mark = testing_support::makeTempFolder() + QStringLiteral("/mark");
    // The mark file proves that the shell is running. exec then turns the shell itself into sleep,
    // so killing the one child leaves no sleep behind.
    auto* process = new FfmpegProcess(QStringLiteral("/bin/sh"),
                                      {QStringLiteral("-c"), QStringLiteral("touch '%1'; exec sleep 30").arg(mark)});
    auto running = process->run();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(mark); }));
    delete process;
    // The task outlives its runner and must still finish with a result, so what it needs after the
    // delete may not live in the runner.
    const FfmpegResult result = runTask(std::move(running), 30000);
    EXPECT_TRUE(result.killed);
    EXPECT_EQ(result.exitCode, -1);
}

// A user reads FFmpeg's last error line, not its whole output.
TEST(FfmpegProcessTest, TheErrorLineIsTheLastErrorOfTheOutput)
{
    // A carriage return ends a line too, as FFmpeg redraws its progress with it. A leading
    // "[libopus @ ...]" tag is dropped, and the closing "Conversion failed!" is passed over for
    // the more telling lines before it. A tagged detail is joined by a dash to the general error
    // that follows it. Text without a known error form comes back as it is, and empty text stays
    // empty.
    const struct {
        const char* output;
        const char* line;
    } cases[] = {
        {"  Stream #0:0: Audio: mp3\nsize=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    Error writing trailer "
         "of /x.mp3: No space left on device\rsize=       8kB time=00:00:01.01\nvideo:0kB audio:8kB\nError closing "
         "file /x.mp3: No space left on device\n",
         "Error closing file /x.mp3: No space left on device"},
        {"Press [q] to stop, [?] for help\n[libopus @ 0x556c54770e40] Specified sample rate 44100 is not supported\n"
         "Error initializing output stream 0:0 -- Error while opening encoder\nConversion failed!\n",
         "Specified sample rate 44100 is not supported – Error initializing output stream 0:0 -- Error while opening "
         "encoder"},
        {"[mp3 @ 0x1] Failed to read frame size: Could not seek to 1026.\n", "Failed to read frame size: Could not seek to 1026."},
        {"Kaputt", "Kaputt"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::ffmpegErrorLine(QString::fromUtf8(c.output)), QString::fromUtf8(c.line)) << c.output;
}

} // namespace
