/*
 * Tests the life cycle of the page state and the messages it passes to the user. A state is
 * constructed, started with initialize, changed through setState or log, and ended by running
 * dispose to completion. The tests cover what start-up may write, how changes are gathered into
 * one signal, and what disposal has to stop. The rest follow a log line into the capped log, the
 * timed status line and the log card, and a message into the snack bar. The clock is set by hand
 * wherever a time appears in the expected text.
 */
#include "core/app_identity.h"
#include "library/library_state.h"
#include "lighting/lighting_state.h"
#include "network/network_state.h"
#include "playback/playback_state.h"
#include "shell/log_card.h"
#include "shell/sync_page.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "sync/sync_state.h"
#include "tools/tools_state.h"
#include "ui/snack_bar.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QSignalSpy>

using app::PageId;
using app::SyncPageState;
using testing_support::runTask;

namespace {

// Each test gets its own application-support folder, so files written there are its own.
class PageStateTest : public ::testing::Test {
protected:
    testing_support::FreshAppSupportFolder appSupport_;
};

} // namespace

TEST_F(PageStateTest, ConstructionAndStartUpTouchNoFile)
{
    SyncPageState page;
    EXPECT_EQ(page.pageId, PageId::Home);
    EXPECT_EQ(page.settingsSection, 0);
    EXPECT_FALSE(page.sync().shutdownAfterSync);
    EXPECT_TRUE(page.logLines().isEmpty());
    EXPECT_EQ(page.lastLogLine(), QString());
    EXPECT_FALSE(page.mounted());
    EXPECT_EQ(page.sync().syncAddressController, QStringLiteral("http://"));
    EXPECT_EQ(page.sync().pinController, QString());
    EXPECT_EQ(page.network().radioCountryController, QStringLiteral("DE"));
    EXPECT_EQ(page.network().liveRadioPortController, QStringLiteral("8080"));
    EXPECT_TRUE(page.network().liveRadioLinkController.contains(QStringLiteral(":8080")));
    EXPECT_EQ(page.library().librarySearchController, QString());
    EXPECT_EQ(page.library().activeLibraryViewKey, QStringLiteral("library:all"));
    EXPECT_EQ(page.library().libraryMenuOrder.size(), 13);
    EXPECT_EQ(page.playback().currentQueueIndex, -1);
    EXPECT_EQ(page.playback().repeatMode, app::RepeatMode::off);
    EXPECT_EQ(page.playback().playCountSettings, app::PlayCountSettings{});

    page.initialize();
    EXPECT_TRUE(page.mounted());
    EXPECT_TRUE(page.statusRefreshTimer.isActive());
    EXPECT_EQ(page.statusRefreshTimer.interval(), 4000);
    // Lets work that start-up has queued run before the folder is listed, so a file written one
    // turn later would be noticed as well.
    QCoreApplication::processEvents();
    // The remote control's settings are the one file the start-up writes on purpose (a new
    // code is kept at once); nothing else may appear.
    QStringList written = QDir(appSupport_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    // A prefix is compared rather than the full name, so a companion such as
    // "remote_control.json.tmp" is let through too.
    written.removeIf([](const QString& name) { return name.startsWith(QStringLiteral("remote_control.json")); });
    EXPECT_TRUE(written.isEmpty()) << written.join(u' ').toStdString();
    runTask(page.dispose());
}

TEST_F(PageStateTest, ManyChangesInOneTurnAnnounceOneRefreshAndNoneAfterDisposal)
{
    SyncPageState page;
    page.initialize();
    QSignalSpy changed(&page, &SyncPageState::changed);
    for (int i = 0; i < 100; ++i)
        page.setState([&] { page.pageId = static_cast<PageId>(i % 27); });
    // Each change runs inside its setState call, so the last value, 99 % 27 = 18, can be read
    // before the loop has turned.
    EXPECT_EQ(page.pageId, static_cast<PageId>(99 % 27));
    EXPECT_EQ(changed.count(), 0); // announced on the next turn, not inside the change
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);

    // This change is still waiting to be announced when disposal begins, and the count staying at
    // 1 shows that its signal is dropped.
    page.setState([&] { page.pageId = PageId::Devices; });
    runTask(page.dispose());
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(page.mounted());
}

TEST_F(PageStateTest, DisposalStopsTimersKillsChildProcessesAndSetsCancelFlags)
{
    SyncPageState page;
    page.initialize();
    // Logging starts the timer of the status line, which puts that timer among those disposal has
    // to stop.
    page.log(QStringLiteral("läuft"));
    page.playback().sleepTimer.start(60000);
    page.network().liveRadioReadyPollTimer.start();
    page.library().librarySearchDebounce.start();

    app::FfmpegProcess sleeper(QStringLiteral("sleep"), {QStringLiteral("30")});
    auto sleeping = sleeper.run();
    // The page gets a plain pointer to a process the test owns, so the process object has to
    // outlive the disposal that kills it.
    page.tools().bpmProcess = &sleeper;

    runTask(page.dispose());

    const app::FfmpegResult slept = runTask(std::move(sleeping), 30000);
    // The child would also end by itself after 30 seconds, so the killed flag, not the mere end,
    // shows that disposal stopped it.
    EXPECT_TRUE(slept.killed);
    EXPECT_TRUE(page.tools().conversionCancelRequested);
    EXPECT_TRUE(page.tools().audioEditorCancelRequested);
    EXPECT_FALSE(page.statusRefreshTimer.isActive());
    EXPECT_FALSE(page.lastLogLineTimer().isActive());
    EXPECT_FALSE(page.playback().sleepTimer.isActive());
    EXPECT_FALSE(page.network().liveRadioReadyPollTimer.isActive());
    EXPECT_FALSE(page.library().librarySearchDebounce.isActive());

    // Logging after disposal is ignored.
    const auto lines = page.logLines().size();
    page.log(QStringLiteral("zu spät"));
    EXPECT_EQ(page.logLines().size(), lines);
}

TEST_F(PageStateTest, LogKeepsAtMostFiveHundredAndOneLinesOldestDroppedFirst)
{
    SyncPageState page;
    page.initialize();
    // The time is given as local time because the prefix of a log line is local; a UTC time would
    // make the expected text depend on the machine's zone.
    page.clock().setNow(QDateTime(QDate(2026, 12, 15), QTime(14, 5, 9), Qt::LocalTime));
    for (int i = 0; i < 500; ++i)
        page.log(QString::number(i));
    EXPECT_EQ(page.logLines().size(), 500);
    page.log(QStringLiteral("500"));
    EXPECT_EQ(page.logLines().size(), 501); // 500 held: appended without removing
    EXPECT_EQ(page.logLines().first(), QStringLiteral("14:05:09  0"));
    page.log(QStringLiteral("501"));
    EXPECT_EQ(page.logLines().size(), 501); // 501 held: the oldest goes first
    EXPECT_EQ(page.logLines().first(), QStringLiteral("14:05:09  1"));
    EXPECT_EQ(page.logLines().last(), QStringLiteral("14:05:09  501"));

    page.log(QString());
    // An empty message is not skipped: it becomes a line holding the time and the two separating
    // spaces.
    EXPECT_EQ(page.logLines().last(), QStringLiteral("14:05:09  "));
    runTask(page.dispose());
}

TEST_F(PageStateTest, StatusLineShowsTheNewestLineUntilItsTimerRuns)
{
    SyncPageState page;
    page.initialize();
    page.clock().setNow(QDateTime(QDate(2026, 12, 15), QTime(8, 0, 1), Qt::LocalTime));
    page.log(QStringLiteral("Erste Meldung"));
    page.clock().advance(5000);
    page.log(QStringLiteral("Fehler: kaputt"));
    // The clock stood at 08:00:01 and was moved on by 5000 ms, so the second line carries
    // 08:00:06. It replaces the first in the status line at once.
    EXPECT_EQ(page.lastLogLine(), QStringLiteral("08:00:06  Fehler: kaputt"));
    EXPECT_TRUE(page.lastLogLineTimer().isActive());
    EXPECT_EQ(page.lastLogLineTimer().interval(), 7000);
    EXPECT_TRUE(page.lastLogLineTimer().isSingleShot());

    // The timer is fired by hand, so the test need not wait the 7 seconds.
    testing_support::fireTimer(page.lastLogLineTimer());
    EXPECT_EQ(page.lastLogLine(), QString());
    EXPECT_FALSE(page.lastLogLineTimer().isActive());
    // When the timer runs out only the status line is cleared; both messages stay in the log.
    EXPECT_EQ(page.logLines().size(), 2);
    runTask(page.dispose());
}

TEST_F(PageStateTest, LogCardShowsTheEmptyTextThenOneRowPerLine)
{
    SyncPageState page;
    page.initialize();
    // The card has no parent, so the test owns it. Being declared after the page, it is destroyed
    // before the page whose log it shows.
    std::unique_ptr<QWidget> card(page.logCard());
    auto* empty = card->findChild<QLabel*>(QStringLiteral("logEmpty"));
    auto* list = card->findChild<QListView*>(QStringLiteral("logList"));
    ASSERT_TRUE(empty && list);
    EXPECT_EQ(empty->text(), QStringLiteral("Noch keine Meldungen."));
    EXPECT_EQ(list->model()->rowCount(), 0);

    for (int i = 0; i < 503; ++i)
        page.log(QStringLiteral("Zeile %1").arg(i));
    // Of 503 lines the log keeps 501, so "Zeile 0" and "Zeile 1" are gone and the rows run from 2
    // to 502. The loop is not turned in between, so the model has to follow the log directly.
    ASSERT_EQ(list->model()->rowCount(), 501);
    EXPECT_TRUE(list->model()->index(0, 0).data().toString().endsWith(QStringLiteral("Zeile 2")));
    EXPECT_TRUE(list->model()->index(500, 0).data().toString().endsWith(QStringLiteral("Zeile 502")));
    runTask(page.dispose());
}

TEST_F(PageStateTest, SnackBarShowsOneMessageForFourSecondsAndANewOneReplacesIt)
{
    SyncPageState page;
    // The window is created and shown before the messages come, because a child widget only counts
    // as visible when its window is shown.
    app::SyncPage root(page);
    root.resize(800, 600);
    root.show();
    page.initialize();
    page.showSnackBar(QStringLiteral("Erste"));
    // The second message follows without a turn of the loop, so the bar must replace the first one
    // right away instead of lining them up.
    page.showSnackBar(QStringLiteral("Zweite"));
    ASSERT_TRUE(root.snackBar()->isVisible());
    EXPECT_EQ(root.snackBar()->text(), QStringLiteral("Zweite"));
    EXPECT_TRUE(root.snackBar()->hideTimer().isActive());
    EXPECT_EQ(root.snackBar()->hideTimer().interval(), 4000);
    // As plain text, a message containing markup characters is shown literally and not
    // interpreted.
    EXPECT_EQ(root.snackBar()->textFormat(), Qt::PlainText);
    runTask(page.dispose());
}
