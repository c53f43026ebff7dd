// The profile operations of the devices page: activation, variants, renaming, deleting, and
// the activation after a connection.
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/ui_test_support.h"
#include "sync/selection/profile_name_dialog.h"
#include "sync/sync_state.h"
#include "ui/dialog_actions.h"
#include "ui/question_dialog.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace app;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

// Builds a profile whose name equals its id, so a check on a name also tells which profile it was.
// The other fields get values a newly made profile would not have, which lets the tests tell
// copied values from fresh ones.
SyncProfile profileOf(const QString& id, const QString& device, bool active, QList<ProfileSource> sources = {})
{
    SyncProfileFields f;
    f.profileId = id;
    f.deviceId = device;
    f.name = id;
    f.lastAddress = "http://10.0.0.1:8080"_L1;
    f.sources = std::move(sources);
    f.isActive = active;
    // Baselines and history are filled on purpose: the variant test expects both to be empty in
    // the copy, and that would prove nothing if they were empty here.
    f.playCountBaselines.insert("pc:x"_L1, 3);
    f.syncHistory.append(SyncHistoryEntry{});
    // Six differs from the four that a profile created on first contact gets, so a variant showing
    // six must have copied it.
    f.parallelTransfers = 6;
    return SyncProfile(f);
}

class ProfileOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = makeTempFolder();
        ASSERT_TRUE(startPageState(page_));
        // The tests assign syncProfiles directly, so the store has to finish its work from the
        // start of the page before that; otherwise the two could overlap.
        ASSERT_TRUE(waitUntil([this] { return sync().syncProfileStore.idle(); }));
    }
    void TearDown() override
    {
        // Saves still under way must end before the page that owns the store is disposed.
        runTask(sync().syncProfileStore.waitForSaves());
        runTask(page_.dispose());
    }

    SyncState& sync() { return page_.sync(); }
    DeviceProfiles& profiles() { return sync().deviceProfiles; }
    // True if one log line has exactly this text. What stands before the first double space is cut
    // off; section keeps everything after it, so a message with double spaces of its own stays
    // whole.
    bool logged(const QString& text) const
    {
        for (const QString& line : page_.logLines()) {
            if (line.section("  "_L1, 1) == text)
                return true;
        }
        return false;
    }
    // Ids of all flagged profiles in list order, over all devices. The comparisons therefore check
    // the order too: flags at positions 1 and 3 give X1, P3.
    QStringList activeIds() const
    {
        QStringList ids;
        for (const SyncProfile& p : page_.sync().deviceProfiles.syncProfiles) {
            if (p.isActive())
                ids << p.profileId();
        }
        return ids;
    }
    // Reads the profiles back through the store, so a check on the result covers what was saved
    // and not the list in memory.
    QList<SyncProfile> saved() { return runTask(sync().syncProfileStore.load()); }
    // Answers the name dialog the step opens: the text typed, then Enter or the confirm button.
    void answerName(QCoro::Task<> step, const std::function<void(ProfileNameDialog*)>& answer)
    {
        // The step cannot finish before its dialog is answered, so it is only started here and
        // waited for after the answer.
        auto done = startTask(std::move(step));
        auto* dialog = waitForDialog<ProfileNameDialog>();
        // A failed ASSERT in a helper leaves the helper only; the test body goes on after it.
        ASSERT_NE(dialog, nullptr);
        answer(dialog);
        // Waiting for the end lets the caller check the results of the step straight after this
        // call.
        ASSERT_TRUE(waitUntil([&] { return *done; }));
    }
    void answerQuestion(QCoro::Task<> step, bool yes)
    {
        auto done = startTask(std::move(step));
        auto* dialog = waitForDialog<QuestionDialog>();
        ASSERT_NE(dialog, nullptr);
        // The title is kept in the fixture because the dialog may be gone once it is answered; the
        // test compares it afterwards.
        lastQuestion_ = dialog->windowTitle();
        (yes ? dialog->yesButton() : dialog->noButton())->click();
        ASSERT_TRUE(waitUntil([&] { return *done; }));
    }

    // Members are built in this order and destroyed in reverse, so the support folder is there
    // before the page state is built and outlives it.
    FreshAppSupportFolder support_;
    QString folder_;
    SyncPageState page_;
    QString lastQuestion_;
};

TEST_F(ProfileOperationsTest, ActivateVariantAndDeleteLeaveOneActiveProfile)
{
    const QString song = writeFile(folder_ + "/a.mp3"_L1, QByteArray(200, '\0'));
    // Two devices, each with an active profile. Activating P3 may take the flag from P1 only; X1
    // belongs to the other device and has to keep its flag. Only P3 has a source, so one loaded
    // song shows that its sources were used.
    profiles().syncProfiles = {profileOf("P1"_L1, "P"_L1, true), profileOf("X1"_L1, "X"_L1, true),
                               profileOf("P2"_L1, "P"_L1, false),
                               profileOf("P3"_L1, "P"_L1, false, {ProfileSource::song(song)})};
    sync().phoneDeviceId = "P"_L1;
    // A session and a needed source are set so that the activation has something to discard.
    sync().syncSessionId = "s"_L1;
    sync().neededSourceIds = {"n"_L1};

    // Moves the flag within device P from P1 to P3, makes P3 the selected profile and P the
    // managed device, drops the session and saves the whole list.
    runTask(profiles().activateSyncProfile(profiles().syncProfiles[3]));
    EXPECT_EQ(activeIds(), (QStringList{"X1"_L1, "P3"_L1}));
    EXPECT_EQ(profiles().selectedProfileId, "P3"_L1);
    EXPECT_EQ(profiles().managedDeviceId, "P"_L1);
    EXPECT_TRUE(sync().syncSessionId.isEmpty());
    EXPECT_TRUE(sync().neededSourceIds.isEmpty());
    ASSERT_EQ(sync().syncSongs.size(), 1); // the phone is connected: its sources are loaded
    EXPECT_TRUE(logged("Aktives Sync-Profil: P3."_L1));
    EXPECT_EQ(saved().size(), 4);

    // The field starts with the name of the source profile plus a suffix. The typed text has
    // blanks at both ends, and the stored name must come out trimmed as "Urlaub".
    answerName(profiles().createSyncProfileVariant(profiles().syncProfiles[3]), [](ProfileNameDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Neues Sync-Profil");
        EXPECT_EQ(dialog->nameField()->text(), "P3 – Neu");
        EXPECT_EQ(dialog->nameField()->placeholderText(), "Zum Beispiel: Nur Favoriten");
        dialog->nameField()->setText("  Urlaub "_L1);
        dialog->confirmButton()->click();
    });
    ASSERT_EQ(profiles().syncProfiles.size(), 5);
    // A copy, not a reference into the list: it is handed to deleteSyncProfile below, which
    // shortens that very list.
    const SyncProfile variant = profiles().syncProfiles[4];
    EXPECT_EQ(variant.name(), "Urlaub");
    EXPECT_NE(variant.profileId(), "P3");
    EXPECT_TRUE(variant.profileId().startsWith("sync-"_L1));
    // The flag stays with P3 although activeProfile() returns the variant below. The restart block
    // relies on this difference.
    EXPECT_FALSE(variant.isActive());
    EXPECT_TRUE(variant.playCountBaselines().isEmpty());
    EXPECT_TRUE(variant.syncHistory().isEmpty());
    EXPECT_EQ(variant.sources(), profiles().syncProfiles[3].sources());
    EXPECT_EQ(variant.parallelTransfers(), 6);
    EXPECT_EQ(variant.lastAddress(), "http://10.0.0.1:8080");
    EXPECT_TRUE(logged(u"Neues Profil „Urlaub“ für dieses Handy angelegt."_s));
    // The variant is the managed and, while its phone is connected, the active profile.
    EXPECT_EQ(profiles().activeProfile()->profileId(), variant.profileId());
    EXPECT_EQ(profiles().profileForManagement()->profileId(), variant.profileId());

    // After a restart the flagged profile is the active one again.
    {
        // A second page state reads the same store but has none of the first one's selection in
        // memory. So the flag saved for P3 decides, not the variant chosen last.
        SyncPageState restarted;
        ASSERT_TRUE(startPageState(restarted));
        ASSERT_TRUE(waitUntil([&] { return restarted.sync().deviceProfiles.syncProfiles.size() == 5; }));
        // The phone id is set by hand because a new page state has no connection, and the active
        // profile is looked up for the connected phone.
        restarted.sync().phoneDeviceId = "P"_L1;
        EXPECT_EQ(restarted.sync().deviceProfiles.activeProfile()->profileId(), "P3");
        runTask(restarted.dispose());
    }

    // Deleting the chosen variant hands the activity to P1, the first remaining profile of device
    // P in the list, and not back to P3, which had the flag until now. X1 is untouched.
    answerQuestion(profiles().deleteSyncProfile(variant), true);
    EXPECT_EQ(lastQuestion_, u"Profil „Urlaub“ löschen?"_s);
    ASSERT_EQ(profiles().syncProfiles.size(), 4);
    EXPECT_EQ(activeIds(), (QStringList{"P1"_L1, "X1"_L1}));
    EXPECT_EQ(profiles().selectedProfileId, "P1"_L1);
    EXPECT_EQ(profiles().activeProfile()->profileId(), "P1");
    EXPECT_TRUE(sync().syncSongs.isEmpty()); // P1's (empty) sources
    EXPECT_TRUE(logged(u"Profil „Urlaub“ gelöscht. „P1“ ist jetzt aktiv."_s));
    EXPECT_EQ(saved().size(), 4);
}

TEST_F(ProfileOperationsTest, BlankOrClosedNameDialogsAndAnsweredNoChangeNothing)
{
    profiles().syncProfiles = {profileOf("P1"_L1, "P"_L1, true), profileOf("P2"_L1, "P"_L1, false)};
    sync().phoneDeviceId = "P"_L1;
    // A copy of the list from before, compared as a whole at the end, so a change to any compared
    // field of either profile would show.
    const QList<SyncProfile> before = profiles().syncProfiles;
    // Three ways to give no name: confirming blanks only, the cancel button, and closing the
    // window. Each must also end the step, because answerName waits for that.
    const std::function<void(ProfileNameDialog*)> answers[] = {
        [](ProfileNameDialog* d) {
            d->nameField()->setText("   "_L1);
            d->confirmButton()->click();
        },
        [](ProfileNameDialog* d) { d->cancelButton()->click(); },
        [](ProfileNameDialog* d) { closeDialog(d); },
    };
    for (const auto& answer : answers) {
        answerName(profiles().createSyncProfileVariant(before[0]), answer);
        answerName(profiles().renameActiveProfile(), answer);
    }
    answerQuestion(profiles().deleteSyncProfile(before[1]), false);
    EXPECT_EQ(profiles().syncProfiles, before);
    // The profiles were put into memory only and the support folder is fresh, so an existing file
    // would mean that one of the refused steps had saved.
    EXPECT_FALSE(QFile::exists(SyncProfileStore::file()));
}

TEST_F(ProfileOperationsTest, RenamesTheManagedProfile)
{
    profiles().syncProfiles = {profileOf("P1"_L1, "P"_L1, true), profileOf("Q1"_L1, "Q"_L1, true)};
    sync().phoneDeviceId = "P"_L1;
    // The managed device wins over the connected phone: P is connected, yet the rename has to
    // reach Q1 and leave P1 alone.
    profiles().managedDeviceId = "Q"_L1;
    answerName(profiles().renameActiveProfile(), [](ProfileNameDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Geräteprofil benennen");
        EXPECT_EQ(dialog->nameField()->text(), "Q1");
        dialog->nameField()->setText(" Tablet "_L1);
        // Confirms with the Enter key, where the variant test clicks the button, so both ways are
        // covered.
        QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    });
    EXPECT_EQ(profiles().syncProfiles[1].name(), "Tablet");
    EXPECT_EQ(profiles().syncProfiles[0].name(), "P1");
    EXPECT_TRUE(logged(u"Geräteprofil umbenannt in „Tablet“."_s));
    EXPECT_EQ(saved()[1].name(), "Tablet");
}

TEST_F(ProfileOperationsTest, TheLastProfileOfAPhoneIsKeptWithoutADialog)
{
    profiles().syncProfiles = {profileOf("P1"_L1, "P"_L1, true), profileOf("Q1"_L1, "Q"_L1, true)};
    // The list holds two profiles, but the limit counts per device and P1 is the only one of P. No
    // dialog is answered here: if one opened, this call would wait for it.
    runTask(profiles().deleteSyncProfile(profiles().syncProfiles[0]));
    EXPECT_TRUE(logged(u"Das letzte Profil eines Handys kann nicht gelöscht werden. Ändere stattdessen seine Quellen."_s));
    EXPECT_EQ(profiles().syncProfiles.size(), 2);
}

TEST_F(ProfileOperationsTest, ActivationIsRefusedWhileASyncOrPhoneStepRuns)
{
    profiles().syncProfiles = {profileOf("P1"_L1, "P"_L1, true), profileOf("P2"_L1, "P"_L1, false)};
    // The first pass sets only syncRunning, the second only phoneBusy, so each of them has to
    // block the activation by itself.
    for (const bool running : {true, false}) {
        sync().syncRunning = running;
        sync().phoneBusy = !running;
        runTask(profiles().activateSyncProfile(profiles().syncProfiles[1]));
        EXPECT_EQ(activeIds(), QStringList{"P1"_L1});
    }
}

TEST_F(ProfileOperationsTest, AConnectionActivatesTheFirstProfileRenamesItAndLoadsItsSources)
{
    const QString song = writeFile(folder_ + "/a.mp3"_L1, QByteArray(200, '\0'));
    // Neither profile of P is flagged, so the connection has to pick one, and it takes the first
    // in the list.
    profiles().syncProfiles = {profileOf("P1"_L1, "P"_L1, false, {ProfileSource::song(song)}),
                               profileOf("P2"_L1, "P"_L1, false)};
    sync().phoneDeviceId = "P"_L1;
    sync().phoneAppName = "Pixel"_L1;
    // Only the activated profile takes over the app name and the new address; P2 keeps its name.
    runTask(profiles().activateDeviceProfile("P"_L1, "http://10.0.0.9:8080"_L1));
    EXPECT_EQ(profiles().activeProfile()->profileId(), "P1");
    EXPECT_EQ(profiles().syncProfiles[0].name(), "Pixel");
    EXPECT_EQ(profiles().syncProfiles[0].lastAddress(), "http://10.0.0.9:8080");
    EXPECT_EQ(profiles().syncProfiles[1].name(), "P2");
    // For a known device the connection sets neither a selected profile nor a managed device.
    // First contact, tested below, sets both.
    EXPECT_FALSE(profiles().selectedProfileId);
    EXPECT_FALSE(profiles().managedDeviceId);
    ASSERT_EQ(sync().syncSongs.size(), 1);
    EXPECT_EQ(saved()[0].name(), "Pixel");
}

TEST_F(ProfileOperationsTest, FirstContactTurnsTheSelectionIntoTheNewProfilesSources)
{
    const QString a = writeFile(folder_ + "/a.mp3"_L1, QByteArray(200, '\0'));
    const QString b = writeFile(folder_ + "/b.mp3"_L1, QByteArray(200, '\0'));
    runTask(sync().loadFiles({a, b}));
    const QString m3u = writeFile(folder_ + "/Liste.m3u"_L1, "a.mp3\n");
    // One playlist comes from a file, the other carries a library key behind "profile:". The path
    // decides the kind of source: the first becomes a playlist source with its file path, the
    // second a library playlist source with the value "manual:p1".
    sync().syncPlaylists = {SyncPlaylist::fromFileOnly(m3u, {a}), SyncPlaylist{"Eigene"_L1, "profile:manual:p1"_L1, {}}};
    sync().phoneDeviceId = "P"_L1;
    sync().phoneAppName = "Pixel"_L1;
    runTask(profiles().activateDeviceProfile("P"_L1, "http://10.0.0.9:8080"_L1));

    ASSERT_EQ(profiles().syncProfiles.size(), 1);
    const SyncProfile created = profiles().syncProfiles[0];
    // Songs come first in selection order, then the playlists. The file a.mp3 stays a source of
    // its own although the playlist lists it too.
    const QList<ProfileSource> expected{ProfileSource::song(a), ProfileSource::song(b), ProfileSource::playlist(m3u),
                                        ProfileSource::libraryGroup(ProfileSourceType::libraryPlaylist, "manual:p1"_L1)};
    EXPECT_EQ(created.sources(), expected);
    EXPECT_TRUE(created.isActive());
    EXPECT_EQ(created.name(), "Pixel");
    EXPECT_EQ(created.deviceId(), "P");
    EXPECT_EQ(created.lastAddress(), "http://10.0.0.9:8080");
    EXPECT_EQ(created.parallelTransfers(), 4);
    EXPECT_EQ(profiles().selectedProfileId, created.profileId());
    EXPECT_EQ(profiles().managedDeviceId, "P"_L1);
    EXPECT_TRUE(logged(u"Neues Geräteprofil für Pixel angelegt."_s));
    ASSERT_EQ(saved().size(), 1);
    // Compares the whole profile, so each field that takes part in the comparison must survive
    // saving and loading.
    EXPECT_EQ(saved()[0], created);
    EXPECT_EQ(sync().syncPlaylists.size(), 2); // not reloaded
}

TEST_F(ProfileOperationsTest, APhoneWithoutDeviceIdGetsNoProfile)
{
    runTask(sync().loadFiles({writeFile(folder_ + "/a.mp3"_L1, QByteArray(200, '\0'))}));
    sync().phoneAppName = "Pixel"_L1;
    // An id made of blanks counts as missing. The loaded song must not lead to a profile either,
    // since it could not be matched to the phone at its next connection.
    runTask(profiles().activateDeviceProfile("  "_L1, "http://10.0.0.9:8080"_L1));
    EXPECT_TRUE(logged(
        u"Das Handy hat keine Gerätekennung geliefert. Ein Profil kann nicht sicher zugeordnet werden."_s));
    EXPECT_TRUE(profiles().syncProfiles.isEmpty());
    EXPECT_FALSE(QFile::exists(SyncProfileStore::file()));
}

} // namespace
