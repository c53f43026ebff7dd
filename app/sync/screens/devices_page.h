#pragma once

#include "app_export.h"

#include "ui/page_frame.h"

namespace app {

class DeviceProfileCard;
class PageContext;
class SavedProfilesCard;

// Page "Geräte": the saved profiles, the connection card while no phone is connected, the
// managed profile, its sources, how the connection works, and the phone's remote control.
class APP_EXPORT DevicesPage : public PageFrame {
    Q_OBJECT
public:
    explicit DevicesPage(PageContext& page, QWidget* parent = nullptr);
    void refresh() override;

private:
    PageContext& page_;
    SavedProfilesCard* saved_;
    QWidget* connection_;
    DeviceProfileCard* profile_;
};

} // namespace app
