#pragma once

#include "app_export.h"

#include "document/library_view_settings.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPoint>
#include <QPointer>

class QLabel;
class QListWidget;
class QPushButton;
class QSlider;

namespace app {

class LibraryState;
class PageContext;

// The header's column menu: the layout dialog, or one column shown or hidden (then saves).
APP_EXPORT QCoro::Task<> showColumnContextMenu(PageContext& page, QPoint globalPosition);
// Opens the layout dialog over the parent; completes when it is closed.
APP_EXPORT QCoro::Task<> showColumnLayoutDialog(PageContext& page, QWidget* parent);

// The dialog that edits the active table layout: title width, and order and width of the
// visible columns. Every change goes into the page state at once (the table follows);
// releasing a slider, reordering and restoring the defaults save the library document.
class APP_EXPORT ColumnLayoutDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidthStep = 10;

    explicit ColumnLayoutDialog(PageContext& page, QWidget* parent = nullptr);

    // Shows the active layout again. The rows are rebuilt only when the visible columns or
    // their order differ from the shown ones, so a slider being dragged stays in place.
    void refresh();

    QSlider* titleSlider() const { return titleSlider_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QListWidget* columnList() const { return columnList_; }
    QPushButton* resetButton() const { return resetButton_; }
    QPushButton* doneButton() const { return doneButton_; }
    // The columns of the list, top to bottom.
    QList<LibraryDetail> shownColumns() const;
    // The slider and the width text of a shown column; null for a column not shown.
    QSlider* widthSlider(LibraryDetail detail) const;
    QLabel* widthLabel(LibraryDetail detail) const;

private:
    struct Row {
        LibraryDetail detail;
        QSlider* slider;
        QLabel* value;
    };

    LibraryState* library() const;
    void rebuildRows(const QList<LibraryDetail>& columns);
    void setTitleWidth(int steps);
    void setColumnWidth(LibraryDetail detail, int steps);
    void applyListOrder();
    void restoreDefaults();
    void save();
    const Row* row(LibraryDetail detail) const;

    QPointer<PageContext> page_;
    QLabel* titleLabel_ = nullptr;
    QSlider* titleSlider_ = nullptr;
    QListWidget* columnList_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QList<Row> rows_;
};

} // namespace app
