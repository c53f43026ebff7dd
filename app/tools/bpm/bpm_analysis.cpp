// The BPM analysis of ToolsState: decoding with FFmpeg, the run over the candidates, and the
// list of tracks without a result.
#include "core/ffmpeg_locator.h"
#include "context/page_context.h"
#include "core/ffmpeg_process.h"
#include "core/own_error.h"
#include "core/run_in_pool.h"
#include "document/desktop_library_store.h"
#include "document/track_numbers.h"
#include "library/library_state.h"
#include "library/tags/mp3_tag_writer.h"
#include "tools/bpm/bpm_detector.h"
#include "tools/tool_run.h"
#include "tools/tools_state.h"
#include "ui/dialog_actions.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <exception>
#include <memory>

namespace app {

namespace {

// Twice what 120 s of 11025 Hz mono 16-bit PCM take.
constexpr qsizetype kBpmOutputCap = 4 * 1024 * 1024;

const ToolRunQuestion kBpmQuestion{
    QStringLiteral("Alle ausgewählten Titel haben bereits eine BPM-Angabe."),
    QStringLiteral("Fehlende BPM analysieren?"),
    QStringLiteral(" Titel werden lokal analysiert. Erfolgreiche Werte werden in der Mediathek gespeichert und bei "
                   "MP3-Dateien direkt als TBPM-Tag geschrieben. Die Erkennung hört pro Titel höchstens die ersten "
                   "zwei Minuten; bei sehr ruhigen oder unregelmäßigen Songs kann kein sicherer Wert ermittelt "
                   "werden."),
    QStringLiteral("Analyse starten"), QStringLiteral("speed"), QStringLiteral("bpmQuestionDialog")};

QString trackLine(const DesktopLibraryTrack& track) { return track.artist() + QStringLiteral(" – ") + track.title(); }

// The negated comparison also catches NaN, so a missing, zero, negative or NaN tempo makes the
// track a candidate.
bool lacksBpm(const DesktopLibraryTrack& track) { return !track.bpm() || !(*track.bpm() > 0); }

// The limit stands before -i, so it bounds what is read from the input: 120 s · 11025 samples · 2
// bytes are 2,646,000 bytes, which fit under kBpmOutputCap. Rate, channel count and sample format
// must match what detectBpmFromPcm assumes; the PCM has no header that could tell it otherwise.
QStringList decoderArguments(const QString& path)
{
    return {QStringLiteral("-v"),  QStringLiteral("error"), QStringLiteral("-t"),     QStringLiteral("120"),
            QStringLiteral("-i"),  path,                    QStringLiteral("-vn"),    QStringLiteral("-ac"),
            QStringLiteral("1"),   QStringLiteral("-ar"),   QStringLiteral("11025"), QStringLiteral("-f"),
            QStringLiteral("s16le"), QStringLiteral("pipe:1")};
}

} // namespace

std::optional<QString> bpmDecoderExecutable() { return bundledFfmpegExecutable(); }

QList<qsizetype> bpmCandidates(const QList<DesktopLibraryTrack>& tracks)
{
    // Positions in the given list, not copies: they are valid only together with the same,
    // unchanged list, which is why startBpmAnalysis hands both on to the run.
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (lacksBpm(tracks[i]))
            candidates.append(i);
    }
    return candidates;
}

// Decodes one track and looks for its tempo. The result has three forms: a detection, an error
// text, or neither. Neither means that no clear tempo was found, the run was cancelled or the page
// is gone; runBpmAnalysis tells these apart by the cancel flag and its own page check.
QCoro::Task<ToolsState::BpmDecode> ToolsState::detectBpm(DesktopLibraryTrack track, QString program, int timeLimitMs)
{
    const QPointer<PageContext> page(&page_);
    const auto process = std::make_unique<FfmpegProcess>(program, decoderArguments(track.path()));
    process->setTimeLimitMs(timeLimitMs);
    process->setOutputCap(kBpmOutputCap);
    // The clock is reached through the guarded pointer because the process may ask for the time
    // after the page has gone.
    process->setClock([page] { return page ? page->clock().monotonicMs() : 0; });
    // Published so that the card's stop button can kill the decoder while this coroutine waits for
    // it. The process itself belongs to the local unique_ptr.
    bpmProcess = process.get();
    auto running = process->run();
    FfmpegResult result = co_await running;
    // The page is checked before any member is touched again; after its end not even bpmProcess
    // may be reset.
    if (!page)
        co_return BpmDecode{};
    bpmProcess = nullptr;
    // Comes before the exit code is looked at: a decoder killed by the stop button would otherwise
    // be reported as a failed track.
    if (bpmAnalysisCancelRequested)
        co_return BpmDecode{};
    if (result.exitCode == 0) {
        // The detection is pure computation, so it runs in the pool on PCM moved into the job. No
        // member is used after this await, so the page check can be left to the caller.
        auto job = [pcm = std::move(result.output)] { return detectBpmFromPcm(pcm); };
        const std::optional<BpmDetection> detection = co_await runInPool(std::move(job));
        co_return BpmDecode{detection, std::nullopt};
    }
    co_return BpmDecode{std::nullopt, result.errorText.isEmpty() ? QStringLiteral("Audio konnte nicht gelesen werden.")
                                                                 : result.errorText};
}

QCoro::Task<> ToolsState::startBpmAnalysis(QList<DesktopLibraryTrack> tracks)
{
    if (bpmAnalysisRunning)
        co_return;
    const QPointer<PageContext> page(&page_);
    // Taken before the question, so the number asked about and the tracks analysed come from the
    // same list, even if the library changes while the dialog is open.
    const QList<qsizetype> candidates = bpmCandidates(tracks);
    auto asking = confirmToolRun(page, candidates.size(), kBpmQuestion);
    const bool confirmed = co_await asking;
    // A second run may have begun while this question was open.
    if (!confirmed || bpmAnalysisRunning)
        co_return;

    const std::optional<QString> program = bpmDecoderExecutable();
    if (!program) {
        page_.showSnackBar(
            QStringLiteral("Der BPM-Decoder fehlt. Bitte das Windows-Update erneut vollständig installieren."));
        co_return;
    }

    // There is no suspension between the second check of bpmAnalysisRunning and this point, so two
    // starts cannot both get here. Counters and issue list of the previous run are cleared only
    // now; a declined question leaves them as they were.
    page_.setState([&] {
        bpmAnalysisRunning = true;
        bpmAnalysisCancelRequested = false;
        bpmAnalysisTotal = int(candidates.size());
        bpmAnalysisProcessed = 0;
        bpmValuesSaved = 0;
        bpmIssueTracks.clear();
        bpmAnalysisStatus.clear();
    });
    auto running = awaitToolRun(page, runBpmAnalysis(tracks, candidates, *program),
                                QStringLiteral("BPM-Analyse fehlgeschlagen: "), errorMessage);
    co_await running;
    if (!page)
        co_return;
    // detectBpm resets this on its normal path, but an exception thrown out of its wait for the
    // decoder skips that.
    bpmProcess = nullptr;
    // Only the running flag and the status line are reset. The issue list stays, because the idle
    // card and the issue dialog show it after the run.
    page->setState([this] {
        bpmAnalysisRunning = false;
        bpmAnalysisStatus.clear();
    });
}

// Works through the candidates one after the other: decode, write the tag of an MP3, remember the
// tempo. The library is changed once, after the loop, so its refresh and its save happen once per
// run and not once per track.
QCoro::Task<> ToolsState::runBpmAnalysis(QList<DesktopLibraryTrack> tracks, QList<qsizetype> candidates,
                                          QString program)
{
    const QPointer<PageContext> page(&page_);
    QHash<QString, double> found; // normalised path -> tempo
    for (const qsizetype index : candidates) {
        const DesktopLibraryTrack track = tracks[index];
        // Leaves the loop but not the method, so the tempos found before a stop are still applied
        // and saved below.
        if (bpmAnalysisCancelRequested)
            break;
        const QString line = trackLine(track);
        page_.setState([&] { bpmAnalysisStatus = line; });

        auto decoding = detectBpm(track, program);
        const BpmDecode decoded = co_await decoding;
        if (!stillShown(page))
            co_return;
        std::optional<QString> error = decoded.error;
        // A tempo no file can hold counts as none found.
        std::optional<BpmDetection> detection = decoded.detection;
        if (detection && !knownBpm(detection->bpm))
            detection.reset();
        if (detection) {
            DesktopLibraryTrack::Changes changes;
            changes.bpm = detection->bpm;
            const DesktopLibraryTrack copy = track.copyWith(changes);
            // Other formats get their tempo in the library only. The suffix is compared in lower
            // case, so ".MP3" counts too.
            if (track.path().toLower().endsWith(QLatin1String(".mp3"))) {
                // Only TBPM: the record's other fields may be the reader's placeholders.
                TagWriteOptions tempoOnly;
                tempoOnly.onlyFrames = QList<QByteArray>{"TBPM"};
                tempoOnly.keepModifiedTime = true;
                auto writing = writeEmbeddedMetadata(track.path(), copy, tempoOnly);
                const TagWriteResult written = co_await writing;
                if (!stillShown(page))
                    co_return;
                // A failed tag write becomes the track's error and keeps the tempo out of found,
                // so the library does not claim a value that the file lacks.
                if (!written.error.isEmpty())
                    error = written.error;
                page_.library().noteOwnTagWrite(track.path(), written); // saved with the tempos
            }
            if (!error)
                found.insert(track.normalizedPath(), detection->bpm);
        }
        if (error) {
            page_.log(QStringLiteral("BPM-Analyse fehlgeschlagen für ") + track.fileName() + QStringLiteral(": ")
                      + *error);
        }
        page_.setState([&] {
            // A track stopped in mid-decode has neither error nor detection and is not listed as
            // uncertain, though it counts as processed. Example: of three tracks, one yields 128,
            // one no tempo and one an error; that makes three processed, one saved and two listed.
            if (error || (!detection && !bpmAnalysisCancelRequested))
                bpmIssueTracks.append(line);
            ++bpmAnalysisProcessed;
            // Counts distinct normalised paths, so a path that occurs twice among the candidates
            // is one saved value.
            bpmValuesSaved = int(found.size());
        });
    }

    if (!found.isEmpty()) {
        page_.setState([&] { applyBpmValues(found); });
        // The rule lists' keys are taken anew from the changed library: in a turn of their
        // own, so that over a large library neither step holds the window past a frame.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!stillShown(page))
            co_return;
        auto refreshing = page_.library().refreshAutoPlaylists(false);
        co_await refreshing;
        if (!stillShown(page))
            co_return;
        // Mixed in the pool: over a large library the mixes hold the UI thread for seconds.
        auto mixing = page_.library().refreshGeneratedMixesInPool();
        co_await mixing;
        if (!stillShown(page))
            co_return;
        auto saving = page_.saveDesktopLibrary();
        const QString saveError = co_await saving;
        if (!stillShown(page))
            co_return;
        // The tempos stay in memory; the next save writes them.
        if (!saveError.isEmpty())
            page_.log(librarySaveFailedText(saveError));
    }
    page_.showSnackBar((bpmAnalysisCancelRequested ? QStringLiteral("BPM-Analyse abgebrochen: ")
                                                   : QStringLiteral("BPM-Analyse abgeschlossen: "))
                       + QString::number(bpmValuesSaved) + QStringLiteral(" Werte gespeichert."));
}

void ToolsState::applyBpmValues(const QHash<QString, double>& values)
{
    // Each tempo goes onto the record as it is now: edits made during the run stay.
    LibraryState& library = page_.library();
    // Positions are collected first and the records replaced afterwards, because a replacement may
    // invalidate the pointers that the lookup returns. The second loop relies on each replacement
    // leaving the other records in their places.
    QList<std::pair<qsizetype, double>> updates;
    updates.reserve(values.size());
    for (auto entry = values.begin(); entry != values.end(); ++entry) {
        // A track that left the library during the run is skipped. The subtraction turns the
        // pointer into a position, 3 for the fourth record, and needs a lookup that points into
        // this very list.
        if (const DesktopLibraryTrack* current = library.trackForNormalizedPath(entry.key()))
            updates.append({current - library.libraryTracks().constData(), entry.value()});
    }
    for (const auto& [index, bpm] : updates) {
        DesktopLibraryTrack::Changes changes;
        changes.bpm = bpm;
        library.replaceLibraryTrack(index, library.libraryTracks()[index].copyWith(changes));
    }
    // The selected track is a copy of its own, so replacing the library's record does not reach
    // it. Without this step it would keep the old tempo.
    std::optional<DesktopLibraryTrack>& selected = library.selectedTrack;
    if (selected) {
        const auto tempo = values.constFind(selected->normalizedPath());
        if (tempo != values.constEnd()) {
            DesktopLibraryTrack::Changes changes;
            changes.bpm = *tempo;
            selected = selected->copyWith(changes);
        }
    }
}

QCoro::Task<> ToolsState::showBpmIssueTracks()
{
    const QPointer<QDialog> dialog = new QDialog(dialogParentWindow());
    dialog->setObjectName(QStringLiteral("bpmIssuesDialog"));
    dialog->setWindowTitle(QStringLiteral("Ohne sicheren BPM-Wert"));
    dialog->setFixedWidth(500);
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(QStringLiteral("Ohne sicheren BPM-Wert"), dialog);
    heading->setObjectName(QStringLiteral("bpmIssuesTitle"));
    layout->addWidget(heading);

    // Created without a parent; the scroll area takes ownership in setWidget below.
    auto* list = new QWidget();
    auto* lines = new QVBoxLayout(list);
    lines->setContentsMargins(0, 0, 0, 0);
    if (bpmIssueTracks.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("Für alle geprüften Titel wurde ein Wert ermittelt."), list);
        none->setObjectName(QStringLiteral("bpmIssuesEmpty"));
        lines->addWidget(none);
    }
    for (qsizetype i = 0; i < bpmIssueTracks.size(); ++i) {
        // Separators stand between lines only: three tracks get two.
        if (i > 0) {
            auto* separator = new QFrame(list);
            separator->setObjectName(QStringLiteral("bpmIssueSeparator"));
            separator->setFrameShape(QFrame::HLine);
            separator->setFixedHeight(1);
            lines->addWidget(separator);
        }
        auto* label = new QLabel(bpmIssueTracks[i], list);
        label->setObjectName(QStringLiteral("bpmIssueLine"));
        // Artist and title come from the files' data; as plain text, characters such as "<" are
        // shown and not read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        lines->addWidget(label);
    }
    lines->addStretch(1);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);

    auto* close = new QPushButton(QStringLiteral("Schließen"), dialog);
    close->setObjectName(QStringLiteral("bpmIssuesCloseButton"));
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { closeDialog(dialog); });
    layout->addWidget(close, 0, Qt::AlignRight);

    auto opening = openDialogOnce(dialog);
    co_await opening;
}

} // namespace app
