#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace app {

class PageContext;
class QueueListModel;

// One tile of the sidebar: cover, title and artist; an upcoming tile adds the drag handle
// at its left and the close button at its right.
struct APP_EXPORT QueueTileGeometry {
    static constexpr int kHeight = 56;
    static constexpr int kCoverSize = 38;
    static constexpr int kHandleWidth = 26;
    static constexpr int kCloseSize = 28;
    static QRect handleRect(const QRect& tile);
    static QRect closeRect(const QRect& tile);
};

// Paints the upcoming tiles from the model.
class APP_EXPORT QueueTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit QueueTileDelegate(const QueueListModel& model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QueueListModel& model_;
};

// The upcoming entries. A press on a handle starts moving that entry at once (no hold, no
// QDrag, whose exec() would run a nested event loop); a line marks the drop slot and the
// release reorders the queue. A change of the queue or its index during the drag ends it
// without a drop, since the dragged row would name another entry by then.
class APP_EXPORT QueueUpcomingView : public QListView {
    Q_OBJECT
public:
    QueueUpcomingView(PageContext& page, QueueListModel& model, QWidget* parent = nullptr);

    // The row being dragged and the slot it would drop into (0 … rows), or -1.
    int draggedRow() const { return dragged_; }
    int dropSlot() const { return dropSlot_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Rows have one height, so changed data moves no row: only the rows repaint, without the
    // list view's layout of every row.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles = {}) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    enum class Part { none, tile, handle, close };
    Part partAt(const QPoint& position, int row) const;
    int slotAt(const QPoint& position) const;
    void cancelGesture();
    bool modelIsCurrent() const;

    PageContext& page_;
    QueueListModel& model_;
    int dragged_ = -1;
    int dropSlot_ = -1;
    int pressedRow_ = -1;
    Part pressedPart_ = Part::none;
    QPoint pressPosition_;
};

// The current entry, tinted, without handle and close button; untinted, the entry that
// shuffle drew to play next.
class APP_EXPORT QueueCurrentTile : public QWidget {
    Q_OBJECT
public:
    explicit QueueCurrentTile(PageContext& page, QWidget* parent = nullptr, bool current = true);
    void setEntry(std::optional<DesktopLibraryTrack> track, int index);
    int index() const { return index_; }
    const std::optional<DesktopLibraryTrack>& track() const { return track_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    PageContext& page_;
    std::optional<DesktopLibraryTrack> track_;
    int index_ = -1;
    bool current_ = true;
    bool pressed_ = false;
};

// The queue at the window's right edge, as wide as queueSidebarWidth. The frame builds it once
// and only shows or hides it, so it follows the page state's changes itself.
class APP_EXPORT QueueSidebar : public QWidget {
    Q_OBJECT
public:
    explicit QueueSidebar(PageContext& page, QWidget* parent = nullptr);
    void refresh();

    QueueUpcomingView* upcomingView() const { return upcoming_; }
    QueueListModel* model() const { return model_; }
    QueueCurrentTile* currentTile() const { return current_; }
    // With shuffle on, the drawn entry that plays next; hidden otherwise.
    QueueCurrentTile* shuffledNextTile() const { return shuffledNext_; }
    QToolButton* button(const QString& toolTip) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* headerButton(const QString& glyph, const QString& toolTip);

    PageContext& page_;
    QueueListModel* model_;
    QueueCurrentTile* current_;
    QLabel* shuffledCaption_;
    QueueCurrentTile* shuffledNext_;
    QLabel* count_;
    QPushButton* clear_;
    QLabel* hint_;
    QueueUpcomingView* upcoming_;
    QLabel* empty_;
    QList<QToolButton*> buttons_;
};

} // namespace app
