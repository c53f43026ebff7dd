/*
 * Checks how duration and bitrate are taken from FFmpeg's text output, first on literal texts and
 * then through real runs. parseCases() feeds both the parser test and the seed registration, so a
 * case added there reaches both. mixedInputs() returns readable and failing files in a fixed
 * order, on which one-file and batched probes are compared. For runs that would not end by
 * themselves, a named pipe or a shell script takes the place of normal input or of FFmpeg, and the
 * tests pass in a time limit, a clock or a stop flag. Afterwards processRunningOn() searches /proc
 * for leftovers, which ties these checks to Linux.
 */
#include "audio_test_files.h"

#include "library/tags/audio_duration_probe.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace app;
using namespace audio_test;

struct ParseCase {
    const char* name;
    QByteArray output;
    // An empty {} expects neither value; the two are found independently, so a text may give a
    // duration and no bitrate.
    AudioProbe expected;
};

std::vector<ParseCase> parseCases()
{
    // Times add up as hours, minutes and seconds: 01:02:03.5 is 3600 + 120 + 3.5 seconds, or
    // 3723500 ms. A number too large to hold or a bitrate without its unit counts as not found,
    // not as an error.
    return {
        {"one input", "Input #0, mp3, from 'a.mp3':\n  Metadata:\n    title           : Hallo\n"
                      "  Duration: 00:00:02.04, start: 0.025057, bitrate: 130 kb/s\n"
                      "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 128 kb/s\n"
                      "At least one output file must be specified\n",
         {2040, 130}},
        {"not available", "  Duration: N/A, start: 0.000000, bitrate: N/A\n", {}},
        {"letter case and blanks", "duration:01:02:03.5, BITRATE:  320  KB/S", {3723500, 320}},
        {"whole seconds", "Duration: 0:0:7", {7000, std::nullopt}},
        {"rounded to the nearest millisecond", "Duration: 00:00:01.2346", {1235, std::nullopt}},
        {"the first match counts", "Duration: 00:00:01.00 bitrate: 1 kb/s\nDuration: 00:00:09.00 bitrate: 9 kb/s",
         {1000, 1}},
        {"bitrate too large for a number", "bitrate: 99999999999999999999999 kb/s", {}},
        {"bitrate without unit", "bitrate: 128", {}},
        {"any bytes around", "\xFF\xFE Duration: 00:01:00.00 \xE4 bitrate: 5 kb/s\x80", {60000, 5}},
        {"empty", "", {}},
    };
}

// Built during static initialisation. The cases come from a function and not from a
// namespace-scope table, so no other static object has to exist first.
const SeedRegistration probeSeeds([] {
    std::vector<QByteArray> inputs;
    for (const ParseCase& c : parseCases())
        inputs.push_back(c.output);
    return inputs;
}());

TEST(FfmpegProbeParseTest, FindsDurationAndBitrate)
{
    for (const ParseCase& c : parseCases())
        EXPECT_EQ(parseFfmpegProbe(c.output), c.expected) << c.name;
}

// Whether any process still names the path on its command line.
bool processRunningOn(const QString& path)
{
    // The kernel keeps command lines as raw bytes, so the path is compared in its file name
    // encoding.
    const QByteArray needle = QFile::encodeName(path);
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isPid = false;
        // /proc also holds folders that are not processes; those of processes have purely numeric
        // names.
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        // A process may end between the listing and this open. The open then fails and the entry
        // counts as not running on the path.
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
            return true;
    }
    return false;
}

// FFmpeg blocks for ever opening a named pipe that has no writer.
QString makeHangingInput()
{
    // A fresh folder makes the path unique, so a later search of command lines cannot match the
    // run of another test.
    const QString path = testing_support::makeTempFolder() + QStringLiteral("/hang.mp3");
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
    return path;
}

// The order matters to callers: the first four entries are real audio, those from index 4 on are
// text, an empty file and a path that does not exist.
QStringList mixedInputs()
{
    const QString folder = testing_support::makeTempFolder();
    const auto tone = [](const char* name, QStringList codec) {
        return made(QString::fromLatin1(name), QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"),
                                                           QStringLiteral("-i"),
                                                           QStringLiteral("sine=frequency=440:duration=1")}
                                                   + codec);
    };
    return {plainMp3(),
            tone("probe.flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}),
            tone("probe.wav", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}),
            tone("probe.ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}),
            testing_support::writeFile(folder + QStringLiteral("/text.mp3"), "no audio in here\n"),
            testing_support::writeFile(folder + QStringLiteral("/empty.mp3"), {}),
            folder + QStringLiteral("/missing.mp3")};
}

TEST(AudioProbeTest, RealFfmpegGivesDurationAndBitrate)
{
    const AudioProbe probe = probeAudioFile(plainMp3());
    ASSERT_TRUE(probe.durationMs.has_value());
    // Encoded audio is not cut at exactly two seconds, hence the margin of 100 ms.
    EXPECT_NEAR(double(*probe.durationMs), 2000, 100);
    EXPECT_TRUE(probe.bitrateKbps.has_value());
    EXPECT_EQ(readAudioDurationMs(plainMp3()), probe.durationMs);
}

TEST(AudioProbeTest, NoProgramOrUnreadableInputGivesNone)
{
    const QStringList inputs = mixedInputs();
    EXPECT_EQ(probeAudioFile(plainMp3(), std::nullopt), AudioProbe{});
    EXPECT_EQ(probeAudioFile(plainMp3(), QStringLiteral("/nonexistent/ffmpeg")), AudioProbe{});
    // Skips the four readable files and leaves the three that must give no values.
    for (const QString& path : inputs.mid(4))
        EXPECT_EQ(probeAudioFile(path), AudioProbe{}) << path.toStdString();
    // Even without a program the result keeps one entry per input, so callers can match the two
    // lists by index.
    EXPECT_EQ(probeAudioFiles(inputs, std::nullopt), QList<AudioProbe>(inputs.size()));
}

TEST(AudioProbeTest, TimeLimitKillsAHangingFfmpeg)
{
    // FFmpeg waits on the pipe for ever: only the limit can end the call, and it must kill
    // the run rather than leave it behind.
    const QString hang = makeHangingInput();
    // The limit is 300 ms, which keeps the test short.
    EXPECT_EQ(probeAudioFile(hang, bundledFfmpegExecutable(), 300), AudioProbe{});
    EXPECT_FALSE(processRunningOn(hang));
}

TEST(AudioProbeTest, BatchedProbeEqualsOneFileProbes)
{
    const QStringList inputs = mixedInputs();
    QMap<QString, AudioProbe> single;
    for (const QString& path : inputs)
        single.insert(path, probeAudioFile(path));
    // Guards the comparison below: if FFmpeg failed on everything, both sides would be empty and
    // equal.
    ASSERT_TRUE(single.value(inputs[1]).durationMs.has_value());
    // More than one run's worth, with failing inputs in every run.
    QStringList paths;
    // Whole rounds of seven are added, so the loop stops at 63 paths, not 57.
    while (paths.size() < 57)
        paths << inputs;
    const QList<AudioProbe> batched = probeAudioFiles(paths);
    ASSERT_EQ(batched.size(), paths.size());
    // Results are matched by position. Each path occurs nine times, and every occurrence must
    // equal its single probe, which shows that a failing neighbour shifts nothing.
    for (qsizetype i = 0; i < paths.size(); ++i)
        EXPECT_EQ(batched[i], single.value(paths[i])) << i << " " << paths[i].toStdString();
}

// Stands in for FFmpeg: describes each input as FFmpeg does (its duration in seconds is the
// file's text) and stalls on an input ending in ".stall" until it is killed, renewing a
// mark beside it all the while.
QString makeStallingFfmpeg()
{
    // Options are skipped and each other argument is taken as an input. The digit in the file
    // fills both values: "2" prints 00:00:02.00 and 102 kb/s, so the text must be one digit. The
    // report goes to stderr and the exit code is 1, as with FFmpeg when no output file is given.
    const QString path = testing_support::writeFile(testing_support::makeTempFolder() + QStringLiteral("/ffmpeg"),
                                                    "#!/bin/sh\n"
                                                    "n=0\n"
                                                    "for arg in \"$@\"; do\n"
                                                    "  case \"$arg\" in -hide_banner|-i) continue ;; esac\n"
                                                    "  case \"$arg\" in *.stall) while :; do touch \"$arg.mark\"; sleep 0.05; done ;; esac\n"
                                                    "  s=$(cat \"$arg\")\n"
                                                    "  echo \"Input #$n, mp3, from '$arg':\" >&2\n"
                                                    "  echo \"  Duration: 00:00:0$s.00, start: 0.000000, bitrate: 10$s kb/s\" >&2\n"
                                                    "  n=$((n+1))\n"
                                                    "done\n"
                                                    "echo 'At least one output file must be specified' >&2\n"
                                                    "exit 1\n");
    // The script is started as a program, so it needs the execute bit.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

TEST(AudioProbeTest, BatchedProbeResumesAfterAHangingInput)
{
    const QString ffmpeg = makeStallingFfmpeg();
    const QString folder = testing_support::makeTempFolder();
    const auto input = [&](const char* name, const QByteArray& seconds) {
        return testing_support::writeFile(folder + QLatin1Char('/') + QLatin1String(name), seconds);
    };
    const QStringList stalls{input("a.stall", {}), input("b.stall", {})};
    // Stalls sit between readable files, so the batch has to go on after each of them, and the
    // second stall is met only after a resume.
    const QStringList paths{input("1.mp3", "1"), stalls[0], input("2.mp3", "2"), stalls[1], input("3.mp3", "3")};
    // An hour passes each time the clock finds a stall's mark, and no time otherwise.
    qint64 now = 0;
    int stallsSeen = 0;
    const auto clock = [&] {
        for (const QString& stall : stalls) {
            // Removing the mark tests for it and resets it in one step. Each hit moves the time by
            // 3600000 ms, far past the limit of 1000 ms, while slow process starts cost nothing.
            if (QFile::remove(stall + QStringLiteral(".mark"))) {
                now += 3'600'000;
                ++stallsSeen;
            }
        }
        return now;
    };
    const QList<AudioProbe> batched = probeAudioFiles(paths, ffmpeg, nullptr, 1000, clock);
    const QList<AudioProbe> expected{{1000, 101}, {}, {2000, 102}, {}, {3000, 103}};
    EXPECT_EQ(batched, expected);
    // At least two, not exactly two: the script renews its mark every 50 ms and may do so again
    // before it is killed.
    EXPECT_GE(stallsSeen, 2);
    for (const QString& stall : stalls)
        EXPECT_FALSE(processRunningOn(stall)) << stall.toStdString();
}

TEST(AudioProbeTest, StopFlagEndsTheBatchAtOnce)
{
    const QString hang = makeHangingInput();
    std::atomic<bool> stop = true;
    // With the flag set beforehand, even a readable file gets an empty entry.
    EXPECT_EQ(probeAudioFiles({plainMp3()}, bundledFfmpegExecutable(), &stop), QList<AudioProbe>(1));

    stop = false;
    // The delay gives the run time to start and block on the pipe before the flag is set.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    // The limit's clock stands still, so only the flag can end the run on the pipe; a run
    // ended any other way would go on to the readable file and give it a value.
    const auto stoppedClock = [] { return qint64(0); };
    const QList<AudioProbe> batched =
        probeAudioFiles({hang, plainMp3()}, bundledFfmpegExecutable(), &stop, kFfmpegTimeLimitMs, stoppedClock);
    // The thread refers to the local flag and must be joined before that goes away; destroying a
    // joinable std::thread ends the program.
    stopper.join();
    EXPECT_EQ(batched, QList<AudioProbe>(2));
    EXPECT_FALSE(processRunningOn(hang));
}

} // namespace
