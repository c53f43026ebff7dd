/*
 * Keeps a list view's rows in step with the play queue. A sync compares the stored copy with the
 * queue given, then either resets the model or announces the rows removed, inserted or changed.
 * Rows and queue indices differ by first_, which stays fixed between resets. The stored copy
 * shares its buffer with the queue, so a cheap pointer test is enough to see that nothing was
 * edited.
 */
#include "playback/queue/queue_list_model.h"

#include "library/cover_loader.h"
#include "playback/queue/queue_change.h"

#include <QListView>

#include <algorithm>
#include <utility>

namespace app {

QueueListModel::QueueListModel(Rows rows, QObject* parent) : QAbstractListModel(parent), rows_(rows) {}

bool QueueListModel::inSync(const QList<DesktopLibraryTrack>& queue, int currentIndex) const
{
    // Without synced_, a new model would already match an empty queue at index -1 and the first
    // sync would report no change.
    return synced_ && queue.size() == queue_.size() && currentIndex == current_
        && (queue.isEmpty() || queue.constData() == queue_.constData());
}

int QueueListModel::firstRowFor(qsizetype length, int currentIndex) const
{
    // For upcoming rows, index 2 of ten entries gives first row 3. If the current entry is the
    // last, the result equals the length and no rows remain.
    return rows_ == Rows::all ? 0 : int(std::clamp<qsizetype>(qsizetype(currentIndex) + 1, 0, length));
}

void QueueListModel::reset(const QList<DesktopLibraryTrack>& queue, int currentIndex)
{
    // This extra holder keeps the old entries alive past the assignment, so that they are released
    // after the views have been told and not in the middle of the reset.
    QList<DesktopLibraryTrack> previous = queue_;
    beginResetModel();
    queue_ = queue;
    current_ = currentIndex;
    synced_ = true;
    first_ = firstRowFor(queue_.size(), currentIndex);
    endResetModel();
    releaseQueueCopy(std::move(previous));
}

bool QueueListModel::sync(const QList<DesktopLibraryTrack>& queue, int currentIndex)
{
    if (inSync(queue, currentIndex))
        return false;
    emit aboutToChange();
    const QueueChange change = QueueChange::between(queue_, queue);
    // The sidebar's rows start after the current entry: an edit there or before, or a new
    // first row, shifts every row.
    const bool beforeFirstRow = rows_ == Rows::upcoming && !change.none() && change.at < first_;
    if (!synced_ || firstRowFor(queue.size(), currentIndex) != first_ || beforeFirstRow) {
        reset(queue, currentIndex);
        return true;
    }
    const int shownBefore = shownCurrentIndex();
    QList<DesktopLibraryTrack> previous = queue_;
    // Rows [at, at + changed) show other entries; the rest of the change adds or drops rows.
    const int at = int(change.at) - first_;
    const int changed = int(std::min(change.removed, change.inserted));
    if (change.removed > change.inserted) {
        // Dropping two entries at queue index 5 with first_ 3 removes rows 2 to 3. The copy must
        // be swapped between the begin and end calls, since rowCount() reads it.
        beginRemoveRows({}, at + changed, at + int(change.removed) - 1);
        queue_ = queue;
        current_ = currentIndex;
        endRemoveRows();
    } else if (change.inserted > change.removed) {
        beginInsertRows({}, at + changed, at + int(change.inserted) - 1);
        queue_ = queue;
        current_ = currentIndex;
        endInsertRows();
    } else {
        queue_ = queue;
        current_ = currentIndex;
    }
    // A move changes no row count and arrives only here: turning A, B, C, D into A, C, B, D
    // reports rows 1 and 2.
    if (changed > 0)
        emit dataChanged(index(at), index(at + changed - 1));
    // The current row's tint and the buttons' states follow the index.
    if (shownCurrentIndex() != shownBefore && rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1));
    releaseQueueCopy(std::move(previous));
    return true;
}

int QueueListModel::shownCurrentIndex() const
{
    if (queue_.isEmpty())
        return -1;
    // An index of -1 in a filled queue is shown as the first entry, and one past the end as the
    // last.
    return std::clamp(current_, 0, int(queue_.size()) - 1);
}

QModelIndex QueueListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column != 0 || parent.isValid() || row >= rowCount())
        return {};
    return createIndex(row, 0);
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

void setUpQueueListView(QListView& view, int rowHeight)
{
    view.setGridSize(QSize(1, rowHeight));
    view.setUniformItemSizes(true);
    view.setSelectionMode(QAbstractItemView::NoSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    view.setMouseTracking(true);
    // Otherwise the view would scroll by itself when a drag comes near its edge.
    view.setAutoScroll(false);
    QPalette palette = view.palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    view.setPalette(palette);
    view.viewport()->setAutoFillBackground(false);
    // With the viewport as context object, the connection ends when the view is destroyed.
    QObject::connect(&CoverLoader::instance(), &CoverLoader::coverFinished, view.viewport(),
                     qOverload<>(&QWidget::update));
}

} // namespace app

#include "moc_queue_list_model.cpp"
