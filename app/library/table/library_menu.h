#pragma once

#include "app_export.h"

#include "ui/page_id.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPoint>
#include <QPointer>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace app {

class LibraryState;
class PageContext;

// The sidebar group's menu: the customisation dialog, or one entry shown or hidden (then
// saves); the last visible entry is never hidden.
APP_EXPORT QCoro::Task<> showLibraryMenuContextMenu(PageContext& page, QPoint globalPosition);
// Opens the customisation dialog over the parent; completes when it is closed.
APP_EXPORT QCoro::Task<> showLibraryMenuDialog(PageContext& page, QWidget* parent);

// The dialog that shows, hides and reorders the entries of the sidebar group "Mediathek".
// Every change goes into the page state at once (the sidebar follows) and saves the library
// document; the last visible entry cannot be unchecked.
class APP_EXPORT LibraryMenuDialog : public QDialog {
    Q_OBJECT
public:
    explicit LibraryMenuDialog(PageContext& page, QWidget* parent = nullptr);

    // Shows the menu order and the hidden entries again. The rows are rebuilt only when the
    // order differs from the shown one, so a check box being clicked stays in place.
    void refresh();

    QListWidget* entryList() const { return entryList_; }
    QPushButton* resetButton() const { return resetButton_; }
    QPushButton* doneButton() const { return doneButton_; }
    // The pages of the list, top to bottom.
    QList<PageId> shownIds() const;
    // The check box and the subtitle of an entry; null for an id not shown.
    QCheckBox* checkBox(PageId id) const;
    QLabel* subtitle(PageId id) const;

private:
    struct Row {
        PageId id;
        QCheckBox* box;
        QLabel* subtitle;
    };

    LibraryState* library() const;
    void rebuildRows(const QList<PageId>& order);
    void setEntryShown(PageId id, bool shown);
    void applyListOrder();
    void restoreDefaults();
    void save();
    const Row* row(PageId id) const;

    QPointer<PageContext> page_;
    QListWidget* entryList_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QList<Row> rows_;
};

} // namespace app
