#pragma once

// The queue room of playback: the queue page and sidebar, their list model, and the
// removal and reordering of entries.

#include "app_export.h"

#include "ui/page_frame.h"

#include <QListView>
#include <QStyledItemDelegate>

class QLabel;
class QPushButton;

namespace app {

class PageContext;
class QueueListModel;

// The buttons of a queue row that is not the current one.
enum class QueueRowButton { none, up, down, remove };

struct APP_EXPORT QueueRowGeometry {
    static constexpr int kHeight = 62;
    static constexpr int kCoverSize = 42;
    static constexpr int kButtonSize = 32;
    static QRect buttonRect(const QRect& row, QueueRowButton button);
};

// Paints every queue entry: the current one tinted with the equalizer icon, the others with
// their three buttons, a disabled one dimmed.
class APP_EXPORT QueueRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit QueueRowDelegate(const QueueListModel& model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Whether the button of the row at this queue index can be used.
    static bool buttonEnabled(const QueueListModel& model, int queueIndex, QueueRowButton button);

private:
    const QueueListModel& model_;
};

// The rows of the queue page: a tap starts the entry, the painted buttons move and remove it.
class APP_EXPORT QueueRowView : public QListView {
    Q_OBJECT
public:
    QueueRowView(PageContext& page, QueueListModel& model, QWidget* parent = nullptr);
    // The button at this viewport position of the row; none on the current row.
    QueueRowButton buttonAt(const QPoint& position, int row) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Rows have one height, so changed data moves no row: only the rows repaint, without the
    // list view's layout of every row.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles = {}) override;
    bool viewportEvent(QEvent* event) override;

private:
    PageContext& page_;
    QueueListModel& model_;
    int pressedRow_ = -1;
    QueueRowButton pressedButton_ = QueueRowButton::none;
    bool tapCancelled_ = false;
    QPoint pressPosition_;
};

// Page 13: the card "Warteschlange" with every entry of the queue, played ones included.
class FittedListHeight;

class APP_EXPORT QueuePage : public PageFrame {
    Q_OBJECT
public:
    explicit QueuePage(PageContext& page, QWidget* parent = nullptr);
    void refresh() override;

    QueueRowView* view() const { return view_; }
    QueueListModel* model() const { return model_; }
    QPushButton* clearButton() const { return clear_; }
    QLabel* subtitle() const { return subtitle_; }
    QLabel* emptyText() const { return empty_; }

private:
    PageContext& page_;
    QueueListModel* model_;
    QueueRowView* view_;
    FittedListHeight* viewHeight_;
    QPushButton* clear_;
    QWidget* clearRow_;
    QLabel* subtitle_;
    QLabel* empty_;
};

} // namespace app
