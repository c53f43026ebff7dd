#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "ui/page_frame.h"
#include "ui/page_id.h"

#include <QList>

#include <functional>

class QAction;
class QLineEdit;
class QPushButton;

namespace app {

class LibraryTrackTable;
class PageContext;

// The track table for a list of tracks in any order; it sorts them by the active layout
// and fills the space its layout gives it.
APP_EXPORT QWidget* libraryTrackList(PageContext& page, const QList<DesktopLibraryTrack>& tracks,
                                     QWidget* parent = nullptr);
// The library pages: all tracks, the group pages, recently played and the audit; nullptr for
// any other page.
APP_EXPORT QWidget* libraryPage(PageContext& page, PageId pageId);
// The page of all playlists (page 12).
APP_EXPORT QWidget* playlistsPage(PageContext& page);

// A library page around one track table over the full width, in the library pages' margins.
// The all-tracks page adds the back button of an opened sub-list and the search field; the
// recently-played page is the table alone.
class APP_EXPORT LibraryTracksPage : public PageWidget {
    Q_OBJECT
public:
    using TrackSource = std::function<QList<DesktopLibraryTrack>()>;

    LibraryTracksPage(PageContext& page, TrackSource tracks, bool withSearch, QWidget* parent = nullptr);
    void refresh() override;

    LibraryTrackTable* table() const { return table_; }
    QLineEdit* searchField() const { return search_; }
    QPushButton* backButton() const { return back_; }
    QAction* clearSearchAction() const { return clear_; }

private:
    void searchEdited(const QString& text);
    void applySearch();
    void clearSearch();
    void goBack();

    PageContext& page_;
    TrackSource tracks_;
    QPushButton* back_ = nullptr;
    QLineEdit* search_ = nullptr;
    QAction* clear_ = nullptr;
    LibraryTrackTable* table_;
};

} // namespace app
