#include "library/media_monkey/media_monkey_import.h"

#include "context/page_context.h"
#include "core/app_identity.h"
#include "core/app_support_writes.h"
#include "core/file_error_text.h"
#include "core/file_choice.h"
#include "core/heap_trim.h"
#include "core/own_error.h"
#include "core/platform/platform_files.h"
#include "core/run_in_pool.h"
#include "core/thread_priority.h"
#include "library/library_state.h"
#include "library/media_monkey/media_monkey_database.h"
#include "library/media_monkey/media_monkey_stop.h"
#include "library/tags/mp3_tag_writer.h"
#include "ui/dialog_actions.h"
#include "ui/question_dialog.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app {

namespace {

constexpr qint64 kCopyPiece = 1 << 20;
// The loop gives the event loop a turn at least this often.
constexpr qint64 kYieldEveryMs = 10;
// Attempts to build the updated list in the pool while the library keeps changing.
constexpr int kPoolApplyAttempts = 3;
// A loop that would end within one turn of the event loop still shows about this many
// progress steps.
constexpr qsizetype kProgressSteps = 10;

const QString kCompanions[] = {QStringLiteral("-wal"), QStringLiteral("-shm")};

// The import's long jobs run in a pool of their own: they hold their threads for the whole
// read, and the work pool's other jobs (covers, saves) would queue behind them.
QThreadPool& importPool()
{
    static QThreadPool pool;
    // Lookups, reading and matching run side by side.
    static const bool sized = [] {
        pool.setMaxThreadCount(3);
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
}

// The import's jobs run behind the UI thread, which stays free for the progress: on two busy
// cores its turns would otherwise wait for the jobs' time slices.
template<typename Job>
auto behindUi(Job job)
{
    return [job = std::move(job)]() mutable {
        lowerCurrentThreadPriority();
        return job();
    };
}

MediaMonkeyWriteHook& writeHook()
{
    static MediaMonkeyWriteHook hook;
    return hook;
}

MediaMonkeyGateHook& updateStartHook()
{
    static MediaMonkeyGateHook hook;
    return hook;
}

// Each library's import waiting to write its snapshot, so closing the program can end the
// wait. UI thread only.
QHash<const LibraryState*, std::weak_ptr<AppSupportWrites::Stop>>& snapshotWaits()
{
    static QHash<const LibraryState*, std::weak_ptr<AppSupportWrites::Stop>> waits;
    return waits;
}

// A copy of a file in the folder of its destination, not yet in place.
class StagedCopy {
public:
    // The error text, empty on success.
    QString copy(const QString& from, const QString& to)
    {
        to_ = to;
        QFile input(from);
        if (!input.open(QIODevice::ReadOnly))
            return from + QStringLiteral(": ") + fileErrorText(input);
        temporary_ = std::make_unique<QTemporaryFile>(to + QStringLiteral(".XXXXXX"));
        if (!temporary_->open())
            return to + QStringLiteral(": ") + fileErrorText(*temporary_);
        QByteArray piece(kCopyPiece, Qt::Uninitialized);
        for (;;) {
            const qint64 got = input.read(piece.data(), kCopyPiece);
            if (got < 0)
                return from + QStringLiteral(": ") + fileErrorText(input);
            if (got == 0)
                break;
            if (temporary_->write(piece.constData(), got) != got)
                return to + QStringLiteral(": ") + fileErrorText(*temporary_);
        }
        if (!temporary_->flush())
            return to + QStringLiteral(": ") + fileErrorText(*temporary_);
        temporary_->close();
        return {};
    }
    // Puts the copy in the destination's place.
    QString commit()
    {
        const QString error = replaceFile(temporary_->fileName(), to_);
        if (!error.isEmpty())
            return to_ + QStringLiteral(": ") + error;
        temporary_->setAutoRemove(false);
        return {};
    }

private:
    QString to_;
    std::unique_ptr<QTemporaryFile> temporary_; // removed unless committed
};

QString copyFileOver(const QString& from, const QString& to)
{
    StagedCopy staged;
    QString error = staged.copy(from, to);
    return error.isEmpty() ? staged.commit() : error;
}

QString removeFile(const QString& path)
{
    QFile file(path);
    if (!file.exists() || file.remove())
        return {};
    return path + QStringLiteral(": ") + fileErrorText(file);
}

} // namespace

QString mediaMonkeyImportFolder() { return appSupportFolder() + QStringLiteral("/mediamonkey_import"); }

QString mediaMonkeySnapshotFile(const QString& folder) { return folder + QStringLiteral("/MM5_letzter_import.db"); }

QString mediaMonkeyPreviousSnapshotFile(const QString& folder)
{
    return mediaMonkeySnapshotFile(folder) + QStringLiteral(".vorherige_sicherung");
}

QString copyMediaMonkeySnapshot(const QString& chosen, const QString& folder)
{
    if (!QFileInfo(chosen).isFile())
        return QStringLiteral("Die ausgewählte Datei wurde nicht gefunden.");
    if (QString error = createFolder(folder); !error.isEmpty())
        return error;
    const QString snapshot = mediaMonkeySnapshotFile(folder);
    const QString previous = mediaMonkeyPreviousSnapshotFile(folder);

    // The chosen files are copied first: a failure there changes nothing in the folder.
    StagedCopy main;
    if (QString error = main.copy(chosen, snapshot); !error.isEmpty())
        return error;
    std::vector<std::pair<QString, std::unique_ptr<StagedCopy>>> companions;
    for (const QString& suffix : kCompanions) {
        if (!QFileInfo(chosen + suffix).isFile())
            continue;
        auto staged = std::make_unique<StagedCopy>();
        if (QString error = staged->copy(chosen + suffix, snapshot + suffix); !error.isEmpty())
            return error;
        companions.emplace_back(suffix, std::move(staged));
    }

    if (QFileInfo::exists(snapshot)) {
        if (QString error = copyFileOver(snapshot, previous); !error.isEmpty())
            return error;
        for (const QString& suffix : kCompanions) {
            const bool present = QFileInfo(snapshot + suffix).isFile();
            const QString error
                = present ? copyFileOver(snapshot + suffix, previous + suffix) : removeFile(previous + suffix);
            if (!error.isEmpty())
                return error;
        }
    }
    for (const QString& suffix : kCompanions) {
        if (QString error = removeFile(snapshot + suffix); !error.isEmpty())
            return error;
    }
    if (QString error = main.commit(); !error.isEmpty())
        return error;
    for (auto& [suffix, staged] : companions) {
        if (QString error = staged->commit(); !error.isEmpty())
            return error;
    }
    return {};
}

QString readMediaMonkeyDatabase(const QString& chosen, const QString& folder, MediaMonkeyRows& songs,
                                MediaMonkeyRowStream* stream, const MediaMonkeyReadLimits& limits)
{
    struct Finish {
        MediaMonkeyRowStream* stream;
        ~Finish()
        {
            if (stream)
                stream->finish();
        }
    } finish{stream};
    // A stop before the copy leaves the snapshots as they were.
    if (limits.stop && limits.stop->load())
        return QStringLiteral("Der Import wurde abgebrochen.");
    if (QString error = copyMediaMonkeySnapshot(chosen, folder); !error.isEmpty())
        return error;
    MediaMonkeyDatabase database;
    if (QString error = database.open(mediaMonkeySnapshotFile(folder)); !error.isEmpty())
        return error;
    std::function<void(const char*)> added;
    if (stream)
        added = [stream](const char* record) { stream->push(record); };
    const QString error = database.readSongs(songs, added, limits);
    database.close();
    if (error.isEmpty() && songs.isEmpty())
        return QStringLiteral("In dieser Datenbank wurden keine Songdaten gefunden.");
    return error;
}

namespace {

QString logCounts(const MediaMonkeyCounts& counts)
{
    QString line = QString::number(counts.matched) + QStringLiteral(" Titel zugeordnet, ")
                   + QString::number(counts.mp3Written) + QStringLiteral(" MP3-Dateien beschrieben");
    if (counts.nonMp3Kept > 0)
        line += QStringLiteral(", ") + QString::number(counts.nonMp3Kept)
                + QStringLiteral(" weitere Titel lokal übernommen");
    if (counts.writeErrors > 0)
        line += QStringLiteral(", ") + QString::number(counts.writeErrors) + QStringLiteral(" Fehler");
    return line + QLatin1Char('.');
}

} // namespace

QString mediaMonkeyLogLine(const MediaMonkeyCounts& counts)
{
    return QStringLiteral("MediaMonkey-Import: ") + logCounts(counts);
}

QString mediaMonkeySnackBarText(const MediaMonkeyCounts& counts)
{
    QString text = QString::number(counts.matched) + QStringLiteral(" Titel zugeordnet · ")
                   + QString::number(counts.mp3Written) + QStringLiteral(" MP3-Dateien geschrieben.");
    const auto add = [&text](int count, const QString& what) {
        if (count > 0)
            text += QLatin1Char(' ') + QString::number(count) + what;
    };
    add(counts.notFound, QStringLiteral(" nicht in der Mediathek gefunden."));
    add(counts.ambiguous, QStringLiteral(" wegen gleichem Dateinamen nicht eindeutig."));
    add(counts.nonMp3Kept, QStringLiteral(" Nicht-MP3 nur lokal übernommen."));
    add(counts.writeErrors, QStringLiteral(" Dateien konnten nicht geschrieben werden."));
    return text;
}

namespace {

// The lookups' track that stands for the path of a matched one: the first of two with one
// path, which the lookups keep.
qsizetype trackOfPath(const MediaMonkeyLookups& lookups, qsizetype matched)
{
    return lookups.indexOfNormalizedPath(lookups.tracks()[matched].normalizedPath());
}

// Entries that share their path with an earlier one take that one's song; `updated` holds the
// others already.
void updateSharedPaths(QList<DesktopLibraryTrack>& updated, const MediaMonkeyLookups& lookups,
                       const PrefaultedArray<qint32>& songOfTrack, const std::vector<const char*>& records,
                       MediaMonkeyRows::TextShare& share)
{
    const QList<DesktopLibraryTrack>& tracks = lookups.tracks();
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const qsizetype known = lookups.indexOfNormalizedPath(tracks[i].normalizedPath());
        if (known == i || songOfTrack[known] < 0)
            continue;
        updated[i] = mergeMediaMonkeySong(tracks[i],
                                          MediaMonkeyRows::libraryValuesOf(records[size_t(songOfTrack[known])], share));
    }
}

} // namespace

QList<DesktopLibraryTrack> applyMediaMonkeySongsWhileRead(const MediaMonkeyLookups& lookups,
                                                          MediaMonkeyRowStream& stream)
{
    const QList<DesktopLibraryTrack>& tracks = lookups.tracks();
    QList<DesktopLibraryTrack> updated = tracks;
    updated.detach();
    PrefaultedArray<qint32> songOfTrack(tracks.size(), -1);
    std::vector<const char*> records;
    std::vector<const char*> taken;
    MediaMonkeyRows::TextShare share;
    while (stream.take(taken)) {
        for (const char* record : taken) {
            const qint32 song = qint32(records.size());
            records.push_back(record);
            const MediaMonkeyLookups::Match match = lookups.match(MediaMonkeyRows::valueOf(record, 0));
            if (match.outcome != MediaMonkeyLookups::Outcome::Matched)
                continue;
            // A later song for the same track replaces an earlier one's values.
            const qsizetype at = trackOfPath(lookups, match.index);
            songOfTrack[at] = song;
            updated[at] = mergeMediaMonkeySong(tracks[at], MediaMonkeyRows::libraryValuesOf(record, share));
        }
    }
    updateSharedPaths(updated, lookups, songOfTrack, records, share);
    return updated;
}

QList<DesktopLibraryTrack> applyMediaMonkeySongs(QList<DesktopLibraryTrack> tracks,
                                                 const MediaMonkeyLookups& lookups,
                                                 const MediaMonkeyRows& songs, qsizetype songCount)
{
    const qsizetype count = songCount < 0 ? songs.size() : std::min(songCount, songs.size());
    // For each of the lookups' tracks, the last song matched to its path (-1: none).
    PrefaultedArray<qint32> songOfTrack(lookups.tracks().size(), -1);
    for (qsizetype i = 0; i < count; ++i) {
        const MediaMonkeyLookups::Match match = lookups.match(songs.value(i, 0));
        if (match.outcome == MediaMonkeyLookups::Outcome::Matched)
            songOfTrack[trackOfPath(lookups, match.index)] = qint32(i);
    }
    MediaMonkeyRows::TextShare share;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const qsizetype known = lookups.indexOfNormalizedPath(tracks.at(i).normalizedPath());
        const qint32 song = known < 0 ? -1 : songOfTrack[known];
        if (song >= 0)
            tracks[i] = mergeMediaMonkeySong(tracks.at(i), songs.libraryValues(song, share));
    }
    return tracks;
}

void stopMediaMonkeyImport(LibraryState& library)
{
    library.mediaMonkeyStop->store(true);
    if (const std::shared_ptr<AppSupportWrites::Stop> waiting = snapshotWaits().take(&library).lock())
        waiting->stop();
}

void setMediaMonkeyWriteHook(MediaMonkeyWriteHook hook) { writeHook() = std::move(hook); }

void setMediaMonkeyUpdateStartHook(MediaMonkeyGateHook hook) { updateStartHook() = std::move(hook); }

namespace {

// The import's large tables: the songs, the lookups with the list they were built from, and
// that list with the songs' values.
struct ImportTables {
    std::shared_ptr<const MediaMonkeyRows> songs;
    std::shared_ptr<const MediaMonkeyLookups> lookups;
    QFuture<QList<DesktopLibraryTrack>> updated; // the library as the lookups saw it, updated

    // Freeing 100,000 songs and the list they were matched against keeps a thread busy for
    // tens of milliseconds: the pool does it, not the UI thread, however the run ends; the
    // freed heap then goes back to the system.
    ~ImportTables()
    {
        auto release = [songs = std::move(songs), lookups = std::move(lookups), updated = std::move(updated)]() mutable {
            songs.reset();
            lookups.reset();
            updated = {};
            returnFreedHeap();
        };
        (void)QtConcurrent::run(&importPool(), behindUi(std::move(release)));
    }
};

using SharedLookups = std::shared_ptr<const MediaMonkeyLookups>;

SharedLookups buildLookups(QList<DesktopLibraryTrack> tracks)
{
    return std::make_shared<const MediaMonkeyLookups>(std::move(tracks));
}

// What the loop does with each song, worked out in the pool so that the loop on the UI
// thread only counts, shows the progress and writes the MP3 tags: the index of the MP3 track
// whose tags the song goes into, or one of these.
constexpr qint32 kSongNotFound = -1;
constexpr qint32 kSongAmbiguous = -2;
constexpr qint32 kSongKeptLocally = -3; // matched a track that is no MP3 file

std::vector<qint32> planSongs(const MediaMonkeyLookups& lookups, const MediaMonkeyRows& songs)
{
    std::vector<qint32> plan(size_t(songs.size()), kSongNotFound);
    for (qsizetype i = 0; i < songs.size(); ++i) {
        const MediaMonkeyLookups::Match match = lookups.match(songs.value(i, 0));
        if (match.outcome == MediaMonkeyLookups::Outcome::Ambiguous)
            plan[size_t(i)] = kSongAmbiguous;
        else if (match.outcome == MediaMonkeyLookups::Outcome::Matched)
            plan[size_t(i)] = lookups.tracks()[match.index].path().endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)
                ? qint32(match.index)
                : kSongKeptLocally;
    }
    return plan;
}

void reportFailure(PageContext& page, const QString& error)
{
    page.log(QStringLiteral("MediaMonkey-Import fehlgeschlagen: ") + error);
    page.showSnackBar(QStringLiteral("MediaMonkey-Daten konnten nicht importiert werden: ") + error);
}

const QString kCancelled = QStringLiteral("MediaMonkey-Import abgebrochen.");

// Cancelled before anything reached the library or a file.
void reportCancelledUnchanged(PageContext& page)
{
    page.log(kCancelled);
    page.showSnackBar(kCancelled + QStringLiteral(" Mediathek und Dateien bleiben unverändert."));
}

// Cancelled in the tag writes, once the songs handled so far are in the library and saved.
void reportCancelled(PageContext& page, const MediaMonkeyCounts& counts)
{
    page.log(QStringLiteral("MediaMonkey-Import abgebrochen: ") + logCounts(counts));
    page.showSnackBar(kCancelled + QLatin1Char(' ') + mediaMonkeySnackBarText(counts));
}

// The import once its flag is set: copy and read the snapshot, match its songs, write the
// MP3 tags, put the values into the library, refresh the lists and save. False when the
// page went away meanwhile; a failure comes back as the error text.
QCoro::Task<bool> runImport(PageContext& page, QString chosen, QString* error)
{
    const QPointer<PageContext> self(&page);
    LibraryState& library = page.library();
    // A crafted database ends the read with its reason; the user's cancel and closing the
    // program end the run at its next step.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    library.mediaMonkeyStop = stop;
    const auto stopped = [&stop] { return stop->load(); };

    // The snapshot is written into the application-support folder and read there, its
    // companions too: both wait while a restore holds the folder's writes, and the restore
    // waits for them.
    auto gateStop = std::make_shared<AppSupportWrites::Stop>();
    snapshotWaits().insert(&library, gateStop);
    auto entering = appSupportWrites().enter(gateStop);
    std::optional<AppSupportWrites::Pass> pass = co_await entering;
    // The wait is over; the key is never dereferenced, so the library may be gone.
    if (snapshotWaits().value(&library).lock() == gateStop)
        snapshotWaits().remove(&library);
    if (!stillShown(self))
        co_return false;
    if (!pass) {
        // Only a stop ends the wait without a pass.
        reportCancelledUnchanged(page);
        co_return true;
    }
    ImportTables tables;

    // The lookups are built in the pool while the snapshot is copied and read, and the songs
    // are matched and the updated list built as they are read; a library changed meanwhile
    // has the lookups built again, and the updated list once the tags are written.
    const quint64 updatedRevision = library.libraryTracksRevision();
    auto lookupsJob = [tracks = library.libraryTracks()] { return buildLookups(tracks); };
    QFuture<SharedLookups> lookupsBuilt = QtConcurrent::run(&importPool(), behindUi(lookupsJob));
    auto rows = std::make_shared<MediaMonkeyRows>();
    tables.songs = rows;
    auto stream = std::make_shared<MediaMonkeyRowStream>();
    auto readJob = [chosen, folder = mediaMonkeyImportFolder(), rows, stream, stop] {
        MediaMonkeyReadLimits limits;
        limits.stop = stop.get();
        return readMediaMonkeyDatabase(chosen, folder, *rows, stream.get(), limits);
    };
    QFuture<QString> reading = QtConcurrent::run(&importPool(), behindUi(readJob));
    // Queued after both, so it never waits for a job that has not started. It may start
    // after the loop below has the lookups: both read the future's result, neither takes it.
    QFuture<void> startGate;
    if (const MediaMonkeyGateHook& hook = updateStartHook())
        startGate = hook();
    auto updateJob = [lookupsBuilt, rows, stream, startGate]() mutable {
        startGate.waitForFinished();
        const SharedLookups lookups = lookupsBuilt.result();
        return applyMediaMonkeySongsWhileRead(*lookups, *stream);
    };
    tables.updated = QtConcurrent::run(&importPool(), behindUi(updateJob));
    const QString readError = co_await awaitResult(reading);
    pass.reset();
    if (!stillShown(self))
        co_return false;
    // Until the tag writes begin, a cancel leaves library and files as they were.
    if (stopped()) {
        reportCancelledUnchanged(page);
        co_return true;
    }
    if (!readError.isEmpty()) {
        *error = readError;
        co_return true;
    }
    tables.lookups = co_await awaitSharedResult(lookupsBuilt);
    lookupsBuilt = {};
    if (!stillShown(self))
        co_return false;
    if (library.libraryTracksRevision() != updatedRevision && !stopped()) {
        auto rebuildJob = [tracks = library.libraryTracks()] { return buildLookups(tracks); };
        tables.lookups = co_await runInPool(behindUi(std::move(rebuildJob)), &importPool());
        if (!stillShown(self))
            co_return false;
    }
    if (stopped()) {
        reportCancelledUnchanged(page);
        co_return true;
    }
    auto planJob = [held = tables.lookups, rows = tables.songs] { return planSongs(*held, *rows); };
    const std::vector<qint32> plan = co_await runInPool(behindUi(std::move(planJob)), &importPool());
    if (!stillShown(self))
        co_return false;
    if (stopped()) {
        reportCancelledUnchanged(page);
        co_return true;
    }
    const MediaMonkeyRows& songs = *tables.songs;
    const MediaMonkeyLookups& lookups = *tables.lookups;
    const qsizetype total = songs.size();

    page.setState([&] {
        library.mediaMonkeyTotal = int(total);
        library.mediaMonkeyChecked = 0;
        library.mediaMonkeyMatched = 0;
        library.mediaMonkeyMp3Written = 0;
        library.mediaMonkeyNotFound = 0;
        library.mediaMonkeyAmbiguous = 0;
        library.mediaMonkeyNonMp3Kept = 0;
        library.mediaMonkeyWriteErrors = 0;
        library.mediaMonkeyStatus = QStringLiteral("Titel werden zugeordnet ...");
    });

    // Every third song becomes the progress; only what stands when the event loop gets a
    // turn can be seen, so the status text is made then.
    qsizetype progress = 0;
    qsizetype published = -1;
    MediaMonkeyCounts counts;
    // The counts of the songs before the progress go with it, so the card counts as the run
    // goes and never counts more songs than it says were checked.
    MediaMonkeyCounts progressCounts;
    const auto publish = [&] {
        if (progress == published)
            return;
        published = progress;
        page.setState([&] {
            library.mediaMonkeyChecked = int(published);
            library.mediaMonkeyMatched = progressCounts.matched;
            library.mediaMonkeyMp3Written = std::max(library.mediaMonkeyMp3Written, progressCounts.mp3Written);
            library.mediaMonkeyNotFound = progressCounts.notFound;
            library.mediaMonkeyAmbiguous = progressCounts.ambiguous;
            library.mediaMonkeyNonMp3Kept = progressCounts.nonMp3Kept;
            library.mediaMonkeyWriteErrors = progressCounts.writeErrors;
            library.mediaMonkeyStatus = songs.statusText(published);
        });
    };
    // A fast run still shows its progress in several steps.
    const qsizetype yieldEverySongs = std::max<qsizetype>(3, total / kProgressSteps);
    qsizetype lastYield = 0;
    QElapsedTimer sinceYield;
    sinceYield.start();
    // The songs handled when a cancel stops the loop before the next file; the library then
    // takes exactly their values.
    qsizetype handled = total;
    for (qsizetype i = 0; i < total; ++i) {
        if (stopped()) {
            handled = i;
            break;
        }
        if (i % 3 == 0) {
            progress = i;
            progressCounts = counts;
        }
        if (sinceYield.elapsed() >= kYieldEveryMs || i - lastYield >= yieldEverySongs) {
            publish();
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!stillShown(self))
                co_return false;
            if (stopped()) {
                handled = i;
                break;
            }
            sinceYield.restart();
            lastYield = i;
        }

        const qint32 planned = plan[size_t(i)];
        if (planned == kSongAmbiguous) {
            ++counts.ambiguous;
            continue;
        }
        if (planned == kSongNotFound) {
            ++counts.notFound;
            continue;
        }
        if (planned == kSongKeptLocally) {
            ++counts.matched;
            ++counts.nonMp3Kept;
            continue;
        }
        const DesktopLibraryTrack& track = lookups.tracks()[planned];

        const MediaMonkeySong song = songs.song(i);
        const DesktopLibraryTrack merged = mergeMediaMonkeySong(track, song);
        TagWriteOptions options;
        options.extraText = song.id3TextValues();
        options.comment = song.comment;
        options.lyrics = song.lyrics;
        options.playCount = merged.playCount();
        options.rating = song.stars();
        publish();
        if (const MediaMonkeyWriteHook& hook = writeHook()) {
            const QFuture<void> held = hook(track.path());
            co_await held;
            if (!stillShown(self))
                co_return false;
            if (stopped()) {
                handled = i;
                break;
            }
        }
        ++counts.matched;
        auto writing = writeEmbeddedMetadata(track.path(), merged, options);
        const TagWriteResult written = co_await writing;
        if (!stillShown(self))
            co_return false;
        sinceYield.restart();
        lastYield = i;
        if (!written.error.isEmpty()) {
            ++counts.writeErrors;
            continue;
        }
        ++counts.mp3Written;
        if (counts.mp3Written % 3 == 0)
            page.setState([&] { library.mediaMonkeyMp3Written = counts.mp3Written; });
    }
    const bool cancelled = handled < total;
    if (!cancelled)
        publish();
    if (cancelled && counts.matched == 0) {
        page.setState([&] {
            library.mediaMonkeyChecked = int(handled);
            library.mediaMonkeyNotFound = counts.notFound;
            library.mediaMonkeyAmbiguous = counts.ambiguous;
        });
        reportCancelledUnchanged(page);
        co_return true;
    }

    // The songs' values go onto the entries as they are now, so what changed during the
    // loop (a cover, a range) stays; a library changed while the list is built is built again.
    // The list built while reading holds every song, so a cancelled run builds its own.
    std::optional<QList<DesktopLibraryTrack>> updated;
    if (!cancelled) {
        QList<DesktopLibraryTrack> built = co_await awaitResult(tables.updated);
        if (!stillShown(self))
            co_return false;
        if (library.libraryTracksRevision() == updatedRevision)
            updated = std::move(built);
    }
    for (int attempt = 0; attempt < kPoolApplyAttempts && !updated; ++attempt) {
        const quint64 revision = library.libraryTracksRevision();
        auto applyJob = [tracks = library.libraryTracks(), held = tables.lookups, rows = tables.songs, handled] {
            return applyMediaMonkeySongs(tracks, *held, *rows, handled);
        };
        QList<DesktopLibraryTrack> built = co_await runInPool(behindUi(std::move(applyJob)), &importPool());
        if (!stillShown(self))
            co_return false;
        if (library.libraryTracksRevision() == revision)
            updated = std::move(built);
    }
    if (!updated)
        updated = applyMediaMonkeySongs(library.libraryTracks(), lookups, songs, handled);
    page.setState([&] {
        library.replaceLibraryTracks(std::move(*updated));
        library.mediaMonkeyChecked = int(handled);
        library.mediaMonkeyMatched = counts.matched;
        library.mediaMonkeyMp3Written = counts.mp3Written;
        library.mediaMonkeyNotFound = counts.notFound;
        library.mediaMonkeyAmbiguous = counts.ambiguous;
        library.mediaMonkeyNonMp3Kept = counts.nonMp3Kept;
        library.mediaMonkeyWriteErrors = counts.writeErrors;
        library.mediaMonkeyStatus = QStringLiteral("Mediathek wird gespeichert ...");
    });

    auto refreshing = library.refreshAutoPlaylists(false);
    co_await refreshing;
    if (!stillShown(self))
        co_return false;
    auto saving = page.saveDesktopLibrary();
    *error = co_await saving;
    if (!stillShown(self))
        co_return false;
    if (!error->isEmpty())
        co_return true;
    if (cancelled) {
        reportCancelled(page, counts);
        co_return true;
    }
    page.log(mediaMonkeyLogLine(counts));
    page.showSnackBar(mediaMonkeySnackBarText(counts));
    co_return true;
}

} // namespace

QCoro::Task<> importMediaMonkeyDatabase(PageContext& page)
{
    const QPointer<PageContext> self(&page);
    LibraryState& library = page.library();
    if (library.mediaMonkeyImportRunning)
        co_return;
    if (library.libraryTracks().isEmpty()) {
        page.showSnackBar(QStringLiteral(
            "Lies zuerst mindestens einen Musikordner ein, damit Titel zugeordnet werden können."));
        co_return;
    }
    auto choosing = chooseFile(QStringLiteral("MediaMonkey-Datenbank"), {QStringLiteral("db")});
    const QString chosen = co_await choosing;
    if (!stillShown(self) || chosen.isEmpty())
        co_return;

    const QPointer<QuestionDialog> dialog = new QuestionDialog(
        QStringLiteral("MediaMonkey-Daten übernehmen?"),
        QStringLiteral("Zorvik's Music Player legt zuerst eine lokale Momentaufnahme der gewählten MM5.DB an. "
                       "Anschließend werden passende Titel über Speicherort und Dateiname zugeordnet. MP3-Dateien "
                       "erhalten die übernommenen Informationen direkt in ihren ID3-Tags; die Originaldatenbank "
                       "bleibt unverändert."),
        QStringLiteral("Abbrechen"), QStringLiteral("Jetzt importieren"), {}, dialogParentWindow());
    dialog->setObjectName(QStringLiteral("mediaMonkeyQuestionDialog"));
    auto asking = openDialogOnce(dialog);
    const std::optional<bool> answer = co_await asking;
    // A second import may have started while this one's dialogs were open.
    if (!isConfirmed(answer) || !stillShown(self) || library.mediaMonkeyImportRunning)
        co_return;

    page.setState([&] { library.mediaMonkeyImportRunning = true; });
    QString error;
    bool shown = false;
    try {
        auto running = runImport(page, chosen, &error);
        shown = co_await running;
    } catch (const std::exception& failure) {
        error = errorMessage(failure);
        shown = stillShown(self);
    }
    if (!shown)
        co_return;
    if (!error.isEmpty())
        reportFailure(page, error);
    page.setState([&] {
        library.mediaMonkeyImportRunning = false;
        library.mediaMonkeyStatus.clear();
    });
}

} // namespace app
