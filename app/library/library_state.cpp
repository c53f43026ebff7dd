#include "library/library_state.h"

#include "library/music_library_scan.h"

#include "shell/document/desktop_library_data.h"
#include "shell/sync_page_state.h"

#include <QPointer>

#include <algorithm>

namespace app {

LibraryState::LibraryState(SyncPageState& page) : libraryMenuOrder(libraryMenuPageIds()), page_(page)
{
    librarySearchDebounce.setSingleShot(true);
    librarySearchDebounce.setInterval(180);
}

void LibraryState::replaceLibraryTracks(QList<DesktopLibraryTrack> tracks)
{
    libraryTracks_ = std::move(tracks);
    ++libraryTracksRevision_;
}

void LibraryState::replaceLibraryTrack(qsizetype index, DesktopLibraryTrack track)
{
    // Edits of one track keep its path, so the path index stays valid and need not be rebuilt.
    const bool indexKept = pathIndexRevision_ == libraryTracksRevision_
        && libraryTracks_[index].normalizedPath() == track.normalizedPath();
    libraryTracks_[index] = std::move(track);
    ++libraryTracksRevision_;
    if (indexKept)
        pathIndexRevision_ = libraryTracksRevision_;
}

void LibraryState::appendLibraryTrack(DesktopLibraryTrack track)
{
    const bool indexKept = pathIndexRevision_ == libraryTracksRevision_;
    libraryTracks_.append(std::move(track));
    ++libraryTracksRevision_;
    if (indexKept) {
        // The later of two equal paths wins, and the appended track is the latest.
        pathIndex_.insert(libraryTracks_.last().normalizedPath(), libraryTracks_.size() - 1);
        pathIndexRevision_ = libraryTracksRevision_;
    }
}

void LibraryState::removeLibraryTrack(qsizetype index)
{
    libraryTracks_.removeAt(index);
    ++libraryTracksRevision_;
}

const DesktopLibraryTrack* LibraryState::trackForPath(const QString& path) const
{
    if (path.trimmed().isEmpty())
        return nullptr;
    return trackForNormalizedPath(normalize(path));
}

const DesktopLibraryTrack* LibraryState::trackForNormalizedPath(const QString& normalizedPath) const
{
    if (pathIndexRevision_ != libraryTracksRevision_) {
        pathIndex_.clear();
        pathIndex_.reserve(libraryTracks_.size());
        for (qsizetype i = 0; i < libraryTracks_.size(); ++i)
            pathIndex_.insert(libraryTracks_[i].normalizedPath(), i);
        pathIndexRevision_ = libraryTracksRevision_;
    }
    const auto it = pathIndex_.constFind(normalizedPath);
    return it == pathIndex_.cend() ? nullptr : &libraryTracks_[it.value()];
}

QList<DesktopLibraryTrack> LibraryState::tracksForPaths(const QStringList& paths) const
{
    QList<DesktopLibraryTrack> tracks;
    tracks.reserve(paths.size());
    for (const QString& path : paths) {
        if (const DesktopLibraryTrack* track = trackForPath(path))
            tracks.append(*track);
    }
    return tracks;
}

LibraryViewSettings LibraryState::activeLayout() const
{
    LibraryViewSettings layout;
    layout.visibleDetails = visibleDetails;
    layout.columnOrder = columnOrder;
    layout.columnWidths = columnWidths;
    layout.titleColumnWidth = titleColumnWidth;
    layout.sortKey = sortKey;
    layout.sortAscending = sortAscending;
    return layout;
}

void LibraryState::snapshotActiveLibraryView() { viewSettings.insert(activeLibraryViewKey, activeLayout()); }

void LibraryState::applyLibraryView(const QString& key, bool saveCurrent)
{
    if (key == activeLibraryViewKey && viewSettings.contains(key))
        return;
    if (saveCurrent)
        snapshotActiveLibraryView();
    if (!viewSettings.contains(key))
        viewSettings.insert(key, LibraryViewSettings::defaults());
    // Value copies: later edits of the active layout leave the stored entry alone.
    const LibraryViewSettings layout = *viewSettings.find(key);
    activeLibraryViewKey = key;
    visibleDetails = layout.visibleDetails;
    columnOrder = layout.columnOrder;
    columnWidths = layout.columnWidths;
    titleColumnWidth = layout.titleColumnWidth;
    sortKey = layout.sortKey;
    sortAscending = layout.sortAscending;
}

void LibraryState::openLibrarySubList(const QString& viewKey, const QString& title,
                                      const QList<DesktopLibraryTrack>& tracks, int origin)
{
    page_.setState([&] {
        applyLibraryView(viewKey);
        openedLibraryGroupName = title;
        openedLibraryGroupTracks = tracks;
        openedLibraryGroupOrigin = origin;
        librarySearchDebounce.stop();
        librarySearchController.clear();
        librarySearch.clear();
        page_.pageId = 7;
    });
    page_.saveDesktopLibraryInBackground();
}

void LibraryState::openPlaylistTracks(const QString& name, const QList<DesktopLibraryTrack>& tracks)
{
    openLibrarySubList(QStringLiteral("playlist:") + name.trimmed().toLower(), name, tracks, 12);
}

QCoro::Task<> LibraryState::openAutoPlaylist(AutoPlaylist list)
{
    QPointer<SyncPageState> page(&page_);
    auto refreshing = refreshAutoPlaylists(true);
    co_await refreshing;
    if (!stillShown(page))
        co_return;
    for (const AutoPlaylist& current : autoPlaylists) {
        if (current.id == list.id) {
            list = current;
            break;
        }
    }
    openPlaylistTracks(list.name, tracksForPaths(list.trackPaths));
}

void LibraryState::removeMusicPlaylist(const QString& id)
{
    page_.setState([&] {
        musicPlaylists.removeIf([&](const MusicPlaylist& p) { return p.id == id; });
    });
    page_.saveDesktopLibraryInBackground();
}

void LibraryState::removeAutoPlaylist(const QString& id)
{
    page_.setState([&] {
        autoPlaylists.removeIf([&](const AutoPlaylist& p) { return p.id == id; });
    });
    page_.saveDesktopLibraryInBackground();
}

QList<DesktopLibraryTrack> LibraryState::selectedMetadataTracks() const
{
    QList<DesktopLibraryTrack> selected;
    if (librarySelection.isEmpty())
        return selected;
    for (const DesktopLibraryTrack& track : libraryTracks_) {
        if (librarySelection.contains(track.normalizedPath()))
            selected.append(track);
    }
    return selected;
}

QList<DesktopLibraryTrack> LibraryState::filteredLibraryTracks() const
{
    const bool opened = openedLibraryGroupTracks->has_value();
    const QList<DesktopLibraryTrack>& source = opened ? **openedLibraryGroupTracks : libraryTracks_;
    const quint64 revision = opened ? openedLibraryGroupTracks.revision() : libraryTracksRevision_;
    FilterCache& cache = filterCache_;
    const bool sameSource = cache.valid && cache.opened == opened && cache.sourceRevision == revision;
    if (!sameSource) {
        cache.index.reset();
        cache.opened = opened;
        cache.sourceRevision = revision;
    }
    const QString query = librarySearchQuery(librarySearch);
    if (sameSource && cache.query == query)
        return cache.result;
    cache.valid = true;
    cache.query = query;
    if (query.isEmpty()) {
        cache.result = source;
        return cache.result;
    }
    if (!cache.index)
        cache.index.emplace(source);
    QList<DesktopLibraryTrack> found;
    const std::vector<qsizetype> matches = cache.index->matches(query);
    found.reserve(qsizetype(matches.size()));
    for (const qsizetype i : matches)
        found.append(source[i]);
    cache.result = std::move(found);
    return cache.result;
}

int LibraryState::compareLibraryTracks(const DesktopLibraryTrack& a, const DesktopLibraryTrack& b) const
{
    return app::compareLibraryTracks(a, b, librarySort(), *lastPlayedAtIso);
}

void LibraryState::setLibrarySort(const QString& key)
{
    page_.setState([&] {
        if (sortKey == key) {
            sortAscending = !sortAscending;
        } else {
            sortKey = key;
            sortAscending = true;
        }
    });
    page_.saveDesktopLibraryInBackground();
}

void LibraryState::moveLibraryDetail(LibraryDetail dragged, LibraryDetail target)
{
    const qsizetype from = columnOrder.indexOf(dragged);
    const qsizetype to = columnOrder.indexOf(target);
    if (dragged == target || from < 0 || to < 0)
        return;
    page_.setState([&] { columnOrder.move(from, to); });
    page_.saveDesktopLibraryInBackground();
}

void LibraryState::resizeTitleColumn(double delta)
{
    page_.setState([&] { titleColumnWidth = std::clamp(titleColumnWidth + delta, 150.0, 480.0); });
}

void LibraryState::resizeLibraryDetail(LibraryDetail detail, double delta)
{
    const double width = std::clamp(libraryDetailWidth(detail) + delta, 80.0, 360.0);
    page_.setState([&] { columnWidths.insert(QString(libraryDetailName(detail)), width); });
}

double LibraryState::libraryDetailWidth(LibraryDetail detail) const
{
    return app::libraryDetailWidth(columnWidths, detail);
}

QString LibraryState::detailValue(const DesktopLibraryTrack& track, LibraryDetail detail) const
{
    return app::detailValue(track, detail, *lastPlayedAtIso, page_.clock().nowLocal());
}

void LibraryState::showTrackContextMenu(const DesktopLibraryTrack& track, const QPoint& globalPosition)
{
    Q_UNUSED(track);
    Q_UNUSED(globalPosition); // not built yet
}


bool LibraryState::selectLibraryTrackForAction(const DesktopLibraryTrack& track, const DisplayedTracks& rows,
                                               Qt::KeyboardModifiers modifiers)
{
    const bool additive = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    const bool range = modifiers & Qt::ShiftModifier;
    const QString& key = track.normalizedPath();
    page_.setState([&] {
        selectedTrack = track;
        if (range && selectionAnchorPath) {
            const qsizetype anchorRow = rows.indexOfNormalizedPath(*selectionAnchorPath);
            const qsizetype keyRow = anchorRow < 0 ? -1 : rows.indexOfNormalizedPath(key);
            if (anchorRow >= 0 && keyRow >= 0) {
                if (!additive)
                    librarySelection.clear();
                for (qsizetype row = std::min(anchorRow, keyRow); row <= std::max(anchorRow, keyRow); ++row)
                    librarySelection.insert(rows.at(row).normalizedPath());
            }
        } else if (additive) {
            if (!librarySelection.remove(key))
                librarySelection.insert(key);
        } else {
            librarySelection.clear();
            librarySelection.insert(key);
        }
        if (!range)
            selectionAnchorPath = key;
    });
    return additive || range;
}

void LibraryState::extendLibraryMouseSelection(const DesktopLibraryTrack& track)
{
    if (librarySelection.contains(track.normalizedPath()))
        return;
    page_.setState([&] {
        selectedTrack = track;
        librarySelection.insert(track.normalizedPath());
    });
}

bool LibraryState::consumeLibraryMouseSelection()
{
    if (!libraryMouseSelectionPending)
        return false;
    libraryMouseSelectionPending = false;
    return true;
}

void LibraryState::editMusicPlaylist(const QString& id)
{
    Q_UNUSED(id); // not built yet
}

void LibraryState::editAutoPlaylist(const QString& id)
{
    Q_UNUSED(id); // not built yet
}

QCoro::Task<> LibraryState::refreshAutoPlaylists(bool save)
{
    Q_UNUSED(save);
    co_return; // not built yet
}

void LibraryState::refreshGeneratedMixes()
{
    // not built yet
}

QCoro::Task<> LibraryState::scanMusicLibrary() { return runMusicLibraryScan(page_); }

} // namespace app
