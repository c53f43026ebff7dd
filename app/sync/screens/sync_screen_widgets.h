#pragma once

// The screen room of sync: the five pages, their cards, panels, widgets, rows and dialogs,
// and the sidebar pill.

#include "app_export.h"

#include "ui/page_frame.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QStringList>

class QLabel;
class QProgressBar;
class QPushButton;

namespace app {

class Card;
class ElidedLabel;
class PageContext;
class Spinner;

// The chip of the sync screens, a type of its own so the screens and their tests find theirs.
class APP_EXPORT SyncChip : public Chip {
    Q_OBJECT
public:
    using Chip::Chip;
};

// Sets a card's title and subtitle in place, when they differ.
APP_EXPORT void setCardTexts(Card& card, const QString& title, const QString& subtitle);

// The four steps of a sync, each a circle with its number or a check mark, and its label.
class APP_EXPORT SyncStepBar : public QFrame {
    Q_OBJECT
public:
    explicit SyncStepBar(QWidget* parent = nullptr);
    void refresh(const PageContext& page);
    bool stepDone(int index) const { return done_[index]; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool done_[4] = {false, false, false, false};
    QLabel* circles_[4] = {};
    ElidedLabel* labels_[4] = {};
};

// The highlighted box with the run's status, percent, current song and the small progress line.
class APP_EXPORT SyncProgressBox : public QFrame {
    Q_OBJECT
public:
    explicit SyncProgressBox(QWidget* parent = nullptr);
    void refresh(const PageContext& page);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* icon_;
    ElidedLabel* status_;
    QLabel* percent_;
    ElidedLabel* detail_;
    ElidedLabel* line_;
};

// The box with the run's message and an icon for what its status says.
class APP_EXPORT SyncMessageBox : public QFrame {
    Q_OBJECT
public:
    explicit SyncMessageBox(QWidget* parent = nullptr);
    void refresh(const PageContext& page);
    QString iconName() const { return iconName_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* icon_;
    ElidedLabel* text_;
    QString iconName_;
    bool highlighted_ = false;
};

// While no phone is connected: how the running or last run stands or ended, its status in
// bold over its message; hidden when there is no run to tell of.
class APP_EXPORT SyncRunEndBox : public QFrame {
    Q_OBJECT
public:
    explicit SyncRunEndBox(QWidget* parent = nullptr);
    void refresh(const PageContext& page);
    QString status() const;
    QString message() const;
    QString iconName() const { return iconName_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* icon_;
    ElidedLabel* status_;
    ElidedLabel* message_;
    QString iconName_;
};

// The counters of a run as chips: sent, processed, errors and the estimate, in the order given.
class APP_EXPORT SyncCounterChips : public QWidget {
    Q_OBJECT
public:
    // `estimateSecond`: the estimate follows "Verarbeitet" (sync page) or ends the row.
    SyncCounterChips(bool estimateSecond, QWidget* parent = nullptr);
    void refresh(const PageContext& page);
    QStringList texts() const;

private:
    SyncChip* sent_;
    SyncChip* processed_;
    SyncChip* estimate_;
    SyncChip* errors_;
};

// The log lines that concern the sync; it follows the page state's appends and tests only
// the new line.
class APP_EXPORT SyncLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit SyncLogModel(PageContext& page, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const QStringList& lines() const { return lines_; }

private:
    void append(const QString& line, bool droppedOldest);

    QStringList lines_;
    // Per held log line, oldest first: whether it is listed; tells whether a dropped oldest
    // line was one of ours.
    QList<bool> listed_;
};

// The card "Sync-Protokoll".
APP_EXPORT QWidget* syncLogCard(PageContext& page, QWidget* parent = nullptr);

} // namespace app
