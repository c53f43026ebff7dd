#pragma once

#include "app_export.h"

#include <QListView>
#include <QStyledItemDelegate>

namespace app {

// Roles of the compact rows of the sync lists, beside Qt::DisplayRole (the title).
enum SyncRowRole {
    SyncRowIconRole = Qt::UserRole + 1, // icon name of the icon font
    SyncRowSubtitleRole,                // second line, or the kind text above the title
    SyncRowTrailingRole,                // text at the right end
};

// The compact two-line row of the sync lists; drawn as plain text. Rows are parted by a thin
// divider. Optionally a check box at the start, or a remove button at the end.
class APP_EXPORT SyncRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Kind { plain, checkable, removable };
    static constexpr int kRowHeight = 52;

    explicit SyncRowDelegate(Kind kind, QObject* parent = nullptr);
    void setRemoveToolTip(const QString& text) { removeToolTip_ = text; }
    void setRemoveEnabled(bool enabled) { removeEnabled_ = enabled; }
    bool removeEnabled() const { return removeEnabled_; }
    // The remove button's place within a row.
    static QRect removeRect(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void removeClicked(const QModelIndex& index);

private:
    Kind kind_;
    bool removeEnabled_ = true;
    QString removeToolTip_;
};

// A tooltip that shows the text literally (a tooltip takes markup-like text for markup).
APP_EXPORT QString plainToolTip(const QString& text);

// A list of such rows: fixed row height, no frame, the page's background.
APP_EXPORT QListView* syncRowList(SyncRowDelegate* delegate, QWidget* parent = nullptr);

} // namespace app
