#pragma once

#include "app_export.h"

#include "shell/document/desktop_library_track.h"

#include <QAbstractListModel>
#include <QList>

class QListView;

namespace app {

// A copy of the play queue for one list: every entry (the queue page) or only the entries
// after the current one (the sidebar). The copy shares the queue's buffer, so any edit of
// the queue shows as a new buffer and the model resets only then.
class APP_EXPORT QueueListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Rows { all, upcoming };

    explicit QueueListModel(Rows rows, QObject* parent = nullptr);

    // Takes the queue anew when its buffer, its length or the index changed; true when it did.
    bool sync(const QList<DesktopLibraryTrack>& queue, int currentIndex);
    // Whether the copy is still the queue and index given (no edit since the last sync).
    bool inSync(const QList<DesktopLibraryTrack>& queue, int currentIndex) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const QList<DesktopLibraryTrack>& queue() const { return queue_; }
    // The index as stored, and clamped to the queue for showing (-1 for an empty queue).
    int currentIndex() const { return current_; }
    int shownCurrentIndex() const;
    int queueIndex(int row) const { return first_ + row; }
    const DesktopLibraryTrack& trackAt(int row) const { return queue_.at(first_ + row); }

private:
    Rows rows_;
    QList<DesktopLibraryTrack> queue_;
    int current_ = -1;
    int first_ = 0;
    bool synced_ = false;
};

// The settings both queue lists share: painted rows without selection or editing, scrolled
// by pixel on a transparent background, repainted when a cover has loaded.
void setUpQueueListView(QListView& view);

} // namespace app
