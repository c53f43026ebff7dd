#include "library/tags/mp3_tag_writer.h"

#include "core/file_error_text.h"
#include "core/own_error.h"
#include "core/platform/platform_files.h"
#include "core/run_in_pool.h"
#include "document/track_numbers.h"
#include "library/tags/audio_file_io.h"
#include "library/tags/audio_file_reader.h"
#include "library/tags/id3_tags.h"
#include "ui/formatters.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QSaveFile>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <optional>

// The MP3 tag writers' file work: the new start written with the rest of the old file beside
// it, then put in its place; writes of one file one after the other.
namespace app {

namespace {

// The audio part is copied in pieces of this size, never held whole.
constexpr qint64 kCopyPiece = 1 << 20;

// Given the file's start, its length and its last 128 bytes.
using Rewriter = std::function<TagRewrite(QByteArrayView, qint64, QByteArrayView)>;

TagWriteResult failure(const QString& path, const QString& message)
{
    return TagWriteResult{false, QStringLiteral("%1: %2").arg(path, message)};
}

// A write that failed, with the system's reason: Qt's text for it is often "Unknown error".
TagWriteResult writeFailure(const QString& path, const QFileDevice& output, int code)
{
    if (code != 0)
        return failure(path, fileErrorText(code));
    return failure(path, fileErrorText(output));
}

// Whether the folder has room for the new file beside the old one; the reason when not.
std::optional<QString> roomMissing(const QString& path, qint64 needed)
{
    const QStorageInfo volume(QFileInfo(path).absolutePath());
    if (!volume.isValid() || !volume.isReady())
        return std::nullopt; // not known: the write itself will tell
    const qint64 available = volume.bytesAvailable();
    // Some room beyond the file itself for the folder entry and the file system's own needs.
    constexpr qint64 kSlack = 64 * 1024;
    if (available < 0 || available >= needed + kSlack)
        return std::nullopt;
    return QStringLiteral("nicht genug freier Speicher (%1 benötigt, %2 frei); die Datei bleibt unverändert")
        .arg(formatBytes(needed), formatBytes(std::max<qint64>(available, 0)));
}

// Reads the start of the file, builds the new start and writes it with the rest of the old
// file to a temporary file in the same folder, which then takes the file's place.
TagWriteResult rewriteFile(const QString& path, const Rewriter& rewriter, bool keepModifiedTime)
{
    QFile input(path);
    if (!openRegularFile(input)) {
        const QString reason = input.errorString();
        return failure(path, input.error() == QFileDevice::NoError || reason.isEmpty()
                                 ? QStringLiteral("keine lesbare Datei")
                                 : fileErrorText(input));
    }
    const qint64 length = input.size();
    const std::optional<FileStatus> before = readFileStatus(path);
    QByteArray start = readId3v2TagRegion(input, length);
    // A version 4 footer follows the tag; it is dropped or updated, so it must be read.
    if (start.size() >= 10 && start.startsWith("ID3") && start[3] == '\x04' && (quint8(start[5]) & 0x10)) {
        const qint64 want = std::min<qint64>(length, 10 + qint64(syncSafeInt(start, 6)) + 10);
        if (start.size() < want && input.seek(start.size()))
            start += input.read(want - start.size());
    }
    QByteArray end;
    if (length >= 128 && input.seek(length - 128))
        end = input.read(128);
    if (input.error() != QFileDevice::NoError)
        return failure(path, fileErrorText(input));

    const TagRewrite rewrite = rewriter(start, length, end);
    if (!rewrite.error.isEmpty())
        return failure(path, rewrite.error);
    start = QByteArray(); // the head holds what is still needed

    // The new file is written beside the old one before it takes its place.
    if (const std::optional<QString> missing = roomMissing(path, rewrite.head.size() + (length - rewrite.resumeAt)))
        return failure(path, *missing);
    QSaveFile output(path);
    errno = 0;
    if (!output.open(QIODevice::WriteOnly))
        return writeFailure(path, output, errno);
    if (output.write(rewrite.head) != rewrite.head.size())
        return writeFailure(path, output, errno);
    if (!input.seek(rewrite.resumeAt))
        return failure(path, fileErrorText(input));
    QByteArray piece(kCopyPiece, Qt::Uninitialized);
    qint64 copied = 0;
    while (copied < length - rewrite.resumeAt) {
        const qint64 got = input.read(piece.data(), std::min(kCopyPiece, length - rewrite.resumeAt - copied));
        if (got <= 0)
            return failure(path, got < 0 ? fileErrorText(input) : QStringLiteral("die Datei endete zu früh"));
        errno = 0;
        if (output.write(piece.constData(), got) != got)
            return writeFailure(path, output, errno);
        copied += got;
    }
    errno = 0;
    if (!output.commit())
        return writeFailure(path, output, errno);
    if (before && keepModifiedTime) {
        // The new file takes the old one's time; the tag is written either way.
        QFile written(path);
        if (written.open(QIODevice::ReadOnly))
            written.setFileTime(QDateTime::fromMSecsSinceEpoch(before->modifiedMs, Qt::UTC),
                                QFileDevice::FileModificationTime);
    }
    return TagWriteResult{true, {}, before, readFileStatus(path)};
}

TagWriteResult guardedRewrite(const QString& path, const Rewriter& rewriter, bool keepModifiedTime)
{
    try {
        return rewriteFile(path, rewriter, keepModifiedTime);
    } catch (const std::bad_alloc&) {
        return failure(path, QStringLiteral("nicht genug Arbeitsspeicher"));
    } catch (const std::exception& error) {
        return failure(path, errorMessage(error));
    }
}

struct PendingWrite {
    QFuture<void> done;
    quint64 ticket = 0;
};

// The last requested write of each file, by normalised path. UI thread only.
QHash<QString, PendingWrite>& pendingWrites()
{
    static QHash<QString, PendingWrite> writes;
    return writes;
}

// Marks a write as done when its step ends, however it ends.
class WriteTurn {
public:
    WriteTurn(QString key, quint64 ticket, std::shared_ptr<QPromise<void>> promise)
        : key_(std::move(key)), ticket_(ticket), promise_(std::move(promise))
    {
    }
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;
    ~WriteTurn()
    {
        promise_->finish();
        auto& writes = pendingWrites();
        const auto entry = writes.find(key_);
        if (entry != writes.end() && entry->ticket == ticket_)
            writes.erase(entry);
    }

private:
    QString key_;
    quint64 ticket_;
    std::shared_ptr<QPromise<void>> promise_;
};

QCoro::Task<TagWriteResult> runAfterEarlierWrites(QString path, Rewriter rewriter, bool keepModifiedTime)
{
    static quint64 lastTicket = 0;
    const QString key = normalize(path);
    const quint64 ticket = ++lastTicket;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto& writes = pendingWrites();
    std::optional<QFuture<void>> earlier;
    if (const auto entry = writes.constFind(key); entry != writes.constEnd())
        earlier = entry->done;
    writes.insert(key, PendingWrite{promise->future(), ticket});
    const WriteTurn turn(key, ticket, promise);

    if (earlier)
        co_await *earlier;
    auto job = [path, rewriter, keepModifiedTime] { return guardedRewrite(path, rewriter, keepModifiedTime); };
    QFuture<TagWriteResult> future = QtConcurrent::run(&workPool(), job);
    TagWriteResult result = co_await awaitResult(future);
    co_return result;
}

bool isMp3Path(const QString& path) { return path.toLower().endsWith(QLatin1String(".mp3")); }

} // namespace

QCoro::Task<TagWriteResult> writeEmbeddedMetadata(QString path, DesktopLibraryTrack track, TagWriteOptions options)
{
    if (!isMp3Path(path))
        co_return TagWriteResult{};
    Rewriter rewriter = [path, track, options](QByteArrayView start, qint64 length, QByteArrayView end) {
        return rebuildMp3Tag(start, length, track, options, path, end);
    };
    // A tempo alone is patched like the count and the rating: the padding takes the change,
    // so the file keeps its size and its identity.
    const std::optional<double> bpm = knownBpm(track.bpm());
    if (bpm && options.onlyFrames == QList<QByteArray>{"TBPM"} && options.extraText.isEmpty()) {
        const qint64 rounded = std::llround(*bpm);
        rewriter = [rounded](QByteArrayView start, qint64 length, QByteArrayView) {
            return patchMp3Tempo(start, length, rounded);
        };
    }
    QCoro::Task<TagWriteResult> write = runAfterEarlierWrites(path, rewriter, options.keepModifiedTime);
    co_return co_await std::move(write);
}

QCoro::Task<TagWriteResult> writeEmbeddedPlayCount(QString path, qint64 count)
{
    if (!isMp3Path(path))
        co_return TagWriteResult{};
    Rewriter rewriter = [count](QByteArrayView start, qint64 length, QByteArrayView) {
        return patchMp3PlayCount(start, length, count);
    };
    QCoro::Task<TagWriteResult> write = runAfterEarlierWrites(path, rewriter, true);
    co_return co_await std::move(write);
}

QCoro::Task<TagWriteResult> writeEmbeddedRating(QString path, qint64 stars)
{
    if (!isMp3Path(path))
        co_return TagWriteResult{};
    Rewriter rewriter = [stars](QByteArrayView start, qint64 length, QByteArrayView) {
        return patchMp3Rating(start, length, stars);
    };
    QCoro::Task<TagWriteResult> write = runAfterEarlierWrites(path, rewriter, true);
    co_return co_await std::move(write);
}

} // namespace app
