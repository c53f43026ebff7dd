// The first scan of a new music folder, durations included, against one FFmpeg run per file
// on all cores; then the warm rescan (all unchanged) and how quickly a stop ends the probing.
// The set (5,000 MP3s of 30-60 s, 128 kbit/s CBR and VBR with a Xing header, ID3v2.3 tags,
// one in ten with a 300 KB picture, in 200 folders; about 3.6 GB) is made once with FFmpeg
// and kept in the temporary folder for later runs.
// Run by hand from the release build:
//   bin/music_library_scan_bench [files] [reference files]   (0 reference files: first scan and rescan only)
//   taskset -c 0,1 bin/music_library_scan_bench      (two cores)
//   bin/music_library_scan_bench 5000 0 compare      (also, once: every stored duration against
//       the workers' (FFmpeg's libraries), and the first 60 (every source, with and without a
//       picture) against the FFmpeg program's)
//   bin/music_library_scan_bench 5000 0 compare mixed   (the mixed set: three in four files CBR
//       without an Info frame, whose duration FFmpeg estimates from size and bitrate)
#include "core/ffmpeg_locator.h"
#include "library/scan/music_library_scan.h"
#include "library/tags/audio_duration_probe.h"
#include "library/tags/audio_probe_workers.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace app;

namespace {

constexpr int kFilesPerFolder = 25;
constexpr int kRuns = 5;

QByteArray tag(const QList<std::pair<QByteArray, QByteArray>>& frames)
{
    QByteArray content;
    for (const auto& [id, body] : frames)
        content += id + bench::bigEndian(quint32(body.size())) + QByteArray(2, '\0') + body;
    content += QByteArray(256, '\0');
    return "ID3" + QByteArray(1, '\3') + QByteArray(2, '\0') + bench::syncSafe(quint32(content.size())) + content;
}

QByteArray text(const QByteArray& value) { return QByteArray(1, '\0') + value; }

bool ffmpeg(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                       QStringLiteral("error"), QStringLiteral("-y")}
                               + arguments);
    return process.waitForFinished(120000) && process.exitCode() == 0;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Makes the set unless a finished one is there; the audio files. The mixed set has three
// CBR files without an Info frame (128, 192 and 320 kbit/s) to each VBR file with a Xing
// header, as most ripped libraries have.
QStringList makeSet(const QString& folder, int files, const QString& program, bool mixed)
{
    const QString done = folder + QStringLiteral("/complete");
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        const int artist = i % 97;
        paths << QStringLiteral("%1/folder %2/Artist %3 - Title %4.mp3")
                     .arg(folder)
                     .arg(i / kFilesPerFolder, 3, 10, QLatin1Char('0'))
                     .arg(artist)
                     .arg(i);
    }
    if (QFile::exists(done))
        return paths;
    std::printf("making the set in %s ...\n", qPrintable(folder));
    std::fflush(stdout);
    QDir(folder).removeRecursively();
    const QString sourceFolder = folder + QStringLiteral("_sources");
    QDir(sourceFolder).removeRecursively();
    QDir().mkpath(sourceFolder);
    // Six sources: CBR and VBR (Xing), 30, 45 and 60 s; or in the mixed set twelve: three
    // CBR without an Info frame to one VBR, each 30, 45 and 60 s.
    QList<QByteArray> sources;
    const QStringList kinds = mixed ? QStringList{QStringLiteral("128"), QStringLiteral("192"), QStringLiteral("320"),
                                                  QStringLiteral("vbr")}
                                    : QStringList{QStringLiteral("cbr"), QStringLiteral("vbr")};
    for (const int seconds : {30, 45, 60}) {
        for (const QString& kind : kinds) {
            const QString path = QStringLiteral("%1/%2_%3.mp3").arg(sourceFolder).arg(seconds).arg(kind);
            QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("sine=frequency=%1:duration=%2").arg(300 + seconds).arg(seconds),
                                  QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                  QStringLiteral("-id3v2_version"), QStringLiteral("0")};
            if (kind == QLatin1String("vbr"))
                arguments << QStringList{QStringLiteral("-q:a"), QStringLiteral("4")};
            else if (kind == QLatin1String("cbr"))
                arguments << QStringList{QStringLiteral("-b:a"), QStringLiteral("128k")};
            else
                arguments << QStringList{QStringLiteral("-b:a"), kind + u'k', QStringLiteral("-write_xing"), QStringLiteral("0")};
            if (!ffmpeg(program, arguments << path))
                qFatal("FFmpeg could not make a source");
            sources << readAll(path);
        }
    }
    QByteArray picture = QByteArray::fromHex("ffd8ffe0");
    while (picture.size() < 300 * 1024)
        picture += char(QRandomGenerator::global()->bounded(256));
    const QByteArray apic = QByteArray::fromHex("00696d6167652f6a7065670003") + picture;
    for (int i = 0; i < files; ++i) {
        QDir().mkpath(QFileInfo(paths[i]).path());
        QList<std::pair<QByteArray, QByteArray>> frames{
            {"TIT2", text("Title " + QByteArray::number(i))},
            {"TPE1", text("Artist " + QByteArray::number(i % 97))},
            {"TALB", text("Album " + QByteArray::number(i / kFilesPerFolder))},
            {"TCON", text("Rock")},
            {"TYER", text("2001")},
        };
        if (i % 10 == 3)
            frames.append({"APIC", apic});
        if (!write(paths[i], tag(frames) + sources[i % sources.size()]))
            qFatal("could not write the set");
    }
    write(done, "ok\n");
    return paths;
}

MusicLibraryScanResult scan(const QString& folder, const QHash<QString, DesktopLibraryTrack>& previous,
                            std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false))
{
    MusicLibraryScanInput input;
    input.folders = {folder};
    input.previous = previous;
    input.stop = std::move(stop);
    return bench::runTaskIdle(scanMusicFolders(std::move(input)));
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    // Extracted covers go to the cache folder: keep them out of the user's one.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(work.path() + QStringLiteral("/cache")));
    QCoreApplication application(argc, argv);
    // "mixed" anywhere in the arguments: the mixed set.
    QStringList arguments;
    bool mixed = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "mixed") == 0)
            mixed = true;
        else
            arguments << QString::fromLocal8Bit(argv[i]);
    }
    const int files = arguments.size() > 0 ? arguments[0].toInt() : 5000;
    const int referenceFiles = arguments.size() > 1 ? arguments[1].toInt() : 400;
    const bool compare = arguments.size() > 2 && arguments[2] == QLatin1String("compare");
    const std::optional<QString> program = bundledFfmpegExecutable();
    if (!program || !bundledProbeWorkerExecutable()) {
        std::fprintf(stderr, "no bundled FFmpeg or probe worker\n");
        return 1;
    }
    const QString folder =
        QDir::tempPath() + QStringLiteral("/zorvik_scan_bench_set_%1%2").arg(mixed ? "mixed_" : "").arg(files);
    const QStringList paths = makeSet(folder, files, *program, mixed);
    // The list of the set's files, for a reference reader run beside this program.
    {
        QFile list(folder + QStringLiteral(".list"));
        if (list.open(QIODevice::WriteOnly))
            list.write(QFile::encodeName(paths.join(u'\n')) + '\n');
    }
    const int cores = QThread::idealThreadCount();
    std::printf("music folder scan, %d files (%s set, listed in %s.list), %d cores\n", files,
                mixed ? "mixed: 75 % CBR without an Info frame, 25 % VBR with Xing" : "CBR with Info and VBR with Xing",
                qPrintable(folder), cores);

    // First scan: the library knows none of the files.
    std::vector<double> firstMs;
    MusicLibraryScanResult first;
    for (int run = 0; run < kRuns; ++run) {
        QDir(work.path() + QStringLiteral("/cache")).removeRecursively();
        QElapsedTimer timer;
        timer.start();
        first = scan(folder, {});
        firstMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    qsizetype withDuration = 0;
    QHash<QString, DesktopLibraryTrack> previous;
    for (const MusicLibraryScanEntry& entry : first.entries) {
        withDuration += entry.track.durationMs() ? 1 : 0;
        previous.insert(entry.normalizedPath, entry.track);
    }
    const double firstS = bench::median(firstMs) / 1000;
    const auto [fastestMs, slowestMs] = std::minmax_element(firstMs.cbegin(), firstMs.cend());
    std::printf("  first scan: %.3f s, %.0f files/s (range %.0f-%.0f over %d runs; %lld tracks, %lld with a "
                "duration)\n",
                firstS, files / firstS, files / (*slowestMs / 1000), files / (*fastestMs / 1000), kRuns,
                qlonglong(first.entries.size()), qlonglong(withDuration));

    if (compare) {
        // The durations the scan stored (most from the MP3s' headers) against FFmpeg's own.
        QHash<QString, std::optional<qint64>> stored;
        for (const MusicLibraryScanEntry& entry : first.entries)
            stored.insert(entry.track.path(), entry.track.durationMs());
        ProbeWorkerOptions workerOptions;
        workerOptions.program = *bundledProbeWorkerExecutable();
        const QList<AudioProbe> fromWorkers = probeAudioFilesWithWorkers(paths, workerOptions);
        // One program run per file is slow; the workers' equality with it has its own test.
        const qsizetype programSample = std::min<qsizetype>(60, paths.size());
        QList<AudioProbe> fromProgram(programSample);
        std::atomic<qsizetype> next = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < cores; ++i) {
            threads.emplace_back([&] {
                for (qsizetype k = next++; k < programSample; k = next++)
                    fromProgram[k] = probeAudioFile(paths[k], program);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        int differ = 0;
        for (qsizetype k = 0; k < paths.size(); ++k) {
            const std::optional<qint64> mine = stored.value(paths[k]);
            const bool programAgrees = k >= programSample || mine == fromProgram[k].durationMs;
            if (mine && programAgrees && mine == fromWorkers[k].durationMs)
                continue;
            if (++differ <= 5)
                std::printf("  differs: %s stored %lld, program %lld, workers %lld\n", qPrintable(paths[k]),
                            qlonglong(mine.value_or(-1)),
                            qlonglong(k < programSample ? fromProgram[k].durationMs.value_or(-1) : -2),
                            qlonglong(fromWorkers[k].durationMs.value_or(-1)));
        }
        std::printf("  compare: %d of %lld durations differ from FFmpeg's (workers: all, program: %lld)\n", differ,
                    qlonglong(paths.size()), qlonglong(programSample));
        std::fflush(stdout);
    }

    std::vector<double> warmMs;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        const MusicLibraryScanResult warm = scan(folder, previous);
        warmMs.push_back(timer.nsecsElapsed() / 1e6);
        if (warm.filesRead != 0)
            std::printf("  (warm rescan read %d files)\n", warm.filesRead);
    }
    std::printf("  warm rescan, all unchanged: %.3f s\n", bench::median(warmMs) / 1000);

    // The workers' start: a batch as a scan sends the workers (the files FFmpeg itself would
    // walk), once with workers the batch starts and once with workers started ahead, as when
    // the user is choosing the folder.
    {
        const QStringList batch = paths.mid(0, std::min<qsizetype>(paths.size(), 600));
        ProbeWorkerOptions workerOptions;
        workerOptions.program = *bundledProbeWorkerExecutable();
        workerOptions.keepWarm = true;
        std::vector<double> coldMs;
        std::vector<double> aheadMs;
        for (int run = 0; run < kRuns; ++run) {
            endWarmProbeWorkers();
            QElapsedTimer timer;
            timer.start();
            (void)probeAudioFilesWithWorkers(batch, workerOptions);
            coldMs.push_back(timer.nsecsElapsed() / 1e6);
            endWarmProbeWorkers();
            startWarmProbeWorkers(workerOptions);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            timer.restart();
            (void)probeAudioFilesWithWorkers(batch, workerOptions);
            aheadMs.push_back(timer.nsecsElapsed() / 1e6);
        }
        endWarmProbeWorkers();
        const auto [coldLow, coldHigh] = std::minmax_element(coldMs.cbegin(), coldMs.cend());
        const auto [aheadLow, aheadHigh] = std::minmax_element(aheadMs.cbegin(), aheadMs.cend());
        std::printf("  probe workers, %lld files: %.0f ms (%.0f-%.0f) when the batch starts them, %.0f ms (%.0f-%.0f) "
                    "started ahead\n",
                    qlonglong(batch.size()), bench::median(coldMs), *coldLow, *coldHigh, bench::median(aheadMs),
                    *aheadLow, *aheadHigh);
    }

    // The reference: one FFmpeg run per file, as many at once as there are cores, over the
    // first files of the set (all of them would take minutes).
    const int sample = std::min<int>(referenceFiles, int(paths.size()));
    if (sample <= 0)
        return 0;
    std::vector<double> referenceMs;
    for (int run = 0; run < kRuns; ++run) {
        std::atomic<int> next = 0;
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> threads;
        for (int i = 0; i < cores; ++i) {
            threads.emplace_back([&] {
                for (int k = next++; k < sample; k = next++)
                    (void)probeAudioFile(paths[k], program);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        referenceMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double referenceRate = sample / (bench::median(referenceMs) / 1000);
    std::printf("  reference, one FFmpeg run per file on %d cores (%d files): %.0f files/s\n", cores, sample,
                referenceRate);
    std::printf("  first scan / reference: %.1fx\n", files / firstS / referenceRate);

    // Stop while the workers probe: from setting the flag to the scan's end.
    std::vector<double> stopMs;
    for (int run = 0; run < kRuns; ++run) {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        QElapsedTimer stopTimer;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(int(firstS * 500)));
            stopTimer.start();
            stop->store(true);
        });
        const MusicLibraryScanResult stopped = scan(folder, {}, stop);
        stopper.join();
        const double ms = stopTimer.nsecsElapsed() / 1e6;
        if (!stopped.stopped)
            std::printf("  (the scan ended before the stop)\n");
        stopMs.push_back(ms);
    }
    std::printf("  stop during probing -> scan ended: %.0f ms (target <= 200 ms)\n", bench::median(stopMs));
    return 0;
}
