#pragma once

#include "app_export.h"

#include "library/scan/music_folder_reachability.h"
#include "ui/page_frame.h"
#include "ui/settings_controls.h"

#include <QList>

class QVBoxLayout;
class QToolButton;

namespace app {

class SyncPageState;

// Number of sections of the chooser, in its order.
inline constexpr int kSettingsSectionCount = 8;

// Page 5: the section chooser and, below it, the cards of the chosen section, each from the
// part of the program whose state it shows. Controls are refreshed from the state in place;
// only a change of section rebuilds the cards.
class APP_EXPORT SettingsPage : public PageFrame {
    Q_OBJECT
public:
    // A new folder check starts at the first refresh this long after the last one.
    static constexpr int kFolderRecheckMs = MusicFolderReachability::kRecheckMs;

    explicit SettingsPage(SyncPageState& page, QWidget* parent = nullptr);

    void refresh() override;

    // Last known reachability of a music folder; reachable until a check answered.
    bool folderReachable(const QString& folder) const { return folders_->reachable(folder); }
    int shownSection() const { return builtSection_; }

private:
    void rebuildSection();
    // Adds a card of a part of the program that may have none yet; the slot stays empty then.
    void addCardSlot(QVBoxLayout* column, const QString& slotName, QWidget* card);

    SyncPageState& page_;
    MusicFolderReachability* folders_;
    QList<QToolButton*> sectionChips_;
    QWidget* sectionBox_ = nullptr;
    int builtSection_ = -1;
    // Refreshers of the controls of the shown section.
    SettingsRefreshers refreshers_;
};

} // namespace app
