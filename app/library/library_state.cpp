#include "library/library_state.h"

#include "library/music_library_scan.h"

#include "shell/desktop_library_data.h"
#include "shell/sync_page_state.h"

#include <QPointer>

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
    libraryTracks_[index] = std::move(track);
    ++libraryTracksRevision_;
}

void LibraryState::appendLibraryTrack(DesktopLibraryTrack track)
{
    libraryTracks_.append(std::move(track));
    ++libraryTracksRevision_;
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

void LibraryState::openPlaylistTracks(const QString& name, const QList<DesktopLibraryTrack>& tracks)
{
    page_.setState([&] {
        applyLibraryView(QStringLiteral("playlist:") + name.trimmed().toLower());
        openedLibraryGroupName = name;
        openedLibraryGroupTracks = tracks;
        openedLibraryGroupOrigin = 12;
        librarySearchDebounce.stop();
        librarySearchController.clear();
        librarySearch.clear();
        page_.pageId = 7;
    });
    page_.saveDesktopLibraryInBackground();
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
    return openedLibraryGroupTracks ? *openedLibraryGroupTracks : libraryTracks_; // not built yet
}

void LibraryState::showLibraryMenuContextMenu(const QPoint& globalPosition)
{
    Q_UNUSED(globalPosition); // not built yet
}

void LibraryState::editMusicPlaylist(const QString& id)
{
    Q_UNUSED(id); // not built yet
}

void LibraryState::editAutoPlaylist(const QString& id)
{
    Q_UNUSED(id); // not built yet
}

QWidget* LibraryState::libraryPage(int pageId)
{
    Q_UNUSED(pageId);
    return nullptr; // not built yet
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
