#include "library/scan/music_library_scan.h"

#include "context/page_context.h"
#include "core/folder_choice.h"
#include "core/own_error.h"
#include "core/platform/folder_walk.h"
#include "core/platform/platform_files.h"
#include "core/release_in_pool.h"
#include "core/run_in_pool.h"
#include "document/desktop_library_store.h"
#include "document/shared_track_texts.h"
#include "library/library_state.h"
#include "library/table/track_table_logic.h"
#include "library/tags/audio_duration_probe.h"
#include "library/tags/audio_file_io.h"
#include "library/tags/audio_probe_workers.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace app {

namespace fs = std::filesystem;

namespace {

std::function<QString(const QString&)>& listingHook()
{
    static std::function<QString(const QString&)> hook;
    return hook;
}

bool isWebAddress(const QString& text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
           || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// Walks one music folder in listing order, where a stop ends the walk at once; each audio
// file is a find, judged against the entry it had.
class FolderWalker final : public FolderWalkVisitor {
public:
    FolderWalker(const MusicLibraryScanInput& input, const QString& musicFolder, MusicLibraryWalk& walk,
                 QHash<QString, qsizetype>& indexOf)
        : input_(input), musicFolder_(musicFolder), walk_(walk), indexOf_(indexOf)
    {
    }

    // False when the walk must end (an error or a stop).
    bool enterRoot(const fs::path& root)
    {
        FolderWalkOptions options;
        options.stop = input_.stop.get();
        FolderWalkEnd end = walkFolder(root, options, *this);
        if (end.stopped)
            walk_.stopped = true;
        else if (!end.error.isEmpty())
            walk_.walkError = std::move(end.error);
        return !end.stopped && walk_.walkError.isEmpty();
    }

    static void addFind(MusicLibraryWalk& walk, QHash<QString, qsizetype>& indexOf, MusicLibraryWalk::Find find)
    {
        const auto known = indexOf.constFind(find.normalizedPath);
        if (known != indexOf.cend()) {
            walk.finds[*known] = std::move(find); // the last find wins
            return;
        }
        indexOf.insert(find.normalizedPath, walk.finds.size());
        walk.finds.append(std::move(find));
    }

private:
    QString entering(const fs::path& folder) override
    {
        if (const auto& hook = listingHook())
            return hook(fromFileSystemPath(folder));
        return {};
    }

    void file(const QString& path) override
    {
        if (!isAudioFile(path))
            return;
        MusicLibraryWalk::Find find;
        find.normalizedPath = normalize(path);
        if (input_.excluded.contains(find.normalizedPath))
            return;
        find.path = path;
        find.musicFolder = musicFolder_;
        // Only a known file needs its status here, to decide whether its entry stands for it;
        // a new one is read anyway, and the read looks at its status itself.
        const auto previous = input_.previous.constFind(find.normalizedPath);
        if (previous != input_.previous.cend()) {
            const std::optional<FileStatus> status = readFileStatus(path);
            const QString modifiedIso = status ? modifiedIsoOf(*status) : QString();
            if (!status || !status->isFile || modifiedIso.isEmpty()) {
                find.error = QStringLiteral("Dateistatus nicht lesbar: ") + path;
            } else {
                find.previous = *previous;
                find.reused = canReuseEntry(*previous, status->size, modifiedIso);
            }
        }
        addFind(walk_, indexOf_, std::move(find));
    }

    const MusicLibraryScanInput& input_;
    const QString& musicFolder_;
    MusicLibraryWalk& walk_;
    QHash<QString, qsizetype>& indexOf_;
};

struct ReadSlot {
    QString path;
    QString musicFolder;
    std::optional<DesktopLibraryTrack> track;
    QString error;
};

struct ProbeSlot {
    QStringList paths;
    QList<qsizetype> readIndexes;
    QList<AudioProbe> probes;
};

// The walk with the files it found to read, one slot each.
struct WalkedFolders {
    MusicLibraryWalk walk;
    QList<ReadSlot> reads;
    QList<qsizetype> readOfFind; // -1: nothing to read
    QList<qsizetype> nonMp3Reads; // probed by the workers while the tags are read
};

WalkedFolders walkAndPlanReads(const MusicLibraryScanInput& input)
{
    MusicLibraryScanInput keyed = input;
    keyed.previous.reserve(keyed.previous.size() + keyed.library.size());
    for (const DesktopLibraryTrack& track : std::as_const(input.library))
        keyed.previous.insert(track.normalizedPath(), track);
    keyed.library.clear();
    WalkedFolders out;
    out.walk = walkMusicFolders(keyed);
    const QList<MusicLibraryWalk::Find>& finds = out.walk.finds;
    out.readOfFind.fill(-1, finds.size());
    for (qsizetype i = 0; i < finds.size(); ++i) {
        if (finds[i].reused || !finds[i].error.isEmpty())
            continue;
        out.readOfFind[i] = out.reads.size();
        if (audioExtension(finds[i].path) != QLatin1String("mp3"))
            out.nonMp3Reads.append(out.reads.size());
        out.reads.append(ReadSlot{finds[i].path, finds[i].musicFolder, std::nullopt, QString()});
    }
    return out;
}

// The durations probed for the read files put into their tracks and the entries in the order
// of the finds; the walk, the reads and the probes are freed, then the read tracks are made
// anew for keeping in the memory they leave.
void completeScanResult(WalkedFolders& walked, QList<ReadSlot>& reads, QList<ProbeSlot>& groups,
                        MusicLibraryScanResult& result)
{
    for (const ProbeSlot& group : std::as_const(groups)) {
        for (qsizetype k = 0; k < group.readIndexes.size() && k < group.probes.size(); ++k) {
            ReadSlot& slot = reads[group.readIndexes[k]];
            if (slot.track)
                slot.track = completeWithProbe(*slot.track, group.probes[k]);
        }
    }
    const QList<MusicLibraryWalk::Find>& finds = walked.walk.finds;
    // Read entries stand on this one until their tracks are made anew.
    const DesktopLibraryTrack unpacked{DesktopLibraryTrackFields{}};
    QList<DesktopLibraryTrack> readTracks;
    QList<qsizetype> readEntries;
    readTracks.reserve(reads.size());
    readEntries.reserve(reads.size());
    result.entries.reserve(finds.size());
    for (qsizetype i = 0; i < finds.size(); ++i) {
        const MusicLibraryWalk::Find& find = finds[i];
        if (!find.error.isEmpty()) {
            result.fileErrors.append(find.error);
            continue;
        }
        // Entries keep their tracks' own normalised paths where they equal the find's, so that
        // the walk's strings go with the walk.
        const auto keyOf = [&find](const DesktopLibraryTrack& track) {
            return track.normalizedPath() == find.normalizedPath ? track.normalizedPath() : find.normalizedPath;
        };
        if (find.reused) {
            result.entries.append(MusicLibraryScanEntry{keyOf(*find.previous), *find.previous, true, find.previous});
            continue;
        }
        ReadSlot& slot = reads[walked.readOfFind[i]];
        if (!slot.track) {
            result.fileErrors.append(slot.error);
            continue;
        }
        ++result.filesRead;
        readEntries.append(result.entries.size());
        const bool ownKey = slot.track->normalizedPath() == find.normalizedPath;
        readTracks.append(*slot.track);
        slot.track.reset();
        result.entries.append(
            MusicLibraryScanEntry{ownKey ? QString() : find.normalizedPath, unpacked, false, find.previous});
    }
    walked = {};
    reads = {};
    groups = {};
    readTracks = packTracks(std::move(readTracks));
    for (qsizetype k = 0; k < readEntries.size(); ++k) {
        MusicLibraryScanEntry& entry = result.entries[readEntries[k]];
        entry.track = readTracks[k];
        if (entry.normalizedPath.isEmpty())
            entry.normalizedPath = entry.track.normalizedPath();
    }
}

} // namespace

bool canReuseEntry(const DesktopLibraryTrack& previous, qint64 sizeBytes, const QString& modifiedIso)
{
    return previous.metadataFieldsIndexed() && previous.sizeBytes() == sizeBytes
           && previous.addedAtIso() == modifiedIso && previous.bitrateKbps() && previous.durationMs();
}

DesktopLibraryTrack mergeRereadTrack(const DesktopLibraryTrack& fresh, const DesktopLibraryTrack& previous)
{
    const DesktopLibraryTrackFields& p = previous.fields();
    // A file that did not change was read again only for what the record lacks (without
    // FFmpeg no duration is ever known): its stored values, some perhaps from the phone, stay.
    if (p.metadataFieldsIndexed && p.sizeBytes == fresh.sizeBytes() && p.addedAtIso == fresh.addedAtIso()) {
        DesktopLibraryTrackFields kept = p;
        kept.path = fresh.path();
        kept.sourceFolder = fresh.sourceFolder();
        kept.fileName = fresh.fileName();
        if (!kept.bitrateKbps)
            kept.bitrateKbps = fresh.bitrateKbps();
        if (!kept.durationMs)
            kept.durationMs = fresh.durationMs();
        if (kept.coverPath.isEmpty())
            kept.coverPath = fresh.coverPath();
        return DesktopLibraryTrack(std::move(kept));
    }
    DesktopLibraryTrackFields f = fresh.fields();
    f.playCount = p.playCount;
    f.playbackStartMs = p.playbackStartMs;
    f.playbackEndMs = p.playbackEndMs;
    if (!fresh.path().toLower().endsWith(QLatin1String(".mp3"))) {
        f.rating = p.rating;
        f.title = p.title;
        f.artist = p.artist;
        f.album = p.album;
        f.genre = p.genre;
        f.year = p.year;
        f.composer = p.composer;
        f.publisher = p.publisher;
        f.producer = p.producer;
        if (p.bpm)
            f.bpm = p.bpm;
    }
    // A web cover lives only in the library; a read that finds no cover must not drop it.
    if (f.coverPath.isEmpty() && isWebAddress(p.coverPath))
        f.coverPath = p.coverPath;
    return DesktopLibraryTrack(std::move(f));
}

void setMusicFolderListingHook(std::function<QString(const QString&)> hook) { listingHook() = std::move(hook); }

MusicLibraryWalk walkMusicFolders(const MusicLibraryScanInput& input)
{
    MusicLibraryWalk walk;
    QHash<QString, qsizetype> indexOf;
    for (const QString& folder : input.folders) {
        if (input.stop->load()) {
            walk.stopped = true;
            return walk;
        }
        const fs::path root = toFileSystemPath(folder);
        std::error_code error;
        if (!fs::is_directory(root, error)) {
            ++walk.unreachableFolders;
            // An unplugged drive keeps its tracks until it can be read again.
            QString prefix = normalize(folder);
            if (!prefix.endsWith(u'/'))
                prefix += u'/';
            for (auto it = input.previous.cbegin(); it != input.previous.cend(); ++it) {
                if (!it.key().startsWith(prefix))
                    continue;
                MusicLibraryWalk::Find find;
                find.normalizedPath = it.key();
                find.path = it->path();
                find.musicFolder = it->sourceFolder();
                find.previous = *it;
                find.reused = true;
                FolderWalker::addFind(walk, indexOf, std::move(find));
            }
            continue;
        }
        FolderWalker walker(input, folder, walk, indexOf);
        if (!walker.enterRoot(root))
            return walk;
    }
    return walk;
}

void startScanProbeWorkersAhead(const TrackReadOptions& options)
{
    if (!options.ffmpeg || !options.probeWorker)
        return;
    ProbeWorkerOptions workerOptions;
    workerOptions.program = *options.probeWorker;
    workerOptions.keepWarm = true;
    auto start = [workerOptions] { startWarmProbeWorkers(workerOptions); };
    workPool().start(std::move(start));
}

QCoro::Task<MusicLibraryScanResult> scanMusicFolders(MusicLibraryScanInput input)
{
    MusicLibraryScanResult result;
    const std::shared_ptr<std::atomic<bool>> stop = input.stop;
    // Everything that walks over all finds runs in the pool, and their lists are freed there:
    // at 100,000 entries each pass would hold the UI thread for tens of milliseconds.
    auto walkJob = [input] { return walkAndPlanReads(input); };
    WalkedFolders walked = co_await runInPool(std::move(walkJob));
    // Keyed by the walk; the frame's copies could be the last holders of a library replaced
    // meanwhile, freed on the UI thread when the scan ends.
    releaseInPool(std::exchange(input.library, {}));
    releaseInPool(std::exchange(input.previous, {}));
    const auto release = [&walked] { releaseInPool(std::exchange(walked, {})); };
    result.unreachableFolders = walked.walk.unreachableFolders;
    result.walkError = walked.walk.walkError;
    result.stopped = walked.walk.stopped || stop->load();
    if (!result.walkError.isEmpty() || result.stopped) {
        release();
        co_return result;
    }

    // Tags as many files at once as there are cores; durations from the MP3s' own headers and
    // the probe workers, else from FFmpeg in batches afterwards.
    QList<ReadSlot> reads = std::exchange(walked.reads, {});
    TrackReadOptions tagOptions = input.options;
    tagOptions.ffmpeg.reset();
    tagOptions.headerDurations = input.options.ffmpeg.has_value();
    // One task per pool thread, each taking short runs of files in listing order, so that
    // its cache looks up each folder's image once.
    // The slots are taken before the tasks start, so that no task detaches the list.
    auto next = std::make_shared<std::atomic<qsizetype>>(0);
    ReadSlot* const readSlots = reads.data();
    const qsizetype slotCount = reads.size();
    auto readRuns = [readSlots, slotCount, next, tagOptions, stop] {
        constexpr qsizetype kRun = 8;
        TrackReadCache cache;
        for (qsizetype begin = next->fetch_add(kRun); begin < slotCount; begin = next->fetch_add(kRun)) {
            for (qsizetype i = begin; i < std::min(begin + kRun, slotCount) && !stop->load(); ++i) {
                ReadSlot& slot = readSlots[i];
                try {
                    slot.track.emplace(trackFromFile(slot.path, slot.musicFolder, tagOptions, &cache));
                } catch (...) {
                    slot.error = errorMessage(std::current_exception());
                }
            }
        }
    };
    // Most MP3s get FFmpeg's duration from their own header while the tags are read; the
    // workers probe the other files (during the reading), then the MP3s left without one.
    const bool workersProbe = input.options.ffmpeg && input.options.probeWorker && !reads.isEmpty();
    ProbeWorkerOptions workerOptions;
    if (workersProbe) {
        workerOptions.program = *input.options.probeWorker;
        workerOptions.timeLimitMs = input.options.ffmpegTimeLimitMs;
        workerOptions.keepWarm = true; // the next scan (a rescan, another folder) starts at once
    }
    const auto probeWithWorkers = [&workerOptions, stop](const QList<ReadSlot>& files, const QList<qsizetype>& indexes) {
        QStringList paths;
        paths.reserve(indexes.size());
        for (const qsizetype index : indexes)
            paths.append(files[index].path);
        auto probeAll = [paths, workerOptions, stop] {
            return probeAudioFilesWithWorkers(paths, workerOptions, stop.get());
        };
        return QtConcurrent::run(&workPool(), probeAll);
    };
    QList<qsizetype> otherFiles = std::exchange(walked.nonMp3Reads, {});
    QFuture<QList<AudioProbe>> probing;
    if (workersProbe && !otherFiles.isEmpty())
        probing = probeWithWorkers(reads, otherFiles);
    if (!reads.isEmpty()) {
        const qsizetype tasks = std::clamp<qsizetype>(workPool().maxThreadCount(), 1, reads.size());
        QList<QFuture<void>> reading;
        for (qsizetype t = 0; t < tasks; ++t)
            reading.append(QtConcurrent::run(&workPool(), readRuns));
        for (QFuture<void>& task : reading)
            co_await task;
    }
    // A stopped scan frees its reads in the pool too.
    const auto stopped = [&] {
        result.stopped = true;
        releaseInPool(std::exchange(reads, {}));
        release();
    };
    if (stop->load()) {
        stopped();
        co_return result;
    }

    QList<ProbeSlot> groups;
    if (workersProbe) {
        // The probes are put into their tracks in the pool with the rest.
        if (!otherFiles.isEmpty()) {
            QList<AudioProbe> otherProbes = co_await awaitResult(probing);
            if (stop->load()) {
                stopped();
                co_return result;
            }
            groups.append(ProbeSlot{{}, std::move(otherFiles), std::move(otherProbes)});
        }
        // A pass over every read: in the pool, like the others.
        auto pickJob = [&reads] {
            QList<qsizetype> picked;
            for (qsizetype i = 0; i < reads.size(); ++i) {
                if (reads[i].track && !reads[i].track->durationMs()
                    && audioExtension(reads[i].path) == QLatin1String("mp3"))
                    picked.append(i);
            }
            return picked;
        };
        QList<qsizetype> mp3Files = co_await runInPool(std::move(pickJob));
        if (!mp3Files.isEmpty()) {
            QFuture<QList<AudioProbe>> mp3Probing = probeWithWorkers(reads, mp3Files);
            QList<AudioProbe> mp3Probes = co_await awaitResult(std::move(mp3Probing));
            if (stop->load()) {
                stopped();
                co_return result;
            }
            groups.append(ProbeSlot{{}, std::move(mp3Files), std::move(mp3Probes)});
        }
    } else if (input.options.ffmpeg) {
        QList<qsizetype> needProbe;
        for (qsizetype i = 0; i < reads.size(); ++i) {
            if (reads[i].track && (!reads[i].track->durationMs() || !reads[i].track->bitrateKbps()))
                needProbe.append(i);
        }
        if (!needProbe.isEmpty()) {
            const qsizetype runs = std::clamp<qsizetype>(QThread::idealThreadCount(), 1, needProbe.size());
            groups.resize(runs);
            const qsizetype per = (needProbe.size() + runs - 1) / runs;
            for (qsizetype i = 0; i < needProbe.size(); ++i) {
                ProbeSlot& group = groups[i / per];
                group.paths.append(reads[needProbe[i]].path);
                group.readIndexes.append(needProbe[i]);
            }
            const std::optional<QString> ffmpeg = input.options.ffmpeg;
            const int timeLimitMs = input.options.ffmpegTimeLimitMs;
            auto probeGroup = [ffmpeg, stop, timeLimitMs](ProbeSlot& group) {
                if (!group.paths.isEmpty())
                    group.probes = probeAudioFiles(group.paths, ffmpeg, stop.get(), timeLimitMs);
            };
            QFuture<void> probing = QtConcurrent::map(&workPool(), groups, probeGroup);
            co_await probing;
            if (stop->load()) {
                stopped();
                co_return result;
            }
        }
    }

    auto completeJob = [walked = std::move(walked), reads = std::move(reads), groups = std::move(groups),
                        result = std::move(result)]() mutable {
        completeScanResult(walked, reads, groups, result);
        return std::move(result);
    };
    co_return co_await runInPool(std::move(completeJob));
}

MergedScanResult mergeScanResult(const MusicLibraryScanResult& result, const QList<DesktopLibraryTrack>& current,
                                 const OrderedSet<QString>& excluded)
{
    QHash<QString, const DesktopLibraryTrack*> now;
    now.reserve(current.size());
    for (const DesktopLibraryTrack& track : current)
        now.insert(track.normalizedPath(), &track);
    MergedScanResult out;
    QList<DesktopLibraryTrack> merged;
    merged.reserve(result.entries.size());
    out.keys.reserve(result.entries.size());
    for (const MusicLibraryScanEntry& entry : result.entries) {
        if (excluded.contains(entry.normalizedPath))
            continue;
        const DesktopLibraryTrack* known = now.value(entry.normalizedPath, nullptr);
        if (entry.reused)
            merged.append(known ? *known : entry.track);
        else if (known && entry.previous && !(*known == *entry.previous))
            merged.append(*known); // changed meanwhile: the next scan reads it again
        else if (known)
            merged.append(mergeRereadTrack(entry.track, *known));
        else if (entry.previous)
            merged.append(mergeRereadTrack(entry.track, *entry.previous));
        else
            merged.append(entry.track);
        out.keys.insert(entry.normalizedPath);
    }
    now.clear();
    out.sorted = sortedByTitle(std::move(merged));
    out.unchanged = out.sorted == current;
    return out;
}

void reportLibrarySave(PageContext& page, const QString& error)
{
    page.library().scan().saveOwed = !error.isEmpty();
    if (error.isEmpty())
        return;
    // The tracks on screen are not on disk: said, not only logged, so no one trusts them.
    page.log(librarySaveFailedText(error));
    page.showSnackBar(librarySaveFailedText(error));
}

QCoro::Task<> runMusicLibraryScan(PageContext& page, bool saveWhenUnchanged)
{
    LibraryState& library = page.library();
    if (library.libraryScanRunning)
        co_return;
    QPointer<PageContext> self(&page);
    page.setState([&] { library.libraryScanRunning = true; });

    // Shared copies: the scan keys them in the pool.
    MusicLibraryScanInput input;
    input.folders = library.sourceFolders;
    input.excluded = library.excludedTrackPaths;
    input.library = library.libraryTracks();
    input.stop = library.scanStop;

    MusicLibraryScanResult scanned = co_await scanMusicFolders(std::move(input));
    auto result = std::make_shared<const MusicLibraryScanResult>(std::move(scanned));
    if (!stillShown(self) || result->stopped)
        co_return;

    for (const QString& error : result->fileErrors)
        page.log(QStringLiteral("Titel konnte nicht in die Mediathek aufgenommen werden: ") + error);
    if (!result->walkError.isEmpty()) {
        page.log(QStringLiteral("Mediathek konnte nicht vollständig aktualisiert werden: ") + result->walkError);
        page.showSnackBar(QStringLiteral("Mediathek konnte nicht aktualisiert werden: ") + result->walkError);
        page.setState([&] { library.libraryScanRunning = false; });
        co_return;
    }

    // Merged against the library as it is now, so that changes made during the scan survive;
    // in the pool over a shared copy, and again when the library changes meanwhile (after a
    // few rounds on the UI thread, where nothing can change it).
    MergedScanResult merged;
    for (int round = 0;; ++round) {
        if (round == 3) {
            merged = mergeScanResult(*result, library.libraryTracks(), library.excludedTrackPaths);
            break;
        }
        const quint64 revision = library.libraryTracksRevision();
        const QList<DesktopLibraryTrack> current = library.libraryTracks();
        const OrderedSet<QString> excluded = library.excludedTrackPaths;
        auto mergeJob = [result, current, excluded] { return mergeScanResult(*result, current, excluded); };
        merged = co_await runInPool(std::move(mergeJob));
        if (!stillShown(self))
            co_return;
        if (library.libraryTracksRevision() == revision && library.excludedTrackPaths == excluded)
            break;
    }

    if (library.mediaMonkeyImportRunning) {
        page.log(QStringLiteral(
            "Mediatheks-Scan verworfen, weil inzwischen ein MediaMonkey-Import gestartet wurde."));
        page.setState([&] { library.libraryScanRunning = false; });
        co_return;
    }

    const qsizetype count = merged.sorted.size();
    QString line = QStringLiteral("Mediathek aktualisiert: %1 Titel.").arg(count);
    if (result->unreachableFolders > 0)
        line += QStringLiteral(" %1 Ordner nicht erreichbar.").arg(result->unreachableFolders);

    // The same entries in the same order: nothing to apply, and an unchanged document is
    // not written again (at every start-up).
    // The result and the merge hold an entry per track: freed in the pool.
    releaseInPool(std::move(result));
    // After a failed save the document on disk lags behind: an unchanged result still saves.
    if (!saveWhenUnchanged && !library.scan().saveOwed && merged.unchanged) {
        releaseInPool(std::move(merged));
        page.log(line);
        page.setState([&] { library.libraryScanRunning = false; });
        co_return;
    }

    page.setState([&] {
        library.replaceLibraryTracks(std::move(merged.sorted));
        library.libraryUpdatedAt = page.clock().nowLocal();
        if (library.selectedTrack && !merged.keys.contains(library.selectedTrack->normalizedPath()))
            library.selectedTrack.reset();
    });
    releaseInPool(std::move(merged));

    co_await library.refreshAutoPlaylists(false);
    if (!stillShown(self))
        co_return;
    // Mixed in the pool: over a large library the mixes hold the UI thread for tens of ms.
    co_await library.refreshGeneratedMixesInPool();
    if (!stillShown(self))
        co_return;
    const QString error = co_await page.saveDesktopLibrary();
    if (!stillShown(self))
        co_return;

    page.log(line);
    reportLibrarySave(page, error);
    page.setState([&] { library.libraryScanRunning = false; });
}

} // namespace app
