/*
 * Picks which of the songs a phone asks for fit into its free storage, and edits the profile
 * settings that steer this pick. The pick works on its arguments alone and gets playlist tracks
 * through a callback, so it can run on a pool thread. The editing side leads from the list of
 * playlists through a dialog to one stored profile change. The playlist keys stored there are the
 * ones the callback later receives.
 */
#include "sync/run/storage_rules.h"

#include "context/page_context.h"
#include "library/library_state.h"
#include "sync/run/priority_playlists_dialog.h"
#include "sync/sync_state.h"
#include "ui/dialog_actions.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace app {

StorageChoice applyStorageRules(const std::optional<SyncProfile>& profile, const QSet<QString>& needed,
                                std::optional<qint64> freeStorageBytes, const QList<SyncSong>& songs,
                                const PlaylistTracks& playlistTracks)
{
    StorageChoice choice;
    // A reported 0 is a real value: it passes this test and ends at the budget check, where
    // everything is deferred.
    if (!profile || !freeStorageBytes) {
        choice.chosen = needed;
        return choice;
    }
    const qint64 reserve = std::max<qint64>(0, profile->minimumFreeStorageBytes());
    const qint64 budget = *freeStorageBytes - reserve;
    if (budget < 1) {
        choice.deferred = needed.size();
        return choice;
    }
    // Pointers into songs, which outlives them. They keep the order of songs, and the stable
    // algorithms below fall back on it for ties.
    QList<const SyncSong*> candidates;
    for (const SyncSong& song : songs) {
        if (needed.contains(song.sourceId))
            candidates.append(&song);
    }
    switch (profile->syncPriority()) {
    case SyncPriority::sourceOrder:
        break;
    case SyncPriority::rating:
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const SyncSong* a, const SyncSong* b) { return a->rating > b->rating; });
        break;
    case SyncPriority::recentlyPlayed:
        std::stable_sort(candidates.begin(), candidates.end(), [](const SyncSong* a, const SyncSong* b) {
            // A song without a play time compares as an empty text and so sorts last.
            return a->lastPlayedIso.value_or(QString()) > b->lastPlayedIso.value_or(QString());
        });
        break;
    case SyncPriority::playlists: {
        // The priority playlists fill one set, so a song in two of them counts once and the order
        // of the playlists ranks nothing.
        QSet<QString> preferred;
        for (const QString& key : profile->priorityPlaylistIds()) {
            for (const DesktopLibraryTrack& track : playlistTracks(key))
                preferred.insert(normalize(track.path()));
        }
        std::stable_partition(candidates.begin(), candidates.end(),
                              [&](const SyncSong* song) { return preferred.contains(normalize(song->sourcePath)); });
        break;
    }
    }
    qint64 total = 0;
    for (const SyncSong* song : std::as_const(candidates)) {
        // Sizes come from the files; a negative one cannot make room.
        const qint64 size = std::max<qint64>(0, song->sizeBytes);
        // The total never exceeds the budget, so the subtraction cannot go negative. With 1000
        // bytes free and a reserve of 300 the budget is 700: songs of 500, 300 and 200 bytes give
        // 500 taken, 300 passed over, 200 taken.
        if (size <= budget - total && !choice.chosen.contains(song->sourceId)) {
            choice.chosen.insert(song->sourceId);
            total += size;
        }
    }
    // Needed ids without a song in the selection count as deferred too.
    choice.deferred = needed.size() - choice.chosen.size();
    return choice;
}

// Profile and change are taken by value, so the coroutine owns them while it is suspended.
QCoro::Task<> setStorageRules(PageContext& page, SyncProfile profile, StorageRulesChange change)
{
    SyncProfile::Changes changes;
    changes.minimumFreeStorageBytes = change.minimumFreeStorageBytes;
    changes.syncPriority = change.priority;
    changes.priorityPlaylistIds = std::move(change.priorityPlaylistIds);
    // Finds the stored profile by its id; an unknown one is neither changed nor saved.
    co_await page.sync().deviceProfiles.replaceActiveProfile(profile.copyWith(changes));
}

QList<PriorityPlaylistChoice> priorityPlaylistChoices(const PageContext& page)
{
    const LibraryState& library = page.library();
    QList<PriorityPlaylistChoice> choices;
    choices.reserve(library.musicPlaylists.size() + library.autoPlaylists.size());
    for (const MusicPlaylist& list : std::as_const(library.musicPlaylists))
        choices.append({u"manual:"_s + list.id, list.name, library.tracksForPaths(list.trackPaths).size(), false});
    for (const AutoPlaylist& list : std::as_const(library.autoPlaylists)) {
        // The prefix keeps the two kinds apart when their ids are equal: "manual:7" and "auto:7".
        const QString key = u"auto:"_s + list.id;
        choices.append({key, list.name, page.sync().tracksForLibraryPlaylist(key).size(), true});
    }
    return choices;
}

QCoro::Task<> choosePriorityPlaylists(PageContext& page, SyncProfile profile)
{
    const QPointer<PageContext> guard(&page);
    // Held weakly, because the dialog can be destroyed while the answer is awaited.
    const QPointer<PriorityPlaylistsDialog> dialog = new PriorityPlaylistsDialog(
        priorityPlaylistChoices(page), profile.priorityPlaylistIds(), dialogParentWindow());
    auto asking = openDialog(dialog);
    const std::optional<bool> answer = co_await asking;
    if (!dialog)
        co_return;
    const QStringList chosen = dialog->selection();
    dialog->deleteLater();
    if (!isConfirmed(answer) || !stillShown(guard))
        co_return;
    StorageRulesChange change;
    change.priorityPlaylistIds = chosen;
    co_await setStorageRules(page, std::move(profile), std::move(change));
}

} // namespace app
