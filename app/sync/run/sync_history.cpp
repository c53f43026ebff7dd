/*
 * Turns the counters and error texts that a sync run gathers in the shared sync state into one
 * history entry, stored in the profile. Error texts are added while the run goes on; the entry is
 * built once at its end. The run must have set its start time first, as no entry is written
 * without one.
 */
#include "sync/run/sync_history.h"

#include "context/page_context.h"
#include "core/iso_time.h"
#include "sync/records/sync_history_entry.h"
#include "sync/sync_state.h"

#include <QRandomGenerator>

namespace app {

SyncHistory::SyncHistory(PageContext& page, SyncState& sync) : page_(page), sync_(sync) {}

QString SyncHistory::errorDetailText(const QString& text)
{
    QString collapsed = text.simplified();
    // Counts UTF-16 units: a text of 241 becomes its first 237 plus the ellipsis, 238 in all.
    if (collapsed.size() > longestError)
        collapsed = collapsed.left(longestError - 3) + QChar(0x2026);
    return collapsed;
}

void SyncHistory::addSyncHistoryError(const QString& text)
{
    const QString detail = errorDetailText(text);
    // Compared after the cut, so two long texts that differ only beyond it count as one.
    if (detail.isEmpty() || sync_.errorDetails.size() >= SyncHistoryEntry::kMaxErrorDetails
        || sync_.errorDetails.contains(detail))
        return;
    sync_.errorDetails.append(detail);
}

QCoro::Task<> SyncHistory::recordSyncHistory(QString result, std::optional<RunSubject> subject)
{
    std::optional<SyncProfile> profile;
    if (!subject) {
        profile = sync_.deviceProfiles.activeProfile();
    } else {
        // The profile is read as stored now, so settings changed during the run survive the save
        // below.
        for (const SyncProfile& stored : std::as_const(sync_.deviceProfiles.syncProfiles)) {
            if (stored.profileId() == subject->profileId) {
                profile = stored;
                break;
            }
        }
    }
    if (!profile || !sync_.syncStartedAt)
        co_return;
    SyncHistoryEntry entry;
    const qint64 startedMs = sync_.syncStartedAt->toMSecsSinceEpoch();
    // The random part keeps two entries with the same start time apart.
    entry.id = QStringLiteral("%1-%2").arg(startedMs * 1000).arg(QRandomGenerator::system()->generate());
    entry.startedAtIso = isoTimeText(startedMs);
    entry.finishedAtIso = isoTimeText(page_.clock().nowUtc().toMSecsSinceEpoch());
    entry.result = std::move(result);
    entry.sentSongs = sync_.sentSongs;
    entry.skippedSongs = sync_.skipCount;
    entry.processedSongs = sync_.processedSongs;
    entry.metadataUpdated = sync_.metadataUpdated;
    entry.playCountTracks = sync_.playCountTracks;
    entry.playlists = subject ? subject->playlists : sync_.syncPlaylists.size();
    entry.transferredBytes = sync_.transferredBytes;
    entry.errors = sync_.syncErrorCount;
    // A shorter list is taken whole.
    entry.transferredTitles = sync_.transferredTitles.mid(0, SyncHistoryEntry::kMaxTransferredTitles);
    entry.errorDetails = sync_.errorDetails.mid(0, SyncHistoryEntry::kMaxErrorDetails);
    entry.sourceSnapshot = profile->sources();
    // Newest first: the new entry and at most 39 older ones make 40, and the oldest drops out.
    QList<SyncHistoryEntry> history{entry};
    history.append(profile->syncHistory().mid(0, keptEntries - 1));
    SyncProfile::Changes changes;
    changes.syncHistory = std::move(history);
    co_await sync_.deviceProfiles.replaceActiveProfile(profile->copyWith(changes));
}

} // namespace app
