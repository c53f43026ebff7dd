/*
 * Lets the user reorder a list by dragging a handle inside a row. A left press selects the
 * handle's item and starts the drag, moves shift the selection to the row under the cursor as a
 * mark, and the release moves the row in the model. Nothing is reordered before that.
 */
#include "ui/list_drag_handle.h"

#include "ui/icons.h"

#include <QListWidget>
#include <QMouseEvent>

namespace app {

ListDragHandle::ListDragHandle(QListWidget* list, QListWidgetItem* item, QWidget* parent)
    : QLabel(QStringLiteral("drag_handle"), parent), list_(list), item_(item)
{
    setObjectName(QStringLiteral("dragHandle"));
    setFont(iconFont(22));
    setCursor(Qt::OpenHandCursor);
}

void ListDragHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    setCursor(Qt::ClosedHandCursor);
    list_->setCurrentItem(item_);
    event->accept();
}

void ListDragHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return;
    list_->setCurrentRow(rowUnder(event));
    event->accept();
}

void ListDragHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragging_ || event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
    event->accept();
    // Looked up at release from the item, so a row number from the press cannot be out of date; -1
    // means the item is not in the list.
    const int from = list_->row(item_);
    // Row 1 dropped on row 3 passes 4 as destination and ends at 3; row 3 dropped on row 1 passes
    // 1.
    const int to = rowUnder(event);
    if (from < 0 || to < 0 || to == from)
        return;
    // Counted before the removal, as the model expects.
    list_->model()->moveRow(QModelIndex(), from, QModelIndex(), to > from ? to + 1 : to);
}

int ListDragHandle::rowUnder(const QMouseEvent* event) const
{
    const QPoint at = list_->viewport()->mapFromGlobal(event->globalPosition().toPoint());
    const int count = list_->count();
    if (count == 0)
        return -1;
    // Probes the middle of the viewport, so only the cursor's height matters and it may stray
    // sideways.
    const int row = list_->indexAt(QPoint(list_->viewport()->width() / 2, at.y())).row();
    if (row >= 0)
        return row;
    // Off the rows, a cursor above the first item means the first row, otherwise the last; -1 is
    // left for an empty list.
    return at.y() < list_->visualItemRect(list_->item(0)).top() ? 0 : count - 1;
}

} // namespace app

#include "moc_list_drag_handle.cpp"
