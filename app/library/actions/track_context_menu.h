#pragma once

// The action room of the library: what a user does to tracks (the context menu, the
// metadata editor, ratings and their stars, removal, cover refresh).

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMenu>
#include <QPoint>
#include <QString>

namespace app {

class LibraryState;
class PageContext;

// The menu of a track row: 48 px entries with icons; an entry marked as dangerous shows
// its text in the error colour.
class APP_EXPORT TrackContextMenu : public QMenu {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 48;
    static constexpr auto kDangerProperty = "dangerAction";

    explicit TrackContextMenu(QWidget* parent = nullptr);

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

// The entries for a clicked track; each entry's data is its action key.
APP_EXPORT void fillTrackContextMenu(TrackContextMenu& menu, const DesktopLibraryTrack& track);

// The tracks an action on the clicked track applies to: the selected library tracks in
// library order when the clicked one is among them, else the clicked one alone.
APP_EXPORT QList<DesktopLibraryTrack> contextTracks(const LibraryState& library, const DesktopLibraryTrack& track);

// Shows the menu with its top-left corner at the position and carries out the choice.
APP_EXPORT QCoro::Task<> showTrackContextMenu(PageContext& page, DesktopLibraryTrack track, QPoint globalPosition);

// Carries out one action key of the menu on the context tracks.
APP_EXPORT QCoro::Task<> handleTrackContextAction(PageContext& page, QList<DesktopLibraryTrack> tracks,
                                                  QString action);

// The star submenu: 5 down to 1 stars, then "Bewertung entfernen"; a choice rates each
// track in turn.
APP_EXPORT QCoro::Task<> showRatingSubmenu(PageContext& page, QList<DesktopLibraryTrack> tracks,
                                           QPoint globalPosition);

} // namespace app
