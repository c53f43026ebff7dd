#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QAbstractListModel>
#include <QList>

class QListView;

namespace app {

// A copy of the play queue for one list: every entry (the queue page) or only the entries
// after the current one (the sidebar). The copy shares the queue's buffer, so any edit of
// the queue shows as a new buffer. An edit is then passed on as the rows it removed,
// inserted or changed, found by comparing the copy with the queue; the model resets only
// when it first takes a queue and when the sidebar's first row moves (a new current index).
class APP_EXPORT QueueListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Rows { all, upcoming };

    explicit QueueListModel(Rows rows, QObject* parent = nullptr);

    // Takes the queue anew when its buffer, its length or the index changed; true when it did.
    bool sync(const QList<DesktopLibraryTrack>& queue, int currentIndex);
    // Whether the copy is still the queue and index given (no edit since the last sync).
    bool inSync(const QList<DesktopLibraryTrack>& queue, int currentIndex) const;

    // Without the base class's two virtual calls per row: a view lays out every row.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const QList<DesktopLibraryTrack>& queue() const { return queue_; }
    // The index as stored, and clamped to the queue for showing (-1 for an empty queue).
    int currentIndex() const { return current_; }
    int shownCurrentIndex() const;
    int queueIndex(int row) const { return first_ + row; }
    const DesktopLibraryTrack& trackAt(int row) const { return queue_.at(first_ + row); }

signals:
    // Before any change of the rows that sync passes on.
    void aboutToChange();

private:
    int firstRowFor(qsizetype length, int currentIndex) const;
    void reset(const QList<DesktopLibraryTrack>& queue, int currentIndex);

    Rows rows_;
    QList<DesktopLibraryTrack> queue_;
    int current_ = -1;
    int first_ = 0;
    bool synced_ = false;
};

// The settings both queue lists share: painted rows of one height without selection or
// editing, scrolled by pixel on a transparent background, repainted when a cover has loaded.
// The grid of that height spares the layout a size query per row.
APP_EXPORT void setUpQueueListView(QListView& view, int rowHeight);

} // namespace app
