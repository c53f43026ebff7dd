// The pseudo-waveform: reading the values of a 2 GB sparse file and of a 10 MB MP3, the UI
// thread's share of a load, a cache hit, and painting the player's strips from the cached
// pixmaps. Run by hand from the release build, on two cores.
#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "playback/playback_state.h"
#include "playback/screens/audio_waveform_painter.h"
#include "playback/waveform_values.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// Times 25 further reads after one unmeasured read and prints their median. The values themselves
// are dropped, and the byte count is what the last call left in bytes. The targets are only text
// in the output: a slower read still ends normally.
void readBench(const char* name, const QString& path)
{
    qint64 bytes = 0;
    app::readWaveformValues(path, &bytes); // warm file cache
    const double ms = bench::medianMs(25, [&] { app::readWaveformValues(path, &bytes); });
    std::printf("values of %s: median %.3f ms, %lld bytes read (targets <= 5 ms, <= 67584 bytes)\n", name, ms,
                static_cast<long long>(bytes));
}

// Draws one waveform into the same image in two ways, through the pixmap cache and directly, so
// the two medians differ only by the way of painting. The samples are placeholder values for a
// path at which the bench creates no file.
void paintBench(const char* name, int w, int h, double unplayedAlpha)
{
    const QList<double> samples = app::PlaybackState::waveformPlaceholder(QStringLiteral("/music/bench.mp3"));
    const app::AudioWaveformPainter waveform(samples, 0.42, QColor(0x8e, 0xa2, 0xff),
                                             QColor::fromRgbF(1, 1, 1, unplayedAlpha));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size starts with undefined pixels, so it is filled before anything is
    // blended onto it.
    image.fill(QColor(15, 16, 24));
    app::AudioWaveformPixmaps pixmaps;
    {
        // This unmeasured paint meets the still empty pixmaps, so the cost of building them stays
        // out of the cached median. The block ends the painter before the next one opens, as an
        // image takes only one active painter at a time.
        QPainter painter(&image);
        pixmaps.paint(painter, QSizeF(w, h), QStringLiteral("/music/bench.mp3"), waveform, 1.0);
    }
    // Path, size, waveform and the last argument repeat those of the first paint, so nothing gives
    // the cache a reason to rebuild. Creating the painter is timed here and in the direct loop
    // alike.
    const double cached = bench::medianMs(1000, [&] {
        QPainter painter(&image);
        pixmaps.paint(painter, QSizeF(w, h), QStringLiteral("/music/bench.mp3"), waveform, 1.0);
    });
    const double direct = bench::medianMs(1000, [&] {
        QPainter painter(&image);
        waveform.paint(painter, QSizeF(w, h));
    });
    std::printf("paint %s %d x %d: cached median %.4f ms (target <= 0.2), bar by bar %.4f ms\n", name, w, h, cached,
                direct);
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform plugin while it is constructed.
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    // Set before the page state starts, so that it works in the temporary folder and not in the
    // user's own.
    app::setAppSupportFolderOverride(folder.path());

    const QString sparse = folder.filePath(QStringLiteral("sparse.wav"));
    {
        QFile file(sparse);
        // Only the size is set and no data is written, which leaves a hole on file systems that
        // support sparse files. The cast matters: 2 << 30 is 2,147,483,648, one more than a 32-bit
        // int can hold.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(2) << 30))
            qFatal("cannot make the sparse file");
    }
    const QString mp3 = folder.filePath(QStringLiteral("ten.mp3"));
    const QString ffmpeg = app::bundledFfmpegExecutable().value_or(QStringLiteral("ffmpeg"));
    // 630 s at 128 kbit/s are 630 * 16,000 = 10,080,000 bytes, the 10 MB of the label. execute()
    // returns a negative number when the program cannot start or crashes, so the comparison with 0
    // catches that too.
    if (QProcess::execute(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                   QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("sine=frequency=440:duration=630"), QStringLiteral("-b:a"),
                                   QStringLiteral("128k"), mp3})
        != 0)
        qFatal("ffmpeg failed");
    std::printf("mp3 size: %.1f MB\n", QFile(mp3).size() / 1e6);
    readBench("2 GB sparse file", sparse);
    readBench("10 MB MP3", mp3);

    app::SyncPageState page;
    bench::startPageState(page);
    app::PlaybackState& playback = page.playback();

    // A miss: the request that starts the pool job, then the store once the job is back.
    const QByteArray content(4096, 'x');
    std::vector<app::DesktopLibraryTrack> tracks;
    for (int i = 0; i < 200; ++i)
        tracks.push_back(testing_support::makeTrack(
            testing_support::writeFile(folder.filePath(QStringLiteral("f%1.mp3").arg(i)), content)));
    // Each track has a path of its own, so no request finds the entry of an earlier one. Only the
    // call on this thread is timed, not the job it starts.
    std::vector<double> missMs;
    for (const auto& track : tracks) {
        QElapsedTimer timer;
        timer.start();
        playback.waveformFor(track);
        missMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    // Waits for the pool jobs, so that they do not compete with the store timing below.
    testing_support::waitUntil([&] { return playback.waveformLoading.isEmpty(); }, 60000);
    // The store's work (scaling, the state change, the bookkeeping), on values of a real read.
    const QList<double> raw = *app::readWaveformValues(mp3);
    int serial = 0;
    const double storeMs = bench::medianMs(200, [&] {
        // A new key for each run makes every insert add an entry instead of replacing one; the
        // cache grows by 200 entries over the measurement.
        const QString key = QStringLiteral("/bench/store%1.mp3").arg(serial++);
        playback.waveformLoading.insert(key);
        QList<double> values = *app::scaleWaveformValues(raw);
        page.setState([&] { playback.waveformCache.insert(key, values); });
        playback.waveformLoading.remove(key);
    });
    std::printf("ui thread per load: miss median %.4f ms + store median %.4f ms (target <= 0.1 together)\n",
                bench::median(missMs), storeMs);

    const app::DesktopLibraryTrack& hit = tracks.front();
    const int hits = 200000;
    QElapsedTimer timer;
    timer.start();
    // The sum uses each result, so the loop cannot be optimised away; the output shows it only as
    // 1 or 0.
    double sum = 0;
    for (int i = 0; i < hits; ++i)
        sum += playback.waveformFor(hit).front();
    // Nanoseconds to microseconds, then per call: 100 ms in all would be 100,000 us / 200,000 =
    // 0.5 us.
    std::printf("cache hit: %.3f us (target <= 2) [%g]\n", timer.nsecsElapsed() / 1e3 / hits, sum > 0 ? 1.0 : 0.0);

    paintBench("player page", 1280, 72, 0.22);
    paintBench("mini player", 400, 28, 0.18);
    return 0;
}
