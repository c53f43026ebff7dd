// The audio editor's cut list and its save run: one FFmpeg run writes the open track without
// its cuts; the converter's question, names and library update are shared.
#include "core/ffmpeg_locator.h"
#include "context/page_context.h"
#include "core/ffmpeg_process.h"
#include "core/own_error.h"
#include "core/run_in_pool.h"
#include "document/desktop_library_track.h"
#include "library/library_state.h"
#include "library/tags/audio_duration_probe.h"
#include "tools/converter/replaced_originals.h"
#include "tools/editor/audio_cut.h"
#include "tools/tools_state.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <memory>

namespace app {

namespace {

// FFmpeg writes its error after the stream list, which can be long.
constexpr qsizetype kAudioEditErrorCap = 1024 * 1024;

void removeIfPresent(const QString& path)
{
    if (!path.isEmpty() && QFile::exists(path))
        QFile::remove(path);
}

} // namespace

QCoro::Task<> ToolsState::disposeAudioEditorPlayer()
{
    // The destructor hands the engine's shutdown to the pool; pending operations end with an error.
    audioEditorPlayer_.reset();
    // Nothing is awaited here; co_return is what makes the function a coroutine, as its return
    // type needs.
    co_return;
}

// The measured file length comes first, then the record's, then the player's, which counts in
// microseconds. The result is at least 1, so callers never get a zero or negative length.
qint64 ToolsState::audioEditorDurationMs() const
{
    qint64 duration = 0;
    if (audioEditorTrack && audioEditorFileDurationMs > 0)
        duration = audioEditorFileDurationMs;
    else if (audioEditorTrack && audioEditorTrack->durationMs().value_or(0) > 0)
        duration = *audioEditorTrack->durationMs();
    else if (audioEditorPlayer_)
        duration = audioEditorPlayer_->duration() / 1000;
    return std::max<qint64>(duration, 1);
}

const AudioConversionFormat& ToolsState::audioEditorFormat() const
{
    return audioConversionFormatFor(audioEditorFormatId);
}

void ToolsState::addAudioEditorCut()
{
    std::optional<QList<AudioCutRange>> merged =
        cutsWithSelection(audioEditorCuts, audioEditorSelection.startMs, audioEditorSelection.endMs);
    // A selection that is too short leaves the cuts as they are, without a rebuild.
    if (!merged)
        return;
    page_.setState([&] { audioEditorCuts = std::move(*merged); });
}

QList<AudioCutRange> ToolsState::audioEditorKeepRanges() const
{
    return audioKeepRanges(audioEditorCuts, audioEditorDurationMs());
}

// Takes the editor's known duration as the file's end; saveAudioEdit measures the file again and
// calls audioCutFilter itself.
QString ToolsState::audioEditorFilter(const QList<AudioCutRange>& pieces) const
{
    return audioCutFilter(pieces, audioEditorFadeSeconds, audioEditorNormalizeLoudness, audioEditorDurationMs());
}

QCoro::Task<AudioConversionDestination> ToolsState::audioEditorDestination(QString source, QString extension,
                                                                           bool replace)
{
    // The folder is copied here, before the pool runs the lambda, so the worker reads none of the
    // page's state.
    auto find = [source, extension, replace, folder = audioEditorOutputDirectory.value_or(QString())] {
        return audioCutDestination(source, extension, replace, folder, pathExistsOnDisk);
    };
    co_return co_await runInPool(std::move(find));
}

QCoro::Task<QString> ToolsState::audioEditorCopyDestination(QString source, QString extension)
{
    auto find = [source, extension, folder = audioEditorOutputDirectory.value_or(QString())] {
        return audioCutCopyDestination(source, extension, folder, pathExistsOnDisk);
    };
    co_return co_await runInPool(std::move(find));
}

void ToolsState::cancelAudioEdit()
{
    // Set before the kill, so that runAudioEdit, once the process has ended, sees a cancel and not
    // a failed run.
    page_.setState([this] { audioEditorCancelRequested = true; });
    killProcess(audioEditorProcess.data());
}

// Runs in stages: checks, questions, pause, measuring, destination, then runAudioEdit for the
// FFmpeg run and the library. The page can close during any wait, so its state is checked again
// before the code goes on.
QCoro::Task<> ToolsState::saveAudioEdit()
{
    if (audioEditorSaving || audioEditorSaveStarting_ || !audioEditorTrack || audioEditorCuts.isEmpty())
        co_return;
    // An early test with the known duration, so that nobody is asked about a save that would leave
    // nothing. The pieces used for the run are worked out again below.
    const QList<AudioCutRange> pieces = audioEditorKeepRanges();
    if (pieces.isEmpty()) {
        page_.showSnackBar(QStringLiteral("Die Schnittbereiche würden den gesamten Titel entfernen."));
        co_return;
    }
    const std::optional<QString> program = bundledFfmpegExecutable();
    if (!program) {
        page_.showSnackBar(QStringLiteral("FFmpeg fehlt: Ohne FFmpeg kann der Schnitt nicht gespeichert werden. Bitte "
                                          "das Windows-Update erneut vollständig installieren."));
        co_return;
    }

    // Turns null when the page is destroyed, which the page_ reference can't show after a wait.
    const QPointer<PageContext> page(&page_);
    // Until audioEditorSaving is set, this flag keeps a second save out.
    audioEditorSaveStarting_ = true;
    // Clears the flag on each early co_return and on an exception. The flag lies in this object,
    // so it is written only while the page still exists.
    struct StartingFlag {
        QPointer<PageContext> page;
        bool* flag;
        ~StartingFlag()
        {
            if (page)
                *flag = false;
        }
    } starting{page, &audioEditorSaveStarting_};

    const QString openPath = audioEditorTrack->normalizedPath();
    auto asking = askAudioConversionHandling(1, ReplaceQuestion::cut);
    const std::optional<bool> replace = co_await asking;
    // The open file may have changed while the question was shown.
    if (!replace || !stillShown(page) || !audioEditorTrack || audioEditorTrack->normalizedPath() != openPath)
        co_return;
    // A copy, so the title and path used after the later waits don't depend on the member.
    const DesktopLibraryTrack track = *audioEditorTrack;
    const QString source = track.path();
    // Only a track the library knows brings up the output folder's confirmation; a file from
    // elsewhere goes on without it.
    if (page_.library().trackForPath(source)) {
        auto confirming = confirmOutputFolder(audioEditorOutputDirectory);
        const bool go = co_await confirming;
        if (!go || !stillShown(page) || !audioEditorTrack || audioEditorTrack->normalizedPath() != openPath)
            co_return;
    }

    // Asked in the pool because a slow or sleeping drive can block. A source that is gone ends the
    // save before FFmpeg starts.
    auto present = [source] { return QFileInfo::exists(source); };
    const bool sourcePresent = co_await runInPool(std::move(present));
    if (!sourcePresent || !stillShown(page))
        co_return;

    if (const QPointer<MediaPlayer> player = audioEditorPlayer()) {
        try {
            auto pausing = player->pause();
            co_await pausing;
        } catch (const std::exception&) {
            // A player without an engine plays nothing.
        }
    }
    if (!stillShown(page))
        co_return;

    // The record's duration can be shorter than the file: the last piece runs to the file's
    // own end, measured now, so no tail is dropped.
    auto measure = [source, program = *program] { return readAudioDurationMs(source, program); };
    const std::optional<qint64> fileDurationMs = co_await runInPool(std::move(measure));
    if (!stillShown(page))
        co_return;
    // The longer one wins: 180000 known and 180500 measured give 180500. A failed measurement
    // counts as 0 and leaves the known duration.
    const qint64 endMs = std::max(audioEditorDurationMs(), fileDurationMs.value_or(0));
    // The new end can bring back a remnant: a cut up to 179970 leaves 30 ms of 180000, which is
    // dropped, but 530 ms of 180500, which is kept.
    const QList<AudioCutRange> kept = audioKeepRanges(audioEditorCuts, endMs);
    if (kept.isEmpty())
        co_return;

    // Format, quality and filter are fixed before the next wait, so a setting changed during it
    // can't mix into this run.
    const AudioConversionFormat format = audioEditorFormat();
    const QString quality = audioEditorQuality;
    // Gets the same endMs as the pieces, so a last piece that ends there is trimmed without an
    // end.
    const QString filter = audioCutFilter(kept, audioEditorFadeSeconds, audioEditorNormalizeLoudness, endMs);
    std::optional<AudioConversionDestination> destination;
    QString error;
    try {
        auto finding = audioEditorDestination(source, format.extension, *replace);
        destination = co_await finding;
    } catch (...) {
        // Kept instead of shown at once: it becomes the outcome's error below and is reported like
        // a failed run.
        error = QStringLiteral("Zieldatei nicht prüfbar: ") + errorMessage(std::current_exception());
    }
    if (!stillShown(page))
        co_return;

    page_.setState([&] {
        audioEditorSaving = true;
        audioEditorCancelRequested = false;
        audioEditorStatus = QStringLiteral("Schneide und speichere „") + track.title() + QStringLiteral("“ …");
    });
    // Cleared only now that audioEditorSaving is set, so there is no gap in which a second save
    // could start.
    audioEditorSaveStarting_ = false;

    // Without a destination the run is skipped and this error stands.
    AudioEditOutcome outcome{std::nullopt, error};
    if (destination) {
        try {
            auto running = runAudioEdit(source, *program,
                                        audioCutArguments(source, filter, format, quality, destination->output),
                                        *destination, *replace);
            outcome = co_await running;
        } catch (...) {
            outcome = AudioEditOutcome{std::nullopt, errorMessage(std::current_exception())};
        }
    }
    // Asks only whether the page exists, not whether it is shown, because audioEditorSaving has to
    // be cleared for a hidden page too.
    if (!page)
        co_return;
    killProcess(audioEditorProcess.data());
    audioEditorProcess = nullptr;
    if (stillShown(page)) {
        // An outcome with neither file nor error, as after a cancel, brings no message.
        if (outcome.file) {
            const QString file = *outcome.file;
            page_.setState([&] { audioEditorStatus = QStringLiteral("Gespeichert: ") + file; });
            page_.showSnackBar(QStringLiteral("Geschnittene Datei gespeichert: ") + fileNameOf(file));
        } else if (!outcome.error.isEmpty()) {
            page_.setState([&] { audioEditorStatus = QStringLiteral("Fehler: ") + outcome.error; });
        }
    }
    page->setState([this] { audioEditorSaving = false; });
}

// Lists the unfinished file, runs FFmpeg, settles the result, takes the line off the list, then
// lets the library take the file in and settles the original. An outcome with neither file nor
// error means a cancel or a page that is gone.
QCoro::Task<ToolsState::AudioEditOutcome> ToolsState::runAudioEdit(QString source, QString program,
                                                                   QStringList arguments,
                                                                   AudioConversionDestination destination, bool replace)
{
    const QPointer<PageContext> page(&page_);
    // Written under a name no scan takes, and listed until it is settled.
    const QString unfinished = unfinishedOutputPath(destination.output);
    // Listed before FFmpeg starts, so that a kill during the run leaves a line by which
    // removeStaleUnfinishedOutputs finds the file.
    auto noting = noteToolOutput(unfinished, true);
    co_await noting;
    if (!stillShown(page))
        co_return AudioEditOutcome{};
    const auto process =
        std::make_unique<FfmpegProcess>(program, withUnfinishedOutput(std::move(arguments), destination.output));
    process->setErrorCap(kAudioEditErrorCap);
    process->setOutputHandler([](QByteArrayView) {});
    // Lets cancelAudioEdit reach the process while this coroutine waits for it.
    audioEditorProcess = process.get();
    auto running = process->run();
    const FfmpegResult ran = co_await running;
    if (!stillShown(page)) {
        // Disposal killed the run; its partial file goes, without waiting. Its line in the
        // list stays for the next start, which finds nothing left to remove.
        auto remove = [unfinished] { removeIfPresent(unfinished); };
        // The future is dropped on purpose, as nobody is left to wait; the lambda owns its copy of
        // the path.
        static_cast<void>(QtConcurrent::run(&workPool(), std::move(remove)));
        co_return AudioEditOutcome{};
    }
    // The process object lives until the coroutine ends, so the pointer is cleared by hand to keep
    // a later cancel off an ended run.
    audioEditorProcess = nullptr;

    // Tested before the exit code, since a killed run would otherwise be reported as an error. The
    // file goes before its line: the other way round, a power cut in between would leave a file
    // that no list names.
    if (audioEditorCancelRequested) {
        auto remove = [unfinished] { removeIfPresent(unfinished); };
        co_await runInPool(std::move(remove));
        auto forgetting = noteToolOutput(unfinished, false);
        co_await forgetting;
        co_return AudioEditOutcome{};
    }

    // Everything is captured by value, as this runs in the pool. An exception becomes an error
    // result, so the code below still takes the line off the list.
    auto settle = [source, destination, replace, exitCode = ran.exitCode, errorText = ffmpegErrorLine(ran.errorText)] {
        try {
            return settleToolOutput(destination, replace, exitCode, errorText,
                                    QStringLiteral("FFmpeg konnte die Datei nicht schneiden."));
        } catch (const std::exception& error) {
            return SettledToolOutput{std::nullopt, errorMessage(error)};
        }
    };
    const SettledToolOutput settled = co_await runInPool(std::move(settle));
    // Leaving here keeps the line on the list for the next start.
    if (!stillShown(page))
        co_return AudioEditOutcome{};
    auto forgetting = noteToolOutput(unfinished, false);
    co_await forgetting;
    if (!stillShown(page))
        co_return AudioEditOutcome{};
    if (!settled.file)
        co_return AudioEditOutcome{std::nullopt, settled.error};

    // The library takes the cut file in and saves; an original under another name goes after that.
    const AudioConversionResult result{source, *settled.file, replace,
                                       replace && normalize(*settled.file) != normalize(source)};
    auto taking = takeConvertedFile(result);
    const ConvertedFileTakeIn taken = co_await taking;
    if (!stillShown(page))
        co_return AudioEditOutcome{};
    // Needs the take-in's result, because an original goes only once the library knows the new
    // file. This matters when song.flac becomes song.mp3; under the same name settleToolOutput has
    // already replaced it.
    auto settling = settleReplacedOriginal(result, taken);
    const QString problem = co_await settling;
    if (!stillShown(page))
        co_return AudioEditOutcome{};
    // The cut file is complete by now, so a problem with the original is reported but the save
    // still counts as done.
    if (!problem.isEmpty()) {
        page_.log(QStringLiteral("Audio-Editor: ") + problem);
        page_.showSnackBar(problem);
    }
    co_return AudioEditOutcome{settled.file, {}};
}

} // namespace app
