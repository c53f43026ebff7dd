/*
 * Keeps the track selection as a set of normalized paths, with the last chosen track and an anchor
 * for ranges beside it. Rows matter only while a range is resolved, so the set does not depend on
 * how the list is sorted; selectedMetadataTracks turns the paths back into tracks from the store.
 */
#include "library/table/library_selection.h"

#include "context/page_context.h"
#include "library/library_track_store.h"

#include <algorithm>

namespace app {

LibrarySelection::LibrarySelection(PageContext& page, const LibraryTrackStore& tracks) : page_(page), tracks_(tracks) {}

bool LibrarySelection::selectLibraryTrackForAction(const DesktopLibraryTrack& track, const DisplayedTracks& rows,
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
            // If either end is not among the rows, the selected paths stay as they are.
            if (anchorRow >= 0 && keyRow >= 0) {
                if (!additive)
                    librarySelection.clear();
                // Works in both directions: anchor row 5 and a click on row 2 select rows 2 to 5.
                for (qsizetype row = std::min(anchorRow, keyRow); row <= std::max(anchorRow, keyRow); ++row)
                    librarySelection.insert(rows.at(row).normalizedPath());
            }
        } else if (additive) {
            // A path that was selected is removed; otherwise it is added.
            if (!librarySelection.remove(key))
                librarySelection.insert(key);
        } else {
            librarySelection.clear();
            librarySelection.insert(key);
        }
        // Shift keeps the anchor, so with it at row 3, Shift on 7 and then on 5 gives 3 to 7, then
        // 3 to 5.
        if (!range)
            selectionAnchorPath = key;
    });
    return additive || range;
}

void LibrarySelection::extendLibraryMouseSelection(const DesktopLibraryTrack& track)
{
    if (librarySelection.contains(track.normalizedPath()))
        return;
    page_.setState([&] {
        selectedTrack = track;
        librarySelection.insert(track.normalizedPath());
    });
}

bool LibrarySelection::consumeLibraryMouseSelection()
{
    if (!libraryMouseSelectionPending)
        return false;
    // Cleared on reading, so one pending mark is reported once.
    libraryMouseSelectionPending = false;
    return true;
}

QList<DesktopLibraryTrack> LibrarySelection::selectedMetadataTracks() const
{
    QList<DesktopLibraryTrack> selected;
    if (librarySelection.isEmpty())
        return selected;
    // The result follows the store's order, not the order of clicks, and paths without a track
    // there drop out.
    for (const DesktopLibraryTrack& track : tracks_.tracks()) {
        if (librarySelection.contains(track.normalizedPath()))
            selected.append(track);
    }
    return selected;
}

} // namespace app
