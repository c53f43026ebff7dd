#pragma once

#include "app_export.h"

#include <QAbstractListModel>
#include <QStringList>

class QWidget;

namespace app {

class SyncPageState;

// The activity log as a list model; it follows the page state's appends row by row,
// so the view only ever grows at its end and loses its first row.
class APP_EXPORT LogLinesModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LogLinesModel(SyncPageState& page, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void append(const QString& line, bool droppedOldest);

    QStringList lines_;
};

} // namespace app
