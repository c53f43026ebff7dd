#pragma once

#include "app_export.h"

#include "ui/nav_item.h"
#include "ui/page_id.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWidget;

namespace app {

class GroupHeader;
class PageContext;

struct LibraryMenuEntry {
    PageId id;
    QString label;
    QString icon;
};

// The entry of a library menu page; none for pages outside the menu.
APP_EXPORT const LibraryMenuEntry* libraryMenuEntry(PageId id);
// Caption of a page in the menu's lists ("Musikliste" for pages outside the menu).
APP_EXPORT QString libraryMenuCaption(PageId id);
// The menu's order before the user changes it.
APP_EXPORT const QList<PageId>& defaultLibraryMenuOrder();

// Header of the sidebar group "Mediathek".
APP_EXPORT GroupHeader* libraryMenuHeader(PageContext& page, QWidget* parent = nullptr);
APP_EXPORT void refreshLibraryMenuHeader(GroupHeader& header, const PageContext& page);

// The nested sidebar entry of a library menu id; nullptr for ids outside the menu.
APP_EXPORT NavItem* libraryNavigationItem(PageContext& page, PageId id, QWidget* parent = nullptr);

// Moves the dragged id to the target's index in the menu order (hidden ids counted), in one
// state change, then saves. Nothing happens when the two are equal or either is missing.
APP_EXPORT void dropLibraryMenuItem(PageContext& page, PageId draggedId, PageId targetId);

// A library entry of the sidebar that can be moved onto another one. Held for 500 ms it
// becomes draggable: it stays in place, faded, and an image of it follows the pointer; the
// entry under the pointer marks its top edge, and the release drops the dragged entry there.
// The drag runs on the entry's own mouse events (the press grabs the mouse), not on QDrag,
// whose exec() would run a nested event loop. A release before the hold is a plain click.
class APP_EXPORT DraggableLibraryNavItem : public NavItem {
    Q_OBJECT
public:
    static constexpr int kHoldMs = 500;
    static constexpr int kDragImageWidth = 220;
    static constexpr qreal kDraggedOpacity = 0.35;

    DraggableLibraryNavItem(PageContext& page, const LibraryMenuEntry& entry, QWidget* parent = nullptr);
    ~DraggableLibraryNavItem() override;

    PageId menuId() const { return id_; }
    // What the hold timer runs once the entry has been pressed long enough.
    void beginDrag();
    bool dragging() const { return dragging_; }
    const QTimer& holdTimer() const { return holdTimer_; }
    // The image that follows the pointer while dragging; null otherwise.
    QLabel* dragImage() const { return dragImage_; }
    // Another entry is dragged over this one.
    bool dropIndicatorShown() const { return dropIndicator_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The other library entry of the sidebar under the global position; null for none or this one.
    DraggableLibraryNavItem* targetAt(const QPoint& globalPosition) const;
    void setTarget(DraggableLibraryNavItem* target);
    void setDropIndicator(bool shown);
    void moveDragImage(const QPoint& globalPosition);
    void endDrag();

    PageContext& page_;
    PageId id_;
    QString icon_;
    QTimer holdTimer_;
    QPoint pressPosition_;
    bool dragging_ = false;
    bool dropIndicator_ = false;
    QPointer<QLabel> dragImage_;
    QPointer<DraggableLibraryNavItem> target_;
};

// The sidebar entry of a library menu id as a drag source and drop target; nullptr for ids
// outside the menu.
APP_EXPORT DraggableLibraryNavItem* draggableLibraryNavigationItem(PageContext& page, PageId id,
                                                                   QWidget* parent = nullptr);

} // namespace app
