// The profile list of the page state: which profile is active or managed, load and save.
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "sync/selection/device_profiles.h"
#include "sync/sync_state.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

using namespace app;
using namespace testing_support;

namespace {

// Checks how the page state picks the active and the managed profile, and how the list is loaded,
// changed, saved and given new ids. The tests set the list and the ids that steer the choice
// directly on the page state, or write device_profiles.json and let initialize() load it. Loading
// finishes later, so those tests wait for the list or a log line before they go on. Profiles built
// here use their id as name too, which lets a test see whether a name was changed.
SyncProfile profile(const QString& id, const QString& device, bool active)
{
    SyncProfileFields f;
    f.profileId = id;
    f.deviceId = device;
    f.name = id;
    f.isActive = active;
    return SyncProfile(f);
}

class DeviceProfilesTest : public ::testing::Test {
protected:
    DeviceProfiles& profiles() { return page_.sync().deviceProfiles; }
    // Compares the end of the line after two spaces, so whatever stands before the message does
    // not matter.
    bool logged(const QString& text) const
    {
        return std::any_of(page_.logLines().begin(), page_.logLines().end(),
                           [&](const QString& line) { return line.endsWith("  " + text); });
    }

    // Declared before page_, so the fresh folder is in place when the page state is built and
    // outlives it.
    FreshAppSupportFolder folder_;
    SyncPageState page_;
};

TEST_F(DeviceProfilesTest, ChoosesTheActiveAndTheManagedProfile)
{
    // Phone A: a1 (not active), a2 (active), a3; phone B: b1, b2 (both inactive).
    const QList<SyncProfile> list = {profile("a1", "A", false), profile("b1", "B", false), profile("a2", "A", true),
                                     profile("a3", "A", false), profile("b2", "B", false)};
    // The active profile has to belong to the phone: the selected one, else the flagged one, else
    // the phone's first. Management takes the selected profile of whichever device, else the first
    // of the managed device, else the active one. With phone A, selection b2 gives active a2 but
    // management b2.
    struct Case {
        const char* name;
        QString phone;
        std::optional<QString> selected;
        std::optional<QString> managed;
        std::optional<QString> active;
        std::optional<QString> management;
    };
    const Case cases[] = {
        {"no phone, nothing chosen", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"flagged profile", "A", std::nullopt, std::nullopt, "a2", "a2"},
        {"selected wins over the flag", "A", "a3", std::nullopt, "a3", "a3"},
        {"selection of another phone", "A", "b2", std::nullopt, "a2", "b2"},
        {"none flagged: first of the phone", "B", std::nullopt, std::nullopt, "b1", "b1"},
        {"managed device, first of its profiles", "A", std::nullopt, "B", "a2", "b1"},
        {"managed device without profiles", "A", std::nullopt, "C", "a2", "a2"},
        {"unknown selection falls through", "B", "zz", "A", "b1", "a1"},
        {"unknown phone", "C", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"no phone, selection names a profile", "", "b2", std::nullopt, std::nullopt, "b2"},
    };
    profiles().syncProfiles = list;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three inputs are set anew for each case, because the cases share one page state.
        page_.sync().phoneDeviceId = c.phone;
        profiles().selectedProfileId = c.selected;
        profiles().managedDeviceId = c.managed;
        const auto active = profiles().activeProfile();
        const auto managed = profiles().profileForManagement();
        EXPECT_EQ(active ? std::optional(active->profileId()) : std::nullopt, c.active);
        EXPECT_EQ(managed ? std::optional(managed->profileId()) : std::nullopt, c.management);
    }
    // Profiles are found by id alone: device X does not match a2's device A, yet the index is 2.
    EXPECT_EQ(profiles().profileIndex(profile("a2", "X", false)), 2);
    EXPECT_EQ(profiles().profileIndex(profile("zz", "A", false)), -1);
    EXPECT_EQ(profiles().profilesForDevice("A").size(), 3);
    EXPECT_EQ(profiles().profilesForDevice("A")[1].profileId(), "a2");
}

TEST_F(DeviceProfilesTest, LoadsAtStartAndSavesChanges)
{
    // The middle entry has a blank device id and is dropped, so three entries load as two and a2
    // ends up at index 1.
    writeFile(folder_.path() + "/device_profiles.json",
              R"([{"deviceId":"A","profileId":"a1"},{"deviceId":" "},{"deviceId":"A","profileId":"a2","isActive":false}])");
    page_.initialize();
    ASSERT_TRUE(waitUntil([&] { return profiles().syncProfiles.size() == 2; }));
    EXPECT_EQ(profiles().syncProfiles[1].profileId(), "a2");

    // copyWith keeps the id a2, and that id decides which entry is replaced.
    runTask(profiles().replaceActiveProfile(profiles().syncProfiles[1].copyWith({.name = "Umbenannt"})));
    // A second page state on the same folder has to get the new name from the file, not from
    // memory.
    SyncPageState reloaded;
    reloaded.initialize();
    ASSERT_TRUE(waitUntil([&] { return reloaded.sync().deviceProfiles.syncProfiles.size() == 2; }));
    EXPECT_EQ(reloaded.sync().deviceProfiles.syncProfiles[1].name(), "Umbenannt");
    runTask(reloaded.dispose());
}

TEST_F(DeviceProfilesTest, AnUnknownIdChangesAndSavesNothing)
{
    page_.initialize();
    profiles().syncProfiles = {profile("a1", "A", true)};
    runTask(profiles().replaceActiveProfile(profile("zz", "A", true).copyWith({.name = "x"})));
    EXPECT_EQ(profiles().syncProfiles.size(), 1);
    EXPECT_EQ(profiles().syncProfiles[0].name(), "a1");
    // The folder starts out without this file, so its absence shows that nothing was saved.
    EXPECT_FALSE(QFile::exists(folder_.path() + "/device_profiles.json"));
}

TEST_F(DeviceProfilesTest, FailuresAreLoggedAndTheListKept)
{
    const QString file = folder_.path() + "/device_profiles.json";
    // parallelTransfers is a string instead of a number, which makes the whole load fail with a
    // message naming that field.
    writeFile(file, R"([{"deviceId":"A","parallelTransfers":"4"}])");
    page_.initialize();
    ASSERT_TRUE(waitUntil([&] { return logged("Die unlesbare Datei bleibt als device_profiles.json.unreadable erhalten."); }));
    const QStringList& lines = page_.logLines();
    // The line waited for is the last one and the reason for the failure stands just before it,
    // hence size minus 2. The check below keeps a shorter log from giving a negative index.
    const qsizetype failure = lines.size() - 2;
    ASSERT_GE(failure, 0);
    EXPECT_TRUE(lines[failure].contains("  Gespeicherte Geräteprofile konnten nicht geladen werden: parallelTransfers"))
        << lines[failure].toStdString();
    EXPECT_TRUE(profiles().syncProfiles.isEmpty());
    EXPECT_TRUE(QFile::exists(file + ".unreadable"));

    profiles().syncProfiles = {profile("a1", "A", true)};
    // Loading again must leave the list set in memory alone rather than empty it.
    runTask(profiles().loadProfiles());
    EXPECT_EQ(profiles().syncProfiles.size(), 1);

    // A folder under the name of the temporary file makes the write fail.
    QDir().mkpath(file + ".tmp");
    runTask(profiles().saveProfiles());
    EXPECT_TRUE(page_.logLines().last().contains("  Geräteprofile konnten nicht gespeichert werden: "));
    EXPECT_EQ(profiles().syncProfiles.size(), 1);
}

TEST_F(DeviceProfilesTest, NewIdsCarryMicrosecondsAndA32BitRandomNumber)
{
    // The clock is set to 1700000000123 ms, which the id carries as microseconds:
    // 1700000000123000.
    page_.clock().setNow(QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
    const QRegularExpression form("^sync-1700000000123000-(\\d+)$");
    QSet<QString> ids;
    for (int i = 0; i < 20; ++i) {
        const QString id = profiles().newSyncProfileId();
        const auto match = form.match(id);
        ASSERT_TRUE(match.hasMatch()) << id.toStdString();
        EXPECT_LE(match.captured(1).toULongLong(), 4294967295ULL);
        ids.insert(id);
    }
    // The time part is the same in all 20 ids, so they differ by the random number alone. Asking
    // for more than one distinct id lets a chance repeat pass.
    EXPECT_GT(ids.size(), 1);
}

} // namespace
