// SyncSelection: the user's additions recorded in the managed profile, and their removal.
#include "sync/selection/sync_selection.h"

#include "context/page_context.h"
#include "core/release_in_pool.h"
#include "core/task.h"
#include "sync/sync_state.h"

#include <QHash>
#include <QPointer>

#include <utility>

namespace app {

namespace {

// Where the profile the page manages stands in the list; −1 without one.
qsizetype managedProfileIndex(const DeviceProfiles& profiles)
{
    const std::optional<SyncProfile> managed = profiles.profileForManagement();
    // profileForManagement returns the profile by value, so changing it would not reach the stored
    // list. The callers therefore write through the index.
    return managed ? profiles.profileIndex(*managed) : -1;
}

} // namespace

// Without a managed profile, or with the page unmounted, the sources are dropped without a
// message. The songs themselves are not loaded here.
QCoro::Task<> SyncSelection::addSourcesToActiveProfile(QList<ProfileSource> sources)
{
    DeviceProfiles& profiles = sync_.deviceProfiles;
    const qsizetype index = managedProfileIndex(profiles);
    if (index < 0 || !page_.mounted())
        co_return;
    // One source per key: a later one takes the earlier one's place.
    QList<ProfileSource> merged;
    // Maps a source's key to its index in merged. With A and B stored and a new A' of the same key
    // plus C, the result is A', B, C.
    QHash<QString, qsizetype> position;
    const auto add = [&](const ProfileSource& source) {
        const QString key = source.key();
        const auto known = position.constFind(key);
        if (known != position.cend()) {
            merged[*known] = source;
            return;
        }
        position.insert(key, merged.size());
        merged.append(source);
    };
    for (const ProfileSource& source : profiles.syncProfiles[index].sources())
        add(source);
    // The stored sources must go in first: that keeps their order and lets the new ones win.
    for (const ProfileSource& source : std::as_const(sources))
        add(source);
    page_.setState([&profiles, index, &merged] {
        SyncProfile::Changes changes;
        changes.sources = std::move(merged);
        profiles.syncProfiles[index] = profiles.syncProfiles[index].copyWith(changes);
    });
    co_await profiles.saveProfiles();
}

// Compares by key, so every stored source with the same key goes, even if its other fields differ.
// The selection is then rebuilt from what remains.
QCoro::Task<> SyncSelection::removeProfileSource(ProfileSource source)
{
    const QPointer<PageContext> page(&page_);
    DeviceProfiles& profiles = sync_.deviceProfiles;
    const qsizetype index = managedProfileIndex(profiles);
    if (index < 0 || !page_.mounted())
        co_return;
    const QString key = source.key();
    QList<ProfileSource> kept;
    for (const ProfileSource& stored : profiles.syncProfiles[index].sources()) {
        if (stored.key() != key)
            kept.append(stored);
    }
    SyncProfile::Changes changes;
    changes.sources = std::move(kept);
    // Kept as a copy of its own, because it is still needed after the save, a wait during which
    // the list could change.
    const SyncProfile updated = profiles.syncProfiles[index].copyWith(changes);
    page_.setState([&profiles, index, &updated] { profiles.syncProfiles[index] = updated; });
    co_await profiles.saveProfiles();
    if (!stillShown(page))
        co_return;
    // With no override the profile's remaining sources replace the whole selection. A song that
    // another source also names therefore stays selected.
    co_await loadProfileSources(updated, std::nullopt);
}

void SyncSelection::clearSources()
{
    page_.setState([this] {
        // The exchange empties the member at once and hands the old list to releaseInPool.
        releaseInPool(std::exchange(syncSongs, {}));
        syncPlaylists.clear();
        sync_.discardPreparedSession();
        sync_.syncStatus = QStringLiteral("Quellen geleert");
    });
    DeviceProfiles& profiles = sync_.deviceProfiles;
    // The selection is cleared even without a managed profile; only the stored sources need one.
    if (const qsizetype index = managedProfileIndex(profiles); index >= 0) {
        page_.setState([&profiles, index] {
            SyncProfile::Changes changes;
            changes.sources = QList<ProfileSource>();
            profiles.syncProfiles[index] = profiles.syncProfiles[index].copyWith(changes);
        });
        // This method is no coroutine and can't await the save, so it may return before the save
        // is done.
        detach(profiles.saveProfiles());
    }
    page_.log(QStringLiteral("Quellenauswahl geleert."));
}

} // namespace app
