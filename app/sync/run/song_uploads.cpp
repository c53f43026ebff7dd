/*
 * Uploads the songs of one run through workers that draw from a shared UploadRun. Each worker
 * takes the next index, lets sendSong transfer that song and turns the outcome into counters,
 * history entries and log lines. Stored songs leave a baseline in the run, which
 * keepStartedBaselines later writes to the profile. A stop request, a lost connection or a page no
 * longer shown ends the workers, while any other error costs only the song concerned. Nothing here
 * locks, so the workers have to share one thread and change shared state only between their waits.
 */
#include "sync/run/song_uploads.h"

#include "context/page_context.h"
#include "core/iso_time.h"
#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "core/platform/platform_files.h"
#include "core/run_in_pool.h"
#include "library/library_state.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

#include <QPointer>

#include <exception>

using namespace Qt::StringLiterals;

namespace app {

SongUploads::SongUploads(PageContext& page, SyncState& sync) : page_(page), sync_(sync) {}

// Without an active profile the PC counts as master. The text goes into each song's header and
// also decides which baseline the worker records.
QLatin1StringView SongUploads::masterText() const
{
    const std::optional<SyncProfile> profile = sync_.deviceProfiles.activeProfile();
    return profile && profile->phoneIsPlayCountMaster() ? "phone"_L1 : "pc"_L1;
}

// Every outcome other than stored or skipped leaves as an exception, which the worker catches. The
// song is taken by value because it has to last through the waits and may be replaced by a rebuilt
// one.
QCoro::Task<SongUploads::Sent> SongUploads::sendSong(QUrl base, QString pin, SyncSong song)
{
    const QPointer<PageContext> page(&page_);
    // A file changed since the selection was read would be stored and confirmed under an
    // identity that no longer describes it: it is sent as the song it is now.
    std::optional<FileStatus> status = readFileStatus(song.sourcePath);
    if (!status)
        throw SyncError(QStringLiteral("Datei ist nicht mehr lesbar."));
    std::optional<SyncSong> rebuilt;
    // addedAtIso is compared with the file's modification time as text, so both must come from the
    // same formatting. An edit that keeps the size but moves the time still triggers a rebuild.
    if (status->size != song.sizeBytes || isoTimeText(status->modifiedMs) != song.addedAtIso) {
        std::optional<DesktopLibraryTrack> track;
        // The selection's counts are the fallback; a track the library knows supplies its current
        // ones.
        qint64 playCount = song.playCount;
        qint64 rating = song.rating;
        if (const DesktopLibraryTrack* entry = page_.library().trackForNormalizedPath(normalize(song.sourcePath))) {
            track = *entry;
            playCount = entry->playCount();
            rating = entry->rating();
        }
        std::optional<OwnTagWrite> ownWrite;
        if (const OwnTagWrite* write = page_.library().ownTagWrites.find(normalize(song.sourcePath)))
            ownWrite = *write;
        // Everything is captured as a copy, since the build runs on a pool thread while the
        // library may change or drop its entries.
        auto build = [path = song.sourcePath, played = song.lastPlayedIso, track = std::move(track), playCount, rating,
                      ownWrite] {
            return SyncSong::build(path, played, track, playCount, rating, SyncSong::fileReadOptions(), ownWrite);
        };
        SyncSong fresh = co_await runInPool(std::move(build));
        if (!stillShown(page))
            throw SyncError(QStringLiteral("Sync beendet."));
        // The file is checked a second time because it may have changed while it was being read;
        // the song would then describe neither state. This status also supplies the length that is
        // sent.
        status = readFileStatus(fresh.sourcePath);
        if (!status || status->size != fresh.sizeBytes || isoTimeText(status->modifiedMs) != fresh.addedAtIso)
            throw SyncError(QStringLiteral("Datei wird gerade geändert."));
        song = fresh;
        rebuilt = std::move(fresh);
    }
    JsonWriter writer(song.jsonSizeHint());
    song.toJson(writer, masterText());
    const QByteArray header = writer.take();
    const QJsonObject reply = co_await sync_.phoneApi.postTrackFile(
        PhoneApi::routeUri(base, QStringLiteral("/sync/track")), pin, header, song.sourcePath, status->size);
    // Compared with a real JSON true, so a missing "ok", a 1 or the string "true" all count as
    // failure.
    if (reply.value("ok"_L1) != QJsonValue(true))
        throw SyncError(json::text(reply.value("error"_L1)).value_or(QStringLiteral("Upload fehlgeschlagen.")));
    if (const std::optional<qint64> count = json::truncatedNumber(reply, "libraryTrackCount"_L1);
        count && stillShown(page))
        page_.setState([this, &count] { sync_.phoneTrackCount = *count; });
    // Skipped is tested first and wins if the reply also says verified. A reply with "ok" alone
    // reaches the throw at the end, because acceptance does not prove that the song was saved.
    if (reply.value("skipped"_L1) == QJsonValue(true))
        co_return Sent{false, status->size, std::move(rebuilt)};
    if (reply.value("verified"_L1) == QJsonValue(true))
        co_return Sent{true, status->size, std::move(rebuilt)};
    throw SyncError(
        QStringLiteral("Android hat den Song angenommen, aber nicht als dauerhaft gespeichert bestaetigt."));
}

QCoro::Task<> SongUploads::keepStartedBaselines(std::shared_ptr<UploadRun> run)
{
    if (run->startedBaselines.isEmpty())
        co_return;
    // The map is emptied before the wait begins, so a repeated call does not save the same entries
    // twice.
    co_await sync_.playCounts.saveBaselines(std::exchange(run->startedBaselines, {}));
}

void SongUploads::replaceSong(const QString& oldSourceId, const SyncSong& rebuilt)
{
    page_.setState([this, &oldSourceId, &rebuilt] {
        for (SyncSong& song : sync_.syncSongs) {
            if (song.sourceId == oldSourceId) {
                song = rebuilt;
                break;
            }
        }
        // The new id is inserted only if the old one was needed, so a rebuild never adds a song to
        // the set. With an unchanged id the set ends up as it was.
        if (sync_.neededSourceIds.remove(oldSourceId))
            sync_.neededSourceIds.insert(rebuilt.sourceId);
    });
}

QCoro::Task<> SongUploads::worker(std::shared_ptr<UploadRun> run)
{
    const QPointer<PageContext> page(&page_);
    // The stop is noticed between songs; this check does not interrupt an upload already under
    // way.
    while (!sync_.syncStopRequested) {
        // Taken before any wait, so no two workers send the same song.
        if (run->next >= run->songs.size())
            co_return;
        const SyncSong song = run->songs[run->next++];
        if (!stillShown(page))
            co_return;
        page_.setState([this, &song, &run] {
            sync_.syncDetail = song.fileName;
            sync_.syncStatus = run->workers == 1
                ? QStringLiteral("Sende Song ...")
                : QStringLiteral("Sende bis zu %1 Songs gleichzeitig ...").arg(run->workers);
        });
        // The exception is kept so that the page check below comes first for success and failure
        // alike.
        std::exception_ptr failure;
        Sent sent;
        try {
            sent = co_await sendSong(run->base, run->pin, song);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!stillShown(page))
            co_return;
        if (!failure) {
            // Applies to a skipped song too, since the phone holds it under the rebuilt identity.
            if (sent.rebuilt)
                replaceSong(song.sourceId, *sent.rebuilt);
            if (sent.stored) {
                const SyncSong& stored = sent.rebuilt ? *sent.rebuilt : song;
                // A song sent with 12 plays starts from 12 under a phone master and from 0 under a
                // PC master. The rebuilt copy is used where there is one, because its id and count
                // are what the phone received.
                run->startedBaselines.insert(stored.sourceId, masterText() == "phone"_L1 ? stored.playCount : 0);
            }
            // A skipped song counts as processed but adds nothing to the sent songs, bytes or
            // titles. The title list stops at its limit while the counters go on.
            page_.setState([this, &song, &sent] {
                if (sent.stored) {
                    sync_.sentSongs += 1;
                    sync_.transferredBytes += sent.length;
                    if (sync_.transferredTitles.size() < SyncHistoryEntry::kMaxTransferredTitles)
                        sync_.transferredTitles.append(song.title + u" — "_s + song.artist.value_or(QString()));
                }
                sync_.processedSongs += 1;
            });
            continue;
        }
        // An upload the stop cut off is no failure of the song: a stopped run counts no errors.
        if (sync_.syncStopRequested) {
            page_.setState([this] { sync_.processedSongs += 1; });
            run->stopped = true;
            page_.log(u"Sync wurde beim Senden von "_s + song.fileName + u" gestoppt."_s);
            co_return;
        }
        const QString error = describeError(failure);
        page_.setState([this] {
            sync_.syncErrorCount += 1;
            sync_.processedSongs += 1;
        });
        sync_.addSyncHistoryError(song.fileName + u": "_s + error);
        // The stop flag is set before the session is closed by force. Uploads of other workers
        // that break off because of it then take the stop branch above, so they add no errors of
        // their own.
        if (PhoneApi::looksLikeConnectionProblem(failure)) {
            run->lost = true;
            const QString message = PhoneApi::friendlyNetworkError(failure);
            page_.setState([this, &message] {
                sync_.phoneConnected = false;
                sync_.syncStopRequested = true;
                sync_.syncMessage = message;
            });
            // Set to none as well, so the closing request opens a connection of its own.
            if (const std::shared_ptr<HttpClient> session = std::exchange(sync_.phoneApi.sessionHttpClient, nullptr))
                session->forceClose();
            page_.log(sync_.syncMessage);
            co_return;
        }
        // The connection still works, so the loop goes on with the next song.
        page_.log(u"Fehler bei "_s + song.fileName + u": "_s + error);
    }
}

} // namespace app
