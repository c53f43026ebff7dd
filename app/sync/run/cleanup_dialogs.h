#pragma once

#include "app_export.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class QLabel;
class QListView;
class QPushButton;

namespace app {

class QuestionDialog;

// A song the phone offers to delete.
struct APP_EXPORT CleanupCandidate {
    QString id;
    QString title;
    QString artist;
    qint64 sizeBytes = 0;
    // The row's text; made once, with the candidates, when empty.
    QString rowText;
    // What a phone may add about the song's origin; empty when it does not.
    QString sourceId;
    QString sourcePath;
};

// Title, then artist and size: the text of a candidate's row.
APP_EXPORT QString cleanupRowText(const CleanupCandidate& candidate);

// One check row per candidate; a phone may offer thousands, so rows are painted by the view.
class APP_EXPORT CleanupCandidateModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit CleanupCandidateModel(QList<CleanupCandidate> candidates, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The chosen ids in the phone's order.
    QStringList chosenIds() const;
    qsizetype chosenCount() const { return chosen_.size(); }

signals:
    void chosenChanged();

private:
    QList<CleanupCandidate> candidates_;
    QSet<QString> chosen_;
};

// The candidates of a clean-up with their check boxes; "Abbrechen" or any close gives no
// result, the tonal button true with the chosen ids.
class APP_EXPORT CleanupSelectionDialog : public QDialog {
    Q_OBJECT
public:
    CleanupSelectionDialog(QList<CleanupCandidate> candidates, qint64 freeableBytes, QWidget* parent = nullptr);

    QStringList chosenIds() const { return model_->chosenIds(); }
    QLabel* titleLabel() const { return title_; }
    QListView* list() const { return list_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* chooseButton() const { return choose_; }
    CleanupCandidateModel* model() const { return model_; }

private:
    void updateChooseButton();

    CleanupCandidateModel* model_ = nullptr;
    QLabel* title_ = nullptr;
    QListView* list_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* choose_ = nullptr;
};

// The second question before anything is deleted.
APP_EXPORT QuestionDialog* makeCleanupConfirmation(qsizetype chosen, QWidget* parent = nullptr);

} // namespace app
