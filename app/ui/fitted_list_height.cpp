/*
 * Keeps a list's fixed height in step with its rows and with the room in the page's viewport.
 * refit runs at construction, on a resize of the viewport and when the owner calls it after a
 * change of rows. As a child of the list, the object goes away with it.
 */
#include "ui/fitted_list_height.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QScrollArea>

#include <algorithm>

namespace app {

FittedListHeight::FittedListHeight(QScrollArea& page, QAbstractItemView& list, int rowHeight)
    : QObject(&list), page_(page), viewport_(page.viewport()), list_(list), rowHeight_(rowHeight)
{
    // A fixed height must be set before refit, which subtracts the list's maximum height from the
    // content's hint.
    list_.setFixedHeight(kMinimumHeight);
    viewport_->installEventFilter(this);
    refit();
}

void FittedListHeight::refit()
{
    const int rows = list_.model() ? list_.model()->rowCount() : 0;
    // 64 bits, as many rows times the row height could overflow an int.
    const qint64 rowsHeight = qint64(rows) * rowHeight_ + 2 * list_.frameWidth();
    const int wanted = int(std::min<qint64>(rowsHeight, QWIDGETSIZE_MAX));
    const int floor = std::min(wanted, kMinimumHeight);
    int room = wanted;
    if (QWidget* content = page_.widget()) {
        // The content's hint counts the list at its fixed height; the rest is the other content.
        const int others = content->sizeHint().height() - (list_.isHidden() ? 0 : list_.maximumHeight());
        room = page_.viewport()->height() - others;
    }
    // For 10 rows of 40 and a frame of 1, wanted is 402 and floor 240; a viewport of 600 with 300
    // of other content leaves 300, which is taken. With room for 100 it would be 240.
    const int height = std::clamp(room, floor, std::max(floor, wanted));
    if (list_.minimumHeight() != height || list_.maximumHeight() != height)
        list_.setFixedHeight(height);
}

bool FittedListHeight::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport_ && event->type() == QEvent::Resize)
        refit();
    return QObject::eventFilter(watched, event);
}

} // namespace app

#include "moc_fitted_list_height.cpp"
