#pragma once

#include "app_export.h"

#include "ui/page_frame.h"

class QProgressBar;
class QPushButton;

namespace app {

class Card;
class ElidedLabel;
class PageContext;
class SyncCounterChips;

// The card of a run's progress: bar, counters, status and current song; the settings
// form adds a stop button and other texts.
class APP_EXPORT SyncProgressCard : public QWidget {
    Q_OBJECT
public:
    enum class Form { activityPage, settings };
    SyncProgressCard(PageContext& page, Form form, QWidget* parent = nullptr);
    void refresh();

private:
    PageContext& page_;
    Form form_;
    Card* card_;
    QString cardIcon_;
    QProgressBar* bar_;
    SyncCounterChips* chips_;
    ElidedLabel* status_;
    ElidedLabel* detail_;
    QPushButton* stop_ = nullptr;
};

// Page "Aktivität": the progress card and the sync log.
class APP_EXPORT SyncActivityPage : public PageFrame {
    Q_OBJECT
public:
    explicit SyncActivityPage(PageContext& page, QWidget* parent = nullptr);
    void refresh() override;

private:
    SyncProgressCard* progress_;
};

// The settings section "Aktivitäten": the sync card, then the unfiltered log card. It follows
// the page state's changes by itself.
APP_EXPORT QWidget* activityContent(PageContext& page, QWidget* parent = nullptr);

} // namespace app
