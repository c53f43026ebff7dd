/*
 * Runs the import as a coroutine: it takes a snapshot of the chosen database, reads the songs from
 * that, matches them to library tracks, writes tags into the matched MP3 files, and finally
 * replaces and saves the library's list. Copying, reading and matching run as thread pool jobs on
 * values they own, while page and library are touched between the waits. The page can go away
 * during a wait, so stillShown is asked before either is used again. mediaMonkeyImportRunning is
 * set once the user has confirmed and keeps a second import from starting.
 */
#include "library/media_monkey_import.h"

#include "core/app_identity.h"
#include "core/file_choice.h"
#include "core/platform_files.h"
#include "library/library_state.h"
#include "library/media_monkey_database.h"
#include "library/mp3_tag_writer.h"
#include "shell/sync_page_state.h"
#include "ui/dialog_actions.h"
#include "ui/question_dialog.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace app {

namespace {

// Copying in pieces of 1 MiB keeps memory use independent of the database's size.
constexpr qint64 kCopyPiece = 1 << 20;
// The loop gives the event loop a turn at least this often.
constexpr qint64 kYieldEveryMs = 10;
// Attempts to build the updated list in the pool while the library keeps changing.
constexpr int kPoolApplyAttempts = 3;

// SQLite may hold committed changes in the -wal file that the main file does not have yet, so the
// main file alone could be out of date. The -shm file is the index to the -wal.
const QString kCompanions[] = {QStringLiteral("-wal"), QStringLiteral("-shm")};

// A function-local static is built on first use, so it does not depend on the order in which
// static objects are initialised.
MediaMonkeyWriteHook& writeHook()
{
    static MediaMonkeyWriteHook hook;
    return hook;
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
            return from + QStringLiteral(": ") + input.errorString();
        // In the same folder it is on the same file system as the destination. QTemporaryFile
        // replaces the X's with a unique part, so staged copies do not collide.
        temporary_ = std::make_unique<QTemporaryFile>(to + QStringLiteral(".XXXXXX"));
        if (!temporary_->open())
            return to + QStringLiteral(": ") + temporary_->errorString();
        QByteArray piece(kCopyPiece, Qt::Uninitialized);
        for (;;) {
            const qint64 got = input.read(piece.data(), kCopyPiece);
            // A negative count is a read error and 0 is the end of the file; mixing them up would
            // pass a truncated copy as complete.
            if (got < 0)
                return from + QStringLiteral(": ") + input.errorString();
            if (got == 0)
                break;
            if (temporary_->write(piece.constData(), got) != got)
                return to + QStringLiteral(": ") + temporary_->errorString();
        }
        // Buffered bytes may fail to reach the disk only now, for example when it is full, so this
        // is checked before the copy counts as good.
        if (!temporary_->flush())
            return to + QStringLiteral(": ") + temporary_->errorString();
        temporary_->close();
        return {};
    }
    // Puts the copy in the destination's place.
    QString commit()
    {
        // Needs a successful copy() before it, which sets both `temporary_` and `to_`.
        const QString error = replaceFile(temporary_->fileName(), to_);
        if (!error.isEmpty())
            return to_ + QStringLiteral(": ") + error;
        // Switched off only after the replacement worked. Until then the destructor deletes the
        // staged file, so an early return leaves no leftovers.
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

// A file that does not exist counts as removed, so callers need not check first.
QString removeFile(const QString& path)
{
    QFile file(path);
    if (!file.exists() || file.remove())
        return {};
    return path + QStringLiteral(": ") + file.errorString();
}

} // namespace

QString mediaMonkeyImportFolder() { return appSupportFolder() + QStringLiteral("/mediamonkey_import"); }

QString mediaMonkeySnapshotFile(const QString& folder) { return folder + QStringLiteral("/MM5_letzter_import.db"); }

QString mediaMonkeyPreviousSnapshotFile(const QString& folder)
{
    return mediaMonkeySnapshotFile(folder) + QStringLiteral(".vorherige_sicherung");
}

// Works in an order that keeps the old snapshot as long as possible: stage the chosen files, back
// up the present snapshot, remove its companions, then put the staged files in place. The first
// error ends it and is returned; copies not yet committed are deleted with their StagedCopy
// objects.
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
        // A missing companion is normal: SQLite usually removes both when the last connection
        // closes.
        if (!QFileInfo(chosen + suffix).isFile())
            continue;
        auto staged = std::make_unique<StagedCopy>();
        if (QString error = staged->copy(chosen + suffix, snapshot + suffix); !error.isEmpty())
            return error;
        companions.emplace_back(suffix, std::move(staged));
    }

    // On the first import there is no snapshot and so nothing to back up.
    if (QFileInfo::exists(snapshot)) {
        if (QString error = copyFileOver(snapshot, previous); !error.isEmpty())
            return error;
        // The backup has to be a matching set. If the present snapshot has no -wal, one left from
        // an older backup is deleted, or it would stand beside a main file it does not belong to.
        for (const QString& suffix : kCompanions) {
            const bool present = QFileInfo(snapshot + suffix).isFile();
            const QString error
                = present ? copyFileOver(snapshot + suffix, previous + suffix) : removeFile(previous + suffix);
            if (!error.isEmpty())
                return error;
        }
    }
    // Done before the new main file arrives. If the chosen database has no -wal, the last import's
    // would otherwise stay and be taken for the new file's.
    for (const QString& suffix : kCompanions) {
        if (QString error = removeFile(snapshot + suffix); !error.isEmpty())
            return error;
    }
    if (QString error = main.commit(); !error.isEmpty())
        return error;
    // An error here keeps readMediaMonkeyDatabase from opening a snapshot whose companions are not
    // all in place.
    for (auto& [suffix, staged] : companions) {
        if (QString error = staged->commit(); !error.isEmpty())
            return error;
    }
    return {};
}

// Runs on a pool thread, so it touches neither page nor library and reports problems through
// read.error. SQLite opens the snapshot; the chosen file is merely read for copying.
MediaMonkeyRead readMediaMonkeyDatabase(const QString& chosen, const QString& folder)
{
    MediaMonkeyRead read;
    read.error = copyMediaMonkeySnapshot(chosen, folder);
    if (!read.error.isEmpty())
        return read;
    MediaMonkeyDatabase database;
    read.error = database.open(mediaMonkeySnapshotFile(folder));
    if (!read.error.isEmpty())
        return read;
    MediaMonkeyDatabase::Songs songs = database.readSongs();
    database.close();
    read.error = songs.error;
    read.songs = std::move(songs.songs);
    // No songs counts as a failure, so a result without an error has at least one song.
    if (read.error.isEmpty() && read.songs.isEmpty())
        read.error = QStringLiteral("In dieser Datenbank wurden keine Songdaten gefunden.");
    return read;
}

// Zero counts of the optional parts are left out. With 12 matched, 10 written, 2 not MP3 and no
// errors it ends in "10 MP3-Dateien beschrieben, 2 weitere Titel lokal übernommen."
QString mediaMonkeyLogLine(const MediaMonkeyCounts& counts)
{
    QString line = QStringLiteral("MediaMonkey-Import: ") + QString::number(counts.matched)
                   + QStringLiteral(" Titel zugeordnet, ") + QString::number(counts.mp3Written)
                   + QStringLiteral(" MP3-Dateien beschrieben");
    if (counts.nonMp3Kept > 0)
        line += QStringLiteral(", ") + QString::number(counts.nonMp3Kept)
                + QStringLiteral(" weitere Titel lokal übernommen");
    if (counts.writeErrors > 0)
        line += QStringLiteral(", ") + QString::number(counts.writeErrors) + QStringLiteral(" Fehler");
    return line + QLatin1Char('.');
}

// Also names the songs that were not found or were ambiguous, which the log line leaves out.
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

// `updates` maps a normalised path to an index into `songs`, so both must come from the same run.
// Paths no longer in the library are passed over. If two entries share a path, both take the
// values, although the lookup names just the first.
QList<DesktopLibraryTrack> applyMediaMonkeySongs(QList<DesktopLibraryTrack> tracks,
                                                 const QHash<QString, qsizetype>& updates,
                                                 const QList<MediaMonkeySong>& songs)
{
    for (DesktopLibraryTrack& track : tracks) {
        const auto update = updates.constFind(track.normalizedPath());
        if (update != updates.constEnd())
            track = mergeMediaMonkeySong(track, songs[*update]);
    }
    return tracks;
}

// runImport asks for the hook before each MP3 write, so a new one takes effect from the next file
// on.
void setMediaMonkeyWriteHook(MediaMonkeyWriteHook hook) { writeHook() = std::move(hook); }

namespace {

// Freeing 100,000 songs and the list they were matched against keeps a thread busy for tens
// of milliseconds: the pool does it, not the UI thread.
template<typename... Values>
void releaseInPool(Values&&... values)
{
    // The job's body is empty; the work lies in destroying the tuple it carries.
    auto release = [held = std::make_tuple(std::forward<Values>(values)...)] {};
    (void)QtConcurrent::run(std::move(release));
}

void reportFailure(SyncPageState& page, const QString& error)
{
    page.log(QStringLiteral("MediaMonkey-Import fehlgeschlagen: ") + error);
    page.showSnackBar(QStringLiteral("MediaMonkey-Daten konnten nicht importiert werden: ") + error);
}

// Steps 6 to 11 once the flag is set; false when the page went away meanwhile. A failure
// comes back as the error text.
QCoro::Task<bool> runImport(SyncPageState& page, QString chosen, QString* error)
{
    // Turns null when the page is deleted, so it can still be asked after a co_await. `page` and
    // `library` are plain references and must not be used before that check.
    const QPointer<SyncPageState> self(&page);
    LibraryState& library = page.library();

    // Path and folder are captured by value, so the job needs nothing from the page while it runs.
    auto readJob = [chosen, folder = mediaMonkeyImportFolder()] { return readMediaMonkeyDatabase(chosen, folder); };
    MediaMonkeyRead read = co_await QtConcurrent::run(readJob);
    if (!stillShown(self))
        co_return false;
    if (!read.error.isEmpty()) {
        *error = read.error;
        // true means the page is still there, not that the import worked; the caller looks at
        // `error` for that.
        co_return true;
    }
    QList<MediaMonkeySong> songs = std::move(read.songs);

    // Clears the previous import's numbers before the first progress is shown.
    page.setState([&] {
        library.mediaMonkeyTotal = int(songs.size());
        library.mediaMonkeyChecked = 0;
        library.mediaMonkeyMatched = 0;
        library.mediaMonkeyMp3Written = 0;
        library.mediaMonkeyNotFound = 0;
        library.mediaMonkeyAmbiguous = 0;
        library.mediaMonkeyNonMp3Kept = 0;
        library.mediaMonkeyWriteErrors = 0;
        library.mediaMonkeyStatus = QStringLiteral("Titel werden zugeordnet ...");
    });

    // The lookups are built once from the library as it is now, and every song is matched in
    // the pool: the loop below only counts, writes and reports.
    struct Matching {
        // The list the matches' indexes refer to. The library's own list may change during the
        // loop, and the indexes would then point at other tracks.
        QList<DesktopLibraryTrack> tracks;
        std::vector<MediaMonkeyLookups::Match> matches;
    };
    // The Qt lists are implicitly shared, so capturing them copies no tracks or songs, and the job
    // sees the library as of this moment.
    auto matchJob = [tracks = library.libraryTracks(), songs] {
        Matching matching{tracks, {}};
        const MediaMonkeyLookups lookups(tracks);
        matching.matches.reserve(size_t(songs.size()));
        for (const MediaMonkeySong& song : songs)
            matching.matches.push_back(lookups.match(song));
        return matching;
    };
    Matching matching = co_await QtConcurrent::run(matchJob);
    if (!stillShown(self))
        co_return false;

    MediaMonkeyCounts counts;
    QHash<QString, qsizetype> updates; // normalised path -> the index of its last song
    QElapsedTimer sinceYield;
    sinceYield.start();
    for (qsizetype i = 0; i < songs.size(); ++i) {
        const MediaMonkeySong& song = std::as_const(songs)[i];
        // Songs 0, 3, 6 and so on update the display, which saves two of three rebuilds.
        if (i % 3 == 0) {
            page.setState([&] {
                library.mediaMonkeyChecked = int(i);
                library.mediaMonkeyStatus = song.title.isEmpty() ? song.fileName() : song.title;
            });
        }
        // Songs without an MP3 to write never suspend the coroutine, so a long run of them would
        // freeze the window without this pause.
        if (sinceYield.elapsed() >= kYieldEveryMs) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!stillShown(self))
                co_return false;
            sinceYield.restart();
        }

        const MediaMonkeyLookups::Match& match = matching.matches[size_t(i)];
        if (match.outcome == MediaMonkeyLookups::Outcome::Ambiguous) {
            ++counts.ambiguous;
            // Left out of `updates`, so the library entries stay as they are; the same goes for a
            // song not found below.
            continue;
        }
        if (match.outcome == MediaMonkeyLookups::Outcome::NotFound) {
            ++counts.notFound;
            continue;
        }
        ++counts.matched;
        const DesktopLibraryTrack& track = std::as_const(matching.tracks)[match.index];
        // If two songs match one track, the later index replaces the earlier, while counts.matched
        // counts both.
        updates.insert(track.normalizedPath(), i);
        // The song is already in `updates`, so such a track still takes the values in the library;
        // only the tag writing is skipped.
        if (!track.path().endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)) {
            ++counts.nonMp3Kept;
            continue;
        }

        // This merge serves the file's tags. The library entry is merged again after the loop,
        // from its state at that time.
        const DesktopLibraryTrack merged = mergeMediaMonkeySong(track, song);
        TagWriteOptions options;
        options.extraText = song.id3TextValues();
        options.comment = song.comment;
        options.lyrics = song.lyrics;
        // The merged play count is the clamped one. The rating comes from the song itself, so an
        // unknown rating is passed as none and not as the track's own stars.
        options.playCount = merged.playCount();
        options.rating = song.stars();
        if (const MediaMonkeyWriteHook& hook = writeHook()) {
            // The write waits until the hook's future has finished.
            const QFuture<void> held = hook(track.path());
            co_await held;
            if (!stillShown(self))
                co_return false;
        }
        auto writing = writeEmbeddedMetadata(track.path(), merged, options);
        const TagWriteResult written = co_await writing;
        if (!stillShown(self))
            co_return false;
        // Waiting for the write already gave the event loop its turn.
        sinceYield.restart();
        if (!written.error.isEmpty()) {
            // One file that cannot be written does not end the import; it is counted and the loop
            // goes on.
            ++counts.writeErrors;
            continue;
        }
        ++counts.mp3Written;
        if (counts.mp3Written % 3 == 0)
            page.setState([&] { library.mediaMonkeyMp3Written = counts.mp3Written; });
    }

    // The songs' values go onto the entries as they are now, so what changed during the
    // loop (a cover, a range) stays; a library changed while the list is built is built again.
    std::optional<QList<DesktopLibraryTrack>> updated;
    for (int attempt = 0; attempt < kPoolApplyAttempts && !updated; ++attempt) {
        // Read in the same turn as the list captured below, with no wait between them, so the
        // number belongs to exactly that list.
        const quint64 revision = library.libraryTracksRevision();
        auto applyJob = [tracks = library.libraryTracks(), updates, songs] {
            return applyMediaMonkeySongs(tracks, updates, songs);
        };
        QList<DesktopLibraryTrack> built = co_await QtConcurrent::run(applyJob);
        if (!stillShown(self))
            co_return false;
        // An unchanged revision proves the built list is not stale. Otherwise it is dropped, as
        // using it would undo whatever changed meanwhile.
        if (library.libraryTracksRevision() == revision)
            updated = std::move(built);
    }
    // After three failed attempts the list is built right here. No wait lies between reading the
    // library and replacing its list, so nothing can change in between, at the price of blocking
    // this thread.
    if (!updated)
        updated = applyMediaMonkeySongs(library.libraryTracks(), updates, songs);
    // Sets the final counts too: during the loop the page got just the checked songs and every
    // third written file.
    page.setState([&] {
        library.replaceLibraryTracks(std::move(*updated));
        library.mediaMonkeyChecked = int(songs.size());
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
    // If saving fails, the new list stays in the library and the tags stay in the files; the
    // caller shows the error in place of the summary.
    auto saving = page.saveDesktopLibrary();
    *error = co_await saving;
    if (!stillShown(self))
        co_return false;
    if (!error->isEmpty())
        co_return true;
    page.log(mediaMonkeyLogLine(counts));
    page.showSnackBar(mediaMonkeySnackBarText(counts));
    releaseInPool(std::move(songs), std::move(matching), std::move(updates));
    co_return true;
}

} // namespace

// Asks for the file and a confirmation, then runs the import and reports a failure. Each return
// before the running flag is set leaves the library untouched.
QCoro::Task<> importMediaMonkeyDatabase(SyncPageState& page)
{
    const QPointer<SyncPageState> self(&page);
    LibraryState& library = page.library();
    if (library.mediaMonkeyImportRunning)
        co_return;
    // With no tracks, no song could be matched, so the user is told before any file is chosen.
    if (library.libraryTracks().isEmpty()) {
        page.showSnackBar(QStringLiteral(
            "Lies zuerst mindestens einen Musikordner ein, damit Titel zugeordnet werden können."));
        co_return;
    }
    auto choosing = chooseFile(QStringLiteral("MediaMonkey-Datenbank"), {QStringLiteral("db")});
    const QString chosen = co_await choosing;
    // An empty path means no file was chosen.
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

    // No wait lies between the check above and this line, so two imports cannot both get past it.
    page.setState([&] { library.mediaMonkeyImportRunning = true; });
    QString error;
    bool shown = false;
    try {
        // `error` lives in this coroutine's frame, which stays alive while it waits, so runImport
        // may write through the pointer.
        auto running = runImport(page, chosen, &error);
        shown = co_await running;
    } catch (const std::exception& failure) {
        // An exception is turned into an error text, so the flag is still cleared below and the
        // user sees the reason.
        error = QString::fromLocal8Bit(failure.what());
        shown = stillShown(self);
    }
    // With the page gone, neither it nor the library may be touched.
    if (!shown)
        co_return;
    if (!error.isEmpty())
        reportFailure(page, error);
    // Reached after success and failure alike, so another import can be started.
    page.setState([&] {
        library.mediaMonkeyImportRunning = false;
        library.mediaMonkeyStatus.clear();
    });
}

} // namespace app
