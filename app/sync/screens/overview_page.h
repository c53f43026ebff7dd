/*
 * Declares a page whose constructor builds its widgets once and whose refresh() rewrites their
 * texts and button targets from the sync state.
 */
#pragma once

#include "app_export.h"

#include "ui/page_frame.h"
#include "ui/page_id.h"

class QLabel;
class QPushButton;

namespace app {

class Card;
class ElidedLabel;
class MetricTile;
class PageContext;
class SyncChip;

// Page "Übersicht": the hero, four metric tiles, the next step and the last comparison.
class APP_EXPORT OverviewPage : public PageFrame {
    Q_OBJECT
public:
    explicit OverviewPage(PageContext& page, QWidget* parent = nullptr);
    void refresh() override;

private:
    PageContext& page_;
    ElidedLabel* heroHeadline_;
    ElidedLabel* heroLine_;
    QPushButton* heroButton_;
    PageId heroTarget_ = PageId::Sync;
    MetricTile* device_;
    MetricTile* phoneSongs_;
    MetricTile* phonePlaylists_;
    MetricTile* selected_;
    Card* nextStep_;
    QPushButton* nextButton_;
    // Read by the click handler of nextButton_. refresh() sets it in the same branch as the
    // caption, and the two must stay paired.
    PageId nextTarget_ = PageId::Devices;
    Card* summary_;
    SyncChip* needed_;
    SyncChip* existing_;
    SyncChip* conflicts_;
};

} // namespace app
