#pragma once

// The table room of the library: the track table and its logic, column layouts, selection,
// the track, group and audit pages and the library menu of the sidebar.

#include "app_export.h"

#include "document/library_view_settings.h"
#include "library/table/track_table_logic.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;
class QStackedLayout;

namespace app {

class LibraryState;
class PageContext;

// Columns of the table: the title first, then the visible details, then a filler that
// stretches the rows and the header over the rest of the width (none when they are wider).
class APP_EXPORT LibraryTrackModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kTitleColumn = 0;

    explicit LibraryTrackModel(PageContext& page, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setRows(DisplayedTracks rows);
    // The same number of rows with new values in them: no reset, the view keeps its place.
    void updateRows(DisplayedTracks rows);
    void setDetails(QList<LibraryDetail> details);
    const DisplayedTracks& rows() const { return rows_; }
    const QList<LibraryDetail>& details() const { return details_; }
    // The detail of a column; none for the title and the filler.
    std::optional<LibraryDetail> detailAt(int column) const;
    bool isFiller(int column) const { return column == details_.size() + 1; }
    const DesktopLibraryTrack& trackAt(int row) const { return rows_.at(row); }

private:
    PageContext& page_;
    DisplayedTracks rows_;
    QList<LibraryDetail> details_;
};

// Draws a whole row cell by cell: the row background, then the title with the playing mark
// and the cover, the rating stars or the detail text.
class APP_EXPORT LibraryTrackDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kPadding = 12;
    static constexpr int kCoverSize = 28;
    static constexpr int kStarSize = 17;

    LibraryTrackDelegate(PageContext& page, const LibraryTrackModel& model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Where the stars of a rating cell are drawn.
    static QRect ratingStarsRect(const QRect& cell);

private:
    PageContext& page_;
    const LibraryTrackModel& model_;
};

// The header row: labels cut with an ellipsis, no sort indicator. A click sorts; a drag on
// the grip at a header's right edge resizes its column (saved when the drag ends); a column
// header held for 500 ms can be dragged onto another one to move the column; a right click
// anywhere opens the column menu.
class APP_EXPORT LibraryTrackHeader : public QHeaderView {
    Q_OBJECT
public:
    static constexpr int kHeight = 38;
    static constexpr int kGripWidth = 8;
    static constexpr int kMoveHoldMs = 500;

    LibraryTrackHeader(PageContext& page, const LibraryTrackModel& model, QWidget* parent = nullptr);

    // The column whose resize grip is at this viewport position, or -1.
    int gripAt(const QPoint& position) const;
    // The column being dragged to a new place, or -1.
    int movingColumn() const { return moving_; }
    // What the long press does once it has lasted (its timer calls this).
    void startMoving();

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The column a moved column would be dropped on at this x, or -1.
    int dropTargetAt(int x) const;
    void endGesture();

    PageContext& page_;
    const LibraryTrackModel& model_;
    QTimer* moveHold_;
    int pressed_ = -1;
    int resizing_ = -1;
    int moving_ = -1;
    int dropTarget_ = -1;
    int lastX_ = 0;
    int moveX_ = 0;
};

// The rows: pointer input becomes selection, playback and the menus; Qt's own selection is off.
class APP_EXPORT LibraryTrackView : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 40;

    LibraryTrackView(PageContext& page, LibraryTrackModel& model, QWidget* parent = nullptr);

protected:
    // The filler column takes exactly the width the columns leave free, so the table is as
    // wide as the larger of the view and its columns, and the horizontal offset is clamped
    // to that range at every resize and column change.
    void updateGeometries() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void pressRow(QMouseEvent* event, int row);
    bool onRatingStars(const QPoint& position, int row) const;

    PageContext& page_;
    LibraryTrackModel& model_;
    int pressedRow_ = -1;
    int enteredRow_ = -1;
    QPoint pressPosition_;
    bool tapCancelled_ = false;
    bool afterDoubleClick_ = false;
};

// The table's own horizontal scrollbar, 30 px high, under the rows: a press or a drag
// centres the thumb under the pointer. It moves the view's (hidden) horizontal scroll bar,
// which scrolls the header and the rows together.
class APP_EXPORT LibraryHorizontalScrollbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;

    explicit LibraryHorizontalScrollbar(QTableView& view, QWidget* parent = nullptr);
    ScrollThumb thumb() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    double tableWidth() const;
    void scrollTo(double x);

    QTableView& view_;
};

// The track table for a list of tracks. It sorts the list by the active layout and keeps
// the sorted rows until the list, the sort or (for that sort) the last-played times change;
// any other state change only repaints.
class APP_EXPORT LibraryTrackTable : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kEmptyText = "Keine passenden Titel gefunden.";

    LibraryTrackTable(PageContext& page, const QList<DesktopLibraryTrack>& tracks, QWidget* parent = nullptr);

    void setTracks(const QList<DesktopLibraryTrack>& tracks);
    // Brings columns, widths and rows up to the state and repaints.
    void refresh();

    LibraryTrackView* view() const { return view_; }
    LibraryHorizontalScrollbar* scrollbar() const { return scrollbar_; }
    LibraryTrackModel* model() const { return model_; }
    const DisplayedTracks& displayedRows() const { return model_->rows(); }
    bool showsEmptyText() const;
    // How often the rows were sorted; a refresh that changed no input sorts nothing.
    quint64 sortRuns() const { return sortRuns_; }
    // Lists of at least this many tracks are sorted in the work pool on a snapshot; until the
    // order arrives the table keeps showing the previous rows.
    static constexpr qsizetype kDefaultPoolSortFrom = 2000;
    void setPoolSortFrom(qsizetype size) { poolSortFrom_ = size; }
    // Whether a sort runs in the pool whose order is not shown yet.
    bool isSorting() const { return sortingFor_.has_value(); }

private:
    struct SortInputs {
        const void* data = nullptr;
        qsizetype size = -1;
        TrackSort sort;
        quint64 lastPlayedRevision = 0;
        bool operator==(const SortInputs& other) const
        {
            return data == other.data && size == other.size && sort.key == other.sort.key
                && sort.ascending == other.sort.ascending && lastPlayedRevision == other.lastPlayedRevision;
        }
    };
    SortInputs sortInputs(const QList<DesktopLibraryTrack>& tracks) const;
    // Whether the new list sorts as the shown one: only a few tracks differ, none in its sort value.
    bool keepsOrder(const SortInputs& inputs) const;
    void applyColumns();
    void startPoolSort(const SortInputs& inputs);
    void showRowsOrEmptyText();

    PageContext& page_;
    LibraryTrackModel* model_;
    LibraryTrackView* view_;
    LibraryHorizontalScrollbar* scrollbar_;
    QWidget* rows_;
    QLabel* emptyText_;
    QStackedLayout* stack_;
    QList<DesktopLibraryTrack> tracks_;
    std::optional<SortInputs> sortedFor_;
    // The inputs of the pool sort under way; a result for older inputs is dropped.
    std::optional<SortInputs> sortingFor_;
    quint64 sortGeneration_ = 0;
    qsizetype poolSortFrom_ = kDefaultPoolSortFrom;
    QList<LibraryDetail> shownDetails_;
    QList<int> shownWidths_;
    quint64 sortRuns_ = 0;
};

} // namespace app
