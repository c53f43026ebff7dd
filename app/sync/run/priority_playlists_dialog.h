#pragma once

#include "app_export.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QCheckBox;
class QPushButton;

namespace app {

// A library playlist the storage rules may prefer.
struct APP_EXPORT PriorityPlaylistChoice {
    // "manual:" or "auto:" followed by the playlist's id.
    QString key;
    QString name;
    qsizetype trackCount = 0;
    bool isAuto = false;
};

// One check row per playlist; ticking appends the key to the selection, unticking removes
// it. "Übernehmen" confirms, "Abbrechen" cancels, any other close gives no result.
class APP_EXPORT PriorityPlaylistsDialog : public QDialog {
    Q_OBJECT
public:
    PriorityPlaylistsDialog(const QList<PriorityPlaylistChoice>& choices, QStringList selection,
                            QWidget* parent = nullptr);

    // The ticked keys in the order they were ticked.
    const QStringList& selection() const { return selection_; }
    QList<QCheckBox*> boxes() const { return boxes_; }
    QPushButton* applyButton() const { return apply_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QStringList selection_;
    QList<QCheckBox*> boxes_;
    QPushButton* apply_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace app
