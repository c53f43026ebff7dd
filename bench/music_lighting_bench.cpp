// Measures the music-reactive lighting: the analysis of 10 minutes of 8 kHz PCM, decoding and
// analysing a 5-minute MP3 through the page state (with the UI thread's longest stall while
// it runs, and FFmpeg's decode alone), the colours of 8 controllers x 2048 LEDs per effect, a
// steady frame through the page state to the fake SDK server, and 60 s of 110 ms ticks with
// position events every 50 ms.
// Run by hand, from a Release build: bin/music_lighting_bench
#include "bench_support.h"

#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "lighting/lighting_effects.h"
#include "lighting/lighting_state.h"
#include "playback/audio_reactive_analysis.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "support/fake_open_rgb_server.h"
#include "support/track_builder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <numbers>

using testing_support::FakeOpenRgbServer;
using testing_support::FakeRgbController;

namespace {

// The lookup's result is dereferenced without a check, so the benchmark requires a bundled FFmpeg
// that can be found from the program folder.
QString ffmpeg() { return *app::bundledFfmpegExecutable(app::programFolder()); }

// Music-like PCM: a bass drum every half second over a chord and some hiss.
QByteArray musicPcm(int seconds)
{
    // Widened before the multiplication. 600 s give 4,800,000 samples, hence 9,600,000 bytes at
    // two bytes each.
    const qsizetype samples = qsizetype(seconds) * 8000;
    QByteArray bytes(samples * 2, '\0');
    // The fixed seed makes the hiss the same in each run of the program, so figures from different
    // builds rest on equal input.
    quint32 noise = 12345;
    for (qsizetype i = 0; i < samples; ++i) {
        const double t = double(i) / 8000;
        // Seconds since the last drum stroke, from 0 up to 0.5. The drum sounds for the first 0.1
        // s and fades in a straight line: at beat 0.05 its amplitude is 0.6 * 0.5 = 0.3.
        const double beat = std::fmod(t, 0.5);
        double x = beat < 0.1 ? 0.6 * std::sin(2 * std::numbers::pi * 70 * t) * (1 - beat * 10) : 0;
        x += 0.1 * std::sin(2 * std::numbers::pi * 440 * t) + 0.08 * std::sin(2 * std::numbers::pi * 660 * t);
        noise = noise * 1664525u + 1013904223u;
        // The upper 16 bits give 0 to 65535, which maps to -1 up to just below 1, so the hiss
        // stays within 0.03 either way.
        x += 0.03 * (double(noise >> 16) / 32768.0 - 1);
        // The parts add up to at most 0.81, so the clamp does not bite now; it keeps the cast in
        // range if an amplitude is raised. The byte order must match the s16le that
        // decodeAndAnalyse names to FFmpeg.
        qToLittleEndian<qint16>(qint16(std::clamp(x, -1.0, 0.999) * 32767), bytes.data() + 2 * i);
    }
    return bytes;
}

void analysis()
{
    const QByteArray pcm = musicPcm(600);
    std::vector<double> ms;
    for (int run = 0; run < 9; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QList<app::AudioReactiveFrame> frames = app::analyzeAudioReactivePcm(pcm);
        ms.push_back(timer.nsecsElapsed() / 1e6);
        // 600 s must give 20 frames a second, one for each 400 samples. Another count means the
        // timing was of different work, so the run is aborted.
        if (frames.size() != 12000)
            qFatal("unexpected frame count");
    }
    std::printf("%-52s median %8.2f ms (%.1f MB)\n", "analyzeAudioReactivePcm, 10 min of 8 kHz PCM", bench::median(ms),
                pcm.size() / 1e6);
}

void decodeAndAnalyse(app::SyncPageState& page, const QString& folder)
{
    const QString mp3 = folder + QStringLiteral("/five_minutes.mp3");
    const QString pcmPath = folder + QStringLiteral("/five_minutes.pcm");
    testing_support::writeFile(pcmPath, musicPcm(300));
    QProcess make;
    // Raw PCM has no header, so the options before -i have to describe the input. Those after it
    // make the MP3 44.1 kHz stereo, so that decoding has real resampling and downmixing to do.
    make.start(ffmpeg(), {"-v", "error", "-y", "-f", "s16le", "-ar", "8000", "-ac", "1", "-i", pcmPath, "-ar", "44100",
                          "-ac", "2", "-b:a", "192k", mp3});
    make.waitForFinished(120000);

    // FFmpeg's decode alone, to /dev/null.
    std::vector<double> decodeMs;
    // The time includes starting the process. Output goes to the null device, so no pipe reading
    // on this side is counted.
    for (int run = 0; run < 3; ++run) {
        QProcess decode;
        decode.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        decode.start(ffmpeg(), app::audioReactiveDecoderArguments(mp3));
        decode.waitForFinished(120000);
        decodeMs.push_back(timer.nsecsElapsed() / 1e6);
    }

    std::vector<double> totalMs;
    double worstStallMs = 0;
    for (int run = 0; run < 3; ++run) {
        // The same file under a new name each run, so the cache does not answer.
        const QString copy = folder + QStringLiteral("/run") + QString::number(run) + QStringLiteral(".mp3");
        QFile::copy(mp3, copy);
        const app::DesktopLibraryTrack fresh = testing_support::makeFileTrack(copy);
        QElapsedTimer stall;
        qint64 lastBeat = 0;
        double runStall = 0;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        beat.start(1);
        // The timer fires on the UI thread, so the gap between two beats grows while that thread
        // is held up. Beats at 10 ms and 14 ms give 4 ms; an idle thread shows about 1 ms, not 0.
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const qint64 now = stall.nsecsElapsed();
            if (lastBeat > 0)
                runStall = std::max(runStall, (now - lastBeat) / 1e6);
            lastBeat = now;
        });
        QElapsedTimer timer;
        timer.start();
        // Started before any beat can arrive, because timeouts need the event loop and that first
        // runs in the wait below.
        stall.start();
        page.playback().requestAudioReactiveFrames(fresh);
        // Relies on the request entering the path in audioReactiveLoading before it returns;
        // otherwise the wait would end at once.
        testing_support::waitUntil([&] { return !page.playback().audioReactiveLoading.contains(fresh.normalizedPath()); },
                                   120000);
        totalMs.push_back(timer.nsecsElapsed() / 1e6);
        worstStallMs = std::max(worstStallMs, runStall);
        // Five minutes at 50 ms a frame are 6000 frames, and one fewer is accepted. A missing
        // cache entry yields an empty list and fails here too.
        if (page.playback().audioReactiveCache.value(fresh.normalizedPath()).size() < 5999)
            qFatal("the analysis did not finish");
    }
    const double total = bench::median(totalMs);
    const double decode = bench::median(decodeMs);
    std::printf("%-52s median %8.1f ms, decode alone %.1f ms (%.0f %%), longest UI stall %.1f ms\n",
                "decode + analysis of a 5-minute MP3", total, decode, 100 * decode / total, worstStallMs);
}

void effects()
{
    app::LightingFrame frame;
    frame.level = 0.6;
    frame.bass = 0.7;
    frame.mid = 0.4;
    frame.high = 0.55;
    frame.albumHue = 131;
    frame.bpm = 124;
    for (const app::LightingEffect& effect : app::lightingEffects()) {
        frame.effect = effect.id;
        int runs = 0;
        const double ms = bench::medianMs(200, [&] {
            // Time moves on by 0.11 s a run, like the 110 ms ticks, and every seventh run is an
            // onset, so effects that depend on either do not repeat one picture.
            frame.time = 0.11 * ++runs;
            frame.onset = runs % 7 == 0;
            // The colours are computed anew for each controller, so one measured run is the work
            // of a whole tick for eight of them.
            for (int controller = 0; controller < 8; ++controller) {
                const QList<QColor> colors = app::effectColors(frame, 2048);
                if (colors.size() != 2048)
                    qFatal("wrong colour count");
            }
        });
        std::printf("effectColors 8 x 2048 LEDs, %-24s median %6.3f ms\n", qPrintable(effect.id), ms);
    }
}

FakeRgbController controller(const QByteArray& name, int leds)
{
    FakeRgbController c;
    c.name = name;
    c.ledCount = leds;
    c.colors = QList<QRgb>(leds, qRgb(20, 40, 60));
    return c;
}

void frames(app::SyncPageState& page)
{
    FakeOpenRgbServer server({controller("Keyboard", 120), controller("Strip", 300), controller("Mouse", 2)});
    app::LightingState& lighting = page.lighting();
    app::OpenRgbClientOptions options;
    options.port = server.port();
    lighting.openRgbClient.setOptions(options);
    const app::DesktopLibraryTrack track = testing_support::makeTrack(QStringLiteral("/bench/song.mp3"));
    QList<app::AudioReactiveFrame> analysed;
    for (int k = 0; k < 6000; ++k)
        analysed.append(app::AudioReactiveFrame{float(k % 20) / 20, 0.5f, 0.3f, 0.2f, k % 10 == 0});
    // The cache is filled under the track's own key, so the made-up path never needs decoding.
    // 6000 entries at 50 ms cover 300 s, well beyond the 60 s played below.
    page.playback().audioReactiveCache.insert(track.normalizedPath(), analysed);
    page.playback().playbackSessionTrack = track;
    bench::runTaskIdle(lighting.toggleOpenRgb(true));
    // From here on only the timeouts raised by hand start frames. One may already be under way, so
    // the next line waits for it before anything is timed.
    lighting.openRgbTimer.stop();
    testing_support::waitUntil([&] { return !lighting.openRgbFrameBusy; }, 20000);

    // A steady frame: update-LEDs only, as one tick starts it.
    std::vector<double> us;
    for (int i = 0; i < 1000; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Raises the stopped timer's signal. With a direct connection the handler has run when
        // this returns, so the busy flag is up to date for the wait that follows.
        QMetaObject::invokeMethod(&lighting.openRgbTimer, "timeout", Qt::DirectConnection);
        testing_support::waitUntil([&] { return !lighting.openRgbFrameBusy; }, 20000);
        us.push_back(timer.nsecsElapsed() / 1e3);
    }
    std::printf("%-52s median %8.1f us\n", "steady frame through the page state, 3 controllers", bench::median(us));

    // 60 s of ticks and position events, as the timer and the player give them.
    const qsizetype packetsBefore = server.received().size();
    int ticks = 0;
    int ticksSending = 0;
    int positionEvents = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        const bool busy = lighting.openRgbFrameBusy;
        QMetaObject::invokeMethod(&lighting.openRgbTimer, "timeout", Qt::DirectConnection);
        // Counts a tick only if it turned the flag from idle to busy. A tick that finds the
        // previous frame still running, or starts none, does not count.
        if (!busy && lighting.openRgbFrameBusy)
            ++ticksSending;
    });
    QTimer positions;
    QObject::connect(&positions, &QTimer::timeout, [&] {
        ++positionEvents;
        // Each event moves the position on by 50000, the 50 ms interval in microseconds.
        page.playback().onPlaybackPosition(qint64(positionEvents) * 50000);
    });
    QEventLoop loop;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    ticker.start(110);
    positions.start(50);
    loop.exec();
    ticker.stop();
    positions.stop();
    testing_support::waitUntil([&] { return !lighting.openRgbFrameBusy; }, 20000);
    // Lets the server, which lives on this thread, read what has arrived before its record is
    // checked.
    QCoreApplication::processEvents();
    // Overlapping frames would interleave their controllers' packets.
    bool inOrder = true;
    quint32 expected = 0;
    for (const auto& packet : server.received().mid(packetsBefore)) {
        if (packet.packetId != 1050)
            continue;
        // Device indexes must run 0, 1, 2, 0, 1, 2. A sequence 0, 1, 0 clears the flag, and it
        // stays cleared. The modulus is the number of controllers given to the server above.
        inOrder = inOrder && packet.deviceIndex == expected;
        expected = (packet.deviceIndex + 1) % 3;
    }
    std::printf("60 s: %d ticks, %d sent a frame (%.1f %%), %d position events, frames never overlapped: %s\n", ticks,
                ticksSending, 100.0 * ticksSending / std::max(ticks, 1), positionEvents, inOrder ? "yes" : "NO");
    // Switched off while the local server still exists, since it is destroyed on return.
    bench::runTaskIdle(lighting.toggleOpenRgb(false));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Chosen before the page state exists, so that no sound device is needed.
    app::MediaPlayer::setAudioOutputDriver(QStringLiteral("null"));
    analysis();
    effects();
    const QString folder = testing_support::makeTempFolder();
    app::SyncPageState page;
    bench::startPageState(page);
    decodeAndAnalyse(page, folder);
    frames(page);
    // Disposal is awaited on a running event loop before the page's destructor runs.
    bench::runTaskIdle(page.dispose());
    return 0;
}
