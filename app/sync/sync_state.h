#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QTimer>

namespace app {

class SyncPageState;

// Fields and operations of the phone sync.
class APP_EXPORT SyncState {
public:
    explicit SyncState(SyncPageState& page);

    // Texts of the address and PIN fields.
    QString syncAddressController = QStringLiteral("http://");
    QString pinController;
    bool showManualConnection = false;
    QTimer trustedDiscoveryTimer;

    // Not built yet: there are no device profiles yet.
    QCoro::Task<> loadProfiles();
    // The 4 s status poll; not built yet.
    QCoro::Task<> refreshStatus();

private:
    [[maybe_unused]] SyncPageState& page_;
};

} // namespace app
