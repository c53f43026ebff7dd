#pragma once

#include "app_export.h"

#include "library/statistics/listening_statistics.h"

#include <QAbstractListModel>
#include <QList>
#include <QListView>

namespace app {

// The entries of one ranked list of the statistics card: the label, and the count under
// kCountRole.
class APP_EXPORT RankedEntryModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kCountRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    // Resets the model only when the entries differ (a shared, unchanged list costs nothing).
    void setEntries(const QList<RankedEntry>& entries);
    const QList<RankedEntry>& entries() const { return entries_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<RankedEntry> entries_;
};

// A ranked list: one painted row per entry, the label on one line cut with an ellipsis and
// the count at the row's end. Its height fits its rows up to kMaxVisibleRows; a longer list
// scrolls.
class APP_EXPORT RankedListView : public QListView {
    Q_OBJECT
public:
    static constexpr int kMaxVisibleRows = 10;

    explicit RankedListView(QWidget* parent = nullptr);

    void setEntries(const QList<RankedEntry>& entries);
    const RankedEntryModel& entryModel() const { return *model_; }
    int rowHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    RankedEntryModel* model_;
};

} // namespace app
