/*
 * Keeps the table's active columns, widths and sort, and swaps them for the layout stored under
 * another view's key. Switching first snapshots the active values under the old key, then copies
 * the new entry into the members, so edits reach viewSettings only through a snapshot. Sorting and
 * moving columns save in the background, while resizing leaves saving to the caller.
 */
#include "library/table/library_table_layouts.h"

#include "context/page_context.h"


#include <algorithm>

namespace app {

LibraryTableLayouts::LibraryTableLayouts(PageContext& page) : page_(page) {}

LibraryViewSettings LibraryTableLayouts::activeLayout() const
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

void LibraryTableLayouts::snapshotActiveLibraryView() { viewSettings.insert(activeLibraryViewKey, activeLayout()); }

// An active key without a stored entry is not skipped: with saveCurrent its present layout is
// stored and kept, without it the defaults replace it.
void LibraryTableLayouts::applyLibraryView(const QString& key, bool saveCurrent)
{
    if (key == activeLibraryViewKey && viewSettings.contains(key))
        return;
    // Must run before the key changes, because the snapshot is stored under activeLibraryViewKey.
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

void LibraryTableLayouts::setLibrarySort(const QString& key)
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

// Indices count hidden columns too. With A, B, C, D and B hidden, dragging A onto C gives B, C, A,
// D, shown as C, A, D.
void LibraryTableLayouts::moveLibraryDetail(LibraryDetail dragged, LibraryDetail target)
{
    const qsizetype from = columnOrder.indexOf(dragged);
    const qsizetype to = columnOrder.indexOf(target);
    if (dragged == target || from < 0 || to < 0)
        return;
    page_.setState([&] { columnOrder.move(from, to); });
    page_.saveDesktopLibraryInBackground();
}

void LibraryTableLayouts::resizeTitleColumn(double delta)
{
    page_.setState([&] { titleColumnWidth = std::clamp(titleColumnWidth + delta, 150.0, 480.0); });
}

void LibraryTableLayouts::resizeLibraryDetail(LibraryDetail detail, double delta)
{
    // At 100 px a delta of -50 stops at 80.
    const double width = std::clamp(libraryDetailWidth(detail) + delta, 80.0, 360.0);
    page_.setState([&] { columnWidths.insert(QString(libraryDetailName(detail)), width); });
}

double LibraryTableLayouts::libraryDetailWidth(LibraryDetail detail) const
{
    // The qualifier is needed: the member hides the free function of the same name.
    return app::libraryDetailWidth(columnWidths, detail);
}

} // namespace app
