// What an automatic connect goes on with: the profile's mode, the summary of the prepared
// run, the question "… ist bereit", and storing the mode.
#include "phone_link_fixture.h"

#include "support/track_builder.h"
#include "sync/run/auto_sync.h"
#include "ui/question_dialog.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

using namespace app;
using namespace phone_link;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

TEST(AutoSyncSummaryTest, ConflictsAreNamedOnlyWhenThereAreAny)
{
    struct Case {
        qsizetype needed, present, conflicts;
        QString text;
    };
    // With no conflicts the sentence ends after the present songs; from one conflict on, a third
    // part follows. Zeros in the other two places are still written out.
    const Case cases[] = {
        {3, 10, 0, u"3 neue, 10 vorhandene Titel."_s},
        {3, 10, 2, u"3 neue, 10 vorhandene Titel, 2 Konflikt(e)."_s},
        {0, 0, 1, u"0 neue, 0 vorhandene Titel, 1 Konflikt(e)."_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutoSync::summary(c.needed, c.present, c.conflicts), c.text);
}

// Starts each test connected to the fake phone with an active profile. A test then sets the mode
// with setActive, fills both sides with selectSongs and calls handleAutomaticSync itself.
class AutoSyncTest : public PhoneLinkTest {
protected:
    void SetUp() override
    {
        PhoneLinkTest::SetUp();
        folder_ = makeTempFolder();
        connectWith(u"4711"_s);
        ASSERT_TRUE(sync().phoneConnected);
        // Waits until connecting has given up on the approval at the phone. If that line came
        // later, it could end up among the log lines a test compares exactly.
        ASSERT_TRUE(waitLogged(u"Freigabe am Handy wurde nicht rechtzeitig bestätigt."_s));
        // name() uses the active profile without checking it, and setActive takes the first stored
        // profile, so one must exist before any test runs.
        ASSERT_TRUE(sync().deviceProfiles.activeProfile().has_value());
    }

    QString name() const { return page->sync().deviceProfiles.activeProfile()->name(); }
    void setActive(AutoSyncMode mode, bool withSources)
    {
        SyncProfile::Changes changes;
        changes.autoSyncMode = mode;
        // An empty list is still a given value, so it clears the stored sources. Left unset, the
        // member would keep those of an earlier call.
        changes.sources = withSources ? QList<ProfileSource>{ProfileSource::folder(folder_)} : QList<ProfileSource>{};
        QList<SyncProfile> profiles = sync().deviceProfiles.syncProfiles;
        // Changes the first stored profile only, which the tests here take to be the active one.
        profiles[0] = profiles[0].copyWith(changes);
        setProfiles(profiles);
    }
    // `fresh` new songs, `present` the phone holds, and `conflicting` whose path the phone
    // holds under another id; all of them selected.
    void selectSongs(int fresh, int present, int conflicting)
    {
        QList<SyncSong> songs;
        for (int i = 0; i < fresh + present + conflicting; ++i) {
            // File names start at 0 on each call, so a second call overwrites the earlier files.
            // Size and letter change with the number, so no two songs of one call have the same
            // content.
            const QString path = writeFile(QDir(folder_).filePath(QStringLiteral("lied %1.mp3").arg(i)),
                                           QByteArray(1000 + i, char('a' + i % 26)));
            const DesktopLibraryTrack track = makeTrack(path, [&](DesktopLibraryTrackFields& f) {
                f.title = QStringLiteral("Lied %1").arg(i);
                f.artist = u"Band"_s;
            });
            SyncSong song = runTask(SyncSong::fromFile(path, std::nullopt, track, 0, 0), 30000);
            // The first `fresh` songs are never given to the phone. With 1, 0 and 2, song 0 is new
            // and songs 1 and 2 are in conflict.
            if (i >= fresh) {
                fakephone::FakeSong onPhone;
                // The same path under a different id is what makes a conflict; with the same id
                // the phone already holds the song.
                onPhone.sourceId = i < fresh + present ? song.sourceId : u"alt-"_s + song.sourceId;
                onPhone.members.insert(u"sourcePath"_s, song.sourcePath);
                phone.seedSong(onPhone);
            }
            songs.append(std::move(song));
        }
        page->setState([&] {
            sync().selection.syncSongs = songs;
            // A session prepared for the previous selection must not be used for this one.
            sync().discardPreparedSession();
        });
    }

    // Holds the songs' files and is also the folder source that setActive stores.
    QString folder_;
};

TEST_F(AutoSyncTest, APreviewPreparesAndSummarisesWithoutSending)
{
    struct Case {
        int fresh, present, conflicting;
        QString summary;
    };
    // Songs in conflict are counted as new too, so 1 fresh and 2 conflicting ones give "3 neue".
    // The second case reuses songs 0 to 2, which the first one left unknown to the phone, so
    // nothing seeded earlier changes its numbers.
    const Case cases[] = {
        {3, 10, 0, u"3 neue, 10 vorhandene Titel."_s},
        {1, 0, 2, u"3 neue, 0 vorhandene Titel, 2 Konflikt(e)."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary.toStdString());
        setActive(AutoSyncMode::preview, true);
        selectSongs(c.fresh, c.present, c.conflicting);
        runTask(sync().handleAutomaticSync(), 30000);
        EXPECT_TRUE(logged(u"Automatische Sync-Vorschau für "_s + name() + u": "_s + c.summary));
        EXPECT_EQ(sync().syncStatus, u"Sync-Vorschau bereit"_s);
        // The session id shows that the run was prepared, while the two checks below show that it
        // was not started.
        EXPECT_FALSE(sync().syncSessionId.isEmpty());
        EXPECT_FALSE(sync().syncRunning);
        EXPECT_EQ(phone.requestsTo("/sync/track"), 0);
    }
}

TEST_F(AutoSyncTest, TheQuestionStartsTheRunOnlyOnYes)
{
    // "No" comes first because its check expects that no track has been sent at all; after "yes"
    // two have been.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        setActive(AutoSyncMode::ask, true);
        selectSongs(2, 1, 0);
        // Only started, not run to its end, since the task waits for an answer that this test has
        // to click.
        const auto done = startTask(sync().handleAutomaticSync());
        auto* dialog = waitForDialog<QuestionDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), name() + u" ist bereit"_s);
        EXPECT_EQ(dialog->textLabel()->text(),
                  u"Das vertraute Handy wurde automatisch im WLAN gefunden. 2 neue, 1 vorhandene Titel.\n\n"
                  u"Jetzt synchronisieren?"_s);
        EXPECT_EQ(dialog->noButton()->text(), u"Später"_s);
        EXPECT_EQ(dialog->yesButton()->text(), u"Jetzt synchronisieren"_s);
        (yes ? dialog->yesButton() : dialog->noButton())->click();
        // The click only releases the task. The status and the requests can be checked once it has
        // finished, which after "yes" includes sending the songs.
        ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
        if (yes) {
            EXPECT_EQ(sync().syncStatus, u"Sync abgeschlossen"_s);
            // Two of the three selected songs are new; the one the phone already holds is not
            // sent.
            EXPECT_EQ(phone.requestsTo("/sync/track"), 2);
        } else {
            EXPECT_EQ(phone.requestsTo("/sync/track"), 0);
            EXPECT_FALSE(sync().syncSessionId.isEmpty()) << "the prepared run stays prepared";
            EXPECT_FALSE(sync().syncRunning);
        }
    }
}

// Found with nothing new for it, the phone is no reason to interrupt the user.
TEST_F(AutoSyncTest, NothingNewAsksNothing)
{
    setActive(AutoSyncMode::ask, true);
    selectSongs(0, 3, 0);
    // It ends without an answer, so no question waited for one.
    runTask(sync().handleAutomaticSync(), 30000);
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QuestionDialog*>(widget) && widget->isVisible());
    EXPECT_TRUE(logged(u"Automatischer Sync für "_s + name() + u": Keine neuen Titel, nichts zu fragen. 0 neue, 3 vorhandene Titel."_s))
        << logTexts().join(u'\n').toStdString();
    EXPECT_FALSE(sync().syncRunning);
    EXPECT_EQ(phone.requestsTo("/sync/track"), 0);
}

TEST_F(AutoSyncTest, TheAutomaticModeSendsAtOnceButNeedsSources)
{
    setActive(AutoSyncMode::automatic, false);
    selectSongs(2, 0, 0);
    // Remembers the length of the log so that only lines added by the call are compared. The list
    // must then be exactly one line.
    const qsizetype linesBefore = logTexts().size();
    runTask(sync().handleAutomaticSync(), 30000);
    EXPECT_EQ(logTexts().mid(linesBefore),
              QStringList{u"Automatischer Sync übersprungen: Für "_s + name() + u" sind noch keine Quellen gespeichert."_s});
    // Songs are selected, but they do not make up for the missing sources: the run is skipped
    // before the phone is asked to prepare anything.
    EXPECT_EQ(phone.requestsTo("/sync/session/prepare"), 0);

    setActive(AutoSyncMode::automatic, true);
    // The two songs selected above are still selected, as setActive changes only the profile.
    runTask(sync().handleAutomaticSync(), 60000);
    EXPECT_TRUE(logged(u"Automatischer Sync für "_s + name() + u" startet: 2 neue, 0 vorhandene Titel."_s));
    EXPECT_EQ(phone.requestsTo("/sync/track"), 2);
    EXPECT_EQ(sync().syncStatus, u"Sync abgeschlossen"_s);

    // Off: not even prepared.
    const qint64 prepares = phone.requestsTo("/sync/session/prepare");
    setActive(AutoSyncMode::off, true);
    runTask(sync().handleAutomaticSync(), 30000);
    EXPECT_EQ(phone.requestsTo("/sync/session/prepare"), prepares);
}

TEST_F(AutoSyncTest, StoringAModeKeepsWhatTheStoredProfileGainedMeanwhile)
{
    // Copied before the rename, so it still has the old name, as a caller would that got its
    // profile earlier.
    const SyncProfile stale = sync().deviceProfiles.syncProfiles[0];
    SyncProfile::Changes renamed;
    renamed.name = u"Neuer Name"_s;
    setProfiles({stale.copyWith(renamed)});
    runTask(sync().setAutoSyncMode(stale, AutoSyncMode::preview), 30000);
    const QList<SyncProfile> saved = savedProfiles();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].autoSyncMode(), AutoSyncMode::preview);
    // The mode goes into the stored profile and not into the copy handed in; saving that copy
    // would bring back the old name.
    EXPECT_EQ(saved[0].name(), u"Neuer Name"_s);
    // No trust yet: nothing to search for.
    EXPECT_FALSE(sync().trustedDiscoveryTimer.isActive());

    // Only the profile id differs from the stored profile. An id that is not found must change
    // nothing, neither adding a profile nor falling back on the device id, which still matches.
    SyncProfileFields unknown = stale.fields();
    unknown.profileId = u"sync-unbekannt"_s;
    runTask(sync().setAutoSyncMode(SyncProfile(unknown), AutoSyncMode::ask), 30000);
    EXPECT_EQ(savedProfiles(), saved);
}

} // namespace
