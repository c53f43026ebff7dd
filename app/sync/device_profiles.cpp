/*
 * Keeps the list of phone profiles in memory, loads and saves it through the sync state's profile
 * store, and picks the profile that fits the connected or managed phone. Lookups return copies, so
 * an edit takes effect when the copy goes back through replaceActiveProfile(), which swaps the
 * entry with the same id and saves. Load and save failures end in the activity log and are not
 * passed to the caller.
 */
#include "sync/device_profiles.h"

#include "shell/sync_page_state.h"
#include "sync/sync_error.h"
#include "sync/sync_profile_store.h"
#include "sync/sync_state.h"

#include <QPointer>
#include <QRandomGenerator>

#include <exception>

namespace app {

DeviceProfiles::DeviceProfiles(SyncPageState& page, SyncState& sync) : page_(page), sync_(sync) {}

QCoro::Task<> DeviceProfiles::loadProfiles()
{
    const QPointer<SyncPageState> page(&page_);
    try {
        QList<SyncProfile> loaded = co_await sync_.syncProfileStore.load();
        if (!stillShown(page))
            co_return;
        // Capturing the local list by reference works because setState() runs the mutation before
        // it returns. The loaded profiles are added behind those already in the list.
        page->setState([this, &loaded] { syncProfiles.append(std::move(loaded)); });
        if (const QString notice = sync_.syncProfileStore.takeKeyNotice(); !notice.isEmpty())
            page->log(notice);
    } catch (const std::exception& error) {
        if (!stillShown(page))
            co_return;
        page->log(QStringLiteral("Gespeicherte Geräteprofile konnten nicht geladen werden: ") + syncErrorText(error));
        if (const auto* unreadable = dynamic_cast<const UnreadableProfilesError*>(&error); unreadable && unreadable->keptCopy())
            page->log(QStringLiteral("Die unlesbare Datei bleibt als device_profiles.json.unreadable erhalten."));
    }
}

QCoro::Task<> DeviceProfiles::saveProfiles()
{
    const QPointer<SyncPageState> page(&page_);
    try {
        co_await sync_.syncProfileStore.save(syncProfiles);
    } catch (const std::exception& error) {
        // Asks only whether the page state still exists, not stillShown(), so a save that fails
        // during disposal is still logged.
        if (page)
            page->log(QStringLiteral("Geräteprofile konnten nicht gespeichert werden: ") + syncErrorText(error));
    }
}

std::optional<SyncProfile> DeviceProfiles::activeProfile() const
{
    // The order is: the selected profile if it belongs to the connected phone, then that phone's
    // first active one, then its first of any kind. With phone A connected and a profile of phone
    // B selected, the selection is passed over.
    const QString& device = sync_.phoneDeviceId;
    if (device.isEmpty())
        return std::nullopt;
    if (selectedProfileId) {
        for (const SyncProfile& profile : syncProfiles) {
            if (profile.profileId() == *selectedProfileId && profile.deviceId() == device)
                return profile;
        }
    }
    for (const SyncProfile& profile : syncProfiles) {
        if (profile.deviceId() == device && profile.isActive())
            return profile;
    }
    for (const SyncProfile& profile : syncProfiles) {
        if (profile.deviceId() == device)
            return profile;
    }
    return std::nullopt;
}

std::optional<SyncProfile> DeviceProfiles::profileForManagement() const
{
    // Unlike in activeProfile(), the selection counts here without a connected phone.
    if (selectedProfileId) {
        for (const SyncProfile& profile : syncProfiles) {
            if (profile.profileId() == *selectedProfileId)
                return profile;
        }
    }
    if (managedDeviceId) {
        for (const SyncProfile& profile : syncProfiles) {
            if (profile.deviceId() == *managedDeviceId)
                return profile;
        }
    }
    return activeProfile();
}

qsizetype DeviceProfiles::profileIndex(const SyncProfile& profile) const
{
    for (qsizetype i = 0; i < syncProfiles.size(); ++i) {
        if (syncProfiles[i].profileId() == profile.profileId())
            return i;
    }
    return -1;
}

QList<SyncProfile> DeviceProfiles::profilesForDevice(const QString& deviceId) const
{
    QList<SyncProfile> result;
    for (const SyncProfile& profile : syncProfiles) {
        if (profile.deviceId() == deviceId)
            result.append(profile);
    }
    return result;
}

QCoro::Task<> DeviceProfiles::replaceActiveProfile(SyncProfile profile)
{
    const qsizetype index = profileIndex(profile);
    // A profile no longer in the list is not added again, and nothing is saved.
    if (index < 0)
        co_return;
    page_.setState([this, index, &profile] { syncProfiles[index] = profile; });
    co_await saveProfiles();
}

QString DeviceProfiles::newSyncProfileId() const
{
    // The random part keeps two ids made in the same microsecond apart.
    return QStringLiteral("sync-%1-%2")
        .arg(page_.clock().nowMicroseconds())
        .arg(QRandomGenerator::system()->generate());
}

} // namespace app
