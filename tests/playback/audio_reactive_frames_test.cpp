/*
 * Checks how the playback state obtains analysed frames for a track by running a decoder in the
 * background. A request for a frame answers at once, with a fallback frame as long as nothing is
 * cached, and starts a run if none is loading and no recent failure forbids it. One test decodes
 * with the real FFmpeg; the others put a shell script in its place, which logs its arguments so
 * that runs can be counted and made to wait, fail or hang. The loading and cache maps, keyed by
 * normalized path, show where a track stands.
 */
#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "playback/audio_reactive_analysis.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <memory>

namespace {

using app::AudioReactiveFrame;
using app::DesktopLibraryTrack;
using app::SyncPageState;
using testing_support::runTask;
using testing_support::waitUntil;

QString realFfmpeg() { return *app::bundledFfmpegExecutable(app::programFolder()); }

QByteArray runFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(realFfmpeg(), arguments);
    // An exception fails the test at this point with FFmpeg's own error text, instead of letting
    // it go on with missing or partial data.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    return ffmpeg.readAllStandardOutput();
}

class AudioReactiveFramesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing_support::makeTempFolder();
        log_ = folder_ + QStringLiteral("/runs.log");
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
    }
    void TearDown() override
    {
        // The override applies to the whole process. Left in place, it would send later tests to a
        // script in this test's folder.
        app::setFfmpegBaseFolderOverride({});
        // Disposal has to be awaited before the state is destroyed, because it also ends decodes
        // that are still running.
        runTask(page_->dispose(), 30000);
        page_.reset();
    }

    app::PlaybackState& playback() { return page_->playback(); }

    // The decoder the locator finds: a script that logs each run's arguments, then runs `body`.
    void useStandIn(const QByteArray& body)
    {
        const QString base = folder_ + QStringLiteral("/program");
        // The script has to lie at the place below the base folder where the locator looks. It
        // appends one line per run before the body starts, so a run shows up in the log even if
        // its body hangs.
        const QString path = testing_support::writeFile(
            base + QStringLiteral("/resources/bpm_decoder/ffmpeg"),
            "#!/bin/sh\necho \"$*\" >> '" + log_.toUtf8() + "'\n" + body + "\n");
        // A written file is not executable by default, and without this permission the process
        // could not start.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        app::setFfmpegBaseFolderOverride(base);
    }
    QStringList runs() const
    {
        QFile file(log_);
        // Until the first run there is no log file, which counts as no runs.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    DesktopLibraryTrack track(const QString& name, const QByteArray& content = QByteArray(4096, 'a'))
    {
        return testing_support::makeFileTrack(testing_support::writeFile(folder_ + QLatin1Char('/') + name, content));
    }
    bool loading(const DesktopLibraryTrack& t) const { return page_->playback().audioReactiveLoading.contains(t.normalizedPath()); }
    bool cached(const DesktopLibraryTrack& t) const { return page_->playback().audioReactiveCache.contains(t.normalizedPath()); }

    QString folder_;
    QString log_;
    std::unique_ptr<SyncPageState> page_;
};

TEST_F(AudioReactiveFramesTest, RealDecodeFillsTheCacheWithTheAnalysisOfItsPcm)
{
    const QString path = folder_ + QStringLiteral("/bursts.mp3");
    // The source has 44.1 kHz, so the decoder has to resample it to the 8 kHz that the analysis
    // expects.
    runFfmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
               QStringLiteral("-i"),
               QStringLiteral("aevalsrc='if(lt(mod(t,0.5),0.1),0.8*sin(2*PI*85*t),0.05*sin(2*PI*900*t))':s=44100:d=3"),
               path});
    const DesktopLibraryTrack bursts = testing_support::makeFileTrack(path);

    // The first request finds nothing cached, so it returns the fallback and leaves a run loading
    // behind it.
    const AudioReactiveFrame fallback = playback().audioReactiveFrameFor(bursts, 1000, 0.5);
    EXPECT_EQ(fallback, app::audioReactiveFallbackFrame(0.5));
    EXPECT_TRUE(loading(bursts));
    ASSERT_TRUE(waitUntil([&] { return !loading(bursts); }, 60000));

    // The same decoder arguments on the same file give the same samples, so the cached frames can
    // be compared exactly. Three seconds make about 60 frames.
    const QList<AudioReactiveFrame> expected = app::analyzeAudioReactivePcm(runFfmpeg(app::audioReactiveDecoderArguments(path)));
    ASSERT_GT(expected.size(), 50);
    EXPECT_EQ(playback().audioReactiveCache.value(bursts.normalizedPath()), expected);
    // 120 ms falls into the third window, 120 / 50 = 2. A position far past the end takes the last
    // frame.
    EXPECT_EQ(playback().audioReactiveFrameFor(bursts, 120, 0.5), expected.at(2));
    EXPECT_EQ(playback().audioReactiveFrameFor(bursts, 3600000, 0.5), expected.last());
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const AudioReactiveFrame& f) { return f.onset; }));
}

TEST_F(AudioReactiveFramesTest, ASecondRequestWhileLoadingStartsNoSecondRun)
{
    // Two windows of PCM once "<input>.go" exists.
    const QString pcm = testing_support::writeFile(folder_ + QStringLiteral("/two.pcm"), QByteArray(1600, '\x20'));
    // The loop picks the argument that follows -i. The script then polls for a file named after
    // that input, so the test decides when the run may finish.
    useStandIn("for a in \"$@\"; do prev=$cur; cur=$a; [ \"$prev\" = -i ] && input=$a; done\n"
               "while [ ! -e \"$input.go\" ]; do sleep 0.02; done\nexec cat '" + pcm.toUtf8() + "'");
    const DesktopLibraryTrack song = track(QStringLiteral("song.mp3"));
    playback().audioReactiveFrameFor(song, 0, 0.2);
    // The log line is written before the polling starts, so from here on a run is known to be in
    // progress.
    ASSERT_TRUE(waitUntil([&] { return runs().size() == 1; }));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(playback().audioReactiveFrameFor(song, 0, 0.2), app::audioReactiveFallbackFrame(0.2));
        // The return value tells whether a run was started, and it is false while one is loading.
        EXPECT_FALSE(playback().requestAudioReactiveFrames(song));
    }
    EXPECT_EQ(runs(), QStringList{QStringLiteral("-v error -i ") + song.path()
                                  + QStringLiteral(" -vn -ac 1 -ar 8000 -f s16le pipe:1")});

    testing_support::writeFile(song.path() + QStringLiteral(".go"), {});
    ASSERT_TRUE(waitUntil([&] { return !loading(song); }, 20000));
    EXPECT_EQ(playback().audioReactiveCache.value(song.normalizedPath()).size(), 2);
    // Now the cache is what stops a new run, and the count below confirms it.
    EXPECT_FALSE(playback().requestAudioReactiveFrames(song));
    EXPECT_EQ(runs().size(), 1);
}

TEST_F(AudioReactiveFramesTest, AFailedRunIsRetriedOnlyAfterThirtySeconds)
{
    struct Case {
        const char* name;
        QByteArray body;
    };
    const QList<Case> cases = {
        {"exits 1", "echo 'Invalid data found' >&2\nexit 1"},
        {"hangs", "exec sleep 1000"},
        // Exits cleanly but writes less than one window: nothing to keep, nothing gained by
        // starting it again at every frame.
        {"too short", "printf 'abc'"},
    };
    for (const Case& c : cases) {
        // The log is removed so that the run counts of each case start from zero again.
        QFile::remove(log_);
        useStandIn(c.body);
        playback().audioReactiveTimeLimitMs = 1000;
        app::Clock& clock = page_->clock();
        // With the clock held, the run's time limit and the wait after a failure pass only when
        // the test advances it.
        clock.setNow(QDateTime::currentDateTimeUtc());
        // Each case has a file of its own, so a failure remembered from the case before cannot
        // hold it back.
        const DesktopLibraryTrack song = track(QString::fromUtf8(c.name) + QStringLiteral(".flac"));

        playback().audioReactiveFrameFor(song, 0, 0.4);
        ASSERT_TRUE(waitUntil([&] { return runs().size() == 1; })) << c.name;
        // The hanging run ends once its limit has passed on the page clock.
        clock.advance(1000);
        ASSERT_TRUE(waitUntil([&] { return !loading(song); }, 20000)) << c.name;
        // A failed run must not leave an empty list in the cache, which would look like a finished
        // analysis and prevent the retry.
        EXPECT_FALSE(cached(song)) << c.name;

        // The run ended at the limit's 1000 ms or before it: 29,999 ms on at the least, 30,000
        // at the most once 1,001 more have passed.
        clock.advance(28999);
        // A run that ended before the clock moved is now 29,999 ms old, one short of the thirty
        // seconds, so asking for a frame must not start another.
        EXPECT_EQ(playback().audioReactiveFrameFor(song, 0, 0.4), app::audioReactiveFallbackFrame(0.4)) << c.name;
        EXPECT_FALSE(loading(song)) << c.name;
        // A run that ended at its limit was 28,999 ms old before this step and is now exactly
        // 30,000, which is enough for a retry.
        clock.advance(1001);
        EXPECT_TRUE(playback().requestAudioReactiveFrames(song)) << c.name;
        ASSERT_TRUE(waitUntil([&] { return runs().size() == 2; })) << c.name;
        // The second hanging run needs its limit to pass as well before it ends.
        clock.advance(1000);
        ASSERT_TRUE(waitUntil([&] { return !loading(song); }, 20000)) << c.name;
        clock.reset();
    }
}

TEST_F(AudioReactiveFramesTest, MissingFilesAndStreamsStartNoRun)
{
    // A script that would succeed, so that a run started by mistake shows up in the log.
    useStandIn("exit 0");
    // A path that does not exist, a web stream and a folder: none of them is a file that could be
    // decoded.
    const QList<DesktopLibraryTrack> tracks = {
        testing_support::makeFileTrack(folder_ + QStringLiteral("/gone.mp3")),
        testing_support::makeTrack(QStringLiteral("https://radio.example/stream.mp3")),
        testing_support::makeFileTrack(folder_),
    };
    for (const DesktopLibraryTrack& t : tracks) {
        EXPECT_EQ(playback().audioReactiveFrameFor(t, 500, 0.3), app::audioReactiveFallbackFrame(0.3)) << t.path().toStdString();
        // The existence test runs in the background, so the track counts as loading for a moment
        // even though no decoder starts.
        ASSERT_TRUE(waitUntil([&] { return !loading(t); })) << t.path().toStdString();
        EXPECT_FALSE(cached(t));
        // Only an existence test: asked again, it looks again.
        EXPECT_TRUE(playback().requestAudioReactiveFrames(t));
        ASSERT_TRUE(waitUntil([&] { return !loading(t); }));
    }
    EXPECT_TRUE(runs().isEmpty());
}

TEST_F(AudioReactiveFramesTest, NoDecoderMeansFallbackFrames)
{
    // The track's file does exist here, so the missing decoder is what leads to the fallback.
    app::setFfmpegBaseFolderOverride(folder_ + QStringLiteral("/nothing here"));
    const DesktopLibraryTrack song = track(QStringLiteral("song.mp3"));
    EXPECT_EQ(playback().audioReactiveFrameFor(song, 0, 1.0), app::audioReactiveFallbackFrame(1.0));
    ASSERT_TRUE(waitUntil([&] { return !loading(song); }));
    EXPECT_FALSE(cached(song));
}

TEST_F(AudioReactiveFramesTest, DisposalEndsARunningDecode)
{
    // The script outlasts the waits below, so the run can end in time only if disposal stops it.
    useStandIn("exec sleep 1000");
    const DesktopLibraryTrack song = track(QStringLiteral("song.mp3"));
    playback().audioReactiveFrameFor(song, 0, 0.2);
    ASSERT_TRUE(waitUntil([&] { return runs().size() == 1; }));
    runTask(page_->dispose(), 30000);
    ASSERT_TRUE(waitUntil([&] { return !loading(song); }, 20000));
    // A decode cut short by disposal leaves nothing in the cache.
    EXPECT_FALSE(cached(song));
}

} // namespace
