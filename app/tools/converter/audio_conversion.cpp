// The audio converter of ToolsState: the copy-or-replace question, the batch over the queued
// files, and the library update after it.
#include "core/app_support_writes.h"
#include "core/ffmpeg_locator.h"
#include "context/page_context.h"
#include "core/ffmpeg_process.h"
#include "core/own_error.h"
#include "core/run_in_pool.h"
#include "document/desktop_library_store.h"
#include "document/desktop_library_track.h"
#include "library/library_state.h"
#include "library/scan/music_library_scan.h"
#include "library/table/track_table_logic.h"
#include "library/tags/audio_file_io.h"
#include "library/tags/audio_file_reader.h"
#include "playback/playback_state.h"
#include "tools/converter/audio_conversion_format.h"
#include "tools/converter/replaced_originals.h"
#include "tools/tools_state.h"
#include "ui/dialog_actions.h"
#include "ui/question_dialog.h"

#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSet>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

namespace app {

namespace {

// FFmpeg writes its error after the stream list, which can be long.
constexpr qsizetype kConversionErrorCap = 1024 * 1024;

// Whether the source is there to be read: a dangling link is not.
bool sourceExists(const QString& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(toFileSystemPath(path), error);
    if (error && status.type() != std::filesystem::file_type::not_found)
        throw std::runtime_error(error.message());
    return std::filesystem::exists(status);
}

// What the file system says about one queued file before its run.
struct JobPreparation {
    enum class Kind { Missing, Playing, Ready, SourceUnknown, DestinationFailed } kind = Kind::Ready;
    AudioConversionDestination destination;
    QString error;
};

// What is left of one run once its files are in place.
struct JobOutcome {
    std::optional<QString> file; // the converted file; none: failed
    QString error;
};

// Removes a file if there is one; a failure leaves it (nothing depends on it being gone).
void removeIfPresent(const QString& path)
{
    if (!path.isEmpty() && QFile::exists(path))
        QFile::remove(path);
}

} // namespace

const AudioConversionFormat& ToolsState::audioConversionFormat() const
{
    return audioConversionFormatFor(conversionFormat);
}

void ToolsState::setAudioConversionFormat(const QString& id)
{
    page_.setState([&] {
        conversionFormat = id;
        conversionQuality = qualityAfterFormatChange(audioConversionFormat(), conversionQuality);
    });
}

QStringList ToolsState::audioConversionArguments(const QString& source, const QString& output,
                                                 const AudioConversionFormat& format) const
{
    return app::audioConversionArguments(source, output, format,
                                         AudioConversionSettings{conversionQuality, conversionSampleRate,
                                                                 conversionChannels});
}

QCoro::Task<std::optional<bool>> ToolsState::askAudioConversionHandling(int fileCount, ReplaceQuestion kind)
{
    const QString text = kind == ReplaceQuestion::cut
        ? QStringLiteral("Die Datei wird geschnitten. Möchtest du das Original behalten oder nach einem erfolgreichen "
                         "Schnitt ersetzen? Beim Ersetzen wird das Original erst gelöscht, wenn die neue Datei "
                         "vollständig erstellt wurde.")
        : QString::number(fileCount) + QLatin1Char(' ')
            + (fileCount == 1 ? QStringLiteral("Datei wird") : QStringLiteral("Dateien werden"))
            + QStringLiteral(" konvertiert. Möchtest du die Originale behalten oder nach einer erfolgreichen "
                             "Konvertierung ersetzen? Beim Ersetzen wird eine Originaldatei erst gelöscht, wenn ihre "
                             "neue Datei vollständig erstellt wurde.");
    const QPointer<QuestionDialog> dialog = new QuestionDialog(
        QStringLiteral("Originaldateien behandeln"), text,
        QStringLiteral("Kopie erstellen"),
        kind == ReplaceQuestion::cut ? QStringLiteral("Original ersetzen") : QStringLiteral("Originale ersetzen"),
        QStringLiteral("swap_horiz"), dialogParentWindow());
    dialog->setObjectName(QStringLiteral("audioConversionHandlingDialog"));
    dialog->addLeadingButton(QStringLiteral("Abbrechen"));
    auto asking = openDialogOnce(dialog);
    const std::optional<bool> answer = co_await asking;
    co_return answer;
}

QCoro::Task<> ToolsState::noteToolOutput(QString unfinished, bool running)
{
    // The list lives in the application-support folder, whose gate every writer passes; a
    // folder that must not be written keeps no list, and the run goes on without it.
    std::optional<AppSupportWrites::Pass> pass;
    try {
        pass.emplace(co_await appSupportWrites().enter());
    } catch (const std::exception&) {
        co_return;
    }
    auto write = [unfinished, running] {
        if (running)
            noteUnfinishedOutput(unfinished);
        else
            forgetUnfinishedOutput(unfinished);
    };
    co_await runInPool(std::move(write));
}

QCoro::Task<> ToolsState::removeStaleToolOutputs()
{
    const QPointer<PageContext> page(&page_);
    std::optional<AppSupportWrites::Pass> pass;
    try {
        pass.emplace(co_await appSupportWrites().enter());
    } catch (const std::exception&) {
        co_return; // a folder that must not be written is left as it is
    }
    const int removed = co_await runInPool([] { return removeStaleUnfinishedOutputs(); });
    if (removed > 0 && stillShown(page))
        page_.log(QString::number(removed)
                  + QStringLiteral(" unfertige Datei(en) eines abgebrochenen Konvertierens oder Schneidens entfernt."));
}

QCoro::Task<> ToolsState::finishUnfinishedHandOvers()
{
    const QPointer<PageContext> page(&page_);
    struct Found {
        UnfinishedHandOver handOver;
        bool output = false; // the new file is there, with content
        bool source = false;
    };
    auto look = [] {
        QList<Found> found;
        for (const UnfinishedHandOver& handOver : unfinishedHandOvers()) {
            const QFileInfo output(handOver.output);
            found.append(Found{handOver, output.isFile() && output.size() > 0, QFileInfo::exists(handOver.source)});
        }
        return found;
    };
    const QList<Found> found = co_await runInPool(std::move(look));
    for (const Found& entry : found) {
        if (!stillShown(page))
            co_return;
        // Without its new file the run never ended: the original stays as it is.
        if (entry.output) {
            const AudioConversionResult result{entry.handOver.source, entry.handOver.output, true, entry.source};
            auto taking = takeConvertedFile(result);
            const ConvertedFileTakeIn taken = co_await taking;
            if (!stillShown(page))
                co_return;
            auto settling = settleReplacedOriginal(result, taken);
            const QString problem = co_await settling;
            if (!stillShown(page))
                co_return;
            page_.log(problem.isEmpty()
                          ? QStringLiteral("Unterbrochenes Ersetzen abgeschlossen: ") + fileNameOf(result.source)
                                + QStringLiteral(" → ") + fileNameOf(result.output)
                          : QStringLiteral("Unterbrochenes Ersetzen: ") + fileNameOf(result.source)
                                + QStringLiteral(": ") + problem);
        }
        auto unlisting = noteToolOutput(handOverJournalLine(entry.handOver.source, entry.handOver.output), false);
        co_await unlisting;
    }
}

QCoro::Task<bool> ToolsState::confirmOutputFolder(std::optional<QString> folder)
{
    const QPointer<PageContext> page(&page_);
    LibraryState& library = page_.library();
    if (!folder || folder->isEmpty() || insideMusicFolders(*folder, library.sourceFolders))
        co_return true;
    const QPointer<QuestionDialog> dialog = new QuestionDialog(
        QStringLiteral("Zielordner außerhalb der Musikordner"),
        QStringLiteral("„") + *folder
            + QStringLiteral("“ liegt in keinem Musikordner. Neue Dateien stehen dort nur bis zum nächsten Scan in der "
                             "Mediathek und verlassen sie dann wieder. Soll der Ordner als Musikordner hinzugefügt "
                             "werden?"),
        QStringLiteral("Ohne Hinzufügen fortfahren"), QStringLiteral("Als Musikordner hinzufügen"),
        QStringLiteral("create_new_folder"), dialogParentWindow());
    dialog->setObjectName(QStringLiteral("outputFolderOutsideLibraryDialog"));
    dialog->addLeadingButton(QStringLiteral("Abbrechen"));
    auto asking = openDialogOnce(dialog);
    const std::optional<bool> answer = co_await asking;
    if (!answer || !stillShown(page))
        co_return false;
    if (!*answer || insideMusicFolders(*folder, library.sourceFolders))
        co_return true;
    page_.setState([&] { library.sourceFolders.append(*folder); });
    const QString error = co_await page_.saveDesktopLibrary();
    if (!stillShown(page))
        co_return false;
    reportLibrarySave(page_, error);
    co_return true;
}

QCoro::Task<> ToolsState::startAudioConversion()
{
    if (conversionRunning || converterFiles.isEmpty())
        co_return;
    const QPointer<PageContext> page(&page_);
    const std::optional<QString> program = bundledFfmpegExecutable();
    if (!program) {
        page_.showSnackBar(
            QStringLiteral("Der Audio-Konverter fehlt. Bitte das Windows-Update erneut vollständig installieren."));
        co_return;
    }
    auto asking = askAudioConversionHandling(int(converterFiles.size()));
    const std::optional<bool> replace = co_await asking;
    // A second batch may have begun while the question was open.
    if (!replace || !stillShown(page) || conversionRunning)
        co_return;
    const bool anyLibraryTrack = std::any_of(converterFiles.cbegin(), converterFiles.cend(), [&](const QString& file) {
        return page_.library().trackForPath(file) != nullptr;
    });
    if (anyLibraryTrack) {
        auto confirming = confirmOutputFolder(conversionOutputDirectory);
        const bool go = co_await confirming;
        if (!go || !stillShown(page) || conversionRunning || converterFiles.isEmpty())
            co_return;
    }

    const QStringList batch = converterFiles;
    const AudioConversionFormat format = audioConversionFormat();
    page_.setState([&] {
        conversionRunning = true;
        conversionCancelRequested = false;
        conversionTotal = int(batch.size());
        conversionProcessed = 0;
        conversionDone = 0;
        conversionErrors = 0;
        conversionCurrentFile.clear();
        conversionProblems.clear();
        conversionSummary.clear();
    });
    try {
        auto running = runAudioConversion(batch, format, *replace, *program);
        co_await running;
    } catch (...) {
        if (page)
            page->log(QStringLiteral("Audio-Konvertierung fehlgeschlagen: ") + errorMessage(std::current_exception()));
    }
    if (!page)
        co_return;
    killProcess(conversionProcess.data());
    conversionProcess = nullptr;
    page->setState([this] {
        conversionRunning = false;
        conversionCurrentFile.clear();
    });
}

QCoro::Task<> ToolsState::runAudioConversion(QStringList batch, AudioConversionFormat format, bool replace,
                                              QString program)
{
    const QPointer<PageContext> page(&page_);
    QSet<QString> replacedFiles;
    for (const QString& file : batch) {
        if (conversionCancelRequested)
            break;
        auto converting = convertOneFile(file, format, replace, program);
        const std::optional<AudioConversionResult> result = co_await converting;
        if (!stillShown(page))
            co_return;
        if (!result)
            continue;
        // Each finished file enters the library and is saved before the next one starts, so a
        // close or a crash later keeps it; an original under another name goes only after that.
        auto taking = takeConvertedFile(*result);
        const ConvertedFileTakeIn taken = co_await taking;
        if (!stillShown(page))
            co_return;
        auto settling = settleReplacedOriginal(*result, taken);
        const QString problem = co_await settling;
        if (!stillShown(page))
            co_return;
        if (result->originalLeft) {
            auto unlisting = noteToolOutput(handOverJournalLine(result->source, result->output), false);
            co_await unlisting;
            if (!stillShown(page))
                co_return;
        }
        if (!problem.isEmpty()) {
            page_.log(QStringLiteral("Audio-Konvertierung: ") + problem);
            page_.setState([&] { conversionProblems.append(fileNameOf(file) + QStringLiteral(": ") + problem); });
        } else if (result->replaced) {
            // The original is gone (or is the new file now): the list no longer offers it.
            replacedFiles.insert(normalize(file));
        }
    }

    const QString summary = conversionCancelRequested
        ? QStringLiteral("Konvertierung abgebrochen: ") + QString::number(conversionDone)
            + QStringLiteral(" Datei(en) fertig.")
        : QStringLiteral("Konvertierung abgeschlossen: ") + QString::number(conversionDone)
            + QStringLiteral(" Datei(en) fertig")
            + (conversionErrors == 0 ? QStringLiteral(".")
                                     : QStringLiteral(", ") + QString::number(conversionErrors)
                                           + QStringLiteral(" mit Fehler."));
    page_.setState([&] {
        conversionSummary = summary;
        converterFiles.removeIf([&](const QString& path) { return replacedFiles.contains(normalize(path)); });
    });
    page_.showSnackBar(summary);
}

QCoro::Task<QString> ToolsState::settleReplacedOriginal(AudioConversionResult result, ConvertedFileTakeIn taken)
{
    if (!result.originalLeft)
        co_return QString();
    // The library still names the original when it could not take the new file in, or when
    // its document could not be saved: the original stays, beside its new file.
    if (taken.kind == ConvertedFileTakeIn::Kind::Unread)
        co_return QStringLiteral("Originaldatei behalten, weil die neue Datei nicht in die Mediathek übernommen "
                                 "werden konnte.");
    if (taken.kind == ConvertedFileTakeIn::Kind::Taken && !taken.saveError.isEmpty())
        co_return QStringLiteral("Originaldatei behalten, weil die Mediathek nicht gespeichert werden konnte: ")
            + taken.saveError;
    auto dispose = [source = result.source] { return disposeOfOriginal(source); };
    const QString error = co_await runInPool(std::move(dispose));
    if (!error.isEmpty())
        co_return QStringLiteral("Originaldatei konnte nicht entfernt werden: ") + error;
    co_return QString();
}

QCoro::Task<std::optional<AudioConversionResult>> ToolsState::convertOneFile(QString file, AudioConversionFormat format,
                                                                              bool replace, QString program)
{
    const QPointer<PageContext> page(&page_);
    const QString name = fileNameOf(file);
    const auto skip = [&](const QString& line) {
        page_.setState([&] {
            conversionProblems.append(line);
            ++conversionErrors;
            ++conversionProcessed;
        });
    };

    // In copy mode the playing file is converted like any other.
    const DesktopLibraryTrack* session = page_.playbackSessionTrack();
    const bool playing = replace && session && session->normalizedPath() == normalize(file);
    auto prepare = [file, extension = format.extension, replace, playing,
                    folder = conversionOutputDirectory.value_or(QString())]() {
        using Kind = JobPreparation::Kind;
        JobPreparation prepared;
        try {
            if (!sourceExists(file))
                return JobPreparation{Kind::Missing, {}, {}};
        } catch (const std::exception& error) {
            return JobPreparation{Kind::SourceUnknown, {}, errorMessage(error)};
        }
        if (playing)
            return JobPreparation{Kind::Playing, {}, {}};
        try {
            prepared.destination = converterDestination(file, extension, replace, folder, pathExistsOnDisk);
        } catch (const std::exception& error) {
            return JobPreparation{Kind::DestinationFailed, {},
                                  QStringLiteral("Zieldatei nicht prüfbar: ") + errorMessage(error)};
        }
        return prepared;
    };
    const JobPreparation prepared = co_await runInPool(std::move(prepare));
    if (!stillShown(page))
        co_return std::nullopt;
    const auto fail = [&](const QString& error) {
        page_.log(QStringLiteral("Audio-Konvertierung fehlgeschlagen: ") + error);
        page_.setState([&] {
            conversionProblems.append(name + QStringLiteral(": ") + error);
            ++conversionErrors;
            ++conversionProcessed;
            conversionProcess = nullptr;
        });
    };
    switch (prepared.kind) {
    case JobPreparation::Kind::Missing:
        skip(file + QStringLiteral(": Datei nicht gefunden"));
        co_return std::nullopt;
    case JobPreparation::Kind::Playing:
        skip(file + QStringLiteral(": wird gerade wiedergegeben"));
        co_return std::nullopt;
    case JobPreparation::Kind::SourceUnknown:
        skip(file + QStringLiteral(": ") + prepared.error);
        co_return std::nullopt;
    case JobPreparation::Kind::DestinationFailed:
        fail(prepared.error);
        co_return std::nullopt;
    case JobPreparation::Kind::Ready:
        break;
    }
    // A stop that came during the checks found no process to kill: no run starts after it.
    if (conversionCancelRequested) {
        page_.setState([&] { ++conversionProcessed; });
        co_return std::nullopt;
    }
    const AudioConversionDestination destination = prepared.destination;
    page_.setState([&] { conversionCurrentFile = name; });

    // FFmpeg writes under a name no scan takes; the run is listed, so that a kill or a power
    // cut leaves nothing the next start does not remove.
    const QString unfinished = unfinishedOutputPath(destination.output);
    auto noting = noteToolOutput(unfinished, true);
    co_await noting;
    if (!stillShown(page))
        co_return std::nullopt;
    const auto process = std::make_unique<FfmpegProcess>(
        program, withUnfinishedOutput(audioConversionArguments(file, destination.output, format), destination.output));
    process->setErrorCap(kConversionErrorCap);
    process->setOutputHandler([](QByteArrayView) {});
    conversionProcess = process.get();
    auto running = process->run();
    const FfmpegResult ran = co_await running;
    if (!stillShown(page)) {
        // Disposal killed the run; its partial file goes, without waiting. Its line in the
        // list stays for the next start, which finds nothing left to remove.
        auto remove = [unfinished] { removeIfPresent(unfinished); };
        static_cast<void>(QtConcurrent::run(&workPool(), std::move(remove)));
        co_return std::nullopt;
    }
    conversionProcess = nullptr;

    if (conversionCancelRequested) {
        auto remove = [unfinished] { removeIfPresent(unfinished); };
        co_await runInPool(std::move(remove));
        auto forgetting = noteToolOutput(unfinished, false);
        co_await forgetting;
        if (stillShown(page))
            page_.setState([&] { ++conversionProcessed; });
        co_return std::nullopt;
    }

    // A new file under another name is listed before it takes that name, until its original
    // is settled: a close or a kill in between is finished by the next start.
    const bool handOver = replace && normalize(destination.finalFile) != normalize(file);
    const QString handOverLine = handOverJournalLine(file, destination.finalFile);
    if (handOver) {
        auto noting = noteToolOutput(handOverLine, true);
        co_await noting;
        if (!stillShown(page))
            co_return std::nullopt;
    }
    auto settle = [source = file, destination, replace, exitCode = ran.exitCode,
                   errorText = ffmpegErrorLine(ran.errorText)]() {
        JobOutcome outcome;
        try {
            const SettledToolOutput settled = settleToolOutput(destination, replace, exitCode, errorText,
                                                               QStringLiteral("FFmpeg konnte keine Datei erstellen."));
            outcome.file = settled.file;
            outcome.error = settled.error;
        } catch (const std::exception& error) {
            outcome.error = errorMessage(error);
        }
        return outcome;
    };
    const JobOutcome outcome = co_await runInPool(std::move(settle));
    if (!stillShown(page))
        co_return std::nullopt;
    auto forgetting = noteToolOutput(unfinished, false);
    co_await forgetting;
    if (!stillShown(page))
        co_return std::nullopt;
    if (handOver && (!outcome.file || normalize(*outcome.file) != normalize(destination.finalFile))) {
        auto unlisting = noteToolOutput(handOverLine, false);
        co_await unlisting;
        if (!stillShown(page))
            co_return std::nullopt;
    }
    if (!outcome.file) {
        fail(outcome.error);
        co_return std::nullopt;
    }
    page_.setState([&] {
        ++conversionDone;
        ++conversionProcessed;
    });
    co_return AudioConversionResult{file, *outcome.file, replace,
                                    replace && normalize(*outcome.file) != normalize(file)};
}

namespace {
// The library without the removed paths and with the appended records, in title order.
// Blocking and free of application state.
QList<DesktopLibraryTrack> withConvertedTracks(const QList<DesktopLibraryTrack>& library, const QSet<QString>& removed,
                                               const QList<DesktopLibraryTrack>& appended)
{
    QList<DesktopLibraryTrack> tracks;
    tracks.reserve(library.size() + appended.size());
    for (const DesktopLibraryTrack& track : library) {
        if (!removed.contains(track.normalizedPath()))
            tracks.append(track);
    }
    tracks += appended;
    return sortedByTitle(std::move(tracks));
}

// What names the replaced file besides the library and the playlists: its last play time,
// the recently played list and the listening events (the mixes and statistics read them).
// `renamed` maps the old normalised path to the new file.
void carryListeningHistory(LibraryState& library, PlaybackState& playback, const QHash<QString, QString>& renamed)
{
    const auto renamedTo = [&](const QString& path) -> const QString* {
        const auto to = renamed.constFind(normalize(path));
        return to == renamed.cend() ? nullptr : &*to;
    };
    OrderedMap<QString, QString> lastPlayed;
    lastPlayed.reserve(library.lastPlayedAtIso->size());
    bool lastPlayedChanged = false;
    for (const auto& entry : library.lastPlayedAtIso->entries()) {
        const auto to = renamed.constFind(entry.key);
        if (to == renamed.cend()) {
            if (!lastPlayed.contains(entry.key))
                lastPlayed.insert(entry.key, entry.value);
            continue;
        }
        // The newer of two times, should the new name have one of its own already.
        const QString key = normalize(*to);
        if (const QString* kept = library.lastPlayedAtIso->find(key); !kept || *kept < entry.value)
            lastPlayed.insert(key, entry.value);
        lastPlayedChanged = true;
    }
    if (lastPlayedChanged)
        library.lastPlayedAtIso = std::move(lastPlayed);

    QStringList recent;
    QSet<QString> seen;
    bool recentChanged = false;
    for (const QString& path : *library.recentlyPlayedPaths) {
        const QString* to = renamedTo(path);
        recentChanged = recentChanged || to;
        const QString& kept = to ? *to : path;
        if (!seen.contains(normalize(kept))) {
            seen.insert(normalize(kept));
            recent << kept;
        }
    }
    if (recentChanged)
        library.recentlyPlayedPaths = std::move(recent);

    const bool eventsNameOne = std::any_of(playback.listeningEvents->cbegin(), playback.listeningEvents->cend(),
                                           [&](const DesktopListeningEvent& event) { return renamedTo(event.path); });
    if (eventsNameOne) {
        for (DesktopListeningEvent& event : playback.listeningEvents.edit()) {
            if (const QString* to = renamedTo(event.path))
                event.path = *to;
        }
    }
}
} // namespace

QCoro::Task<> ToolsState::applyAudioConversionLibraryResults(QList<AudioConversionResult> results)
{
    auto applying = applyConvertedFiles(std::move(results));
    co_await applying;
}

QCoro::Task<ToolsState::ConvertedFileTakeIn> ToolsState::takeConvertedFile(AudioConversionResult result)
{
    return applyConvertedFiles({std::move(result)});
}

QCoro::Task<ToolsState::ConvertedFileTakeIn> ToolsState::applyConvertedFiles(QList<AudioConversionResult> results)
{
    ConvertedFileTakeIn outcome;
    if (results.isEmpty())
        co_return outcome;
    const QPointer<PageContext> page(&page_);

    // The library entries of the sources as they are now; of two with one path the first
    // stands for it. Only the sources are hashed, so a large library costs one pass of lookups.
    QHash<QString, std::optional<DesktopLibraryTrack>> oldTracks;
    for (const AudioConversionResult& result : results)
        oldTracks.insert(normalize(result.source), std::nullopt);
    for (const DesktopLibraryTrack& track : page_.library().libraryTracks()) {
        const auto entry = oldTracks.find(track.normalizedPath());
        if (entry != oldTracks.end() && !*entry)
            *entry = track;
    }

    struct Produced {
        AudioConversionResult result;
        DesktopLibraryTrack record;
    };
    QList<Produced> produced;
    bool unread = false;
    for (const AudioConversionResult& result : results) {
        const std::optional<DesktopLibraryTrack> old = oldTracks.value(normalize(result.source));
        if (!old)
            continue;
        std::optional<DesktopLibraryTrack> read;
        try {
            auto reading = readTrackFromFile(result.output, old->sourceFolder());
            read.emplace(co_await reading);
        } catch (...) {
            if (stillShown(page))
                page_.log(QStringLiteral("Konvertierte Datei konnte nicht in die Mediathek übernommen werden: ")
                          + errorMessage(std::current_exception()));
        }
        if (!stillShown(page))
            co_return outcome;
        if (!read) {
            unread = true;
            continue;
        }
        // The user's values of the old entry; the file's own from the new one.
        DesktopLibraryTrackFields fields = read->fields();
        const DesktopLibraryTrackFields& before = old->fields();
        fields.title = before.title;
        fields.artist = before.artist;
        fields.album = before.album;
        fields.genre = before.genre;
        fields.composer = before.composer;
        fields.publisher = before.publisher;
        fields.producer = before.producer;
        fields.year = before.year;
        fields.playCount = before.playCount;
        fields.rating = before.rating;
        fields.coverPath = before.coverPath;
        fields.playbackStartMs = before.playbackStartMs;
        fields.playbackEndMs = before.playbackEndMs;
        if (before.bpm)
            fields.bpm = before.bpm;
        produced.append(Produced{result, DesktopLibraryTrack(std::move(fields))});
    }
    if (produced.isEmpty() || !stillShown(page)) {
        outcome.kind = unread ? ConvertedFileTakeIn::Kind::Unread : ConvertedFileTakeIn::Kind::NotInLibrary;
        co_return outcome;
    }

    // Each record removes the entries of its new path (and of a replaced source) before it is
    // appended: so a record stays only when no later record removes its path, and an old entry
    // only when no record does.
    QSet<QString> removed;
    QList<DesktopLibraryTrack> appended;
    for (qsizetype i = produced.size() - 1; i >= 0; --i) {
        const Produced& entry = produced[i];
        if (!removed.contains(entry.record.normalizedPath()))
            appended.prepend(entry.record);
        removed.insert(entry.record.normalizedPath());
        if (entry.result.replaced)
            removed.insert(normalize(entry.result.source));
    }
    // The new list is built and sorted in the pool; a library that changed meanwhile is built
    // again from its new state, the last time on the UI thread.
    constexpr int kPoolBuildAttempts = 3;
    std::optional<QList<DesktopLibraryTrack>> updated;
    for (int attempt = 0; attempt < kPoolBuildAttempts && !updated; ++attempt) {
        const quint64 revision = page_.library().libraryTracksRevision();
        auto buildJob = [tracks = page_.library().libraryTracks(), removed, appended] {
            return withConvertedTracks(tracks, removed, appended);
        };
        QList<DesktopLibraryTrack> built = co_await runInPool(std::move(buildJob));
        if (!stillShown(page))
            co_return outcome;
        if (page_.library().libraryTracksRevision() == revision)
            updated = std::move(built);
    }
    if (!updated)
        updated = withConvertedTracks(page_.library().libraryTracks(), removed, appended);

    // A replaced file under a new name: the own playlists, the sync sources and the listening
    // history name the new file where they named the old one.
    QHash<QString, QString> renamed;
    for (const Produced& entry : produced) {
        const QString source = normalize(entry.result.source);
        if (entry.result.replaced && source != entry.record.normalizedPath())
            renamed.insert(source, entry.record.path());
    }
    page_.setState([&] {
        LibraryState& library = page_.library();
        library.replaceLibraryTracks(std::move(*updated));

        // The queue names the new files in the places of the old ones, the current entry too.
        QHash<QString, DesktopLibraryTrack> replacedSources;
        for (const Produced& entry : produced) {
            if (!entry.result.replaced)
                continue;
            const QString source = normalize(entry.result.source);
            replacedSources.insert(source, entry.record);
            library.librarySelection.remove(source);
            if (library.selectedTrack && library.selectedTrack->normalizedPath() == source)
                library.selectedTrack = entry.record;
        }
        if (!replacedSources.isEmpty())
            page_.replaceQueueTracks(replacedSources);
        if (!renamed.isEmpty()) {
            carryListeningHistory(library, page_.playback(), renamed);
            for (MusicPlaylist& playlist : library.musicPlaylists) {
                for (QString& path : playlist.trackPaths) {
                    const auto to = renamed.constFind(normalize(path));
                    if (to != renamed.cend())
                        path = *to;
                }
            }
        }
    });
    if (!renamed.isEmpty())
        page_.replaceSyncSongFiles(renamed);

    outcome.kind = ConvertedFileTakeIn::Kind::Taken;
    auto refreshing = page_.library().refreshAutoPlaylists(false);
    co_await refreshing;
    if (!stillShown(page))
        co_return outcome;
    // Mixed in the pool: over a large library the mixes hold the UI thread for tens of ms.
    auto mixing = page_.library().refreshGeneratedMixesInPool();
    co_await mixing;
    if (!stillShown(page))
        co_return outcome;
    auto saving = page_.saveDesktopLibrary();
    outcome.saveError = co_await saving;
    if (stillShown(page) && !outcome.saveError.isEmpty())
        page_.log(librarySaveFailedText(outcome.saveError));
    co_return outcome;
}

} // namespace app
