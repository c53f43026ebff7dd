/*
 * Declares the page that starts, shows and stops a sync, with its widgets created once and updated
 * through refresh().
 */
#pragma once

#include "app_export.h"

#include "ui/page_frame.h"

class QProgressBar;
class QPushButton;

namespace app {

class Card;
class PageContext;
class Spinner;
class SyncChip;
class SyncCounterChips;
class SyncMessageBox;
class SyncProgressBox;
class SyncRunEndBox;
class SyncStepBar;

// Page "Synchronisieren": the step bar, then the not-connected card, or the preparation
// and sync cards.
class APP_EXPORT SyncRunPage : public PageFrame {
    Q_OBJECT
public:
    explicit SyncRunPage(PageContext& page, QWidget* parent = nullptr);
    void refresh() override;

private:
    // Held by reference, so the context must outlive the page.
    PageContext& page_;
    // These pointers do not own anything: the widgets belong to the Qt parent tree. The
    // constructor sets each one before its first refresh().
    SyncStepBar* steps_;
    SyncRunEndBox* runEnd_;
    QWidget* notConnected_;
    Card* preparation_;
    SyncChip* songsChip_;
    SyncChip* playlistsChip_;
    SyncChip* sizeChip_;
    QPushButton* changeSources_;
    Card* syncCard_;
    QProgressBar* bar_;
    SyncProgressBox* progress_;
    SyncMessageBox* message_;
    SyncCounterChips* chips_;
    QPushButton* start_;
    QPushButton* stop_;
    Spinner* stopSpinner_;
};

} // namespace app
