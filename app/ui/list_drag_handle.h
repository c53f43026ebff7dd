#pragma once

#include "app_export.h"

#include <QLabel>

class QListWidget;
class QListWidgetItem;
class QMouseEvent;

namespace app {

// The handle of a reorderable list entry. A press on it starts moving the entry at once (no
// hold, no drag distance); the list marks the row under the pointer, and the release moves
// the entry there through the list's model, so the list's owner sees it as rowsMoved.
// No QDrag: its exec() would run a nested event loop.
class APP_EXPORT ListDragHandle : public QLabel {
    Q_OBJECT
public:
    ListDragHandle(QListWidget* list, QListWidgetItem* item, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The row under the pointer; above the first row counts as the first, below the last as
    // the last; -1 for an empty list.
    int rowUnder(const QMouseEvent* event) const;

    QListWidget* list_;
    QListWidgetItem* item_;
    bool dragging_ = false;
};

} // namespace app
