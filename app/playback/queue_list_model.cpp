/*
 * Keeps a list's copy of the play queue and resets the list only when the queue really changed.
 * sync() stores queue and index and derives first_, the queue position of row 0, on which row
 * count and track lookup rest. Until the first sync() the model is empty.
 */
#include "playback/queue_list_model.h"

#include "library/cover_loader.h"

#include <QListView>

#include <algorithm>

namespace app {

QueueListModel::QueueListModel(Rows rows, QObject* parent) : QAbstractListModel(parent), rows_(rows) {}

// Compares buffer addresses, not tracks. Holding a copy keeps the buffer shared, so an edit of the
// queue has to detach to a new address. Empty queues match without that test.
bool QueueListModel::inSync(const QList<DesktopLibraryTrack>& queue, int currentIndex) const
{
    return synced_ && queue.size() == queue_.size() && currentIndex == current_
        && (queue.isEmpty() || queue.constData() == queue_.constData());
}

bool QueueListModel::sync(const QList<DesktopLibraryTrack>& queue, int currentIndex)
{
    if (inSync(queue, currentIndex))
        return false;
    beginResetModel();
    queue_ = queue;
    current_ = currentIndex;
    synced_ = true;
    const qsizetype length = queue_.size();
    // With current index 2 of 5 the upcoming rows start at 3; index -1 starts them at 0.
    first_ = rows_ == Rows::all ? 0 : int(std::clamp<qsizetype>(qsizetype(currentIndex) + 1, 0, length));
    endResetModel();
    return true;
}

int QueueListModel::shownCurrentIndex() const
{
    if (queue_.isEmpty())
        return -1;
    // Of 3 entries, index 5 shows as 2 and -1 as 0.
    return std::clamp(current_, 0, int(queue_.size()) - 1);
}

int QueueListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(queue_.size()) - first_;
}

QVariant QueueListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return trackAt(index.row()).title();
    return {};
}

void setUpQueueListView(QListView& view)
{
    view.setUniformItemSizes(true);
    view.setSelectionMode(QAbstractItemView::NoSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    view.setMouseTracking(true);
    view.setAutoScroll(false);
    QPalette palette = view.palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    view.setPalette(palette);
    view.viewport()->setAutoFillBackground(false);
    QObject::connect(&CoverLoader::instance(), &CoverLoader::coverFinished, view.viewport(),
                     qOverload<>(&QWidget::update));
}

} // namespace app
