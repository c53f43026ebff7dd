// The audio editor's cut engine: the pieces and the filter graph for 200 cuts on a two-hour
// track, and saving a five-minute 320 kbit/s MP3 with three cuts as MP3 320k against the same
// FFmpeg run started bare (with the longest UI-thread stall during the save). Run by hand from
// the release build: bin/audio_cut_bench
#include "core/ffmpeg_locator.h"
#include "tools/editor/audio_cut.h"
#include "tools/tools_state.h"
#include "ui/question_dialog.h"

#include "bench_support.h"
#include "support/track_builder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

using namespace app;

namespace {

void runFfmpeg(const QString& program, const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.setStandardErrorFile(QProcess::nullDevice());
    ffmpeg.start(program, arguments);
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0)
        qFatal("ffmpeg failed");
}

// Answers the next question dialog with "Kopie erstellen" once it shows.
void answerCopyWhenAsked()
{
    auto* poll = new QTimer();
    poll->setInterval(1);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QuestionDialog*>(widget);
            if (dialog && dialog->isVisible()) {
                dialog->noButton()->click();
                poll->deleteLater();
                poll->stop();
                return;
            }
        }
    });
    poll->start();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);

    // 200 cuts of 5 s, 36 s apart, over two hours.
    QList<AudioCutRange> cuts;
    for (int i = 0; i < 200; ++i)
        cuts.append(AudioCutRange{qint64(i) * 36000 + 1000, qint64(i) * 36000 + 6000});
    const qint64 twoHoursMs = 2LL * 3600 * 1000;
    qsizetype graphSize = 0;
    const double planMs = bench::medianMs(201, [&] {
        const QList<AudioCutRange> pieces = audioKeepRanges(cuts, twoHoursMs);
        graphSize = audioCutFilter(pieces, 0.25, true).size();
    });
    std::printf("keep ranges and filter graph, 200 cuts on a two-hour track: %.3f ms (median), graph of %lld "
                "characters\n",
                planMs, static_cast<long long>(graphSize));

    const QString folder = testing_support::makeTempFolder();
    const QString program = *bundledFfmpegExecutable();
    const QString source = folder + QStringLiteral("/Lied.mp3");
    runFfmpeg(program, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                        QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=330:duration=300"),
                        QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                        QStringLiteral("-b:a"), QStringLiteral("320k"), source});
    const QList<AudioCutRange> threeCuts{{30000, 45000}, {120000, 150000}, {240000, 250000}};
    const QString graph = audioCutFilter(audioKeepRanges(threeCuts, 300000), 0, false);
    const AudioConversionFormat& mp3 = audioConversionFormatFor(QStringLiteral("mp3"));

    QElapsedTimer bareTimer;
    bareTimer.start();
    runFfmpeg(program, audioCutArguments(source, graph, mp3, QStringLiteral("320"), folder + QStringLiteral("/bare.mp3")));
    const double bareMs = bareTimer.nsecsElapsed() / 1e6;

    SyncPageState page;
    bench::startPageState(page);
    ToolsState& tools = page.tools();
    page.setState([&] {
        tools.audioEditorTrack = testing_support::makeFileTrack(source, [](DesktopLibraryTrackFields& f) {
            f.durationMs = 300000;
        });
        tools.audioEditorCuts = threeCuts;
    });

    qint64 longestStallMs = 0;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestStallMs = std::max(longestStallMs, sinceTick.elapsed() - 5);
        sinceTick.restart();
    });

    {
        // The first dialog of the process pays for the style and fonts once; a running program
        // has shown its window long before.
        QuestionDialog warmUp(QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("a"), QStringLiteral("b"),
                              QStringLiteral("swap_horiz"), nullptr);
        warmUp.show();
        QCoreApplication::processEvents();
    }
    answerCopyWhenAsked();
    QElapsedTimer saveTimer;
    saveTimer.start();
    sinceTick.start();
    probe.start();
    bench::runTaskIdle(tools.saveAudioEdit());
    probe.stop();
    const double saveMs = saveTimer.nsecsElapsed() / 1e6;
    if (!QFile::exists(folder + QStringLiteral("/Lied - geschnitten.mp3")))
        qFatal("the save failed: %s", qPrintable(tools.audioEditorStatus));
    std::printf("saving a five-minute 320k MP3 with three cuts as MP3 320k: %.0f ms (from the question on); the "
                "same FFmpeg run bare: %.0f ms (ratio %.3f); longest UI stall %lld ms\n",
                saveMs, bareMs, saveMs / bareMs, static_cast<long long>(longestStallMs));
    testing_support::runTask(page.dispose(), 60000);
    return 0;
}
