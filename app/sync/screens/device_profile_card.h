#pragma once

#include "app_export.h"

#include "sync/records/sync_profile.h"

#include <QString>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace app {

class Card;
class PageContext;
class SegmentedControl;
class SyncChip;
class SyncHistoryPanel;

// The card of the managed profile: its chips, the profile choice, storage rules, clean-up,
// automatic sync, sync master, parallel transfers, the button row and the history. It is
// refreshed in place; a refresh that moves a slider or drop-down to the stored value calls
// nothing.
class APP_EXPORT DeviceProfileCard : public QWidget {
    Q_OBJECT
public:
    explicit DeviceProfileCard(PageContext& page, QWidget* parent = nullptr);
    void refresh();

    // The GiB a reserve in bytes shows, and the slider position for it.
    static qint64 reserveGigabytes(qint64 bytes);
    static int reserveSliderPosition(qint64 bytes);

private:
    std::optional<SyncProfile> managed() const;
    void buildBody();
    void refreshProfileChoice(const SyncProfile& profile);
    void setReserve(int value);
    void setParallel(int value);

    PageContext& page_;
    Card* card_ = nullptr;
    QLabel* noProfile_ = nullptr;
    QWidget* body_ = nullptr;
    SyncChip* nameChip_ = nullptr;
    SyncChip* sourcesChip_ = nullptr;
    SyncChip* trustedChip_ = nullptr;
    SyncChip* pinChip_ = nullptr;
    QComboBox* profileChoice_ = nullptr;
    QString profileChoiceKey_;
    QPushButton* variant_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLabel* freeStorage_ = nullptr;
    QSlider* reserve_ = nullptr;
    QLabel* reserveValue_ = nullptr;
    QComboBox* priority_ = nullptr;
    QPushButton* priorityPlaylists_ = nullptr;
    QPushButton* cleanup_ = nullptr;
    QLabel* autoText_ = nullptr;
    QComboBox* autoMode_ = nullptr;
    QPushButton* resetTrust_ = nullptr;
    QLabel* masterText_ = nullptr;
    SegmentedControl* master_ = nullptr;
    QLabel* parallelText_ = nullptr;
    QSlider* parallel_ = nullptr;
    QLabel* parallelValue_ = nullptr;
    QPushButton* rename_ = nullptr;
    QPushButton* reload_ = nullptr;
    QPushButton* phoneSync_ = nullptr;
    QPushButton* library_ = nullptr;
    SyncHistoryPanel* history_ = nullptr;
    // Set while a refresh moves controls, so their signals call nothing.
    bool refreshing_ = false;
};

} // namespace app
