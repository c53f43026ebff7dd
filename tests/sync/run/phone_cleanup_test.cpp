// Cleaning old PC songs off the fake phone: preview, the two dialogs, the execution.
#include "phone_link_fixture.h"

#include "core/json/json_read.h"
#include "library/library_state.h"
#include "support/track_builder.h"
#include "sync/run/cleanup_dialogs.h"
#include "sync/run/phone_cleanup.h"
#include "ui/question_dialog.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QPushButton>

using namespace app;
using namespace phone_link;
using namespace testing_support;
using namespace Qt::StringLiterals;
using fakephone::FakeFault;

namespace {

// The PC side is one folder with three songs, all in the library, and profile_ selects that
// folder. The phone starts with a single song of its own; tests add old PC songs, start the
// clean-up, answer its dialogs and then read the requests the phone received.
class PhoneCleanupTest : public PhoneLinkTest {
protected:
    void SetUp() override
    {
        PhoneLinkTest::SetUp();
        folder_ = makeTempFolder();
        QList<DesktopLibraryTrack> tracks;
        // The library must know the same files the folder holds, since the clean-up refuses to
        // work with an empty library.
        for (int i = 0; i < 3; ++i)
            tracks << makeTrack(writeFile(QDir(folder_).filePath(u"kept %1.mp3"_s.arg(i)), QByteArray(100 + i, 'k')));
        page->setState([&] { page->library().replaceLibraryTracks(tracks); });
        connectWith(QStringLiteral("4711"));
        ASSERT_TRUE(sync().phoneConnected);
        ASSERT_TRUE(waitLogged(QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt.")));
        ASSERT_FALSE(sync().deviceProfiles.syncProfiles.isEmpty());
        SyncProfile::Changes changes;
        changes.sources = QList<ProfileSource>{ProfileSource::folder(folder_)};
        // The changed profile is kept only here and handed to each call; the stored list is not
        // touched. Copying the connected phone's profile matters, because one that belongs to
        // another phone is refused.
        profile_ = sync().deviceProfiles.syncProfiles[0].copyWith(changes);
        // A song without a source id never came from the PC. It must not turn up among the
        // candidates and must still be there after a clean-up.
        fakephone::FakeSong local;
        local.members.insert(u"title"_s, u"Eigene Musik"_s);
        local.sizeBytes = 5000;
        phone.seedSong(local);
    }
    // Old PC songs: "Alt 0", "Alt 1", … by "Band", each this large.
    QStringList seedOld(int n, qint64 size = 1000)
    {
        QStringList ids;
        for (int i = 0; i < n; ++i) {
            fakephone::FakeSong song;
            // These source ids belong to no song of the profile and the paths lie outside its
            // folder, so neither way of recognising a kept song applies.
            song.sourceId = u"pc:alt%1"_s.arg(i);
            song.members = {{u"title"_s, u"Alt %1"_s.arg(i)},
                            {u"artist"_s, u"Band"_s},
                            {u"sourcePath"_s, u"C:\\Alt\\%1.mp3"_s.arg(i)}};
            song.sizeBytes = size;
            // The phone's ids are returned in seeding order, so ids[i] belongs to "Alt i". These
            // are what an execute request must name, not the source ids.
            ids << phone.seedSong(song);
        }
        return ids;
    }
    // Only starts the task and returns a flag that turns true when it ends. The clean-up waits for
    // its dialogs, so a test has to go on and answer them while it runs.
    std::shared_ptr<bool> start() { return startTask(sync().previewAndCleanPhone(profile_)); }
    // The dialog appears only after the phone has answered the preview, so the pointer is read
    // anew at each look. Null after the waiting time means it never opened, and callers must check
    // that before using it.
    CleanupSelectionDialog* waitForSelection()
    {
        const bool open = waitUntil([&] {
            const auto& dialog = sync().phoneCleanup.selectionDialog;
            return dialog && dialog->isVisible();
        });
        return open ? sync().phoneCleanup.selectionDialog.data() : nullptr;
    }
    // The clean-up holds this dialog under a more general type. The cast also gives null if
    // something other than a question is open, so the caller's check covers both cases.
    QuestionDialog* waitForConfirmation()
    {
        const bool open = waitUntil([&] {
            const auto& dialog = sync().phoneCleanup.confirmationDialog;
            return dialog && dialog->isVisible();
        });
        return open ? qobject_cast<QuestionDialog*>(sync().phoneCleanup.confirmationDialog.data()) : nullptr;
    }
    // Sets the check state through the model, so that the dialog's own count and button follow. A
    // failed ASSERT in here leaves only the helper.
    static void setTicked(CleanupSelectionDialog* dialog, int row, bool ticked)
    {
        QAbstractItemModel* model = dialog->list()->model();
        ASSERT_TRUE(model->setData(model->index(row, 0), ticked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole));
    }
    // Keeps the order of sending, so last() is the newest request. The log covers the whole test,
    // including earlier rounds.
    QList<fakephone::FakeRequest> requestsTo(const QByteArray& path) const
    {
        QList<fakephone::FakeRequest> found;
        for (const fakephone::FakeRequest& request : phone.requests())
            if (request.path == path)
                found << request;
        return found;
    }
    // A body that is not a JSON object gives an empty one, so a wrong request shows up as missing
    // values in the comparison.
    static QJsonObject bodyOf(const fakephone::FakeRequest& request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }
    bool finished(const std::shared_ptr<bool>& done) { return waitUntil([&] { return *done; }, 60000); }

    QString folder_;
    SyncProfile profile_{SyncProfileFields{}};
};

// Walks through the first dialog alone: all rows start ticked, the button counts the ticked ones,
// and with none left it cannot be pressed.
TEST_F(PhoneCleanupTest, TheSelectionCountsItsTickedRows)
{
    seedOld(12);
    const auto done = start();
    CleanupSelectionDialog* dialog = waitForSelection();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(sync().phoneBusy);
    EXPECT_EQ(sync().syncStatus, u"Prüfe nicht mehr ausgewählte Handy-Songs ..."_s);
    EXPECT_EQ(dialog->titleLabel()->text(), u"12 alte PC-Sync-Songs gefunden"_s);
    EXPECT_EQ(dialog->list()->model()->rowCount(), 12);
    // A size below 1024 is shown in bytes, hence "1000 B" for a single song.
    EXPECT_EQ(dialog->list()->model()->index(0, 0).data().toString(), u"Alt 0\nBand · 1000 B"_s);
    // Twelve songs of 1000 bytes are 12000, and divided by 1024 that is 11.72, shown with one
    // decimal.
    EXPECT_EQ(dialog->findChild<QLabel*>(u"cleanupBytes"_s)->text(), u"11.7 KB können freigegeben werden."_s);
    EXPECT_EQ(dialog->chooseButton()->text(), u"12 Titel prüfen"_s);
    setTicked(dialog, 3, false);
    EXPECT_EQ(dialog->chooseButton()->text(), u"11 Titel prüfen"_s);
    EXPECT_TRUE(dialog->chooseButton()->isEnabled());
    for (int row = 0; row < 12; ++row)
        setTicked(dialog, row, false);
    EXPECT_EQ(dialog->chooseButton()->text(), u"0 Titel prüfen"_s);
    EXPECT_FALSE(dialog->chooseButton()->isEnabled());
    dialog->cancelButton()->click();
    // Dialog checks come before this point and request checks after it: the task must have ended
    // before the absence of an execute request means anything.
    ASSERT_TRUE(finished(done));
    EXPECT_TRUE(logged(u"Aufräumen abgebrochen."_s));
    EXPECT_TRUE(requestsTo("/sync/cleanup/execute").isEmpty());
    EXPECT_FALSE(sync().phoneBusy);
    // Nothing was deleted.
    EXPECT_EQ(bodyOf(requestsTo("/sync/cleanup/preview").last()).value(u"keepSourceIds"_s).toArray().size(), 3);
}

TEST_F(PhoneCleanupTest, ConfirmedIdsAreSentWithTheWholeKeepList)
{
    const QStringList ids = seedOld(6);
    const auto done = start();
    CleanupSelectionDialog* dialog = waitForSelection();
    ASSERT_NE(dialog, nullptr);
    // Of the rows 0 to 5 this leaves 1, 4 and 5. Gaps at the start and in the middle show that ids
    // are matched to their own rows and not merely counted off.
    for (const int row : {0, 2, 3})
        setTicked(dialog, row, false);
    dialog->chooseButton()->click();
    QuestionDialog* question = waitForConfirmation();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), u"Ausgewählte Songs vom Handy löschen?"_s);
    EXPECT_TRUE(question->textLabel()->text().startsWith(u"3 ausgewählte PC-Sync-Songs werden"_s));
    EXPECT_EQ(question->yesButton()->text(), u"Jetzt löschen"_s);
    question->yesButton()->click();
    ASSERT_TRUE(finished(done));

    const QJsonObject preview = bodyOf(requestsTo("/sync/cleanup/preview").last());
    const QList<fakephone::FakeRequest> executes = requestsTo("/sync/cleanup/execute");
    ASSERT_EQ(executes.size(), 1);
    const QJsonObject execute = bodyOf(executes[0]);
    EXPECT_EQ(execute.value(u"trackIds"_s).toArray(), QJsonArray({ids[1], ids[4], ids[5]}));
    // The phone gets the same keep list with the deletion as with the preview, so both requests
    // rest on one state of the profile.
    EXPECT_EQ(execute.value(u"keepSourceIds"_s), preview.value(u"keepSourceIds"_s));
    // The expected list is built from the songs the clean-up itself loaded, in their order; the
    // comparison covers order as well as content.
    QJsonArray keep;
    for (const SyncSong& song : std::as_const(sync().syncSongs))
        keep.append(song.sourceId);
    EXPECT_EQ(execute.value(u"keepSourceIds"_s).toArray(), keep);
    // Three songs of 1000 bytes make 3000, and 3000 / 1024 is 2.93. The figures come from the
    // phone's reply to the deletion.
    EXPECT_TRUE(logged(u"Handy aufgeräumt: 3 Song(s) entfernt, 2.9 KB freigegeben."_s));
    EXPECT_EQ(sync().syncStatus, u"Handy aufgeräumt"_s);
    EXPECT_FALSE(sync().phoneBusy);
}

TEST_F(PhoneCleanupTest, TheRemovalReportsCountAndBytes)
{
    // Each song is 4.5 times 1024 * 1024 bytes, so the two together come to exactly 9.0 MB and the
    // larger unit is tested.
    seedOld(2, 4718592);
    const auto done = start();
    CleanupSelectionDialog* dialog = waitForSelection();
    ASSERT_NE(dialog, nullptr);
    dialog->chooseButton()->click();
    QuestionDialog* question = waitForConfirmation();
    ASSERT_NE(question, nullptr);
    question->yesButton()->click();
    ASSERT_TRUE(finished(done));
    EXPECT_TRUE(logged(u"Handy aufgeräumt: 2 Song(s) entfernt, 9.0 MB freigegeben."_s)) << logTexts().join(u'\n').toStdString();
    // The local song stays; the poll after the execution saw the phone's new count.
    EXPECT_EQ(sync().phoneTrackCount, 1);
}

// There are three ways out: closing the selection, answering no to the question, and closing the
// question. Closing a window without an answer must count as a no.
TEST_F(PhoneCleanupTest, EveryCancelSendsNothing)
{
    seedOld(2);
    for (const int way : {0, 1, 2}) {
        SCOPED_TRACE(way);
        const QStringList before = logTexts();
        // All rounds log the same line, so its presence alone proves nothing after the first. The
        // count must go up by exactly one each time.
        const qsizetype cancelled = std::count(before.begin(), before.end(), u"Aufräumen abgebrochen."_s);
        const auto done = start();
        CleanupSelectionDialog* dialog = waitForSelection();
        ASSERT_NE(dialog, nullptr);
        if (way == 0) {
            dialog->close(); // closed without an answer
        } else {
            dialog->chooseButton()->click();
            QuestionDialog* question = waitForConfirmation();
            ASSERT_NE(question, nullptr);
            if (way == 1)
                question->noButton()->click();
            else
                question->close();
        }
        ASSERT_TRUE(finished(done));
        const QStringList texts = logTexts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), u"Aufräumen abgebrochen."_s), cancelled + 1);
        EXPECT_TRUE(requestsTo("/sync/cleanup/execute").isEmpty());
        EXPECT_FALSE(sync().phoneBusy);
    }
}

// The phone holds only its own song here, so the preview brings no candidates and the task ends by
// itself, with no dialog for the test to answer.
TEST_F(PhoneCleanupTest, NoCandidatesNeedNoDialog)
{
    const auto done = start();
    ASSERT_TRUE(finished(done));
    EXPECT_TRUE(logged(u"Aufräumen: Auf dem Handy gibt es keine alten PC-Sync-Songs außerhalb dieses Profils."_s));
    EXPECT_EQ(sync().syncStatus, u"Handy ist bereits aufgeräumt"_s);
    EXPECT_EQ(sync().phoneCleanup.selectionDialog, nullptr);
    EXPECT_FALSE(sync().phoneBusy);
}

TEST_F(PhoneCleanupTest, GuardsAskThePhoneNothing)
{
    // The count is taken after the connection. Both calls below must leave it unchanged, as each
    // is refused before anything is sent.
    const qsizetype requests = phone.requests().size();
    SyncProfile::Changes changes;
    // An empty list given as a change does remove the sources; a member of changes that is not set
    // leaves the profile's value as it was.
    changes.sources = QList<ProfileSource>{};
    runTask(sync().previewAndCleanPhone(profile_.copyWith(changes)), 30000);
    EXPECT_TRUE(logged(u"Aufräumen abgebrochen: Dieses Profil hat noch keine gespeicherten Quellen."_s));
    // Comes second, because both refusals are tested in one run and the first one needs the
    // connection to show that the missing sources alone are the reason.
    page->setState([&] { sync().phoneConnected = false; });
    runTask(sync().previewAndCleanPhone(profile_), 30000);
    EXPECT_TRUE(logged(u"Bitte verbinde zuerst dieses Geräteprofil mit dem Handy."_s));
    EXPECT_EQ(phone.requests().size(), requests);
    EXPECT_FALSE(sync().phoneBusy);
}

// A keep list from anything less than the whole profile would offer songs it still selects,
// all of them preselected: the clean-up refuses before the phone is asked.
TEST_F(PhoneCleanupTest, RefusesUnlessTheWholeProfileLoadedForThisPhone)
{
    // With old songs on the phone a clean-up that went ahead would have something to offer, so a
    // missing dialog really shows the refusal.
    seedOld(2);
    // Adds a source to the folder that loads without trouble. A single missing source must be
    // enough to refuse, even though the three songs are found.
    const auto with = [&](QList<ProfileSource> extra) {
        SyncProfile::Changes changes;
        changes.sources = QList<ProfileSource>{ProfileSource::folder(folder_)} + extra;
        return profile_.copyWith(changes);
    };
    // A copy to restore from: one case empties the library, and the others need it filled so that
    // they fail for their own reason.
    const QList<DesktopLibraryTrack> library = page->library().libraryTracks();
    struct Case {
        const char* name;
        SyncProfile profile;
        bool emptyLibrary;
        QString reason;
    };
    const QList<Case> cases = {
        {"a selected folder is gone (an unplugged drive)", with({ProfileSource::folder(folder_ + u"/fehlt"_s)}), false,
         u"Die Quellen des Profils konnten nicht vollständig geladen werden: 1 Quelle(n)"_s},
        {"a playlist file is gone", with({ProfileSource::playlist(folder_ + u"/fehlt.m3u"_s)}), false,
         u"Die Quellen des Profils konnten nicht vollständig geladen werden: 1 Quelle(n)"_s},
        {"a library playlist is gone", with({ProfileSource::libraryGroup(ProfileSourceType::libraryPlaylist, u"manual:weg"_s)}),
         false, u"Die Quellen des Profils konnten nicht vollständig geladen werden: 1 Quelle(n)"_s},
        {"the library is empty", profile_, true, u"Die Musikbibliothek ist leer."_s},
        {"another phone's profile", SyncProfile([&] {
             // The sources are the same good folder as before; the foreign device id is the only
             // thing wrong with this profile.
             SyncProfileFields f;
             f.profileId = u"b"_s;
             f.deviceId = u"anderes-handy"_s;
             f.sources = QList<ProfileSource>{ProfileSource::folder(folder_)};
             return f;
         }()),
         false, u"Dieses Geräteprofil gehört nicht zum verbundenen Handy."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->setState([&] { page->library().replaceLibraryTracks(c.emptyLibrary ? QList<DesktopLibraryTrack>() : library); });
        // Counts preview requests only, since that is the first step that could lead to a
        // deletion.
        const qsizetype previews = requestsTo("/sync/cleanup/preview").size();
        runTask(sync().previewAndCleanPhone(c.profile), 30000);
        const QStringList texts = logTexts();
        const QString refusal = u"Aufräumen abgebrochen: "_s + c.reason;
        // Compares only the beginning, because more text follows the reason in the log. The next
        // check looks at the end of the newest line, which must say that nothing was deleted.
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.startsWith(refusal); }))
            << texts.join(u'\n').toStdString();
        EXPECT_TRUE(texts.last().endsWith(u" Es wurde nichts gelöscht."_s)) << texts.last().toStdString();
        EXPECT_EQ(sync().syncStatus, u"Aufräumen abgebrochen"_s);
        EXPECT_EQ(requestsTo("/sync/cleanup/preview").size(), previews);
        EXPECT_EQ(sync().phoneCleanup.selectionDialog, nullptr);
        EXPECT_FALSE(sync().phoneBusy);
    }
    // The whole profile again: the phone is asked.
    page->setState([&] { page->library().replaceLibraryTracks(library); });
    // Shows that the refusals came from the cases and left nothing behind: the unchanged profile
    // opens the dialog again.
    const auto done = start();
    CleanupSelectionDialog* dialog = waitForSelection();
    ASSERT_NE(dialog, nullptr);
    dialog->cancelButton()->click();
    ASSERT_TRUE(finished(done));
}

// A renamed file leaves a dead entry in a selected playlist: the clean-up goes on, names it,
// and never offers the phone's copy of it.
TEST_F(PhoneCleanupTest, ADeadPlaylistEntryBlocksNothing)
{
    // No file is ever written under this name, so the playlist holds one entry that exists and one
    // that does not.
    const QString dead = QDir(folder_).filePath(u"umbenannt.mp3"_s);
    const QString playlist = writeFile(QDir(folder_).filePath(u"Autofahrt.m3u8"_s),
                                       QDir(folder_).filePath(u"kept 0.mp3"_s).toUtf8() + "\n" + dead.toUtf8() + "\n");
    SyncProfile::Changes changes;
    // "kept 0" is reached through both the folder and the playlist but counts once, so the load
    // line below speaks of three songs.
    changes.sources = QList<ProfileSource>{ProfileSource::folder(folder_), ProfileSource::playlist(playlist)};
    profile_ = profile_.copyWith(changes);
    const QStringList old = seedOld(1);
    fakephone::FakeSong before;
    before.sourceId = u"pc:vorher"_s;
    // The source id is unknown to the profile, so the phone will list this song as old. Only the
    // path can save it, and in capitals it shows that case is ignored in the comparison.
    before.members = {{u"title"_s, u"Vor dem Umbenennen"_s}, {u"sourcePath"_s, dead.toUpper()}};
    phone.seedSong(before);

    const auto done = start();
    CleanupSelectionDialog* dialog = waitForSelection();
    ASSERT_NE(dialog, nullptr) << logTexts().join(u'\n').toStdString();
    EXPECT_TRUE(logged(u"Geräteprofil „"_s + profile_.name() + u"“ geladen: 3 Songs, 1 Playlists. 1 Eintrag fehlt: "_s
                       + dead + u"."_s))
        << logTexts().join(u'\n').toStdString();
    // The one song held back is the phone's copy of the dead entry. That leaves a single row, "Alt
    // 0", which is also the only id sent in the end.
    EXPECT_TRUE(logged(u"Aufräumen: 1 vom Handy genannte Song(s) gehören zu diesem Profil und werden nicht gelöscht."_s));
    ASSERT_EQ(dialog->list()->model()->rowCount(), 1);
    EXPECT_TRUE(dialog->list()->model()->index(0, 0).data().toString().startsWith(u"Alt 0\n"_s));
    dialog->chooseButton()->click();
    QuestionDialog* question = waitForConfirmation();
    ASSERT_NE(question, nullptr);
    question->yesButton()->click();
    ASSERT_TRUE(finished(done));
    const QList<fakephone::FakeRequest> executes = requestsTo("/sync/cleanup/execute");
    ASSERT_EQ(executes.size(), 1);
    EXPECT_EQ(bodyOf(executes[0]).value(u"trackIds"_s).toArray(), QJsonArray({old[0]}));
}

// Whatever the phone lists, a song the profile keeps is neither offered nor sent.
TEST_F(PhoneCleanupTest, TheKeepListWinsOverThePhonesList)
{
    const QStringList old = seedOld(1);
    const QString dead = QDir(folder_).filePath(u"weg.mp3"_s);
    // The playlist consists of a dead entry alone. The folder still supplies the three songs, so
    // the profile counts as loaded.
    const QString playlist = writeFile(QDir(folder_).filePath(u"liste.m3u"_s), dead.toUtf8() + "\n");
    SyncProfile::Changes changes;
    changes.sources = QList<ProfileSource>{ProfileSource::folder(folder_), ProfileSource::playlist(playlist)};
    profile_ = profile_.copyWith(changes);
    // The profile's songs get their ids only when loaded; ask once to learn them.
    runTask(sync().loadProfileSources(profile_), 30000);
    ASSERT_EQ(sync().syncSongs.size(), 3);
    // One song lends its id and another its path, so each of the listed entries below can be
    // recognised by one feature only.
    const QString keptId = sync().syncSongs[0].sourceId;
    const QString keptPath = sync().syncSongs[1].sourcePath;
    // A reply made by hand, with more in it than a correct phone would list. The first four
    // entries each match the profile in a different way: own id, source id, path, and a playlist's
    // dead entry.
    QJsonArray listed;
    listed.append(QJsonObject{{u"id"_s, keptId}, {u"title"_s, u"Id ist eine behaltene Quelle"_s}});
    listed.append(QJsonObject{{u"id"_s, u"x1"_s}, {u"sourceId"_s, keptId}, {u"title"_s, u"Quelle behalten"_s}});
    // The path is given with backslashes and in capitals, so it matches only if separators and
    // case are evened out before the comparison.
    listed.append(QJsonObject{{u"id"_s, u"x2"_s}, {u"sourcePath"_s, QString(keptPath).replace(u'/', u'\\').toUpper()},
                              {u"title"_s, u"Pfad ausgewählt"_s}});
    listed.append(QJsonObject{{u"id"_s, u"x3"_s}, {u"sourcePath"_s, dead}, {u"title"_s, u"Playlist-Eintrag"_s}});
    listed.append(QJsonObject{{u"id"_s, old[0]}, {u"sourceId"_s, u"pc:alt0"_s}, {u"title"_s, u"Fremd"_s}, {u"sizeBytes"_s, 1014}});
    // Has neither source id nor path. Nothing ties it to the profile, so it is offered like any
    // other song the phone lists.
    listed.append(QJsonObject{{u"id"_s, u"x4"_s}, {u"title"_s, u"Nie vom PC"_s}, {u"sizeBytes"_s, 10}});
    // The total is far too high on purpose: the dialog has to add up the remaining rows instead.
    // 1014 + 10 is 1024 bytes, which is shown as 1.0 KB.
    const QByteArray reply = QJsonDocument(QJsonObject{{u"ok"_s, true}, {u"tracks"_s, listed}, {u"bytes"_s, 999999}})
                                 .toJson(QJsonDocument::Compact);
    phone.inject(u"/sync/cleanup/preview"_s, FakeFault::raw(200, reply));

    const auto done = start();
    CleanupSelectionDialog* dialog = waitForSelection();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(logged(u"Aufräumen: 4 vom Handy genannte Song(s) gehören zu diesem Profil und werden nicht gelöscht."_s));
    ASSERT_EQ(dialog->list()->model()->rowCount(), 2);
    EXPECT_TRUE(dialog->list()->model()->index(0, 0).data().toString().startsWith(u"Fremd\n"_s));
    EXPECT_TRUE(dialog->list()->model()->index(1, 0).data().toString().startsWith(u"Nie vom PC\n"_s));
    // The phone's byte count included the kept songs.
    EXPECT_EQ(dialog->findChild<QLabel*>(u"cleanupBytes"_s)->text(), u"1.0 KB können freigegeben werden."_s);
    dialog->chooseButton()->click();
    QuestionDialog* question = waitForConfirmation();
    ASSERT_NE(question, nullptr);
    question->yesButton()->click();
    ASSERT_TRUE(finished(done));
    const QList<fakephone::FakeRequest> executes = requestsTo("/sync/cleanup/execute");
    ASSERT_EQ(executes.size(), 1);
    EXPECT_EQ(bodyOf(executes[0]).value(u"trackIds"_s).toArray(), QJsonArray({old[0], u"x4"_s}));
}

TEST(PhoneCleanupReader, OnlyOfferedIdsThatAreNotKeptAreSent)
{
    PhoneCleanup::Kept kept;
    kept.ids = {u"pc:a"_s, u"t2"_s};
    // The id t2 is both offered and kept, which makes it the one that tests which side wins.
    const QSet<QString> offered = {u"t1"_s, u"t2"_s, u"t3"_s};
    struct Case {
        const char* name;
        QStringList chosen;
        QStringList sent;
    };
    // The result follows the order of choosing, as t3 before t1 shows. Kept ids, ids not on offer,
    // empty ids and repetitions drop out without disturbing the rest.
    const QList<Case> cases = {
        {"all offered and free", {u"t3"_s, u"t1"_s}, {u"t3"_s, u"t1"_s}},
        {"a kept id", {u"t1"_s, u"t2"_s}, {u"t1"_s}},
        {"never offered", {u"t9"_s, u"pc:a"_s, u"t1"_s}, {u"t1"_s}},
        {"twice and empty", {u"t1"_s, QString(), u"t1"_s}, {u"t1"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PhoneCleanup::sendableIds(c.chosen, offered, kept), c.sent);
    }
}

// The text is appended to the load line, so it begins with a blank and is empty when nothing is
// missing. Singular and plural differ for the entries and again for the rest: four entries leave
// one unnamed, five leave two.
TEST(PhoneCleanupReader, TheLoadLineNamesAtMostThreeDeadEntries)
{
    EXPECT_EQ(missingEntriesText({}), QString());
    EXPECT_EQ(missingEntriesText({u"/m/a.mp3"_s}), u" 1 Eintrag fehlt: /m/a.mp3."_s);
    EXPECT_EQ(missingEntriesText({u"/m/a.mp3"_s, u"/m/b.mp3"_s}), u" 2 Einträge fehlen: /m/a.mp3, /m/b.mp3."_s);
    EXPECT_EQ(missingEntriesText({u"a"_s, u"b"_s, u"c"_s, u"d"_s}), u" 4 Einträge fehlen: a, b, c und 1 weiterer."_s);
    EXPECT_EQ(missingEntriesText({u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}), u" 5 Einträge fehlen: a, b, c und 2 weitere."_s);
}

TEST_F(PhoneCleanupTest, FailedRepliesAreReported)
{
    struct Case {
        const char* name;
        FakeFault fault;
        QString line;
    };
    const QList<Case> cases = {
        {"error status", FakeFault::raw(503, R"({"ok":false,"error":"Speicher gesperrt"})"),
         u"Aufräumen fehlgeschlagen: Exception: Speicher gesperrt"_s},
        {"no counts", FakeFault::raw(200, R"({"ok":true})"), u"Handy aufgeräumt: 0 Song(s) entfernt, 0 B freigegeben."_s},
        // Last: the client sends an unanswered request once more, so the fault stays.
        {"the phone drops", FakeFault::of(FakeFault::Kind::CloseBeforeReply).repeated(), u"Aufräumen fehlgeschlagen: "_s},
    };
    // Counts the execute requests so far, one per round, so that executes + 1 names the next one.
    // An unanswered request is sent twice and would upset this count, which is why that case has
    // to stand last.
    int executes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh old song for each round makes sure there is at least one candidate; without any,
        // no dialog would open.
        seedOld(1);
        phone.inject(u"/sync/cleanup/execute"_s, c.fault, executes + 1);
        const auto done = start();
        CleanupSelectionDialog* dialog = waitForSelection();
        ASSERT_NE(dialog, nullptr);
        dialog->chooseButton()->click();
        QuestionDialog* question = waitForConfirmation();
        ASSERT_NE(question, nullptr);
        question->yesButton()->click();
        ASSERT_TRUE(finished(done));
        executes += 1;
        const QStringList texts = logTexts();
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.startsWith(c.line); }))
            << texts.join(u'\n').toStdString();
        EXPECT_FALSE(sync().phoneBusy);
        // The reply without counts ends in the success status, so only the lines that report a
        // failure are followed by this check.
        if (c.line.startsWith(u"Aufräumen fehlgeschlagen"_s))
            EXPECT_EQ(sync().syncStatus, u"Aufräumen fehlgeschlagen"_s);
    }
}

TEST(PhoneCleanupReader, CandidatesTakeFallbacksAndSkipOddElements)
{
    // Covers a complete entry with an empty artist, one with only an id, three elements that are
    // no objects, and one whose id is empty. The last is kept, so three candidates result.
    const QJsonObject reply = QJsonDocument::fromJson(R"({"tracks":[
        {"id":"t1","title":"<img src=x>","artist":"","sizeBytes":2048},
        {"id":"t2"},
        7, "t3", null,
        {"id":"","title":"Ohne Id","artist":"A"}
    ]})").object();
    const QList<CleanupCandidate> found = PhoneCleanup::candidates(reply);
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].title, u"<img src=x>"_s);
    EXPECT_EQ(found[0].artist, u"Unbekannter Interpret"_s);
    EXPECT_EQ(found[0].sizeBytes, 2048);
    EXPECT_EQ(found[1].title, u"Unbekannter Titel"_s);
    EXPECT_EQ(found[1].artist, u"Unbekannter Interpret"_s);
    EXPECT_EQ(found[1].sizeBytes, 0);

    // An empty id is listed but cannot be chosen.
    CleanupSelectionDialog dialog(found, 0);
    // The dialog is built directly from the candidates, without a phone. The row with no id cannot
    // be ticked, so the button counts two of the three and chosenIds returns just those.
    QAbstractItemModel* model = dialog.list()->model();
    EXPECT_EQ(model->index(2, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_FALSE(model->flags(model->index(2, 0)).testFlag(Qt::ItemIsUserCheckable));
    EXPECT_EQ(dialog.chooseButton()->text(), u"2 Titel prüfen"_s);
    EXPECT_EQ(dialog.model()->chosenIds(), QStringList({u"t1"_s, u"t2"_s}));
    // The markup in the title has to appear as plain characters. 2048 bytes are exactly 2.0 KB.
    EXPECT_EQ(model->index(0, 0).data().toString(), u"<img src=x>\nUnbekannter Interpret · 2.0 KB"_s);

    // An object in place of the list throws, while null below counts as an empty list. Only the
    // latter can lead on to "nothing to clean up".
    EXPECT_THROW(PhoneCleanup::candidates(QJsonDocument::fromJson(R"({"tracks":{}})").object()), json::JsonTypeError);
    EXPECT_TRUE(PhoneCleanup::candidates(QJsonObject{{u"tracks"_s, QJsonValue()}}).isEmpty());
    EXPECT_EQ(PhoneCleanup::keepList({}), QStringList());
}

} // namespace
