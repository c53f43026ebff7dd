/*
 * Implements the operations of the library state that combine several of its parts: opening track
 * lists as sub-lists, composing mixes, filtering by search text and storing ratings. The filter
 * reads either the opened list or the whole library, and keeps its result under revision numbers;
 * an edit raises a revision, and the next read patches or rebuilds the cache. Changes the page
 * shows are made inside setState. The coroutines hold a QPointer to the page and test it with
 * stillShown after a suspension, before they touch members again.
 */
#include "library/library_state.h"

#include "context/page_context.h"
#include "core/run_in_pool.h"
#include "core/text_case.h"
#include "library/media_monkey/media_monkey_import.h"
#include "library/playlists/add_to_playlist.h"
#include "library/scan/music_library_scan.h"
#include "library/table/library_sidebar.h"
#include "library/tags/mp3_tag_writer.h"

#include "document/desktop_library_data.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace app {

LibraryState::LibraryState(PageContext& page) : page_(page), libraryMenuOrder(defaultLibraryMenuOrder())
{
    // A start() while the timer runs begins the 180 ms anew: starts at 0, 100 and 200 ms give one
    // timeout, at 380 ms.
    librarySearchDebounce.setSingleShot(true);
    librarySearchDebounce.setInterval(180);
}

void LibraryState::openLibrarySubList(const QString& viewKey, const QString& title,
                                      const QList<DesktopLibraryTrack>& tracks, PageId origin)
{
    page_.setState([&] {
        applyLibraryView(viewKey);
        openedLibraryGroupName = title;
        openedLibraryGroupTracks = tracks;
        openedLibraryGroupOrigin = origin;
        // The timer stops along with the clearing of both texts, so a timeout still pending from
        // the earlier search can't fire into the new list.
        librarySearchDebounce.stop();
        librarySearchController.clear();
        librarySearch.clear();
        page_.pageId = PageId::AllTracks;
    });
    page_.saveDesktopLibraryInBackground();
}

void LibraryState::openPlaylistTracks(const QString& name, const QList<DesktopLibraryTrack>& tracks)
{
    // The key is trimmed and lower-cased while the title stays as given: " Rock " and "rock" share
    // the view "playlist:rock".
    openLibrarySubList(QStringLiteral("playlist:") + name.trimmed().toLower(), name, tracks, PageId::Playlists);
}

void LibraryState::openAuditTracks(const QString& label, const QList<DesktopLibraryTrack>& tracks)
{
    openLibrarySubList(QStringLiteral("audit:") + lowerCased(label.trimmed()), label, tracks, PageId::Audit);
}

QCoro::Task<> LibraryState::openAutoPlaylist(AutoPlaylist list)
{
    QPointer<PageContext> page(&page_);
    auto refreshing = refreshAutoPlaylists(true);
    co_await refreshing;
    if (!stillShown(page))
        co_return;
    // The refresh may have changed the list's tracks, so the copy passed in is swapped for the
    // current one with the same id. If that id is gone, the passed copy is opened.
    for (const AutoPlaylist& current : autoPlaylists) {
        if (current.id == list.id) {
            list = current;
            break;
        }
    }
    openPlaylistTracks(list.name, tracksForPaths(list.trackPaths));
}

void LibraryState::refreshGeneratedMixes()
{
    if (!page_.mounted())
        return;
    const Clock& clock = page_.clock();
    const auto seed = quint64(clock.nowMicroseconds());
    QList<GeneratedMix> mixes = composeGeneratedMixes(libraryTracks(), *lastPlayedAtIso, clock.nowLocal(), seed);
    page_.setState([&] { generatedMixes = std::move(mixes); });
}

QCoro::Task<> LibraryState::refreshGeneratedMixesInPool()
{
    if (!page_.mounted())
        co_return;
    QPointer<PageContext> self(&page_);
    // A library changed meanwhile is mixed again in the pool; only one that keeps changing
    // is mixed on the UI thread at last.
    constexpr int kPoolRounds = 3;
    for (int round = 0; round < kPoolRounds; ++round) {
        const Clock& clock = page_.clock();
        const auto seed = quint64(clock.nowMicroseconds());
        // Both revisions are taken before the suspension, together with the data they describe;
        // compared afterwards, they tell whether the mixes still fit the library.
        const quint64 tracksRevision = libraryTracksRevision();
        const quint64 playedRevision = lastPlayedAtIso.revision();
        // The job gets its own values, time and seed included, so the pool thread reads no member.
        // Copying the list only shares its data.
        auto compose = [tracks = libraryTracks(), played = *lastPlayedAtIso, now = clock.nowLocal(), seed] {
            return composeGeneratedMixes(tracks, played, now, seed);
        };
        // Moved into the job: a copy left here would be the last holder of the old library once
        // it is replaced meanwhile, and freeing it would hold the UI thread.
        QList<GeneratedMix> mixes = co_await runInPool(std::move(compose));
        if (!stillShown(self))
            co_return;
        // Mixes of an outdated library are dropped, and the next round starts with fresh data,
        // time and seed.
        if (libraryTracksRevision() == tracksRevision && lastPlayedAtIso.revision() == playedRevision) {
            page_.setState([&] { generatedMixes = std::move(mixes); });
            co_return;
        }
    }
    refreshGeneratedMixes();
}

QList<DesktopLibraryTrack> LibraryState::filteredLibraryTracks() const
{
    const bool opened = openedLibraryGroupTracks->has_value();
    const QList<DesktopLibraryTrack>& source = opened ? currentOpenedTracks() : libraryTracks();
    // Must come after the call of currentOpenedTracks() above, which may raise this revision while
    // bringing the opened list up to date.
    const quint64 revision = opened ? openedCache_.revision : libraryTracksRevision();
    const QString query = librarySearchQuery(librarySearch);
    FilterCache& cache = filterCache_;
    const bool sameSource = cache.valid && cache.opened == opened && cache.sourceRevision == revision;
    bool resultKept = sameSource && cache.query == query;
    if (!sameSource) {
        // The patch compares against the old cache.opened and cache.query, so it has to run before
        // these are overwritten.
        resultKept = patchFilterCache(source, opened, query);
        cache.opened = opened;
        cache.sourceRevision = revision;
    }
    if (resultKept)
        return cache.result;
    cache.valid = true;
    cache.query = query;
    cache.matches.clear();
    // Without a query the result shares the source's data, and no index is built. An index from an
    // earlier query stays for the next one.
    if (query.isEmpty()) {
        cache.result = source;
        return cache.result;
    }
    // An index still present fits the source: patchFilterCache has either brought it up to date or
    // dropped it.
    if (!cache.index)
        cache.index.emplace(source);
    cache.matches = cache.index->matches(query);
    QList<DesktopLibraryTrack> found;
    found.reserve(qsizetype(cache.matches.size()));
    for (const qsizetype i : cache.matches)
        found.append(source[i]);
    cache.result = std::move(found);
    return cache.result;
}

const QList<DesktopLibraryTrack>& LibraryState::currentOpenedTracks() const
{
    OpenedCache& cache = openedCache_;
    static const QList<DesktopLibraryTrack> none;
    const std::optional<QList<DesktopLibraryTrack>>& opened = *openedLibraryGroupTracks;
    if (!opened)
        return none;
    if (cache.valid && cache.openedRevision == openedLibraryGroupTracks.revision()
        && cache.libraryRevision == libraryTracksRevision())
        return cache.tracks;
    QList<DesktopLibraryTrack> now;
    now.reserve(opened->size());
    for (const DesktopLibraryTrack& track : *opened) {
        const DesktopLibraryTrack* current = trackForNormalizedPath(track.normalizedPath());
        now.append(current ? *current : track);
    }
    // The revision rises for another opened list or a changed value. If the library goes from
    // revision 7 to 8 by an edit of a track outside this list, the new copy equals the cached one,
    // the revision stays, and filteredLibraryTracks() keeps its result.
    const bool sameList = cache.valid && cache.openedRevision == openedLibraryGroupTracks.revision();
    if (!sameList || now != cache.tracks) {
        cache.tracks = std::move(now);
        ++cache.revision;
    }
    cache.valid = true;
    cache.openedRevision = openedLibraryGroupTracks.revision();
    cache.libraryRevision = libraryTracksRevision();
    return cache.tracks;
}

bool LibraryState::patchFilterCache(const QList<DesktopLibraryTrack>& source, bool opened, const QString& query) const
{
    // A few edited tracks (a rating, a counted play) patch the index rather than build it
    // again for the whole library; more, or a list of another size, start afresh.
    constexpr qsizetype kMostPatched = 32;
    FilterCache& cache = filterCache_;
    std::optional<std::vector<qsizetype>> changed;
    // Positions can only be compared with an index of the same kind of source; after a switch
    // between opened list and library it is dropped below.
    if (cache.valid && cache.opened == opened && cache.index)
        changed = changedTrackPositions(cache.index->tracks(), source, kMostPatched);
    if (!changed) {
        cache.index.reset();
        return false;
    }
    // The index takes the edits even when the result can't be kept, so the caller's new search
    // runs on current texts.
    const bool textChanged = cache.index->applyEdits(source, *changed);
    // False here means only that the result must be computed again; the index stays. An empty
    // query has no match positions to patch by.
    if (textChanged || query.isEmpty() || cache.query != query)
        return false;
    // The same texts match: only the edited tracks among the matches change.
    for (const qsizetype i : *changed) {
        // Relies on ascending matches. With matches {2, 5, 9}, an edit at 5 is found at offset 1
        // and replaces result[1]; an edit at 6 lands on 9, differs, and is skipped.
        const auto at = std::lower_bound(cache.matches.begin(), cache.matches.end(), i);
        if (at != cache.matches.end() && *at == i)
            cache.result[at - cache.matches.begin()] = source[i];
    }
    return true;
}

QList<DesktopLibraryTrack> LibraryState::recentLibraryTracks() const
{
    RecentCache& cache = recentCache_;
    // The valid flag is needed besides the revisions, as the zeros of an unfilled cache could
    // equal real ones.
    if (!cache.valid || cache.pathsRevision != recentlyPlayedPaths.revision()
        || cache.libraryRevision != libraryTracksRevision()) {
        cache.pathsRevision = recentlyPlayedPaths.revision();
        cache.libraryRevision = libraryTracksRevision();
        cache.tracks = tracksForPaths(*recentlyPlayedPaths);
        cache.valid = true;
    }
    return cache.tracks;
}

int LibraryState::compareLibraryTracks(const DesktopLibraryTrack& a, const DesktopLibraryTrack& b) const
{
    // The app:: prefix reaches the free function; without it the name would find this member,
    // which takes only two tracks.
    return app::compareLibraryTracks(a, b, librarySort(), *lastPlayedAtIso);
}

QString LibraryState::detailValue(const DesktopLibraryTrack& track, LibraryDetail detail) const
{
    return app::detailValue(track, detail, *lastPlayedAtIso, page_.clock().nowLocal());
}



bool LibraryState::noteOwnTagWrite(const QString& path, const TagWriteResult& result)
{
    // A note needs the file's size and time from both before and after the write; lacking either,
    // the earlier note stays untouched.
    if (!result.written || !result.before || !result.after)
        return false;
    const QString key = normalize(path);
    const OwnTagWrite* found = ownTagWrites.find(key);
    // Copied out of the map, since the insert or remove below may invalidate the pointer.
    const std::optional<OwnTagWrite> earlier = found ? std::optional(*found) : std::nullopt;
    const std::optional<OwnTagWrite> now = OwnTagWrite::afterWrite(
        earlier, result.before->size, result.before->modifiedMs, result.after->size, result.after->modifiedMs);
    // Also covers no note before and none now, so the caller isn't told to save for nothing.
    if (now == earlier)
        return false;
    if (now)
        ownTagWrites.insert(key, *now);
    else
        ownTagWrites.remove(key);
    return true;
}

QCoro::Task<> LibraryState::setTrackRating(DesktopLibraryTrack track, qint64 stars)
{
    const QPointer<PageContext> page(&page_);
    // Out-of-range values are brought to the nearest end: 7 becomes 5, -1 becomes 0.
    stars = std::clamp<qint64>(stars, 0, 5);
    // Runs after suspensions, so it tests the page before using it; an error is dropped once the
    // page is no longer shown.
    const auto fail = [this, page](const QString& error) {
        if (stillShown(page))
            page_.showSnackBar(QStringLiteral("Bewertung konnte nicht gespeichert werden: ") + error);
    };
    // For other file types the rating goes into the library entry alone.
    if (track.path().toLower().endsWith(QLatin1String(".mp3"))) {
        auto writing = writeEmbeddedRating(track.path(), stars);
        const TagWriteResult written = co_await writing;
        if (!written.error.isEmpty()) {
            fail(written.error); // the library stays as it was
            co_return;
        }
        if (!stillShown(page))
            co_return;
        noteOwnTagWrite(track.path(), written); // saved with the rating below
    }
    if (!stillShown(page))
        co_return;
    // Looked up anew because the library may have changed during the file write. A track removed
    // meanwhile ends the operation here.
    const DesktopLibraryTrack* entry = trackForNormalizedPath(track.normalizedPath());
    if (!entry)
        co_return;
    // The index is the pointer's distance from the list's start, so it must be taken before
    // anything modifies the list.
    const qsizetype index = libraryIndexOf(entry);
    DesktopLibraryTrack::Changes changes;
    changes.rating = stars;
    // Built from the current entry rather than the passed track, so other edits made during the
    // write survive.
    const DesktopLibraryTrack rated = entry->copyWith(changes);
    page_.setState([&] {
        replaceLibraryTrack(index, rated);
        // The selection holds its own copy of the track, which would otherwise keep showing the
        // old rating.
        if (selectedTrack && selectedTrack->path() == track.path())
            selectedTrack = rated;
        page_.updateQueueTrack(rated);
    });
    // Refreshed with save = false, as the one save below follows anyway.
    auto refreshing = refreshAutoPlaylists(false);
    co_await refreshing;
    if (!stillShown(page))
        co_return;
    auto saving = page_.saveDesktopLibrary();
    // If saving fails, the new rating stays in memory and in the file; only the message appears.
    const QString error = co_await saving;
    if (!error.isEmpty())
        fail(error);
}


QCoro::Task<> LibraryState::addTracksToPlaylist(QList<DesktopLibraryTrack> tracks)
{
    return app::addTracksToPlaylist(page_, std::move(tracks));
}

QCoro::Task<> LibraryState::importMediaMonkeyDatabase() { return app::importMediaMonkeyDatabase(page_); }

std::shared_ptr<const ListeningStatistics> LibraryState::currentListeningStatistics() const
{
    // The inputs go in with their revisions, by which the cache can tell a change without
    // comparing the lists.
    return statisticsCache_.statistics(libraryTracks(), libraryTracksRevision(), page_.listeningEvents(),
                                       page_.listeningEventsRevision(), statisticsPeriod, page_.clock().nowUtc(),
                                       QTimeZone::systemTimeZone());
}

} // namespace app
