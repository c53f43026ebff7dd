/*
 * Brings the phone up to date in three steps: metadata of songs it already holds, playlists, and
 * local cover images. A step copies its input out of SyncState, does the heavy writing or file
 * reading in the pool, posts the result through PhoneApi and reports progress with setState. The
 * object holds only references, so after a wait the code asks stillShown before it touches page or
 * state again and ends quietly if the page is gone. A stop request ends the metadata and cover
 * loops between requests, and failures reach the caller as exceptions.
 */
#include "sync/run/sync_steps.h"

#include "context/page_context.h"
#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/platform/platform_files.h"
#include "core/platform/platform_path.h"
#include "core/run_in_pool.h"
#include "library/tags/track_covers.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// What the pool job hands back to sendCovers. The bytes are filled only with ok; with another
// outcome they are empty and the outcome decides whether the cover is skipped silently or with a
// log line.
struct CoverRead {
    enum class Outcome { missing, foreign, badSize, notImage, ok };
    Outcome outcome = Outcome::missing;
    QByteArray bytes;
};

// The picture formats the phone shows, by their first bytes.
bool looksLikeImage(const QByteArray& bytes)
{
    // RIFF alone is not enough, because WAV and AVI files start with it too; the kind stands in
    // bytes 8 to 11, after the four length bytes. On a shorter array mid returns less than four
    // bytes and the comparison is simply false.
    return bytes.startsWith("\xFF\xD8\xFF") || bytes.startsWith("\x89PNG\r\n\x1A\n") || bytes.startsWith("GIF87a")
        || bytes.startsWith("GIF89a") || (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP");
}

// Whether a cover path is one of our own places: a picture the library extracted into its
// covers folder, or a folder image beside the track. A cover path from outside (a metadata
// reply) could otherwise name any file of the user's.
bool ownCoverPlace(const QString& coverPath, const QString& trackPath)
{
    const QFileInfo cover(coverPath);
    // The canonical path has links and ".." resolved, so a link lying in the covers folder is
    // judged by the file it points to. It is empty for a file that does not exist, which is
    // refused here.
    const QString real = cover.canonicalFilePath();
    if (real.isEmpty())
        return false;
    const QString covers = QFileInfo(coversFolder()).canonicalFilePath();
    // Equality of the folder accepts files directly in the covers folder, not those in its
    // subfolders. An empty covers path means the folder does not exist, and then only the track's
    // folder can match.
    if (!covers.isEmpty() && QFileInfo(real).absolutePath() == covers)
        return true;
    // The track's folder is resolved as well; otherwise a track reached through a linked folder
    // would never match the resolved cover path.
    const QString trackFolder = QFileInfo(QFileInfo(trackPath).absolutePath()).canonicalFilePath();
    if (trackFolder.isEmpty() || QFileInfo(real).absolutePath() != trackFolder)
        return false;
    return isFolderCoverName(QFileInfo(real).fileName());
}

// The size is tested before anything is read, and never more than one byte past the
// largest cover is read.
CoverRead readCover(const QString& path, const QString& trackPath)
{
    using Outcome = CoverRead::Outcome;
    CoverRead read;
    const std::optional<FileStatus> status = readFileStatus(path);
    if (!status || !status->isFile)
        return read;
    // The place is judged before size and content, so a foreign file is never opened.
    if (!ownCoverPlace(path, trackPath)) {
        read.outcome = Outcome::foreign;
        return read;
    }
    read.outcome = Outcome::badSize;
    // Accepted sizes run from 1 byte up to and including maxCoverBytes, 12 * 1024 * 1024 =
    // 12582912.
    if (status->size <= 0 || status->size > SyncSteps::maxCoverBytes)
        return read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.outcome = Outcome::missing;
        return read;
    }
    // The one extra byte reveals a file that grew after the size test: it then yields
    // maxCoverBytes + 1 bytes and is refused below instead of being sent cut off.
    read.bytes = file.read(SyncSteps::maxCoverBytes + 1);
    if (read.bytes.isEmpty() || read.bytes.size() > SyncSteps::maxCoverBytes)
        read.outcome = Outcome::badSize;
    else
        read.outcome = looksLikeImage(read.bytes) ? Outcome::ok : Outcome::notImage;
    if (read.outcome != Outcome::ok)
        read.bytes.clear();
    return read;
}

QString afterLastSeparator(const QString& path)
{
    // Without a separator lastIndexOf gives -1, so mid(0) returns the whole text; a path that ends
    // in a separator gives an empty name.
    return path.mid(path.lastIndexOf(pathSeparator()) + 1);
}

// Writes the request body for the songs from start up to, but not including, end. It works only on
// its arguments, which lets it run in the pool.
QByteArray metadataBatch(const QList<SyncSong>& items, qsizetype start, qsizetype end, QLatin1StringView master,
                         const QHash<QString, qint64>& baselines, const QHash<QString, qint64>& acknowledged)
{
    JsonWriter writer;
    writer.beginObject();
    writer.key("tracks"_L1);
    writer.beginArray();
    for (qsizetype i = start; i < end; ++i) {
        const SyncSong& song = items[i];
        writer.beginObject();
        song.writeMembers(writer, master);
        // Only a negative baseline asks the phone to reset its count. A song without an entry
        // reads as 0 and gets no flag, and so does one with a baseline of 5.
        if (baselines.value(song.sourceId, 0) < 0)
            writer.field("resetSlavePlayCount"_L1, true);
        // The lookup keeps "acknowledged 0" apart from "nothing acknowledged": a stored 0 is sent,
        // a missing entry leaves the field out.
        const auto ack = acknowledged.constFind(song.sourceId);
        if (ack != acknowledged.constEnd())
            writer.field("acknowledgedSlavePlayCount"_L1, *ack);
        writer.endObject();
    }
    writer.endArray();
    writer.endObject();
    return writer.take();
}

QByteArray playlistsBody(const QList<SyncSong>& songs, const QList<SyncPlaylist>& playlists, QSet<QString> allowed,
                         const QSet<QString>& needed)
{
    // The set came in by value, so uniting changes only this copy. Afterwards it covers the songs
    // on the phone plus those this run has to send.
    allowed.unite(needed);
    const SyncSongIndex index(songs);
    JsonWriter writer;
    writer.beginObject();
    writer.key("playlists"_L1);
    writer.beginArray();
    for (const SyncPlaylist& playlist : playlists)
        playlist.toJson(writer, index, &allowed);
    writer.endArray();
    writer.endObject();
    return writer.take();
}

} // namespace

SyncSteps::SyncSteps(PageContext& page, SyncState& sync) : page_(page), sync_(sync) {}

// Works in batches and remembers which play-count baselines were delivered, so that a failure or
// stop midway still saves the part that went through. The address and PIN come by value because
// the coroutine needs them after the caller's own variables may be gone.
QCoro::Task<> SyncSteps::sendExistingTrackMetadata(QUrl base, QString pin)
{
    if (sync_.existingSourceIds.isEmpty())
        co_return;
    // Taken before the first wait; it turns null when the page is destroyed, which the plain
    // reference could not show.
    const QPointer<PageContext> page(&page_);
    const std::optional<SyncProfile> profile = sync_.deviceProfiles.activeProfile();
    const bool phoneMaster = profile && profile->phoneIsPlayCountMaster();
    const bool pcMaster = profile && !phoneMaster;
    const QLatin1StringView master = phoneMaster ? "phone"_L1 : "pc"_L1;
    // Baselines matter only when the PC is master. With the phone as master, or without an active
    // profile, the hash stays empty, so no reset flag is written and no mark is collected; without
    // a profile the master sent is still "pc".
    const QHash<QString, qint64> baselines = pcMaster ? profile->playCountBaselines() : QHash<QString, qint64>();
    // A library of many thousand songs is sifted and written in the pool, on copies.
    auto sift = [songs = sync_.syncSongs, existing = sync_.existingSourceIds] {
        QList<SyncSong> found;
        for (const SyncSong& song : songs) {
            if (existing.contains(song.sourceId))
                found.append(song);
        }
        return found;
    };
    const QList<SyncSong> items = co_await runInPool(std::move(sift));
    if (!stillShown(page) || items.isEmpty())
        co_return;
    const QHash<QString, qint64> acknowledged = sync_.acknowledgedSlavePlayCounts;
    page_.setState([this, &items] {
        sync_.syncStatus = QStringLiteral("Aktualisiere Metadaten auf dem Handy ...");
        sync_.metadataTotal = items.size();
        sync_.metadataChecked = 0;
        sync_.metadataUpdated = 0;
        sync_.syncDetail = QStringLiteral("Metadaten werden vorbereitet ...");
    });

    // Under a PC master a baseline other than 0 waits for the phone to take the PC total;
    // it becomes 0 once the batch that carried the song was accepted.
    QHash<QString, qint64> marks;
    // The exception is kept instead of being handled in place: C++ allows no co_await inside a
    // catch block, and the marks must be saved before the failure goes on to the caller.
    std::exception_ptr failure;
    bool completed = false;
    try {
        // With 120 songs and a batch size of 50 the ranges are 0 to 50, 50 to 100 and 100 to 120;
        // the last one is cut by std::min.
        for (qsizetype start = 0; start < items.size(); start += metadataBatchSize) {
            if (sync_.syncStopRequested)
                break;
            const qsizetype end = std::min(items.size(), start + metadataBatchSize);
            auto write = [items, start, end, master, baselines, acknowledged] {
                return metadataBatch(items, start, end, master, baselines, acknowledged);
            };
            QByteArray batch = co_await runInPool(std::move(write));
            if (!stillShown(page))
                co_return;
            // Asked again because the user may have stopped while the pool was writing; the
            // finished batch is then dropped unsent.
            if (sync_.syncStopRequested)
                break;
            const QJsonObject reply = co_await sync_.phoneApi.postJson(
                PhoneApi::routeUri(base, QStringLiteral("/sync/metadata")), pin, std::move(batch));
            if (!stillShown(page))
                co_return;
            // Reached only when postJson returned without throwing. If the second batch fails, the
            // marks hold songs of the first 50 alone and the others keep their baselines for a
            // later run. Baselines of -1 and 5 are both marked, 0 or a missing one is not.
            for (qsizetype i = start; i < end; ++i) {
                if (baselines.value(items[i].sourceId, 0) != 0)
                    marks.insert(items[i].sourceId, 0);
            }
            const qint64 updated = json::truncatedNumber(reply, "updated"_L1).value_or(0);
            page_.setState([this, updated, count = end - start] {
                sync_.metadataUpdated += updated;
                sync_.metadataChecked += count;
                sync_.syncDetail
                    = QStringLiteral("Metadaten: %1 von %2 geprüft").arg(sync_.metadataChecked).arg(sync_.metadataTotal);
            });
            // Set only after the reply to the last batch, so a stop or failure before that leaves
            // it false.
            if (end == items.size())
                completed = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillShown(page))
        co_return;
    // Runs after a stop or failure too, because the phone already took the accepted batches;
    // losing their marks would leave those baselines waiting although they were delivered.
    if (!marks.isEmpty()) {
        try {
            co_await sync_.playCounts.saveBaselines(std::move(marks));
        } catch (...) {
            // The earlier failure wins, since it is the one that broke off the transfer.
            if (!failure)
                failure = std::current_exception();
        }
        if (!stillShown(page))
            co_return;
    }
    if (failure)
        std::rethrow_exception(failure);
    // A stopped run ends here without the summary, and the baseline transfer is not marked as done
    // for songs that were never sent.
    if (!completed)
        co_return;
    page_.log(QStringLiteral("%1 vorhandene Titel geprüft, %2 Metadaten aktualisiert.")
                  .arg(sync_.metadataChecked)
                  .arg(sync_.metadataUpdated));
    co_await sync_.markPcMasterBaselineTransferred();
}

// Sends all playlists in a single request, logs the result of each one reported and only then
// decides whether the step failed. There is no stop check in between.
QCoro::Task<> SyncSteps::sendPlaylists(QUrl base, QString pin)
{
    if (sync_.syncPlaylists.isEmpty())
        co_return;
    const QPointer<PageContext> page(&page_);
    page_.setState([this] { sync_.syncStatus = QStringLiteral("Uebertrage Playlists ..."); });
    // Every playlist carries its songs' objects: megabytes for a large selection.
    auto write = [songs = sync_.syncSongs, playlists = sync_.syncPlaylists, existing = sync_.existingSourceIds,
                  needed = sync_.neededSourceIds] { return playlistsBody(songs, playlists, existing, needed); };
    QByteArray body = co_await runInPool(std::move(write));
    if (!stillShown(page))
        co_return;
    const QJsonObject reply = co_await sync_.phoneApi.postJson(PhoneApi::routeUri(base, QStringLiteral("/sync/playlists")),
                                                               pin, std::move(body));
    if (!stillShown(page))
        co_return;
    // Only the JSON value true counts as success; a missing field, the number 1 or the text "true"
    // ends the step with the phone's error text or the fallback.
    if (reply.value("ok"_L1) != QJsonValue(true))
        throw SyncError(json::text(reply.value("error"_L1)).value_or(QStringLiteral("Playlists fehlgeschlagen.")));
    const qint64 sent = json::truncatedNumber(reply, "playlists"_L1).value_or(0);
    QStringList skipped;
    for (const QJsonValue& value : json::list(reply, "details"_L1)) {
        if (!value.isObject())
            continue;
        const QJsonObject detail = value.toObject();
        const std::optional<QString> name = json::text(detail.value("name"_L1));
        const qint64 expected = json::truncatedNumber(detail, "expected"_L1).value_or(0);
        const qint64 resolved = json::truncatedNumber(detail, "resolved"_L1).value_or(0);
        const QString shown = name.value_or(QStringLiteral("Playlist"));
        if (detail.value("skipped"_L1) == QJsonValue(true)) {
            page_.log(u"Playlist „"_s + shown + u"“ nicht angelegt: 0 von "_s + QString::number(expected)
                      + u" Titeln konnten auf dem Handy zugeordnet werden."_s);
            skipped.append(name.value_or(QStringLiteral("Unbenannte Playlist")) + u" (0/"_s
                           + QString::number(expected) + u" Titel)"_s);
        } else {
            page_.log(u"Playlist „"_s + shown + u"“ übertragen: "_s + QString::number(resolved) + u" von "_s
                      + QString::number(expected) + u" Titeln zugeordnet."_s);
        }
    }
    // Thrown after the loop so that every reported playlist is logged first. Only skipped
    // playlists count as failure, shown for instance as "Mix (0/12 Titel)"; one with 7 of 12 songs
    // resolved is logged and passes.
    if (!skipped.isEmpty())
        throw SyncError(u"Playlist-Übertragung unvollständig: "_s + skipped.join(u", "_s)
                        + u" konnten keinem Song auf dem Handy zugeordnet werden."_s);
    page_.log(QString::number(sent) + u" Playlist(s) erfolgreich auf dem Handy aktualisiert."_s);
}

// Goes through the local covers one at a time, so only one image is held in memory. A cover that
// cannot be used is skipped, while a refusal by the phone ends the whole step.
QCoro::Task<> SyncSteps::sendCovers(QUrl base, QString pin)
{
    QList<SyncSong> candidates;
    // The candidates are copied out first because the state's song list may change during the
    // waits below. Web addresses are left out, as there is no local file to read.
    for (const SyncSong& song : std::as_const(sync_.syncSongs)) {
        const QString path = song.coverPath.trimmed();
        if (!path.isEmpty() && !path.startsWith("http://"_L1) && !path.startsWith("https://"_L1))
            candidates.append(song);
    }
    if (candidates.isEmpty())
        co_return;
    const QPointer<PageContext> page(&page_);
    qsizetype sent = 0;
    page_.setState([this] {
        sync_.syncStatus = QStringLiteral("Übertrage Cover auf das Handy ...");
        sync_.syncDetail = QStringLiteral("Cover werden vorbereitet ...");
    });
    for (const SyncSong& song : std::as_const(candidates)) {
        if (sync_.syncStopRequested)
            co_return;
        auto job = [path = song.coverPath, track = song.sourcePath] { return readCover(path, track); };
        CoverRead cover = co_await runInPool(std::move(job));
        if (!stillShown(page))
            co_return;
        switch (cover.outcome) {
        // A missing file is passed over without a log line. The continue statements leave the
        // switch and move on to the next song.
        case CoverRead::Outcome::missing:
            continue;
        case CoverRead::Outcome::foreign:
            page_.log(u"Cover übersprungen (liegt nicht im Cover-Ordner oder beim Titel): "_s + song.fileName);
            continue;
        case CoverRead::Outcome::badSize:
            page_.log(u"Cover übersprungen (ungültige Größe): "_s + song.fileName);
            continue;
        case CoverRead::Outcome::notImage:
            page_.log(u"Cover übersprungen (kein JPEG-, PNG-, GIF- oder WebP-Bild): "_s + song.fileName);
            continue;
        case CoverRead::Outcome::ok:
            break;
        }
        // The JSON head goes in front of the image bytes in the same frame. It names the cover by
        // its last path part, not its full local path.
        JsonWriter writer;
        writer.beginObject();
        writer.field("sourceId"_L1, song.sourceId);
        writer.field("sourcePath"_L1, song.sourcePath);
        writer.field("fileName"_L1, afterLastSeparator(song.coverPath));
        writer.endObject();
        QByteArray frame = PhoneApi::framePrefix(writer.take());
        frame.append(cover.bytes);
        // Frees the first copy of the image before the upload, which would otherwise keep up to 12
        // MiB twice.
        cover.bytes.clear();
        const QJsonObject reply = co_await sync_.phoneApi.postBytes(
            PhoneApi::routeUri(base, QStringLiteral("/sync/cover")), pin, std::move(frame), "application/octet-stream");
        if (!stillShown(page))
            co_return;
        if (reply.value("ok"_L1) != QJsonValue(true))
            throw SyncError(
                json::text(reply.value("error"_L1)).value_or(QStringLiteral("Cover-Übertragung fehlgeschlagen.")));
        // Counts confirmed covers, while the total also includes skipped ones: 10 candidates with
        // 2 missing files end as "8 von 10".
        sent += 1;
        page_.setState([this, sent, &candidates, &song] {
            sync_.syncDetail = QStringLiteral("Cover: %1 von %2 · ").arg(sent).arg(candidates.size()) + song.fileName;
        });
    }
    page_.log(QStringLiteral("%1 von %2 lokalen Covern auf das Handy übertragen.").arg(sent).arg(candidates.size()));
}

} // namespace app
