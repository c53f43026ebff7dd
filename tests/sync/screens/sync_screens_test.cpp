// The overview, sync and activity pages and the settings activity section, shown offscreen
// over the real page state.
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "sync/screens/overview_page.h"
#include "sync/screens/sync_activity_page.h"
#include "sync/screens/sync_run_page.h"
#include "sync/screens/sync_screen_values.h"
#include "sync/screens/sync_screen_widgets.h"
#include "sync/screens/sync_sidebar.h"
#include "sync/screens/sync_widgets.h"
#include "sync/sync_state.h"
#include "ui/card.h"
#include "ui/elided_label.h"
#include "ui/group_header.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace app;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

// Builds songs numbered from 0, each of 1024 bytes. The paths are made up, which is enough for
// tests that set the state directly and never start a transfer. A count of 0 gives an empty list.
QList<SyncSong> songs(int count)
{
    QList<SyncSong> list;
    for (int i = 0; i < count; ++i) {
        SyncSong song;
        song.sourcePath = u"/music/song%1.mp3"_s.arg(i);
        song.fileName = u"song%1.mp3"_s.arg(i);
        song.title = u"Song %1"_s.arg(i);
        song.sizeBytes = 1024;
        list.append(song);
    }
    return list;
}

// Puts a started page state into the situation a test needs by writing its fields directly; no
// phone and no real run take part. settle() then brings the change to the shown page, and the
// checks read its widgets by object name. Clicks are checked through the page id, the stop flag or
// the new texts.
class SyncScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page = std::make_unique<SyncPageState>();
        ASSERT_TRUE(startPageState(*page));
        // Stopped so that no timed refresh can overwrite the connection and run fields that the
        // tests set by hand.
        page->statusRefreshTimer.stop();
    }
    // The widget goes before the state it shows. The pretended run and connection are taken back
    // before dispose, so that closing down doesn't find a run or a phone that never existed.
    void TearDown() override
    {
        widget.reset();
        page->setState([&] {
            sync().syncRunning = false;
            sync().phoneConnected = false;
        });
        runTask(page->dispose(), 30000);
        page.reset();
    }
    SyncState& sync() { return page->sync(); }
    // Lets the coalesced change reach the page, which the frame would refresh.
    void settle()
    {
        QCoreApplication::processEvents();
        if (auto* p = qobject_cast<PageWidget*>(widget.get()))
            p->refresh();
    }
    // Replaces and destroys the widget shown before, so pointers from an earlier child() call are
    // invalid afterwards. Tests use this to look at two pages over the same state.
    void show(QWidget* w)
    {
        widget.reset(w);
        widget->resize(1100, 900);
        widget->show();
        settle();
    }
    // Returns the first match below the shown widget. A wrong name is recorded as a failure
    // without ending the test, and callers go on to use the pointer, so the name has to exist.
    template<typename T>
    T* child(const QString& name)
    {
        T* found = widget->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();

        return found;
    }
    QString text(const QString& name) { return child<ElidedLabel>(name)->text(); }
    // The search starts at the card, since cards share the label name "cardSubtitle" and a page
    // can hold several of them.
    QString cardSubtitle(const QString& card)
    {
        return child<Card>(card)->findChild<QLabel*>(u"cardSubtitle"_s)->text();
    }
    QString cardTitle(const QString& card) { return child<Card>(card)->findChild<QLabel*>(u"cardTitle"_s)->text(); }

    // Comes before the page, so it outlives the page when the fixture is destroyed.
    FreshAppSupportFolder appSupport;
    std::unique_ptr<SyncPageState> page;
    std::unique_ptr<QWidget> widget;
};

TEST_F(SyncScreensTest, TheBannerCountsTheWholeSelectionWhileNoSongsWereChosen)
{
    page->setState([&] {
        sync().syncSongs = songs(37);
        // Zero means that no number of needed songs is known yet. The banner then has to fall back
        // on the selection and say "0 von 37", not "0 von 0".
        sync().neededSongCount = 0;
        sync().syncRunning = true;
    });
    // Stands alone without a page around it, so it is refreshed by hand. Being local, it is gone
    // before TearDown destroys the page state it refers to.
    SyncBanner banner(*page);
    banner.refresh();
    EXPECT_TRUE(banner.findChild<QLabel*>()->toolTip().startsWith(u"Sync läuft: 0 von 37 Songs"_s));
}

TEST_F(SyncScreensTest, TheMetadataStepCountsInTheChipsWhileTheHeroCountsSongs)
{
    // Two counts run side by side: 7 of 10 songs and 45 of 120 metadata entries. The numbers
    // differ in both places, so a mix-up of the two would show in either text.
    page->setState([&] {
        sync().phoneConnected = true;
        sync().syncSongs = songs(10);
        sync().syncRunning = true;
        sync().processedSongs = 7;
        sync().metadataTotal = 120;
        sync().metadataChecked = 45;
    });
    show(sync().syncPage());
    EXPECT_EQ(child<SyncCounterChips>(u"counterChips"_s)->texts().at(1), u"Verarbeitet: 45 / 120"_s);
    // The same state on the other page: the hero keeps to the songs, even though the metadata
    // total is set.
    show(sync().overviewPage());
    EXPECT_EQ(text(u"heroHeadline"_s), u"Synchronisierung läuft"_s);
    EXPECT_EQ(text(u"heroLine"_s), u"7 von 10 Songs verarbeitet."_s);
    EXPECT_EQ(child<QPushButton>(u"heroButton"_s)->text(), u"Fortschritt ansehen"_s);
}

TEST_F(SyncScreensTest, TheMessageIconFollowsTheStatusInOrder)
{
    // A running sync comes before what the status says: "Sync abgeschlossen" gives the done icon
    // at rest but the sync icon during a run. Among ended runs, a stop and an error have icons of
    // their own, and a status without such a word gets the info icon.
    const struct {
        QString status;
        bool running;
        const char* icon;
    } cases[] = {
        {u"Sync abgebrochen"_s, false, kStopIcon},
        {u"Sync unterbrochen"_s, false, kErrorIcon},
        {u"Sync mit Fehlern beendet"_s, false, kErrorIcon},
        {u"Sync abgeschlossen"_s, false, kDoneIcon},
        {u"Bereit"_s, false, kInfoIcon},
        {u"Sync abgeschlossen"_s, true, kSyncIcon},
        // Case-sensitive: a lower-case "fehler" is no error.
        {u"fehlerfrei abgeschlossen"_s, false, kDoneIcon},
    };
    page->setState([&] { sync().phoneConnected = true; });
    show(sync().syncPage());
    for (const auto& c : cases) {
        page->setState([&] {
            sync().syncStatus = c.status;
            sync().syncRunning = c.running;
        });
        settle();
        EXPECT_EQ(widget->findChild<SyncMessageBox*>()->iconName(), QString::fromLatin1(c.icon))
            << c.status.toStdString();
    }
}

TEST_F(SyncScreensTest, ConnectedWithNothingSelectedAsksForSongs)
{
    page->setState([&] { sync().phoneConnected = true; });
    show(sync().syncPage());
    auto* start = child<QPushButton>(u"startSync"_s);
    EXPECT_FALSE(start->isEnabled());
    // The doubled ampersand is how Qt writes a literal one in a button text; a single one would
    // mark a shortcut key. text() returns it as written, so the check needs both.
    EXPECT_EQ(start->text(), u"Abgleich && Sync starten"_s);
    EXPECT_EQ(cardSubtitle(u"preparationCard"_s), u"Füge zuerst Songs, Ordner oder Playlists zu deinen Quellen hinzu."_s);
    EXPECT_FALSE(child<QWidget>(u"syncProgressBox"_s)->isVisible());
    EXPECT_FALSE(child<QPushButton>(u"stopSync"_s)->isEnabled());

    show(sync().overviewPage());
    EXPECT_EQ(child<QPushButton>(u"nextStepButton"_s)->text(), u"Quellen auswählen"_s);
    EXPECT_EQ(child<QPushButton>(u"heroButton"_s)->text(), u"Handy verbinden"_s);
    EXPECT_EQ(cardSubtitle(u"summaryCard"_s), u"Noch kein Abgleich vorbereitet."_s);
    // With a phone connected the hero leads to the sync page, even with nothing selected. The next
    // test has no phone, and there the same button leads to the devices page.
    QTest::mouseClick(child<QPushButton>(u"heroButton"_s), Qt::LeftButton);
    EXPECT_EQ(page->pageId, PageId::Sync);
}

TEST_F(SyncScreensTest, TheHeroAndNextStepLeadToTheDevicesPageWithoutPhone)
{
    show(sync().overviewPage());
    EXPECT_EQ(child<QPushButton>(u"nextStepButton"_s)->text(), u"Zu Geräten"_s);
    EXPECT_EQ(child<MetricTile>(u"metricDevice"_s)->value(), u"Kein Gerät verbunden"_s);
    QTest::mouseClick(child<QPushButton>(u"heroButton"_s), Qt::LeftButton);
    EXPECT_EQ(page->pageId, PageId::Devices);
}

TEST_F(SyncScreensTest, TheSyncPageFollowsTheRunInPlace)
{
    show(sync().syncPage());
    // Kept over the whole test: the later comparison with a new lookup proves that the page
    // updates its widgets in place and doesn't build new ones.
    auto* card = child<Card>(u"syncCard"_s);
    EXPECT_FALSE(card->isVisible()) << "the not-connected card stands alone";

    page->setState([&] {
        sync().phoneConnected = true;
        sync().syncSongs = songs(4);
        // With a session id and songs the button reads "Sync starten"; without them, as in the
        // test of the empty selection, it still names the comparison as well.
        sync().syncSessionId = u"s1"_s;
    });
    settle();
    EXPECT_TRUE(card->isVisible());
    auto* start = child<QPushButton>(u"startSync"_s);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(start->text(), u"Sync starten"_s);
    EXPECT_EQ(child<SyncStepBar>(u"stepBar"_s)->stepDone(2), true);
    // Step 3 is still open although all is ready to start. It counts as done in the check made
    // after the run has begun.
    EXPECT_EQ(child<SyncStepBar>(u"stepBar"_s)->stepDone(3), false);

    page->setState([&] {
        sync().syncRunning = true;
        // One of four songs gives the 25 % expected below.
        sync().processedSongs = 1;
        // Message and detail can hold text from song tags, so both carry markup here and must
        // appear letter for letter.
        sync().syncMessage = u"<img src=x>"_s;
        sync().syncDetail = u"<b>Titel</b>"_s;
    });
    settle();
    EXPECT_EQ(child<Card>(u"syncCard"_s), card) << "refreshed, not rebuilt";
    EXPECT_EQ(cardTitle(u"syncCard"_s), u"Synchronisierung läuft"_s);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(child<QPushButton>(u"stopSync"_s)->isEnabled());
    EXPECT_TRUE(child<QWidget>(u"syncProgressBox"_s)->isVisible());
    EXPECT_EQ(child<QLabel>(u"progressPercent"_s)->text(), u"25 %"_s);
    EXPECT_EQ(text(u"progressDetail"_s), u"Aktuell: <b>Titel</b>"_s);
    EXPECT_EQ(text(u"messageText"_s), u"<img src=x>"_s);
    EXPECT_TRUE(child<SyncStepBar>(u"stepBar"_s)->stepDone(3));

    QTest::mouseClick(child<QPushButton>(u"stopSync"_s), Qt::LeftButton);
    settle();
    // The click merely asks for a stop; syncRunning is still set. That is why the button changes
    // to "Stoppe ..." and is disabled, so the same stop can't be requested twice.
    EXPECT_TRUE(sync().syncStopRequested);
    EXPECT_EQ(child<QPushButton>(u"stopSync"_s)->text(), u"Stoppe ..."_s);
    EXPECT_FALSE(child<QPushButton>(u"stopSync"_s)->isEnabled());
}

// Without a phone the sync page still tells how the running or last run stands: a lost
// connection never leaves only "Handy noch nicht verbunden".
TEST_F(SyncScreensTest, WithoutPhoneTheSyncPageTellsHowTheLastRunEnded)
{
    const QString lost = u"Der Sync wurde wegen Verbindungsverlust beendet. Bereits bestaetigte Songs bleiben "
                         u"gespeichert. Verbinde das Handy erneut und starte den Sync noch einmal."_s;
    // The cases run in turn on one page, so each also checks that the box leaves the state of the
    // case before. The last one still has a lastRunEnd, which must not bring the box back once the
    // phone is connected.
    const struct {
        const char* what;
        bool connected;
        bool running;
        std::optional<SyncState::RunEnd> lastRunEnd;
        QString status;  // the box's; empty: no box
        QString message;
        const char* icon;
    } cases[] = {
        {"no run yet", false, false, std::nullopt, {}, {}, nullptr},
        {"the run lost its phone", false, false, SyncState::RunEnd{u"Sync unterbrochen"_s, lost}, u"Sync unterbrochen"_s,
         lost, kErrorIcon},
        {"stopped", false, false, SyncState::RunEnd{u"Sync abgebrochen"_s, u"Sync wurde gestoppt."_s},
         u"Sync abgebrochen"_s, u"Sync wurde gestoppt."_s, kStopIcon},
        // Still closing after the loss: the run's own state as it goes.
        {"closing without phone", false, true, std::nullopt, u"Verbindung verloren"_s, u"<b>weg</b>"_s, kSyncIcon},
        {"connected again", true, false, SyncState::RunEnd{u"Sync unterbrochen"_s, lost}, {}, {}, nullptr},
    };
    show(sync().syncPage());
    auto* box = child<SyncRunEndBox>(u"syncRunEndBox"_s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page->setState([&] {
            sync().phoneConnected = c.connected;
            sync().syncRunning = c.running;
            sync().lastRunEnd = c.lastRunEnd;
            // What the page state says meanwhile, as a search would change it.
            sync().syncStatus = c.running ? u"Verbindung verloren"_s : u"Kein Handy gefunden"_s;
            sync().syncMessage = c.running ? u"<b>weg</b>"_s : u"anderes"_s;
        });
        settle();
        // The sync card depends on the connection alone, so it stays hidden even while a run is
        // still closing without a phone.
        EXPECT_EQ(child<Card>(u"syncCard"_s)->isVisible(), c.connected);
        EXPECT_EQ(box->isVisible(), !c.status.isEmpty());
        if (c.status.isEmpty())
            continue;
        // For an ended run the text has to come from lastRunEnd: syncStatus says "Kein Handy
        // gefunden" by then. For a run still closing there is no such record, and the current
        // status and message are used.
        EXPECT_EQ(box->status(), c.status);
        EXPECT_EQ(box->message(), c.message);
        EXPECT_EQ(box->iconName(), QString::fromLatin1(c.icon));
        EXPECT_TRUE(child<QPushButton>(u"connectDeviceButton"_s)->isVisible()) << "the way to connect stays";
    }
}

// "Stoppe ..." and its spinner only while a run is stopping; a disconnect without a run asks
// for a stop that nothing runs.
TEST_F(SyncScreensTest, TheStopButtonSpinsOnlyWhileARunStops)
{
    // A stop request counts only together with a running sync. The third case has the request
    // without a run, and there the button looks just as it does when idle: plain text, no spinner,
    // disabled.
    const struct {
        const char* what;
        bool running;
        bool stopRequested;
        QString text;
        bool spinner;
        bool enabled;
    } cases[] = {
        {"running", true, false, u"Sync stoppen"_s, false, true},
        {"stopping", true, true, u"Stoppe ..."_s, true, false},
        {"left over from a disconnect", false, true, u"Sync stoppen"_s, false, false},
        {"idle", false, false, u"Sync stoppen"_s, false, false},
    };
    page->setState([&] {
        sync().phoneConnected = true;
        sync().syncSongs = songs(2);
    });
    show(sync().syncPage());
    auto* stop = child<QPushButton>(u"stopSync"_s);
    auto* spinner = child<QWidget>(u"stopSpinner"_s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page->setState([&] {
            sync().syncRunning = c.running;
            sync().syncStopRequested = c.stopRequested;
        });
        settle();
        EXPECT_EQ(stop->text(), c.text);
        EXPECT_EQ(spinner->isVisible(), c.spinner);
        EXPECT_EQ(stop->isEnabled(), c.enabled);
        // Icon and spinner exclude each other, so the icon must be empty exactly when the spinner
        // is visible.
        EXPECT_EQ(stop->icon().isNull(), c.spinner) << "the spinner takes the icon's place";
    }
}

TEST_F(SyncScreensTest, TheSyncLogTakesTheConnectsOwnLines)
{
    // These lines come from connecting and from the PC approval, and several of them don't contain
    // the word "Sync". The last two are ordinary library messages and must stay out of the sync
    // log.
    const struct {
        QString line;
        bool listed;
    } cases[] = {
        {u"Adresse und PIN sind erforderlich – außer dieser PC wurde bereits freigegeben."_s, true},
        {u"Verbunden mit Pixel 8."_s, true},
        {u"Verbindung fehlgeschlagen: Exception: Falsche PIN."_s, true},
        {u"PC-Freigabe konnte nicht eingerichtet werden: Exception: Freigabe ohne Sicherheitsnachweis."_s, true},
        {u"PC-Freigabe für Pixel zurückgesetzt. Beim nächsten Verbinden wird wieder der PIN benötigt."_s, true},
        {u"Mediathek-Scan: 120 Dateien gelesen"_s, false},
        {u"Cover-Cache geleert."_s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(syncLogLineMatches(c.line), c.listed) << c.line.toStdString();
}

TEST_F(SyncScreensTest, TheSyncLogListsOnlySyncLinesAndFollowsTheLog)
{
    // Two lines are logged before the page exists and two after, so the list must take over the
    // existing log and also follow it. The upper-case "VERBINDUNG" shows that letter case doesn't
    // matter to the filter.
    page->log(u"Handy gefunden"_s);
    page->log(u"VERBINDUNG getrennt"_s);
    show(sync().activityPage());
    page->log(u"Sync gestartet"_s);
    page->log(u"Mediathek-Scan: 120 Dateien gelesen"_s);
    auto* list = child<QListView>(u"syncLogList"_s);
    const int rows = list->model()->rowCount();
    // Three of the four lines fit; the library scan is left out. An assertion is used because the
    // row lookups below need those rows.
    ASSERT_EQ(rows, 3);
    // Compared with contains, so the check doesn't depend on anything that the log may put around
    // the message.
    EXPECT_TRUE(list->model()->index(0, 0).data().toString().contains(u"Handy gefunden"_s));
    EXPECT_TRUE(list->model()->index(2, 0).data().toString().contains(u"Sync gestartet"_s));
}

TEST_F(SyncScreensTest, TheSyncLogEqualsTheWholeLogFilterAfterTheOldestLinesDrop)
{
    show(sync().activityPage());
    // Goes 37 lines past the limit, so the oldest ones are dropped. Every third line is a song
    // line: of the numbers 0 to 36, 13 are listed and 24 are not. The list therefore has to drop
    // fewer lines than the log does.
    for (int i = 0; i < SyncPageState::kMaxLogLines + 37; ++i)
        page->log(i % 3 == 0 ? u"Song %1 gesendet"_s.arg(i) : u"Scan %1"_s.arg(i));
    // Filters the log as it stands at the end with the same function. The list, which followed
    // line by line, must arrive at the same result in the same order.
    QStringList expected;
    for (const QString& line : page->logLines()) {
        if (syncLogLineMatches(line))
            expected.append(line);
    }
    const auto* model = qobject_cast<const SyncLogModel*>(child<QListView>(u"syncLogList"_s)->model());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->lines(), expected);
}

TEST_F(SyncScreensTest, TheSettingsSectionStopsARunAndFollowsItByItself)
{
    // Not passed to show(), which would call settle(): this section sits in the settings without a
    // page that refreshes it, so events alone have to keep it up to date.
    widget.reset(sync().syncActivityContent());
    widget->show();
    EXPECT_EQ(cardTitle(u"syncProgressCard"_s), u"Sync-Aktivität"_s);
    EXPECT_FALSE(child<QPushButton>(u"activityStop"_s)->isVisible());
    EXPECT_NE(widget->findChild<QListView*>(u"logList"_s), nullptr) << "the unfiltered log below";

    page->setState([&] {
        sync().syncRunning = true;
        sync().syncStatus = u"Übertrage Songs"_s;
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(cardTitle(u"syncProgressCard"_s), u"Aktiver Sync"_s);
    EXPECT_EQ(text(u"activityStatus"_s), u"Status: Übertrage Songs"_s);
    // Looked up once and used again after the click, so the new text and the disabled state have
    // to appear on the same button.
    auto* stop = child<QPushButton>(u"activityStop"_s);
    ASSERT_TRUE(stop->isVisible());
    QTest::mouseClick(stop, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(stop->text(), u"Sync wird gestoppt …"_s);
    EXPECT_FALSE(stop->isEnabled());
}

TEST_F(SyncScreensTest, TheSidebarHeaderIsHighlightedOnTheSyncPagesOnly)
{
    // The header comes back as a plain QWidget and is owned here. The casts below rely on
    // syncMenuHeader building a GroupHeader.
    std::unique_ptr<QWidget> header(syncMenuHeader(*page));
    // Page ids 0 to 4 are expected to light up the header, 5 and 6 are not. The loop relies on the
    // numeric order of PageId, so a page inserted among the sync pages shifts the limit.
    for (int id = 0; id <= 6; ++id) {
        page->setState([&] { page->pageId = PageId(id); });
        // The header doesn't take part in a page refresh here, so it is updated by hand after each
        // change of the page id.
        refreshSyncMenuHeader(*static_cast<GroupHeader*>(header.get()), *page);
        EXPECT_EQ(static_cast<GroupHeader*>(header.get())->highlighted(), id <= 4) << id;
    }
}

} // namespace
