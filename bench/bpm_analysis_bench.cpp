// The BPM analysis: the detector over 120 s of PCM, one 4-minute MP3 from start to result
// (with the longest UI-thread stall meanwhile), and the candidates and the applying of 50
// tempos in a library of 100,000 tracks. Run by hand from the release build:
// bin/bpm_analysis_bench
#include "core/ffmpeg_locator.h"
#include "library/library_state.h"
#include "tools/bpm/bpm_detector.h"
#include "tools/tools_state.h"

#include "bench_support.h"
#include "support/track_builder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QtEndian>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vector>

using namespace app;

namespace {
using bench::threadCpuMs;
} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QString folder = testing_support::makeTempFolder();

    // 120 s of pulses every 20 frames.
    QByteArray pcm(120 * kBpmSampleRate * 2, '\0');
    // A frame is 256 samples, and frames 0, 20, 40 and so on are loud: sample 5119 is in frame 19
    // and silent, sample 5120 starts frame 20 and is 20000. One pulse every 5120 samples is a beat
    // every 0.464 s at 11025 Hz, about 129.2 beats per minute. Samples are written little-endian,
    // the s16le layout FFmpeg is asked for further down.
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        qToLittleEndian<qint16>((i / 256) % 20 == 0 ? 20000 : 0, pcm.data() + 2 * i);
    // Collects the tempos found and is printed at the end, so the measured work has a visible
    // result and cannot be dropped.
    double sink = 0;
    const double detectMs = bench::medianMs(31, [&] { sink += detectBpmFromPcm(pcm)->bpm; });
    std::printf("detectBpmFromPcm, 120 s of PCM: %.3f ms median\n", detectMs);

    const QString program = *bundledFfmpegExecutable();
    const QString mp3 = folder + QStringLiteral("/four_minutes.mp3");
    QProcess make;
    // A 1 kHz tone of 441 samples (10 ms) starts every 20480 samples. At 44100 Hz that is again
    // 0.464 s, the same tempo as the PCM above. The inner quotes keep FFmpeg's filter parser from
    // splitting the expression at its commas.
    make.start(program, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("aevalsrc='if(lt(mod(n,20480),441),sin(2*PI*1000*t),0)':s=44100:d=240"),
                         QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                         QStringLiteral("-b:a"), QStringLiteral("192k"), mp3});
    if (!make.waitForFinished(120000) || make.exitCode() != 0)
        qFatal("ffmpeg failed");

    SyncPageState page;
    bench::startPageState(page);
    const DesktopLibraryTrack track = testing_support::makeFileTrack(mp3);
    // Longest delay of the probe beyond its 5 ms interval: a tick that comes 42 ms after the last
    // one counts as 37 ms. It keeps the maximum over all seven decodes, until it is reset for the
    // idle loop.
    qint64 longestStallMs = 0;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestStallMs = std::max(longestStallMs, sinceTick.elapsed() - 5);
        sinceTick.restart();
    });
    rusage selfBefore{}, childBefore{};
    getrusage(RUSAGE_SELF, &selfBefore);
    // Counts only child processes that have ended and been waited for. The FFmpeg that made the
    // MP3 was reaped before this reading, so the difference leaves it out.
    getrusage(RUSAGE_CHILDREN, &childBefore);
    const double decodeMs = bench::medianMs(7, [&] {
        // Restarted for every decode, so the time between two runs, when the probe is stopped, is
        // not taken for a stall.
        sinceTick.start();
        probe.start();
        // The event loop keeps running while the task is awaited; without that the probe could not
        // tick.
        const ToolsState::BpmDecode decoded = testing_support::runTask(page.tools().detectBpm(track, program), 60000);
        probe.stop();
        if (!decoded.detection)
            qFatal("no tempo found");
        sink += decoded.detection->bpm;
    });
    rusage selfAfter{}, childAfter{};
    getrusage(RUSAGE_SELF, &selfAfter);
    getrusage(RUSAGE_CHILDREN, &childAfter);
    // User plus system time between two readings, in milliseconds. The totals cover all seven
    // decodes, hence the division by 7 below, which has to follow the number of runs.
    const auto cpu = [](const rusage& a, const rusage& b) {
        return (b.ru_utime.tv_sec - a.ru_utime.tv_sec) * 1e3 + (b.ru_utime.tv_usec - a.ru_utime.tv_usec) / 1e3
            + (b.ru_stime.tv_sec - a.ru_stime.tv_sec) * 1e3 + (b.ru_stime.tv_usec - a.ru_stime.tv_usec) / 1e3;
    };
    // What the decode costs this process (every thread) beside FFmpeg's own work.
    std::printf("CPU time per decode: this process %.1f ms, FFmpeg %.1f ms\n", cpu(selfBefore, selfAfter) / 7,
                cpu(childBefore, childAfter) / 7);
    std::printf("detectBpm, 4-minute 192 kbit/s MP3, start to result: %.1f ms median; longest UI stall %lld ms\n",
                decodeMs, static_cast<long long>(longestStallMs));

    // The same decode by FFmpeg alone, and the stalls of an idle event loop, on this machine now.
    const double aloneMs = bench::medianMs(7, [&] {
        QProcess alone;
        // The samples go straight to the null device, so this process spends no time reading a
        // pipe. With -t before -i, FFmpeg reads only the first 120 s of the file.
        alone.setStandardOutputFile(QProcess::nullDevice());
        alone.start(program, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-t"), QStringLiteral("120"),
                              QStringLiteral("-i"), mp3, QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"),
                              QStringLiteral("-ar"), QStringLiteral("11025"), QStringLiteral("-f"),
                              QStringLiteral("s16le"), QStringLiteral("pipe:1")});
        alone.waitForFinished(60000);
    });
    longestStallMs = 0;
    sinceTick.start();
    probe.start();
    // The condition never holds, so this waits the full 2 s with nothing but the probe to serve.
    // The result shows how much delay the machine causes by itself.
    testing_support::waitUntil([] { return false; }, 2000);
    probe.stop();
    std::printf("FFmpeg alone: %.1f ms median; longest stall of an idle loop over 2 s: %lld ms\n", aloneMs,
                static_cast<long long>(longestStallMs));

    QList<DesktopLibraryTrack> tracks;
    tracks.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        tracks.append(testing_support::makeFileTrack(QStringLiteral("/music/%1/track %2.mp3").arg(i / 100).arg(i),
                                                     [i](DesktopLibraryTrackFields& f) {
                                                         // Tracks whose index divides by 3 stay without a
                                                         // tempo: 0, 3, 6 up to 99,999, which makes 33,334 of
                                                         // the 100,000.
                                                         if (i % 3)
                                                             f.bpm = 120.0;
                                                     }));
    }
    page.library().replaceLibraryTracks(tracks);
    qsizetype candidates = 0;
    std::vector<double> cpuMs;
    const double candidatesMs = bench::medianMs(21, [&] {
        const double before = threadCpuMs();
        candidates += bpmCandidates(page.library().libraryTracks()).size();
        cpuMs.push_back(threadCpuMs() - before);
    });
    std::printf("bpmCandidates, 100,000 tracks: %.2f ms median (%.2f ms thread CPU)\n", candidatesMs,
                bench::median(cpuMs));

    std::vector<double> applyMs;
    // Timed by hand and not with medianMs, because the preparation of each run must stay outside
    // the measurement.
    for (int run = 0; run < 11; ++run) {
        QHash<QString, double> values;
        // The index stays in range: the last is (10 * 50 + 49) * 37 = 20,313. No track is used
        // twice, and the values 100 to 110 differ from the 120 set above, so each one is a real
        // change.
        for (int k = 0; k < 50; ++k)
            values.insert(tracks[(run * 50 + k) * 37].normalizedPath(), 100.0 + run);
        // A fresh revision, as after a scan: the path index is rebuilt once.
        page.library().replaceLibraryTrack(0, page.library().libraryTracks()[0]);
        // Started after the replacement, so only applying the values is timed, with whatever the
        // new revision makes it rebuild.
        QElapsedTimer timer;
        timer.start();
        page.tools().applyBpmValues(values);
        applyMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("applying 50 tempos, 100,000 tracks: %.2f ms median\n", bench::median(applyMs));
    std::printf("(%g %lld)\n", sink, static_cast<long long>(candidates));
    // The disposal is run to its end while the page and the application still exist; both are
    // destroyed when main returns.
    testing_support::runTask(page.dispose(), 60000);
    return 0;
}
