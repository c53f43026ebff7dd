// The audio converter: a batch of 10 one-minute WAV files to MP3 at 256 kbit/s against the
// same 10 FFmpeg runs started bare (with the longest UI-thread stall during the batch), and
// the library update for 10 results in a library of 100,000 tracks. Run by hand from the
// release build: bin/audio_conversion_bench
#include "core/ffmpeg_locator.h"
#include "library/library_state.h"
#include "library/table/track_table_logic.h"
#include "tools/converter/audio_conversion_format.h"
#include "tools/tools_state.h"
#include "ui/question_dialog.h"

#include "bench_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <ctime>

using namespace app;

namespace {

using bench::threadCpuMs;

void runFfmpeg(const QString& program, const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.setStandardErrorFile(QProcess::nullDevice());
    ffmpeg.start(program, arguments);
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0)
        qFatal("ffmpeg failed");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QString folder = testing_support::makeTempFolder();
    const QString program = *bundledFfmpegExecutable();

    QStringList sources;
    for (int i = 0; i < 10; ++i) {
        const QString path = folder + QStringLiteral("/Lied %1.wav").arg(i);
        runFfmpeg(program, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                            QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("sine=frequency=%1:duration=60").arg(220 + 20 * i), QStringLiteral("-ac"),
                            QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), path});
        sources.append(path);
    }

    const AudioConversionFormat& mp3 = audioConversionFormatFor(QStringLiteral("mp3"));
    const AudioConversionSettings settings{QStringLiteral("256")};
    const QString bareFolder = folder + QStringLiteral("/bare");
    QDir().mkpath(bareFolder);
    QElapsedTimer bareTimer;
    bareTimer.start();
    for (int i = 0; i < sources.size(); ++i)
        runFfmpeg(program, audioConversionArguments(sources[i], bareFolder + QStringLiteral("/%1.mp3").arg(i), mp3, settings));
    const double bareMs = bareTimer.nsecsElapsed() / 1e6;

    SyncPageState page;
    bench::startPageState(page);
    ToolsState& tools = page.tools();
    // The sources are library tracks: first alone for the batch, then in a library of 100,000.
    QList<DesktopLibraryTrack> sourceTracks;
    for (const QString& source : sources) {
        sourceTracks.append(testing_support::makeFileTrack(source, [&](DesktopLibraryTrackFields& f) {
            f.sourceFolder = folder;
            f.playCount = 3;
        }));
    }
    page.library().replaceLibraryTracks(sourceTracks);
    tools.converterFiles = sources;

    qint64 longestStallMs = 0;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestStallMs = std::max(longestStallMs, sinceTick.elapsed() - 5);
        sinceTick.restart();
    });

    // The batch begins with the answer "Kopie erstellen"; the question itself is the first
    // dialog of this window-less process (its fonts and styles loaded cold), which the app
    // has long done by then.
    auto batch = tools.startAudioConversion();
    auto* question = testing_support::waitForDialog<QuestionDialog>();
    if (!question)
        qFatal("no question");
    QElapsedTimer batchTimer;
    batchTimer.start();
    sinceTick.start();
    probe.start();
    std::optional<bench::UiWatch> watch(std::in_place, 5);
    question->noButton()->click();
    QList<AudioConversionResult> results;
    bench::runTaskIdle(std::move(batch));
    probe.stop();
    const double batchBusyMs = watch->maxBusyMs;
    watch.reset();
    const double batchMs = batchTimer.nsecsElapsed() / 1e6;
    if (tools.conversionDone != sources.size())
        qFatal("the batch failed");
    for (const QString& source : sources)
        results.append({source, converterFileStem(source).prepend(folder + QLatin1Char('/')) + QStringLiteral(" - konvertiert.mp3"), false});
    std::printf("batch of 10 one-minute WAV files to MP3 256k: %.0f ms; the same 10 FFmpeg runs bare: %.0f ms "
                "(ratio %.3f); longest UI stall %lld ms (UI-thread work in a gap at most %.1f ms)\n",
                batchMs, bareMs, batchMs / bareMs, static_cast<long long>(longestStallMs), batchBusyMs);

    QList<DesktopLibraryTrack> tracks;
    tracks.reserve(100000);
    for (int i = 0; i < 100000 - sources.size(); ++i)
        tracks.append(testing_support::makeFileTrack(QStringLiteral("/music/%1/track %2.mp3").arg(i / 100).arg(i)));
    tracks += sourceTracks;
    page.library().replaceLibraryTracks(tracks);

    // The library update: its UI-thread CPU time beside that of a bare save, and its longest stall.
    const double saveBefore = threadCpuMs();
    bench::runTaskIdle(page.saveDesktopLibrary());
    const double saveCpuMs = threadCpuMs() - saveBefore;
    longestStallMs = 0;
    sinceTick.start();
    probe.start();
    QElapsedTimer applyTimer;
    applyTimer.start();
    const double applyBefore = threadCpuMs();
    bench::runTaskIdle(tools.applyAudioConversionLibraryResults(results));
    const double applyCpuMs = threadCpuMs() - applyBefore;
    const double applyMs = applyTimer.nsecsElapsed() / 1e6;
    probe.stop();
    if (page.library().libraryTracks().size() != 100010)
        qFatal("the results did not enter the library");
    std::printf("library update, 10 results in 100,000 tracks: UI-thread CPU %.1f ms, of which a save takes %.1f ms "
                "(%.1f ms without it); %.0f ms from start to end; longest UI stall %lld ms\n",
                applyCpuMs, saveCpuMs, applyCpuMs - saveCpuMs, applyMs, static_cast<long long>(longestStallMs));
    // Its two large pieces apart: the sort by title and the mixes over the whole library.
    const double sortMs = bench::medianMs(5, [&] {
        const QList<DesktopLibraryTrack> sorted = sortedByTitle(page.library().libraryTracks());
        if (sorted.size() != page.library().libraryTracks().size())
            qFatal("lost tracks");
    });
    const double mixesMs = bench::medianMs(5, [&] { page.library().refreshGeneratedMixes(); });
    std::printf("of that, on 100,000 tracks: sortedByTitle %.1f ms, refreshGeneratedMixes %.1f ms (medians)\n", sortMs,
                mixesMs);
    testing_support::runTask(page.dispose(), 60000);
    return 0;
}
