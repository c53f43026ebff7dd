/*
 * Checks that a batch of audio files probed by worker processes gives, file by file, the values
 * that probeAudioFile gives alone. The inputs are generated tones, hand-patched MP3s and a pipe
 * that never delivers data, and results come back in the order of the paths, with an empty
 * AudioProbe where a file yields nothing. After a batch the tests read /proc to see which children
 * of this process are still alive. Warm workers outlive a batch and are shared by the whole
 * process, so tests that count them first call endWarmProbeWorkers.
 */
#include "audio_test_files.h"

#include "library/tags/audio_duration_probe.h"
#include "library/tags/audio_probe_workers.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace app;
using namespace audio_test;

// Throws when no worker is found, so a test that needs one fails with a clear message instead of
// comparing empty results.
QString programWorker()
{
    const std::optional<QString> worker = bundledProbeWorkerExecutable();
    if (!worker)
        throw std::runtime_error("no probe worker beside the tests");
    return *worker;
}

// The lavfi source stands before the codec arguments because ffmpeg applies options to the file
// that follows them: -f lavfi belongs to the input, the codec to the output.
QString tone(const char* name, const QString& source, const QStringList& codec)
{
    return made(QString::fromLatin1(name),
                QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source} + codec);
}

QString sine(int seconds, int rate = 44100)
{
    return QStringLiteral("sine=frequency=440:duration=%1:sample_rate=%2").arg(seconds).arg(rate);
}

// A CBR file whose first frame carries a VBRI header that claims 1000 frames of 208,980 bytes.
QString vbriMp3()
{
    // Without a Xing frame and without an ID3v2 tag the file begins directly with its first MPEG
    // frame, which the fixed offset below depends on.
    const QString cbr = tone("vbri_source.mp3", sine(3),
                             {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                              QStringLiteral("128k"), QStringLiteral("-write_xing"), QStringLiteral("0"),
                              QStringLiteral("-id3v2_version"), QStringLiteral("0")});
    QByteArray bytes = readAll(cbr);
    const QByteArray vbri = "VBRI" + QByteArray::fromHex("0001000000320003305400000003e80000000100020000");
    // Offset 36 is the 4-byte frame header plus 32 bytes, where a VBRI header is looked for. As
    // many bytes are replaced as are written, so the file keeps its length and the later frames
    // stay where they were.
    bytes.replace(36, vbri.size(), vbri);
    return testing_support::writeFile(testing_support::makeTempFolder() + QStringLiteral("/vbri.mp3"), bytes);
}

// An ID3v2.3 tag with a 300 KB picture before the audio.
QString largeTagMp3(const QString& audio, const QString& name)
{
    const QString& plain = audio;
    // 300 * 1024 makes 307,200 filler bytes, so the first audio frame lies far behind the start of
    // the file.
    const QByteArray picture = QByteArray::fromHex("00696d6167652f6a7065670003") + QByteArray(300 * 1024, '\x5A');
    const QByteArray bytes = tag(3, {{"TIT2", latin1Text("Gross")}, {"APIC", picture}}) + readAll(plain);
    return testing_support::writeFile(testing_support::makeTempFolder() + u'/' + name, bytes);
}

// Mixes files that have values with files that have none: text under an audio name, an empty file
// and paths that do not exist. The last literal entry is such a path, with words in its name that
// look like ffmpeg's own output; the equality test treats it apart.
QStringList equalityInputs()
{
    const QStringList lame{QStringLiteral("-c:a"), QStringLiteral("libmp3lame")};
    const QString folder = testing_support::makeTempFolder();
    QStringList inputs{
        tone("cbr.mp3", sine(3), lame + QStringList{QStringLiteral("-b:a"), QStringLiteral("128k")}),
        tone("cbr_no_xing.mp3", sine(3),
             lame + QStringList{QStringLiteral("-b:a"), QStringLiteral("192k"), QStringLiteral("-write_xing"),
                                QStringLiteral("0")}),
        tone("vbr_xing.mp3", sine(4), lame + QStringList{QStringLiteral("-q:a"), QStringLiteral("4")}),
        vbriMp3(),
        tone("mpeg2.mp3", sine(3, 22050), lame + QStringList{QStringLiteral("-b:a"), QStringLiteral("64k")}),
        tone("mpeg25.mp3", sine(3, 11025), lame + QStringList{QStringLiteral("-b:a"), QStringLiteral("32k")}),
        tone("mpeg25_vbr.mp3", sine(3, 8000), lame + QStringList{QStringLiteral("-q:a"), QStringLiteral("6")}),
        largeTagMp3(plainMp3(), QStringLiteral("large tag.mp3")),
        largeTagMp3(testing_support::audioFixtures().longMp3, QStringLiteral("large tag, long audio.mp3")),
        tone("eq.flac", sine(3), {QStringLiteral("-c:a"), QStringLiteral("flac")}),
        tone("eq.wav", sine(3), {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}),
        tone("eq.ogg", sine(3), {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}),
        tone("eq.opus", sine(3, 48000), {QStringLiteral("-c:a"), QStringLiteral("libopus")}),
        tone("eq.m4a", sine(3), {QStringLiteral("-c:a"), QStringLiteral("aac")}),
        testing_support::writeFile(folder + QStringLiteral("/text.mp3"), "no audio in here\n"),
        testing_support::writeFile(folder + QStringLiteral("/empty.mp3"), {}),
        folder + QStringLiteral("/missing.mp3"),
        folder + QStringLiteral("/Duration: 00:00:07.00 bitrate: 9 kb/s.mp3"),
    };
    // The shared fixtures add tones, long files, random bytes and another empty file to the ones
    // made above.
    const testing_support::AudioFixtures& fixtures = testing_support::audioFixtures();
    for (const auto& fixture : fixtures.tones)
        inputs << fixture.path;
    inputs << fixtures.longMp3 << fixtures.veryLongMp3 << fixtures.randomBytesMp3 << fixtures.emptyMp3;
    return inputs;
}

// Probe workers started by this process that are still running.
int runningWorkers()
{
    // Counts by reading /proc/<pid>/stat for each entry. Entries without a readable stat file,
    // such as a process that ended after the listing, are skipped.
    int count = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The process name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are counted from the last closing one.
        const qsizetype close = text.lastIndexOf(')');
        // Linux cuts the name to 15 characters, which is why the text compared ends in "wor".
        if (close < 0 || !text.contains("(audio_probe_wor"))
            continue;
        // Skips the parenthesis and the blank after it, so that field 0 is the state and field 1
        // the parent's id.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        // After the name: state, then the parent's id. A zombie has ended.
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].toLongLong() == ::getpid())
            ++count;
    }
    return count;
}

// The process ids of running probe workers started by this process, in order.
QList<qint64> workerIds()
{
    // Uses the same filter as runningWorkers, but keeps the ids, so that a test can tell a reused
    // worker from a new one that took its place.
    QList<qint64> ids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0 || !text.contains("(audio_probe_wor"))
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].toLongLong() == ::getpid())
            ids.append(entry.toLongLong());
    }
    // Directory names are listed as text, where 1000 comes before 999. Sorting by number gives two
    // snapshots of the same processes the same order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A named pipe that a worker blocks on for ever once it has opened it: the test holds the
// writing end open and never writes.
class HangingInput {
public:
    // Only the pipe is made here. Neither end is opened, so a worker's later open is what opened()
    // detects.
    HangingInput() : path_(testing_support::makeTempFolder() + QStringLiteral("/hang.mp3"))
    {
        if (::mkfifo(QFile::encodeName(path_).constData(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
    }
    // Closing the writing end gives end of file to a reader that is still blocked, so none waits
    // beyond the life of this object.
    ~HangingInput()
    {
        if (writer_ >= 0)
            ::close(writer_);
    }
    const QString& path() const { return path_; }

    // Whether a worker has the pipe open (and so is stuck reading it); thread-safe.
    bool opened()
    {
        // The lock lets several threads ask at once while at most one descriptor is opened and
        // kept.
        const std::lock_guard lock(mutex_);
        // A non-blocking open for writing fails on a pipe without a reader, so success proves that
        // a worker has it open. The descriptor is then kept: closing it would hand the worker end
        // of file instead of a hang. Later calls return true even after that worker has ended.
        if (writer_ < 0)
            writer_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_NONBLOCK);
        return writer_ >= 0;
    }

private:
    QString path_;
    std::mutex mutex_;
    // Stays -1 until a reader has been seen.
    int writer_ = -1;
};

// An answer is the marker R and two values, with "-" for an absent one. A line that breaks the
// form anywhere gives nothing at all: "R 2040" loses its good duration too. A bitrate of 0 is a
// value and differs from "-". The 19-digit number would still fit a signed 64-bit integer, so its
// rejection is about length, not overflow.
TEST(ProbeWorkerTest, AnswerLines)
{
    const struct {
        const char* name;
        QByteArray line;
        AudioProbe expected;
    } cases[] = {
        {"both values", "R 2040 130", {2040, 130}},
        {"no duration", "R - 130", {std::nullopt, 130}},
        {"no bitrate", "R 2040 -", {2040, std::nullopt}},
        {"neither", "R - -", {}},
        {"zero bitrate", "R 2040 0", {2040, 0}},
        {"one value only", "R 2040", {}},
        {"a third value", "R 2040 130 5", {}},
        {"a sign", "R -2040 130", {}},
        {"not a number", "R 20x0 130", {}},
        {"an empty value", "R  130", {}},
        {"too many digits", "R 1234567890123456789 1", {}},
        {"no marker", "2040 130", {}},
        {"another marker", "C 2040 130", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseProbeWorkerAnswer(c.line), c.expected) << c.name;
}

// Probes all inputs with three workers, then works out the expected values with probeAudioFile on
// four threads and compares by index.
TEST(ProbeWorkerTest, ValuesEqualTheFfmpegProgramFileByFile)
{
    const QStringList inputs = equalityInputs();
    ProbeWorkerOptions options;
    options.program = programWorker();
    options.workers = 3;
    // Twice over, so that workers take several files each in changing order.
    const QStringList paths = inputs + inputs;
    const QList<AudioProbe> probes = probeAudioFilesWithWorkers(paths, options);
    ASSERT_EQ(probes.size(), paths.size());
    // The program's values, one run per file, a few runs at a time.
    QList<AudioProbe> expected(inputs.size());
    // The pointer is taken once, before the threads start. Calling the non-const operator[] of a
    // shared QList from several threads could detach it; through the pointer each thread just
    // writes its own element.
    AudioProbe* out = expected.data();
    std::atomic<qsizetype> next = 0;
    std::vector<std::thread> runs;
    for (int i = 0; i < 4; ++i) {
        runs.emplace_back([&] {
            // The atomic counter hands each index to exactly one thread, so no two threads write
            // the same element.
            for (qsizetype k = next++; k < inputs.size(); k = next++)
                out[k] = probeAudioFile(inputs[k]);
        });
    }
    // All writes to expected are finished once the threads are joined; it must not be read
    // earlier.
    for (std::thread& run : runs)
        run.join();
    int withDuration = 0;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // The program names a missing file in its error text, which the description parse
        // then reads as values; the worker answers with values only.
        const bool hostileName = paths[i].contains(QStringLiteral("Duration: "));
        // The inputs stand twice in paths, so the remainder maps both halves to one expected
        // value: with n inputs, path n is input 0 again.
        EXPECT_EQ(probes[i], hostileName ? AudioProbe{} : expected[i % inputs.size()]) << paths[i].toStdString();
        withDuration += expected[i % inputs.size()].durationMs ? 1 : 0;
    }
    // Guards against a comparison of nothing with nothing: at least 13 inputs must have a
    // duration, counted twice because the list is doubled.
    EXPECT_GE(withDuration, 2 * 13);
    EXPECT_EQ(runningWorkers(), 0);
}

// A name or a tag that reads like the program's description line gives the file's own
// values, as a plainly named copy of the same bytes has.
TEST(ProbeWorkerTest, NameOrTagThatReadsLikeADescriptionDoesNotCount)
{
    const QString folder = testing_support::makeTempFolder();
    const QByteArray audio = readAll(plainMp3());
    // Builds a tag whose title and comment both imitate a description line. The two key words are
    // parameters, so the same tag can be made with harmless words.
    const auto tagged = [](const QByteArray& duration, const QByteArray& bitrate) {
        const QByteArray comment =
            QByteArray(1, '\0') + "eng" + QByteArray(1, '\0') + duration + ": 01:00:00.00, " + bitrate + ": 1 kb/s";
        return tag(3, {{"TIT2", latin1Text("  " + duration + ": 09:09:09.00, start: 0.0, " + bitrate + ": 9 kb/s")},
                       {"COMM", comment}});
    };
    const QStringList paths{
        testing_support::writeFile(folder + QStringLiteral("/Duration: 00:00:07.00, bitrate: 9 kb/s.mp3"), audio),
        testing_support::writeFile(folder + QStringLiteral("/title.mp3"), tagged("Duration", "bitrate") + audio),
    };
    // The same sizes, so the same bitrates, without the words the description parse looks for.
    const QString plainName = testing_support::writeFile(folder + QStringLiteral("/plain.mp3"), audio);
    // "Xuration" and "xitrate" are as long as the words they replace, so both tags have the same
    // number of bytes.
    const QString plainTag = testing_support::writeFile(folder + QStringLiteral("/plain title.mp3"), tagged("Xuration", "xitrate") + audio);
    ProbeWorkerOptions options;
    options.program = programWorker();
    const QList<AudioProbe> probes = probeAudioFilesWithWorkers(paths, options);
    const AudioProbe expectedName = probeAudioFile(plainName);
    const AudioProbe expectedTag = probeAudioFile(plainTag);
    ASSERT_TRUE(expectedName.durationMs && expectedTag.durationMs && expectedTag.bitrateKbps);
    // The file name claims 7 seconds. If the audio really lasted 7000 ms, a value taken from the
    // name would go unnoticed.
    ASSERT_NE(*expectedName.durationMs, 7000);
    EXPECT_EQ(probes[0], expectedName);
    EXPECT_EQ(probes[1], expectedTag);
}

// Warm workers answer the next batch as fresh ones do, without a new start; a stop ends them.
TEST(ProbeWorkerTest, WarmWorkersServeTheNextBatch)
{
    // Ends workers that an earlier test may have left warm, so the counts below start from zero.
    endWarmProbeWorkers();
    const QStringList paths{plainMp3(), largeTagMp3(plainMp3(), QStringLiteral("warm large tag.mp3")), plainMp3()};
    ProbeWorkerOptions fresh;
    fresh.program = programWorker();
    fresh.workers = 1;
    const QList<AudioProbe> expected = probeAudioFilesWithWorkers(paths, fresh);
    // Index 1 is the file with the large tag. Without a duration there, the comparisons below
    // could pass on empty values.
    ASSERT_TRUE(expected[1].durationMs);
    EXPECT_EQ(runningWorkers(), 0);

    ProbeWorkerOptions warm = fresh;
    warm.keepWarm = true;
    EXPECT_EQ(probeAudioFilesWithWorkers(paths, warm), expected);
    EXPECT_EQ(runningWorkers(), 1);
    const QList<qint64> before = workerIds();
    // Six files instead of three go to the worker left over from the batch before. The unchanged
    // id list shows that it was neither replaced nor joined by another.
    EXPECT_EQ(probeAudioFilesWithWorkers(paths + paths, warm), expected + expected);
    EXPECT_EQ(workerIds(), before);
    // Other arguments: other workers.
    warm.arguments = {QStringLiteral("--crash-on-suffix=.never")};
    // No path ends in .never, so the argument changes nothing in the values and serves only to
    // make the two sets of arguments differ.
    EXPECT_EQ(probeAudioFilesWithWorkers(paths, warm), expected);
    if (QThread::idealThreadCount() >= 2) // at most one warm worker per core
        EXPECT_EQ(runningWorkers(), 2);

    endWarmProbeWorkers();
    EXPECT_EQ(runningWorkers(), 0);

    // A stopped batch keeps none warm.
    std::atomic<bool> stop = true;
    // The stop is already set when the batch starts. The result still has one entry per path, each
    // of them empty.
    EXPECT_EQ(probeAudioFilesWithWorkers(paths, warm, &stop), QList<AudioProbe>(paths.size()));
    EXPECT_EQ(runningWorkers(), 0);
}

// Workers started ahead of a batch are the ones it uses: no start of its own, none beyond
// those it runs, and the same ones again for the batch after it.
TEST(ProbeWorkerTest, WorkersStartedAheadServeTheBatches)
{
    endWarmProbeWorkers();
    const QStringList paths{plainMp3(), largeTagMp3(plainMp3(), QStringLiteral("ahead large tag.mp3")), plainMp3()};
    ProbeWorkerOptions options;
    options.program = programWorker();
    options.workers = 2;
    const QList<AudioProbe> expected = probeAudioFilesWithWorkers(paths, options);
    ASSERT_TRUE(expected[1].durationMs);

    options.keepWarm = true;
    startWarmProbeWorkers(options);
    // Two workers run before any file has been handed over.
    EXPECT_EQ(runningWorkers(), 2);
    const QList<qint64> ahead = workerIds();
    startWarmProbeWorkers(options); // those waiting count
    EXPECT_EQ(workerIds(), ahead);
    // Three files for two workers: at least one worker takes a second file, and the ids must still
    // be those from before the batch.
    EXPECT_EQ(probeAudioFilesWithWorkers(paths, options), expected);
    EXPECT_EQ(workerIds(), ahead);
    EXPECT_EQ(probeAudioFilesWithWorkers(paths, options), expected);
    EXPECT_EQ(workerIds(), ahead);

    // The warm workers must be gone first, or the count of zero below would not tell whether the
    // start with the nonexistent program left any process.
    endWarmProbeWorkers();
    ProbeWorkerOptions missing = options;
    missing.program = testing_support::makeTempFolder() + QStringLiteral("/fehlt");
    startWarmProbeWorkers(missing);
    EXPECT_EQ(runningWorkers(), 0);
}

TEST(ProbeWorkerTest, CrashingFileGetsNoneAndTheRestComplete)
{
    const QString folder = testing_support::makeTempFolder();
    // The crashing file holds the bytes of a good MP3, so an empty result can come only from the
    // crash and not from its content.
    const QString crash = testing_support::writeFile(folder + QStringLiteral("/bad.crash.mp3"), readAll(plainMp3()));
    const QStringList paths{plainMp3(), crash, plainMp3(), crash, plainMp3()};
    ProbeWorkerOptions options;
    options.program = programWorker();
    options.arguments = {QStringLiteral("--crash-on-suffix=.crash.mp3")};
    // With one worker, each file after a crash depends on a replacement being started. The second
    // crash shows that this works more than once.
    options.workers = 1;
    const AudioProbe good = probeAudioFile(plainMp3());
    // A good result must differ from an empty one, or the pattern of good and empty entries would
    // prove nothing.
    ASSERT_TRUE(good.durationMs);
    const QList<AudioProbe> expected{good, {}, good, {}, good};
    EXPECT_EQ(probeAudioFilesWithWorkers(paths, options), expected);
    EXPECT_EQ(runningWorkers(), 0);
}

TEST(ProbeWorkerTest, HangingFileIsEndedAtTheTimeLimit)
{
    HangingInput hang;
    qint64 now = 0;
    int overruns = 0;
    ProbeWorkerOptions options;
    options.program = programWorker();
    options.workers = 1;
    options.timeLimitMs = 1000;
    // An hour passes once, when the worker is stuck on the pipe; no time passes otherwise.
    options.clockMs = [&] {
        // Once overruns is 1 the clock stands still again, so the files after the hang cannot
        // reach the 1000 ms limit however slowly they run. The jump of 3,600,000 ms is far beyond
        // that limit.
        if (overruns == 0 && hang.opened()) {
            ++overruns;
            now += 3'600'000;
        }
        return now;
    };
    // The file after the hang has another length and format than the rest, so results shifted by
    // one place would show.
    const QString other = tone("hang_neighbour.ogg", sine(2), {QStringLiteral("-c:a"), QStringLiteral("libvorbis")});
    const QStringList paths{plainMp3(), hang.path(), other, plainMp3()};
    const QList<AudioProbe> probes = probeAudioFilesWithWorkers(paths, options);
    const QList<AudioProbe> expected{probeAudioFile(plainMp3()), {}, probeAudioFile(other), probeAudioFile(plainMp3())};
    EXPECT_EQ(probes, expected);
    // Shows that a worker really did open the pipe and that the time limit, not some other
    // failure, led to the empty entry.
    EXPECT_EQ(overruns, 1);
    EXPECT_EQ(runningWorkers(), 0);
}

TEST(ProbeWorkerTest, StopEndsEveryWorker)
{
    HangingInput hang;
    std::atomic<bool> stop = false;
    ProbeWorkerOptions options;
    options.program = programWorker();
    options.workers = 2;
    // The clock never runs out: only the stop can end the stuck worker.
    std::thread stopper([&] {
        while (!hang.opened())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
    });
    // The pipe comes first, so one worker gets stuck at once while the other still has 40 files to
    // work through when the stop arrives.
    QStringList paths{hang.path()};
    for (int i = 0; i < 40; ++i)
        paths << plainMp3();
    const QList<AudioProbe> probes = probeAudioFilesWithWorkers(paths, options, &stop);
    stopper.join();
    // A stopped batch gives empty entries throughout, also for files that were finished before the
    // stop.
    EXPECT_EQ(probes, QList<AudioProbe>(paths.size()));
    EXPECT_EQ(runningWorkers(), 0);
}

TEST(ProbeWorkerTest, MissingProgramGivesNone)
{
    ProbeWorkerOptions options;
    options.program = testing_support::makeTempFolder() + QStringLiteral("/no_worker");
    // A program that cannot be started ends the batch with one empty entry per file instead of an
    // exception or a wait.
    EXPECT_EQ(probeAudioFilesWithWorkers({plainMp3(), plainMp3()}, options), QList<AudioProbe>(2));
    EXPECT_FALSE(bundledProbeWorkerExecutable(testing_support::makeTempFolder()));
}

} // namespace
