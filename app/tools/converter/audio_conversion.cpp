// The audio converter of ToolsState: the copy-or-replace question, the batch over the queued
// files, and the library update after it.
#include "core/ffmpeg_locator.h"
#include "context/page_context.h"
#include "core/ffmpeg_process.h"
#include "core/run_in_pool.h"
#include "document/desktop_library_track.h"
#include "library/library_state.h"
#include "library/table/track_table_logic.h"
#include "library/tags/audio_file_io.h"
#include "library/tags/audio_file_reader.h"
#include "tools/converter/audio_conversion_format.h"
#include "tools/tools_state.h"
#include "ui/dialog_actions.h"
#include "ui/question_dialog.h"

#include <QFile>
#include <QPushButton>
#include <QSet>

#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

namespace app {

namespace {

// FFmpeg writes its error after the stream list, which can be long.
constexpr qsizetype kConversionErrorCap = 1024 * 1024;

QString exceptionText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}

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

QCoro::Task<std::optional<bool>> ToolsState::askAudioConversionHandling(int fileCount)
{
    const QPointer<QuestionDialog> dialog = new QuestionDialog(
        QStringLiteral("Originaldateien behandeln"),
        QString::number(fileCount) + QLatin1Char(' ')
            + (fileCount == 1 ? QStringLiteral("Datei wird") : QStringLiteral("Dateien werden"))
            + QStringLiteral(" konvertiert. Möchtest du die Originale behalten oder nach einer erfolgreichen "
                             "Konvertierung ersetzen? Beim Ersetzen wird eine Originaldatei erst gelöscht, wenn ihre "
                             "neue Datei vollständig erstellt wurde."),
        QStringLiteral("Kopie erstellen"), QStringLiteral("Originale ersetzen"), QStringLiteral("swap_horiz"),
        dialogParentWindow());
    dialog->setObjectName(QStringLiteral("audioConversionHandlingDialog"));
    dialog->addLeadingButton(QStringLiteral("Abbrechen"));
    auto asking = openDialogOnce(dialog);
    const std::optional<bool> answer = co_await asking;
    co_return answer;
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
    });
    try {
        auto running = runAudioConversion(batch, format, *replace, *program);
        co_await running;
    } catch (...) {
        if (page)
            page->log(QStringLiteral("Audio-Konvertierung fehlgeschlagen: ") + exceptionText(std::current_exception()));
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
    QList<AudioConversionResult> results;
    // Each record is read (its probe is an FFmpeg run of its own) while the next file
    // converts, so the library update at the end waits for the last one only.
    std::vector<std::optional<ConvertedRecordRead>> reads;
    for (const QString& file : batch) {
        if (conversionCancelRequested)
            break;
        auto converting = convertOneFile(file, format, replace, program);
        const std::optional<AudioConversionResult> result = co_await converting;
        if (!stillShown(page))
            co_return;
        if (result) {
            results.append(*result);
            reads.push_back(startConvertedRecordRead(*result));
        }
    }

    auto applying = applyConvertedFiles(results, std::move(reads));
    co_await applying;
    if (!stillShown(page))
        co_return;
    if (conversionCancelRequested) {
        page_.showSnackBar(QStringLiteral("Konvertierung abgebrochen: ") + QString::number(conversionDone)
                           + QStringLiteral(" Datei(en) fertig."));
    } else {
        page_.showSnackBar(QStringLiteral("Konvertierung abgeschlossen: ") + QString::number(conversionDone)
                           + QStringLiteral(" Datei(en) fertig")
                           + (conversionErrors == 0 ? QStringLiteral(".")
                                                    : QStringLiteral(", ") + QString::number(conversionErrors)
                                                          + QStringLiteral(" mit Fehler.")));
    }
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
            return JobPreparation{Kind::SourceUnknown, {}, QString::fromUtf8(error.what())};
        }
        if (playing)
            return JobPreparation{Kind::Playing, {}, {}};
        try {
            prepared.destination = converterDestination(file, extension, replace, folder, pathExistsOnDisk);
        } catch (const std::exception& error) {
            return JobPreparation{Kind::DestinationFailed, {},
                                  QStringLiteral("Zieldatei nicht prüfbar: ") + QString::fromUtf8(error.what())};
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

    const auto process =
        std::make_unique<FfmpegProcess>(program, audioConversionArguments(file, destination.output, format));
    process->setErrorCap(kConversionErrorCap);
    process->setOutputHandler([](QByteArrayView) {});
    conversionProcess = process.get();
    auto running = process->run();
    const FfmpegResult ran = co_await running;
    if (!stillShown(page)) {
        // Disposal killed the run; its partial file goes, without waiting.
        auto remove = [output = destination.output] { removeIfPresent(output); };
        static_cast<void>(QtConcurrent::run(&workPool(), std::move(remove)));
        co_return std::nullopt;
    }
    conversionProcess = nullptr;

    if (conversionCancelRequested) {
        auto remove = [output = destination.output] { removeIfPresent(output); };
        co_await runInPool(std::move(remove));
        if (stillShown(page))
            page_.setState([&] { ++conversionProcessed; });
        co_return std::nullopt;
    }

    auto settle = [source = file, destination, replace, exitCode = ran.exitCode, errorText = ran.errorText]() {
        JobOutcome outcome;
        try {
            const bool written = pathExistsOnDisk(destination.output);
            if (exitCode != 0 || !written) {
                if (written)
                    QFile::remove(destination.output);
                outcome.error = errorText.isEmpty() ? QStringLiteral("FFmpeg konnte keine Datei erstellen.") : errorText;
                return outcome;
            }
            QString resulting = destination.output;
            if (replace) {
                QFile original(source);
                if (sourceExists(source) && !original.remove()) {
                    // The new file stays under its copy name; nothing is lost.
                    outcome.error = QStringLiteral("Originaldatei konnte nicht gelöscht werden: ") + original.errorString();
                    return outcome;
                }
                if (normalize(destination.output) != normalize(destination.finalFile)) {
                    QFile converted(destination.output);
                    if (!converted.rename(destination.finalFile)) {
                        outcome.error = QStringLiteral("Datei konnte nicht umbenannt werden: ") + converted.errorString();
                        return outcome;
                    }
                    resulting = destination.finalFile;
                }
            }
            outcome.file = resulting;
        } catch (const std::exception& error) {
            outcome.error = QString::fromUtf8(error.what());
        }
        return outcome;
    };
    const JobOutcome outcome = co_await runInPool(std::move(settle));
    if (!stillShown(page))
        co_return std::nullopt;
    if (!outcome.file) {
        fail(outcome.error);
        co_return std::nullopt;
    }
    page_.setState([&] {
        ++conversionDone;
        ++conversionProcessed;
    });
    co_return AudioConversionResult{file, *outcome.file, replace};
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
} // namespace

std::optional<ToolsState::ConvertedRecordRead>
ToolsState::startConvertedRecordRead(const AudioConversionResult& result) const
{
    // A source outside the library gives no record.
    const DesktopLibraryTrack* entry = page_.library().trackForNormalizedPath(normalize(result.source));
    if (!entry)
        return std::nullopt;
    const QString folder = entry->sourceFolder();
    return ConvertedRecordRead{folder, readTrackFromFile(result.output, folder)};
}

QCoro::Task<> ToolsState::applyAudioConversionLibraryResults(QList<AudioConversionResult> results)
{
    return applyConvertedFiles(std::move(results), {});
}

QCoro::Task<> ToolsState::applyConvertedFiles(QList<AudioConversionResult> results,
                                              std::vector<std::optional<ConvertedRecordRead>> reads)
{
    if (results.isEmpty())
        co_return;
    const QPointer<PageContext> page(&page_);

    // The library entries of the sources as they are now; a later duplicate wins. Only the
    // sources are hashed, so a large library costs one pass of lookups.
    QHash<QString, std::optional<DesktopLibraryTrack>> oldTracks;
    for (const AudioConversionResult& result : results)
        oldTracks.insert(normalize(result.source), std::nullopt);
    for (const DesktopLibraryTrack& track : page_.library().libraryTracks()) {
        const auto entry = oldTracks.find(track.normalizedPath());
        if (entry != oldTracks.end())
            *entry = track;
    }

    struct Produced {
        AudioConversionResult result;
        DesktopLibraryTrack record;
    };
    QList<Produced> produced;
    for (qsizetype i = 0; i < results.size(); ++i) {
        const AudioConversionResult& result = results[i];
        const std::optional<DesktopLibraryTrack> old = oldTracks.value(normalize(result.source));
        if (!old)
            continue;
        std::optional<DesktopLibraryTrack> read;
        try {
            std::optional<ConvertedRecordRead>* early = size_t(i) < reads.size() ? &reads[size_t(i)] : nullptr;
            if (early && *early && (*early)->musicFolder == old->sourceFolder()) {
                read.emplace(co_await (*early)->reading);
            } else {
                auto reading = readTrackFromFile(result.output, old->sourceFolder());
                read.emplace(co_await reading);
            }
        } catch (...) {
            if (stillShown(page))
                page_.log(QStringLiteral("Konvertierte Datei konnte nicht in die Mediathek übernommen werden: ")
                          + exceptionText(std::current_exception()));
        }
        if (!stillShown(page))
            co_return;
        if (!read)
            continue;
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
    if (produced.isEmpty() || !stillShown(page))
        co_return;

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
            co_return;
        if (page_.library().libraryTracksRevision() == revision)
            updated = std::move(built);
    }
    if (!updated)
        updated = withConvertedTracks(page_.library().libraryTracks(), removed, appended);

    page_.setState([&] {
        LibraryState& library = page_.library();
        library.replaceLibraryTracks(std::move(*updated));

        QSet<QString> replacedSources;
        for (const Produced& entry : produced) {
            if (!entry.result.replaced)
                continue;
            const QString source = normalize(entry.result.source);
            replacedSources.insert(source);
            library.librarySelection.remove(source);
            if (library.selectedTrack && library.selectedTrack->normalizedPath() == source)
                library.selectedTrack = entry.record;
        }
        if (!replacedSources.isEmpty())
            page_.removeQueueTracks(replacedSources);
    });

    auto refreshing = page_.library().refreshAutoPlaylists(false);
    co_await refreshing;
    if (!stillShown(page))
        co_return;
    // Mixed in the pool: over a large library the mixes hold the UI thread for tens of ms.
    auto mixing = page_.library().refreshGeneratedMixesInPool();
    co_await mixing;
    if (!stillShown(page))
        co_return;
    auto saving = page_.saveDesktopLibraryAndLogFailure();
    co_await saving;
}

} // namespace app
