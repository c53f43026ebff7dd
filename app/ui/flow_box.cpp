/*
 * Lays out child widgets from left to right in lines, without a QLayout. One routine, place, both
 * measures the height for a width and moves the items, so the two cannot disagree.
 */
#include "ui/flow_box.h"

#include <QEvent>

namespace app {

void FlowBox::add(QWidget* widget)
{
    widget->setParent(this);
    items_.append(widget);
    updateGeometry();
}

bool FlowBox::event(QEvent* event)
{
    // Posted when an item's hint or visibility changes; updateGeometry passes the possible new
    // height on to the parent's layout.
    if (event->type() == QEvent::LayoutRequest) {
        place(width(), true);
        updateGeometry();
        return true;
    }
    return QWidget::event(event);
}

int FlowBox::place(int width, bool apply) const
{
    const int gap = gap_;
    int x = 0;
    int y = 0;
    int lineHeight = 0;
    for (QWidget* item : items_) {
        // A hidden item leaves no gap.
        if (item->isHidden())
            continue;
        const QSize size = item->sizeHint();
        // At width 100 and gap 8, items 40 wide start at 0 and 48; the third would end at 136 and
        // wraps. An item at x 0 stays even if too wide, so no line is left empty.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += lineHeight + gap;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(x, y, size.width(), size.height());
        x += size.width() + gap;
        lineHeight = qMax(lineHeight, size.height());
    }
    return y + lineHeight;
}

} // namespace app
