/*
 * Shows library tracks as full-width tables and picks the tracks for them. A page holds a function
 * instead of a list and calls it when built and again on refresh(), so it shows the tracks of that
 * moment. The function for recently played tracks answers from a cache.
 */
#include "library/library_tracks_page.h"

#include "library/library_state.h"
#include "library/library_track_table.h"
#include "shell/sync_page_state.h"

#include <QVBoxLayout>

namespace app {

LibraryTracksPage::LibraryTracksPage(SyncPageState& page, TrackSource tracks, QWidget* parent)
    : PageWidget(parent), tracks_(std::move(tracks))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 18, 32, 20);
    // The parameter has been moved from by now, so the member is called.
    table_ = new LibraryTrackTable(page, tracks_(), this);
    table_->setMinimumHeight(180);
    layout->addWidget(table_);
}

void LibraryTracksPage::refresh() { table_->setTracks(tracks_()); }

QWidget* LibraryState::libraryTrackList(const QList<DesktopLibraryTrack>& tracks, QWidget* parent)
{
    return new LibraryTrackTable(page_, tracks, parent);
}

QWidget* LibraryState::libraryPage(int pageId)
{
    switch (pageId) {
    case 7:
        // The function captures this, so the state must outlive the page.
        return new LibraryTracksPage(page_, [this] { return filteredLibraryTracks(); });
    case 14:
        return new LibraryTracksPage(page_, [this] { return recentLibraryTracks(); });
    default:
        return nullptr; // not built yet
    }
}

QList<DesktopLibraryTrack> LibraryState::recentLibraryTracks() const
{
    RecentCache& cache = recentCache_;
    // The cache keeps a copy of the path list, so an unchanged buffer is an unchanged list.
    if (!cache.valid || cache.paths.constData() != recentlyPlayedPaths.constData()
        || cache.paths.size() != recentlyPlayedPaths.size() || cache.libraryRevision != libraryTracksRevision_) {
        // Sharing the buffer makes a later write to recentlyPlayedPaths detach to another address,
        // which the test above notices.
        cache.paths = recentlyPlayedPaths;
        cache.libraryRevision = libraryTracksRevision_;
        cache.tracks = tracksForPaths(recentlyPlayedPaths);
        cache.valid = true;
    }
    return cache.tracks;
}

} // namespace app
