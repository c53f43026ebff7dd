#pragma once

#include "app_export.h"

#include "sync/records/sync_profile.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace app {

class PageContext;
class SyncState;

// The device profiles of every phone as the page state holds them: which profile the
// next sync uses, which one the devices page manages, and their load and save.
class APP_EXPORT DeviceProfiles {
public:
    DeviceProfiles(PageContext& page, SyncState& sync);

    // File order; new profiles at the end. Changed in a state change, then saved whole.
    QList<SyncProfile> syncProfiles;
    // The profile last activated, created or made active by a deletion; never saved.
    std::optional<QString> selectedProfileId;
    // The device whose profiles the devices page manages; never saved.
    std::optional<QString> managedDeviceId;

    // Appends the stored profiles; a failure is logged and the list kept. Never throws.
    QCoro::Task<> loadProfiles();
    // Writes the whole list; a failure is logged, memory keeps the change. Never throws.
    QCoro::Task<> saveProfiles();

    // The profile the next sync of the connected phone uses.
    std::optional<SyncProfile> activeProfile() const;
    // The profile the devices page shows and edits.
    std::optional<SyncProfile> profileForManagement() const;
    // Position of the first profile with the same profile id; -1 when there is none.
    qsizetype profileIndex(const SyncProfile& profile) const;
    QList<SyncProfile> profilesForDevice(const QString& deviceId) const;
    // Puts the profile in place of the stored one with its id and saves; an unknown id
    // changes and saves nothing.
    QCoro::Task<> replaceActiveProfile(SyncProfile profile);
    // "sync-" + microseconds since 1970 + "-" + a secure random 32-bit number.
    QString newSyncProfileId() const;

    // After every connection: creates the phone's profile on first contact from the
    // selection, later renames the active one to the phone's app name, records the
    // address and loads its sources.
    QCoro::Task<> activateDeviceProfile(QString deviceId, QString address);
    // Makes the profile the only active one of its phone (refused while a sync or phone
    // operation runs).
    QCoro::Task<> activateSyncProfile(SyncProfile profile);
    // Asks for a name and adds an inactive copy without history and baselines.
    QCoro::Task<> createSyncProfileVariant(SyncProfile profile);
    // Asks for a new name of the managed profile.
    QCoro::Task<> renameActiveProfile();
    // Asks, then deletes the profile; the phone's first other profile becomes active. The
    // last profile of a phone is kept.
    QCoro::Task<> deleteSyncProfile(SyncProfile profile);

private:
    PageContext& page_;
    SyncState& sync_;
};

} // namespace app
