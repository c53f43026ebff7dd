#pragma once

#include "app_export.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace app {

class LibraryState;
class SyncPageState;

// The dialog that shows, hides and reorders the entries of the sidebar group "Mediathek".
// Every change goes into the page state at once (the sidebar follows) and saves the library
// document; the last visible entry cannot be unchecked.
class APP_EXPORT LibraryMenuDialog : public QDialog {
    Q_OBJECT
public:
    explicit LibraryMenuDialog(SyncPageState& page, QWidget* parent = nullptr);

    // Shows the menu order and the hidden entries again. The rows are rebuilt only when the
    // order differs from the shown one, so a check box being clicked stays in place.
    void refresh();

    QListWidget* entryList() const { return entryList_; }
    QPushButton* resetButton() const { return resetButton_; }
    QPushButton* doneButton() const { return doneButton_; }
    // The ids of the list, top to bottom.
    QList<int> shownIds() const;
    // The check box and the subtitle of an entry; null for an id not shown.
    QCheckBox* checkBox(int id) const;
    QLabel* subtitle(int id) const;

private:
    struct Row {
        int id;
        QCheckBox* box;
        QLabel* subtitle;
    };

    LibraryState* library() const;
    void rebuildRows(const QList<int>& order);
    void setEntryShown(int id, bool shown);
    void applyListOrder();
    void restoreDefaults();
    void save();
    const Row* row(int id) const;

    QPointer<SyncPageState> page_;
    QListWidget* entryList_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QList<Row> rows_;
};

} // namespace app
