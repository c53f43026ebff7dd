/*
 * Keeps the list of stored sync profiles, chooses the one that applies to a phone and carries out
 * changes to them. A change runs in a set order: work out the new values, put them into the list
 * inside setState, then await saveProfiles. Coroutines that go on after an await hold a QPointer
 * to the page and check it first, because the page may have gone in the meantime.
 * selectedProfileId and managedDeviceId steer which profile the lookups prefer. For the connected
 * phone, switching profiles ends by loading the new one's sources through sync_.selection.
 */
#include "sync/selection/device_profiles.h"

#include "context/page_context.h"
#include "sync/records/sync_profile_store.h"
#include "sync/selection/profile_name_dialog.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"
#include "ui/dialog_actions.h"
#include "ui/question_dialog.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace app {

DeviceProfiles::DeviceProfiles(PageContext& page, SyncState& sync) : page_(page), sync_(sync) {}

// Appends the stored profiles, so ones already in the list stay and a second call would add the
// stored ones again. A std::exception ends in the log instead of reaching the caller.
QCoro::Task<> DeviceProfiles::loadProfiles()
{
    const QPointer<PageContext> page(&page_);
    try {
        QList<SyncProfile> loaded = co_await sync_.syncProfileStore.load();
        if (!stillShown(page))
            co_return;
        page->setState([this, &loaded] { syncProfiles.append(std::move(loaded)); });
        if (const QString notice = sync_.syncProfileStore.takeKeyNotice(); !notice.isEmpty())
            page->log(notice);
        if (std::any_of(syncProfiles.cbegin(), syncProfiles.cend(), &PhoneDiscovery::canDiscoverProfileAutomatically))
            sync_.discovery.startTrustedDiscovery();
    } catch (const std::exception& error) {
        if (!stillShown(page))
            co_return;
        page->log(QStringLiteral("Gespeicherte Geräteprofile konnten nicht geladen werden: ") + describeError(error));
        // Only an UnreadableProfilesError that kept a copy adds the second line, so the log names
        // the kept file only when there is one.
        if (const auto* unreadable = dynamic_cast<const UnreadableProfilesError*>(&error); unreadable && unreadable->keptCopy())
            page->log(QStringLiteral("Die unlesbare Datei bleibt als device_profiles.json.unreadable erhalten."));
    }
}

// Catches std::exception and logs it, so callers carry on after a failed save and the change stays
// in memory. For the log line the page only has to exist; stillShown is not asked here.
QCoro::Task<> DeviceProfiles::saveProfiles()
{
    const QPointer<PageContext> page(&page_);
    try {
        co_await sync_.syncProfileStore.save(syncProfiles);
        if (const QString notice = sync_.syncProfileStore.takeKeyNotice(); page && !notice.isEmpty())
            page->log(notice);
    } catch (const std::exception& error) {
        if (page)
            page->log(QStringLiteral("Geräteprofile konnten nicht gespeichert werden: ") + describeError(error));
    }
}

// Tries three rules in turn, each limited to the connected device: the selected profile, then one
// marked active, then the first in the list. With p1 active and p2 selected, p2 wins; if the
// selection belongs to another phone, p1 does. The result is a copy, so a change to it must be
// written back through profileIndex.
std::optional<SyncProfile> DeviceProfiles::activeProfile() const
{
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

// Unlike in activeProfile, the selection counts here whatever device it belongs to, so a profile
// can be managed with no phone connected. Next comes the first profile of managedDeviceId, active
// or not, and last activeProfile.
std::optional<SyncProfile> DeviceProfiles::profileForManagement() const
{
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

// Compares ids only, so an older copy still finds its stored profile after other fields have
// changed. -1 means it is gone, and callers must test for that before indexing.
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

// Takes the profile by value, since a reference argument could dangle once the coroutine is
// suspended. A profile no longer in the list is ignored, without a save.
QCoro::Task<> DeviceProfiles::replaceActiveProfile(SyncProfile profile)
{
    const qsizetype index = profileIndex(profile);
    if (index < 0)
        co_return;
    page_.setState([this, index, &profile] { syncProfiles[index] = profile; });
    co_await saveProfiles();
}

// Joins the time and a random 32-bit number: 1700000000000000 and 42 give
// "sync-1700000000000000-42". The random part makes equal ids unlikely within one microsecond.
QString DeviceProfiles::newSyncProfileId() const
{
    return QStringLiteral("sync-%1-%2")
        .arg(page_.clock().nowMicroseconds())
        .arg(QRandomGenerator::system()->generate());
}

// Creates a profile from the present selection if the phone has none, else updates the stored one
// and loads its sources. activeProfile() looks at sync_.phoneDeviceId, so that has to name the
// same phone as deviceId before this runs.
QCoro::Task<> DeviceProfiles::activateDeviceProfile(QString deviceId, QString address)
{
    const QPointer<PageContext> page(&page_);
    if (deviceId.trimmed().isEmpty()) {
        page_.log(QStringLiteral(
            "Das Handy hat keine Gerätekennung geliefert. Ein Profil kann nicht sicher zugeordnet werden."));
        co_return;
    }
    const std::optional<SyncProfile> active = activeProfile();
    if (!active) {
        // Whatever was selected before the first contact becomes the new profile's sources;
        // a playlist taken from a library source stays that library source.
        SyncProfileFields f;
        f.profileId = newSyncProfileId();
        f.deviceId = deviceId;
        f.name = sync_.phoneAppName;
        f.lastAddress = address;
        for (const SyncSong& song : std::as_const(sync_.syncSongs))
            f.sources.append(ProfileSource::song(song.sourcePath));
        for (const SyncPlaylist& playlist : std::as_const(sync_.syncPlaylists)) {
            // "profile:" has eight characters, so mid(8) leaves the bare id: "profile:abc" becomes
            // "abc".
            if (playlist.sourcePath.startsWith("profile:"_L1)) {
                f.sources.append(ProfileSource::libraryGroup(ProfileSourceType::libraryPlaylist,
                                                             playlist.sourcePath.mid(8)));
            } else {
                f.sources.append(ProfileSource::playlist(playlist.sourcePath));
            }
        }
        f.isActive = true;
        SyncProfile created(std::move(f));
        if (!stillShown(page))
            co_return;
        page_.setState([this, &created, &deviceId] {
            syncProfiles.append(created);
            selectedProfileId = created.profileId();
            managedDeviceId = deviceId;
        });
        co_await saveProfiles();
        if (stillShown(page))
            page_.log(u"Neues Geräteprofil für "_s + sync_.phoneAppName + " angelegt."_L1);
        co_return;
    }

    SyncProfile current = *active;
    const qsizetype index = profileIndex(current);
    if (index >= 0 && stillShown(page)) {
        SyncProfile::Changes changes;
        changes.name = sync_.phoneAppName;
        changes.lastAddress = address;
        current = syncProfiles[index].copyWith(changes);
        page_.setState([this, index, &current] { syncProfiles[index] = current; });
        co_await saveProfiles();
        if (!stillShown(page))
            co_return;
    }
    // A profile without sources leaves the present selection alone.
    if (!current.sources().isEmpty())
        co_await sync_.selection.loadProfileSources(current, std::nullopt);
}

QCoro::Task<> DeviceProfiles::activateSyncProfile(SyncProfile profile)
{
    // The switch below clears the session and may replace the sources, so during a run or with a
    // busy phone the call does nothing.
    if (sync_.syncRunning || sync_.phoneBusy)
        co_return;
    const QPointer<PageContext> page(&page_);
    QList<SyncProfile> updated;
    updated.reserve(syncProfiles.size());
    for (const SyncProfile& stored : std::as_const(syncProfiles)) {
        if (stored.deviceId() != profile.deviceId()) {
            updated.append(stored);
            continue;
        }
        SyncProfile::Changes changes;
        // Among the profiles of this device only the chosen id is marked active. With p1 active
        // and p2 chosen, p1 becomes false and p2 true, while another phone's profiles are taken
        // over unchanged.
        changes.isActive = stored.profileId() == profile.profileId();
        updated.append(stored.copyWith(changes));
    }
    page_.setState([this, &updated, &profile] {
        syncProfiles = std::move(updated);
        selectedProfileId = profile.profileId();
        managedDeviceId = profile.deviceId();
        // The session does not outlast the switch. With syncSessionId empty and no run, the step
        // bar shows its last two steps as open again.
        sync_.neededSourceIds.clear();
        sync_.existingSourceIds.clear();
        sync_.syncSessionId.clear();
        sync_.syncStatus = u"Profil „"_s + profile.name() + u"“ aktiv"_s;
    });
    co_await saveProfiles();
    if (!stillShown(page))
        co_return;
    if (sync_.phoneDeviceId == profile.deviceId()) {
        // Looked up again because the list may have changed during the save; the copy below stays
        // valid across the next await.
        const qsizetype index = profileIndex(profile);
        if (index >= 0) {
            const SyncProfile stored = syncProfiles[index];
            co_await sync_.selection.loadProfileSources(stored, std::nullopt);
            if (!stillShown(page))
                co_return;
        }
    }
    page_.log("Aktives Sync-Profil: "_L1 + profile.name() + u'.');
}

QCoro::Task<> DeviceProfiles::createSyncProfileVariant(SyncProfile profile)
{
    const QPointer<PageContext> page(&page_);
    ProfileNameDialog::Texts texts;
    texts.icon = QStringLiteral("add_circle_outline");
    texts.title = QStringLiteral("Neues Sync-Profil");
    texts.name = profile.name() + u" – Neu"_s;
    texts.explanation = QStringLiteral("Das neue Profil startet mit den Quellen und Regeln dieses Profils.");
    texts.hint = QStringLiteral("Zum Beispiel: Nur Favoriten");
    texts.confirm = QStringLiteral("Profil erstellen");
    auto asking = askProfileName(std::move(texts));
    const std::optional<QString> answer = co_await asking;
    const QString name = answer ? answer->trimmed() : QString();
    // A dialog without an answer and a name of blanks both end up as an empty name, and nothing is
    // created.
    if (name.isEmpty() || !stillShown(page))
        co_return;
    SyncProfile::Changes changes;
    // The new id is what makes this a separate profile; with the old one, lookups by id would hit
    // the original. Play counts and history start empty. isActive is false, yet selectedProfileId
    // below makes activeProfile() prefer the variant while its phone is connected.
    changes.profileId = newSyncProfileId();
    changes.name = name;
    changes.isActive = false;
    changes.playCountBaselines = QHash<QString, qint64>();
    changes.syncHistory = QList<SyncHistoryEntry>();
    const SyncProfile variant = profile.copyWith(changes);
    page_.setState([this, &variant] {
        syncProfiles.append(variant);
        selectedProfileId = variant.profileId();
        managedDeviceId = variant.deviceId();
    });
    co_await saveProfiles();
    if (stillShown(page))
        page_.log(u"Neues Profil „"_s + name + u"“ für dieses Handy angelegt."_s);
}

QCoro::Task<> DeviceProfiles::renameActiveProfile()
{
    const QPointer<PageContext> page(&page_);
    const std::optional<SyncProfile> managed = profileForManagement();
    if (!managed)
        co_return;
    ProfileNameDialog::Texts texts;
    texts.icon = QStringLiteral("edit");
    texts.title = QStringLiteral("Geräteprofil benennen");
    texts.name = managed->name();
    texts.hint = QStringLiteral("Zum Beispiel: Mein Samsung Handy");
    texts.confirm = QStringLiteral("Speichern");
    auto asking = askProfileName(std::move(texts));
    const std::optional<QString> answer = co_await asking;
    const QString name = answer ? answer->trimmed() : QString();
    if (name.isEmpty() || !stillShown(page))
        co_return;
    // Found again after the dialog, as the profile may have been deleted meanwhile. The copy below
    // starts from the stored version, so other changes made while the dialog was open survive.
    const qsizetype index = profileIndex(*managed);
    if (index < 0)
        co_return;
    page_.setState([this, index, &name] {
        SyncProfile::Changes changes;
        changes.name = name;
        syncProfiles[index] = syncProfiles[index].copyWith(changes);
    });
    co_await saveProfiles();
    if (stillShown(page))
        page_.log(u"Geräteprofil umbenannt in „"_s + name + u"“."_s);
}

QCoro::Task<> DeviceProfiles::deleteSyncProfile(SyncProfile profile)
{
    const QPointer<PageContext> page(&page_);
    const QString deviceId = profile.deviceId();
    // Needs a second profile of the same phone, because deletion hands the active mark to another
    // one.
    if (profilesForDevice(deviceId).size() < 2) {
        page_.log(QStringLiteral(
            "Das letzte Profil eines Handys kann nicht gelöscht werden. Ändere stattdessen seine Quellen."));
        co_return;
    }
    auto* dialog = new QuestionDialog(
        u"Profil „"_s + profile.name() + u"“ löschen?"_s,
        QStringLiteral("Nur die gespeicherte PC-Konfiguration dieses Profils wird gelöscht. Musik auf dem Handy und "
                       "andere Profile bleiben unverändert."),
        QStringLiteral("Abbrechen"), QStringLiteral("Profil löschen"), QStringLiteral("delete_outline"),
        dialogParentWindow());
    auto asking = openDialogOnce(dialog);
    const std::optional<bool> answer = co_await asking;
    if (!isConfirmed(answer) || !stillShown(page))
        co_return;

    // The list may have changed while the question was open.
    std::optional<SyncProfile> successor;
    // The first other profile of the phone in list order takes over: of p1, p2, p3, deleting p1
    // picks p2 and deleting p3 picks p1. If no other is left by now, nothing is deleted.
    for (const SyncProfile& stored : std::as_const(syncProfiles)) {
        if (stored.deviceId() == deviceId && stored.profileId() != profile.profileId()) {
            successor = stored;
            break;
        }
    }
    if (!successor)
        co_return;
    QList<SyncProfile> updated;
    updated.reserve(syncProfiles.size());
    for (const SyncProfile& stored : std::as_const(syncProfiles)) {
        if (stored.profileId() == profile.profileId())
            continue;
        if (stored.deviceId() != deviceId) {
            updated.append(stored);
            continue;
        }
        SyncProfile::Changes changes;
        changes.isActive = stored.profileId() == successor->profileId();
        updated.append(stored.copyWith(changes));
        // Takes over the copy just marked, since successor was read before that and is still used
        // after updated has been moved away.
        if (stored.profileId() == successor->profileId())
            successor = updated.last();
    }
    page_.setState([this, &updated, &successor, &deviceId] {
        syncProfiles = std::move(updated);
        selectedProfileId = successor->profileId();
        managedDeviceId = deviceId;
    });
    co_await saveProfiles();
    if (!stillShown(page))
        co_return;
    if (sync_.phoneDeviceId == deviceId) {
        co_await sync_.selection.loadProfileSources(*successor, std::nullopt);
        if (!stillShown(page))
            co_return;
    }
    page_.log(u"Profil „"_s + profile.name() + u"“ gelöscht. „"_s + successor->name() + u"“ ist jetzt aktiv."_s);
}

} // namespace app
