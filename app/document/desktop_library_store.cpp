#include "document/desktop_library_store.h"

#include "core/app_support_writes.h"
#include "core/file_error_text.h"

#include "core/app_identity.h"
#include "core/heap_trim.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "core/platform/platform_files.h"
#include "core/platform/platform_path.h"
#include "core/release_in_pool.h"
#include "core/run_in_pool.h"
#include "core/task.h"
#include "document/desktop_library_reader.h"
#include "document/document_encoding_cache.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace app {

namespace {

const QString kFileName = QStringLiteral("desktop_music_library.json");
const QString kFolderUnknown = QStringLiteral("Der Ordner für die Mediathek ist nicht bekannt.");
const QString kNotReadPrefix = QStringLiteral("Die gespeicherte Mediathek konnte nicht gelesen werden: ");
const QString kRecoveredPrefix =
    QStringLiteral("Die gespeicherte Mediathek konnte nicht gelesen werden, eine Sicherungskopie wurde geladen: ");

struct StorePaths {
    QString folder;
    QString current;
    QString backup;
    QString temporary;
    QString unreadable;

    static StorePaths in(const QString& folder)
    {
        StorePaths paths;
        paths.folder = folder;
        paths.current = joinPath(folder, kFileName);
        paths.backup = paths.current + QStringLiteral(".backup.json");
        paths.temporary = paths.current + QStringLiteral(".tmp");
        paths.unreadable = paths.current + QStringLiteral(".unreadable");
        return paths;
    }
};

QString supportFolder() { return QDir::toNativeSeparators(appSupportFolder()); }

// Size and modification time: enough to tell whether a file is still the one we know.
struct FileStamp {
    qint64 size = 0;
    qint64 modifiedMs = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    return FileStamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// The current file as this store last saw it.
struct KnownFile {
    QString path;
    FileStamp stamp;
    bool hasContent = false;
    // Written by this store or read at load. A file a save found changed and had to read
    // again is remembered too, to spare the next decode, but its content stays guarded.
    bool ours = false;
    // The document the file holds, when this store wrote or loaded it: a save of an equal
    // document writes nothing. Its lists are shared with the page state's, so it costs no
    // second copy while nothing changes.
    std::shared_ptr<const DesktopLibraryData> document;
};

enum class FileState { Missing, Unreadable, Document };

struct FileRead {
    QString path;
    FileState state = FileState::Missing;
    std::optional<FileStamp> stamp;
    QByteArray bytes;
    DesktopLibraryData document;
    QString error;
};

// Reads in pieces: one read of 40 MB is a long stretch in the kernel in which the UI
// thread, woken on the same core, cannot get it back.
QByteArray readBytes(const QString& path, QString* error)
{
    constexpr qint64 kPiece = 1 << 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = fileErrorText(file);
        return {};
    }
    QByteArray bytes;
    bytes.resize(file.size());
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(filled + kPiece); // the file grew since the size was taken
        const qint64 got = file.read(bytes.data() + filled, std::min(kPiece, bytes.size() - filled));
        if (got < 0) {
            *error = fileErrorText(file);
            return {};
        }
        if (got == 0)
            break;
        filled += got;
    }
    bytes.resize(filled);
    return bytes;
}

FileRead readDocumentFile(const QString& path)
{
    FileRead read;
    read.path = path;
    if (!QFileInfo::exists(path))
        return read;
    read.state = FileState::Unreadable;
    // Taken before reading: a change during the read then shows up as a stale stamp.
    read.stamp = stampOf(path);
    if (read.bytes = readBytes(path, &read.error); !read.error.isEmpty())
        return read;
    DesktopLibraryReader::Result parsed = DesktopLibraryReader::read(read.bytes);
    if (!parsed.ok()) {
        read.error = parsed.error;
        return read;
    }
    read.document = std::move(parsed.document);
    read.state = FileState::Document;
    return read;
}

// Makes `target` hold what `current` holds now through a second name of that file, moved
// over `target`: no byte is read or written. False where the file system has no links.
bool replaceWithLink(const QString& current, const QString& target)
{
    const QString temporary = target + QStringLiteral(".tmp");
    QFile::remove(temporary);
    if (!linkFile(current, temporary).isEmpty())
        return false;
    if (!replaceFile(temporary, target).isEmpty()) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

QString folderError(const QString& folder, const QString& reason)
{
    return QStringLiteral("Der Ordner %1 konnte nicht angelegt werden: %2").arg(folder, reason);
}

QString writeError(const QString& path, const QString& reason)
{
    return QStringLiteral("Die Datei %1 konnte nicht geschrieben werden: %2").arg(path, reason);
}

QString replaceError(const QString& from, const QString& to, const QString& reason)
{
    return QStringLiteral("Die Datei %1 konnte nicht durch %2 ersetzt werden: %3").arg(to, from, reason);
}

// Writes the document's bytes to the current file through the temporary file. A failure
// leaves the current file as it was and no temporary file behind.
QString writeCurrent(const StorePaths& paths, const QByteArray& bytes)
{
    ReplaceStep failed = ReplaceStep::write;
    const QString error = replaceFileDurably(paths.current, bytes, {.failedStep = &failed});
    if (error.isEmpty())
        return {};
    return failed == ReplaceStep::write ? writeError(paths.temporary, error)
                                        : replaceError(paths.temporary, paths.current, error);
}

int contentScore(const DesktopLibraryData& d)
{
    return 10 * int(d.tracks.size()) + 100 * int(d.sourceFolders.size()) + 50 * int(d.playlists.size())
        + 50 * int(d.autoPlaylists.size());
}

struct LoadOutcome {
    DesktopLibraryData document;
    QString problem;
    QString keptUnreadable;
    bool emptyFileWithoutCopy = false;
    std::optional<KnownFile> known;
    bool wrote = false;
};

LoadOutcome performLoad(const StorePaths& paths, const QStringList& olderFiles)
{
    LoadOutcome outcome;
    QStringList problems;

    FileRead current = readDocumentFile(paths.current);
    std::optional<FileRead> primary;
    bool kept = false;
    if (current.state == FileState::Document) {
        primary = current;
    } else {
        if (current.state == FileState::Unreadable && !current.bytes.isEmpty()) {
            if (const QString error = replaceFileDurably(paths.unreadable, current.bytes); !error.isEmpty())
                problems.append(QStringLiteral("Die unlesbare Mediathek konnte nicht aufbewahrt werden: ") + error);
            else
                kept = true;
        }
        // A completed save whose rename did not happen, then the copy before the last save.
        for (const QString& path : {paths.temporary, paths.backup}) {
            FileRead read = readDocumentFile(path);
            if (read.state == FileState::Document) {
                primary = std::move(read);
                break;
            }
        }
        if (current.state == FileState::Unreadable)
            problems.append((primary ? kRecoveredPrefix : kNotReadPrefix) + current.error);
        else if (primary)
            problems.append(kRecoveredPrefix + QStringLiteral("Die Datei %1 fehlt.").arg(paths.current));
    }

    // A library with content is never traded for an older installation's file: that file
    // stops changing at the migration, and taking it again would drop everything since.
    std::optional<FileRead> winner;
    if (primary && primary->document.hasContent()) {
        winner = std::move(primary);
    } else {
        if (primary)
            winner = std::move(primary);
        for (const QString& path : olderFiles) {
            FileRead read = readDocumentFile(path);
            if (read.state != FileState::Document)
                continue;
            if (!winner || contentScore(read.document) > contentScore(winner->document))
                winner = std::move(read);
        }
    }

    if (current.state == FileState::Document) {
        outcome.known = KnownFile{paths.current, *current.stamp, current.document.hasContent(), true, {}};
        if (winner && winner->path == paths.current)
            outcome.known->document = std::make_shared<const DesktopLibraryData>(winner->document);
    }

    if (winner && winner->path != paths.current) {
        if (current.state == FileState::Document)
            replaceFileDurably(paths.backup, current.bytes); // a failed backup does not stop the takeover
        QString error;
        if (const QString reason = createFolder(paths.folder); !reason.isEmpty()) {
            error = folderError(paths.folder, reason);
        } else if (winner->path == paths.temporary) {
            if (const QString reason = replaceFile(paths.temporary, paths.current); !reason.isEmpty())
                error = replaceError(paths.temporary, paths.current, reason);
        } else {
            error = writeCurrent(paths, winner->bytes);
        }
        if (error.isEmpty()) {
            outcome.wrote = true;
            const std::optional<FileStamp> stamp = stampOf(paths.current);
            outcome.known = stamp ? std::optional(KnownFile{paths.current, *stamp, winner->document.hasContent(), true,
                                                            std::make_shared<const DesktopLibraryData>(winner->document)})
                                  : std::nullopt;
        } else {
            // The caller still gets the document; its next save writes it.
            problems.append(librarySaveFailedText(error));
        }
    }
    if (kept && !winner)
        outcome.keptUnreadable = paths.unreadable;
    if (!winner && current.state == FileState::Unreadable && current.bytes.isEmpty()
        && QFileInfo(paths.current).size() == 0)
        outcome.emptyFileWithoutCopy = true;
    if (winner)
        outcome.document = std::move(winner->document);
    outcome.problem = problems.join(QStringLiteral(" "));
    return outcome;
}

// The document's bytes go to the file as they are encoded, through one small buffer: a
// buffer of the whole document would be fresh memory at every save, and touching fresh
// pages costs more than the encoding itself.
QString writeDocumentDurably(const QString& path, const DesktopLibraryData& document, DocumentEncodingCache* cache)
{
    constexpr qsizetype kPieceBytes = 64 * 1024;
    DurableFileWriter file(path);
    if (file.failed())
        return file.commit();
    JsonWriter writer;
    writer.streamTo([&file](QByteArrayView piece) { file.write(piece); }, kPieceBytes);
    document.toJson(writer, cache);
    writer.flush();
    return file.commit();
}

struct SaveOutcome {
    QString error;
    bool wrote = false;
    std::optional<KnownFile> known;
};

SaveOutcome performSave(const StorePaths& paths, const std::shared_ptr<const DesktopLibraryData>& saved, bool guard,
                        const std::optional<KnownFile>& known, DocumentEncodingCache* cache)
{
    const DesktopLibraryData& document = *saved;
    SaveOutcome outcome;
    outcome.known = known; // until the old file has been looked at
    if (const QString error = createFolder(paths.folder); !error.isEmpty()) {
        outcome.error = folderError(paths.folder, error);
        return outcome;
    }

    // The old file: decoded only when it is not the file this store last saw.
    FileState oldState = FileState::Missing;
    bool oldHasContent = false;
    bool oldIsOurs = false;
    QByteArray oldBytes;
    outcome.known.reset();
    if (const std::optional<FileStamp> stamp = stampOf(paths.current)) {
        if (known && known->path == paths.current && known->stamp == *stamp) {
            // The file still holds what this store wrote or loaded: nothing to write when
            // the document equals it (equal lists mostly share their data, so this is quick).
            if (known->document && *known->document == document)
                return {QString(), false, known};
            oldState = FileState::Document;
            oldHasContent = known->hasContent;
            oldIsOurs = known->ours;
            outcome.known = known;
        } else {
            FileRead read = readDocumentFile(paths.current);
            oldState = read.state;
            if (read.state == FileState::Document) {
                oldHasContent = read.document.hasContent();
                oldBytes = std::move(read.bytes);
                outcome.known = KnownFile{paths.current, *read.stamp, oldHasContent, false, {}};
            }
        }
    }

    // Content guard: an empty document never silently replaces a library, unless the
    // caller released the content of the very file this store knows.
    const bool released = !guard && oldIsOurs;
    if (!document.hasContent() && oldState == FileState::Document && oldHasContent && !released)
        return outcome;

    // The temporary file comes first: when it cannot be written, the backup stays as it was.
    if (const QString error = writeDocumentDurably(paths.temporary, document, cache); !error.isEmpty()) {
        outcome.error = writeError(paths.temporary, error);
        return outcome;
    }
    if (oldState == FileState::Document) {
        // The current file is always replaced by a rename, never written in place, so a
        // second name keeps its content as the backup; only without links are bytes copied.
        if (!replaceWithLink(paths.current, paths.backup)) {
            QString readError;
            if (oldBytes.isEmpty())
                oldBytes = readBytes(paths.current, &readError);
            if (readError.isEmpty())
                replaceFileDurably(paths.backup, oldBytes); // a failed backup leaves the previous one whole
        }
        oldBytes.clear();
    }
    if (const QString error = replaceFile(paths.temporary, paths.current); !error.isEmpty()) {
        QFile::remove(paths.temporary);
        outcome.error = replaceError(paths.temporary, paths.current, error);
        return outcome;
    }
    outcome.wrote = true;
    const std::optional<FileStamp> stamp = stampOf(paths.current);
    outcome.known
        = stamp ? std::optional(KnownFile{paths.current, *stamp, document.hasContent(), true, saved}) : std::nullopt;
    return outcome;
}

// A pool thread is often woken on the core of the UI thread that started it and would
// keep that core for a whole time slice; handing it back first lets the UI thread
// return to its event loop at once.
void yieldToWaker() { QThread::yieldCurrentThread(); }

// One caller waiting for its turn or its write. Finishing resumes the caller at once.
struct Completion {
    bool done = false;
    DesktopLibraryStore::SaveResult result;
    std::coroutine_handle<> waiting;

    bool await_ready() const noexcept { return done; }
    void await_suspend(std::coroutine_handle<> caller) noexcept { waiting = caller; }
    DesktopLibraryStore::SaveResult await_resume() const { return result; }

    void finish(DesktopLibraryStore::SaveResult outcome)
    {
        result = std::move(outcome);
        done = true;
        if (const std::coroutine_handle<> caller = std::exchange(waiting, {}))
            caller.resume();
    }
};

struct PendingSave {
    DesktopLibraryData document;
    bool guard = true;
};

// A save that starts this soon after the previous one ended (ratings or edits one after
// another) keeps the encoded parts for the next; they go once saving has paused this long.
// A lone save keeps nothing, so an idle library holds no second copy of its document.
constexpr int kSaveRunGapMs = 1000;
constexpr int kKeepEncodedMs = 1500;

} // namespace

// Everything the running steps need, shared with them so that they never touch the store.
struct DesktopLibraryStore::Queue {
    // A load or a run of saves holds the files.
    bool busy = false;
    std::optional<PendingSave> pending;
    std::vector<std::shared_ptr<Completion>> pendingWaiters;
    std::deque<std::shared_ptr<Completion>> loadsWaiting;
    std::optional<KnownFile> known;
    int writeCount = 0;
    // Touched by one save job at a time, while it runs.
    std::shared_ptr<DocumentEncodingCache> encoded;
    QElapsedTimer sinceLastSave;
    quint64 savesDone = 0;
};

namespace {

// The known file's document may be the last holder of a replaced library's tracks.
void forgetKnown(std::optional<KnownFile>& known)
{
    if (known && known->document)
        releaseInPool(std::move(known->document));
    known.reset();
}

} // namespace

QString desktopLibraryFile()
{
    const QString folder = supportFolder();
    return folder.isEmpty() ? QString() : StorePaths::in(folder).current;
}

QString librarySaveFailedText(const QString& error)
{
    return QStringLiteral("Die Mediathek konnte nicht gespeichert werden: ") + error;
}

QString olderLibraryFoldersParent()
{
#ifdef Q_OS_WIN
    if (qEnvironmentVariableIsEmpty("APPDATA"))
        return {};
#endif
    const QString folder = appSupportFolder();
    if (folder.isEmpty())
        return {};
    return QDir::toNativeSeparators(QFileInfo(QDir::cleanPath(folder)).path());
}

QStringList desktopLibraryCandidates(const QString& currentFile, const QString& olderFoldersParent)
{
    QStringList files{currentFile};
    if (!olderFoldersParent.isEmpty()) {
        for (const QString& folder : {QStringLiteral("tolvane"), QStringLiteral("Zorviks Music Player"),
                                      QStringLiteral("Zorvik’s Music Player")})
            files.append(joinPath(joinPath(olderFoldersParent, folder), kFileName));
    }
    QStringList result;
    QSet<QString> seen;
    for (const QString& file : files) {
        const QString key = normalize(file);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(file);
    }
    return result;
}

DesktopLibraryStore::DesktopLibraryStore() : queue_(std::make_shared<Queue>()) {}

DesktopLibraryStore::~DesktopLibraryStore() = default;

int DesktopLibraryStore::writeCount() const { return queue_->writeCount; }

bool DesktopLibraryStore::idle() const { return !queue_->busy && !queue_->pending; }

QCoro::Task<DesktopLibraryStore::LoadResult> DesktopLibraryStore::load()
{
    // Only the queue is used from here on: the store may be gone when a step resumes.
    const std::shared_ptr<Queue> queue = queue_;
    LoadResult result;
    const QString folder = supportFolder();
    if (folder.isEmpty()) {
        result.error = kFolderUnknown;
        co_return result;
    }
    const StorePaths paths = StorePaths::in(folder);
    const QStringList olderFiles = desktopLibraryCandidates(paths.current, olderLibraryFoldersParent()).mid(1);

    if (queue->busy) {
        const auto turn = std::make_shared<Completion>();
        queue->loadsWaiting.push_back(turn);
        co_await *turn;
    }
    queue->busy = true;
    try {
        // The outcome comes back behind a pointer, so the document leaves the future
        // without a second reference that would make the next change copy it whole.
        auto job = [paths, olderFiles] {
            yieldToWaker();
            auto outcome = std::make_shared<LoadOutcome>(performLoad(paths, olderFiles));
            returnFreedHeap(); // the file's bytes and the parse's temporaries
            return outcome;
        };
        const std::shared_ptr<LoadOutcome> outcome = co_await runInPool(std::move(job));
        result.document = std::move(outcome->document);
        result.problem = outcome->problem;
        result.keptUnreadable = outcome->keptUnreadable;
        result.emptyFileWithoutCopy = outcome->emptyFileWithoutCopy;
        forgetKnown(queue->known);
        queue->known = outcome->known;
        queue->writeCount += outcome->wrote ? 1 : 0;
    } catch (...) {
        result.error = errorMessage(std::current_exception());
        forgetKnown(queue->known);
    }
    endTurn(queue);
    co_return result;
}

QCoro::Task<DesktopLibraryStore::SaveResult> DesktopLibraryStore::save(DesktopLibraryData document, bool guard)
{
    const std::shared_ptr<Queue> queue = queue_;
    const auto written = std::make_shared<Completion>();
    if (queue->pending) {
        // The newer document replaces the waiting one. A guard released by either request
        // stays released, as it would have been had both been written in turn.
        queue->pending->document = std::move(document);
        queue->pending->guard = queue->pending->guard && guard;
    } else {
        queue->pending = PendingSave{std::move(document), guard};
    }
    queue->pendingWaiters.push_back(written);
    if (!queue->busy) {
        queue->busy = true;
        detach(runSaves(queue));
    }
    co_await *written;
    co_return written->result;
}

QCoro::Task<> DesktopLibraryStore::runSaves(std::shared_ptr<Queue> queue)
{
    while (queue->pending) {
        PendingSave request = std::move(*queue->pending);
        queue->pending.reset();
        std::vector<std::shared_ptr<Completion>> waiters;
        waiters.swap(queue->pendingWaiters);

        SaveResult result;
        const QString folder = supportFolder();
        if (folder.isEmpty()) {
            result.error = kFolderUnknown;
        } else {
            if (!queue->encoded && queue->sinceLastSave.isValid() && queue->sinceLastSave.elapsed() < kSaveRunGapMs)
                queue->encoded = std::make_shared<DocumentEncodingCache>();
            try {
                // The job owns the only copy the store holds: the document is freed in the
                // worker, not on this thread.
                auto job = [paths = StorePaths::in(folder), request = std::move(request), known = queue->known,
                            encoded = queue->encoded] {
                    yieldToWaker();
                    // Kept as the written file's document once it is written.
                    auto saved = std::make_shared<const DesktopLibraryData>(std::move(request.document));
                    auto outcome
                        = std::make_shared<SaveOutcome>(performSave(paths, saved, request.guard, known, encoded.get()));
                    // A save ends every large job (a scan, an import): what it freed goes back.
                    if (outcome->wrote)
                        returnFreedHeap();
                    return outcome;
                };
                auto entering = appSupportWrites().enter();
                const AppSupportWrites::Pass pass = co_await entering;
                const std::shared_ptr<SaveOutcome> outcome = co_await runInPool(std::move(job));
                result.error = outcome->error;
                forgetKnown(queue->known);
                queue->known = outcome->known;
                queue->writeCount += outcome->wrote ? 1 : 0;
            } catch (...) {
                result.error = errorMessage(std::current_exception());
                forgetKnown(queue->known);
                if (queue->encoded)
                    releaseInPool(std::move(queue->encoded)); // it may be half brought up to date
            }
        }
        queue->sinceLastSave.start();
        ++queue->savesDone;
        if (queue->encoded) {
            QTimer::singleShot(kKeepEncodedMs, [weak = std::weak_ptr<Queue>(queue), saves = queue->savesDone] {
                const std::shared_ptr<Queue> queue = weak.lock();
                if (queue && queue->savesDone == saves && !queue->busy && queue->encoded)
                    releaseInPool(std::move(queue->encoded));
            });
        }
        for (const std::shared_ptr<Completion>& waiter : waiters)
            waiter->finish(result);
    }
    endTurn(queue);
}

void DesktopLibraryStore::endTurn(const std::shared_ptr<Queue>& queue)
{
    queue->busy = false;
    if (!queue->loadsWaiting.empty()) {
        const std::shared_ptr<Completion> next = queue->loadsWaiting.front();
        queue->loadsWaiting.pop_front();
        next->finish({}); // the load takes the files before it returns here
    } else if (queue->pending) {
        queue->busy = true;
        detach(runSaves(queue));
    }
}

} // namespace app
