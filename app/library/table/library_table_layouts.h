#pragma once

#include "app_export.h"

#include "core/ordered_set.h"
#include "document/library_view_settings.h"
#include "library/table/track_table_logic.h"

#include <QList>
#include <QString>

namespace app {

class PageContext;

// The active table layout (columns, widths, sort) and the saved layouts per view.
class APP_EXPORT LibraryTableLayouts {
public:
    explicit LibraryTableLayouts(PageContext& page);

    OrderedSet<LibraryDetail> visibleDetails = defaultVisibleDetails();
    QList<LibraryDetail> columnOrder = allLibraryDetails();
    ColumnWidths columnWidths;
    double titleColumnWidth = 225;
    QString sortKey = QStringLiteral("title");
    bool sortAscending = true;
    OrderedMap<QString, LibraryViewSettings> viewSettings;
    QString activeLibraryViewKey = QStringLiteral("library:all");

    // Makes the view's saved layout the active one (the default layout for a new key).
    // Neither refreshes nor saves; callers do both.
    void applyLibraryView(const QString& key, bool saveCurrent = true);
    // Stores a copy of the active layout under the active key.
    void snapshotActiveLibraryView();
    LibraryViewSettings activeLayout() const;

    TrackSort librarySort() const { return {sortKey, sortAscending}; }
    // The same key again flips the direction, another key sorts ascending; then saves.
    void setLibrarySort(const QString& key);
    // Moves a column to the target's place (after it when dragged rightwards), then saves.
    void moveLibraryDetail(LibraryDetail dragged, LibraryDetail target);
    // A header grip drag: the width grows by `delta` within its clamp; nothing is saved.
    void resizeTitleColumn(double delta);
    void resizeLibraryDetail(LibraryDetail detail, double delta);
    double libraryDetailWidth(LibraryDetail detail) const;

private:
    PageContext& page_;
};

} // namespace app
