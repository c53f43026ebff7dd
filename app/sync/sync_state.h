#pragma once

#include "app_export.h"

#include "sync/device_profiles.h"
#include "sync/phone_api.h"
#include "sync/sync_profile_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QTimer>

class QWidget;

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

    // Connection and sync run as the frame shows them; filled by the sync code.
    bool phoneConnected = false;
    bool phoneBusy = false;
    QString phoneAppName;
    bool syncRunning = false;
    int processedSongs = 0;
    int syncSongTotal = 0;
    QString syncDetail;

    // "PC nach erfolgreichem Sync herunterfahren": only in memory, off after every start.
    bool shutdownAfterSync = false;
    // The shutdown command's countdown runs.
    bool shutdownScheduled = false;
    // Not built yet: leaving the phone.
    QCoro::Task<> disconnectPhone();
    // Not built yet: aborting the shutdown command.
    QCoro::Task<> abortScheduledWindowsShutdown();
    // Number of songs chosen for the next sync; not built yet.
    qsizetype syncSongCount() const { return 0; }

    // Page builders of the sync pages; none is built yet.
    QWidget* overviewPage() { return nullptr; }
    QWidget* syncPage() { return nullptr; }
    QWidget* sourcesPage() { return nullptr; }
    QWidget* devicesPage() { return nullptr; }
    QWidget* activityPage() { return nullptr; }
    // The settings section "Aktivitäten": the card of the running or last sync, then the log
    // card.
    QWidget* syncActivityContent();

    // The device id the connected phone reported; empty while no phone is known.
    QString phoneDeviceId;

    SyncProfileStore syncProfileStore;
    DeviceProfiles deviceProfiles;
    PhoneApi phoneApi{*this};

    // Loads the device profiles at start-up; failures are logged.
    QCoro::Task<> loadProfiles();
    // The 4 s status poll; not built yet.
    QCoro::Task<> refreshStatus();

private:
    SyncPageState& page_;
};

} // namespace app
