#pragma once

#include "app_export.h"

#include "core/ordered_set.h"
#include "document/desktop_library_track.h"
#include "library/table/track_table_logic.h"

#include <QList>
#include <QString>

#include <optional>

namespace app {

class LibraryTrackStore;
class PageContext;

// Selection and highlight of the track table; nothing of it is saved but the selected track.
class APP_EXPORT LibrarySelection {
public:
    LibrarySelection(PageContext& page, const LibraryTrackStore& tracks);

    std::optional<DesktopLibraryTrack> selectedTrack;
    // Normalised paths of the tracks marked in the track table.
    OrderedSet<QString> librarySelection;
    // Where a Shift-click range starts.
    std::optional<QString> selectionAnchorPath;
    // The primary button went down on a row and is still held.
    bool libraryMouseSelecting = false;
    // A press already selected a row, so the tap of the same click must not select again.
    bool libraryMouseSelectionPending = false;

    // Applies a click on a row of the displayed rows with the modifier keys held (Ctrl or
    // Meta toggles, Shift selects the range from the anchor); returns whether one was held.
    bool selectLibraryTrackForAction(const DesktopLibraryTrack& track, const DisplayedTracks& rows,
                                     Qt::KeyboardModifiers modifiers);
    // Adds a row entered during a mouse drag.
    void extendLibraryMouseSelection(const DesktopLibraryTrack& track);
    // True once after a press selected a row.
    bool consumeLibraryMouseSelection();
    // The library tracks whose normalised path is selected, in library order.
    QList<DesktopLibraryTrack> selectedMetadataTracks() const;

private:
    PageContext& page_;
    const LibraryTrackStore& tracks_;
};

} // namespace app
