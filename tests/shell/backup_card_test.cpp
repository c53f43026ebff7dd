// The backup card restores through the page state and holds every writer of the data folder, the
// sync profiles' too; so it is tested from the shell, which sees every subsystem.
#include "core/app_support_writes.h"
#include "core/ffmpeg_process.h"
#include "core/file_choice.h"
#include "core/own_error.h"
#include "core/run_in_pool.h"
#include "core/platform/platform_process.h"
#include "core/zip_archive.h"
#include "maintenance/backup_card.h"
#include "maintenance/backup_service.h"
#include "maintenance/maintenance_state.h"
#include "maintenance/update_storage.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "lighting/lighting_state.h"
#include "library/library_state.h"
#include "sync/sync_state.h"
#include "tools/tools_state.h"
#include "ui/dialog_actions.h"
#include "ui/question_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

using app::BackupInfo;
using app::MaintenanceState;
using testing_support::runTask;
using testing_support::waitUntil;
using testing_support::writeFile;

namespace {

// Drives backup and restore end to end against a started page state in a temporary data folder. A
// restore goes from the file choice through the question to the unpacking, then waits on a delay
// timer, starts the program again, stops the running work and ends the process; the overrides
// installed by the fixture record the start and the end instead of carrying them out. Writers of
// the data folder meet at one shared gate: it holds them during a restore, opens again after a
// failed one, and is sealed when the restart cannot start, so that later writers fail at once.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    // The marker text keeps a file that cannot be opened apart from an empty one when contents are
    // compared.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Returns the first visible question, or null while there is none, so tests can poll it.
// Visibility is checked because a dialog already closed may still be listed among the top-level
// widgets until it is deleted.
app::QuestionDialog* openQuestion()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<app::QuestionDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

TEST(BackupCardText, SuggestedNameAndLastBackup)
{
    const QDateTime local(QDate(2026, 3, 5), QTime(14, 7, 12, 345));
    // The argument is in microseconds: the milliseconds times 1000 plus 678 give the fraction
    // 345678. The name uses local time, with dashes in place of the colons.
    EXPECT_EQ(MaintenanceState::suggestedBackupName(local.toMSecsSinceEpoch() * 1000 + 678),
              QStringLiteral("Zorviks_Music_Player_Backup_2026-03-05T14-07-12-345678.zip"));
    const QDateTime utc(QDate(2026, 3, 5), QTime(13, 7, 12), Qt::UTC);
    // The time is stored in UTC but shown as local time. The expected text is converted in the
    // same way, so the test holds in any time zone.
    EXPECT_EQ(app::lastBackupText({QStringLiteral("/m/b.zip"), QStringLiteral("2026-03-05T13:07:12Z"), 12}),
              QStringLiteral("Letztes Backup: ") + utc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                  + QStringLiteral(" · 12 Dateien\n/m/b.zip"));
}

// A started page state in a fresh folder; dialogs answered, starts and the end recorded.
class BackupFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(folder_.path() + QStringLiteral("/device_profiles.json"), "[]");
        // A backup holds the library document: without one it restores nothing.
        writeFile(folder_.path() + QStringLiteral("/desktop_music_library.json"), "{}");
        page_ = std::make_unique<app::SyncPageState>();
        QObject::connect(page_.get(), &app::SyncPageState::snackBarRequested, page_.get(),
                         [this](const QString& text) { snacks_.append(text); });
        ASSERT_TRUE(testing_support::startPageState(*page_));
        // The start may still be saving the library. Waiting here keeps such a save from landing
        // among the files a test writes or compares.
        ASSERT_TRUE(waitUntil([&] { return testing_support::librarySaveIdle(*page_); }));
        // The path given here is the program a restart has to start; the confirmed restore checks
        // for it.
        app::setProcessIdentityOverride(7, QStringLiteral("/opt/zorvik/tolvane"));
        app::setEndProcessOverride([this](int code) { ended_.append(code); });
        // Besides recording the command, this notes whether the work was still running at the
        // moment of the start, which fixes the order of starting and stopping. The returned text
        // is the start error; empty means it worked.
        app::setStartDetachedOverride([this](const QString& program, const QStringList& arguments) {
            started_.append(QStringList{program} + arguments);
            workGoesOnAtStart_.append(workGoesOn());
            return startError_;
        });
    }
    void TearDown() override
    {
        // The overrides are global and some of their lambdas hold this fixture, so they must be
        // gone before it is destroyed.
        app::setFileChoiceAnswer({});
        app::setProcessIdentityOverride(std::nullopt, {});
        app::setEndProcessOverride({});
        app::setStartDetachedOverride({});
        // A seal outlasts the test that caused it, as the gate is shared by the process; left in
        // place, it would make the writers of later tests fail.
        app::appSupportWrites().unsealForTests();
        // Writers the gate held go on now: they end here, not in the next test's folder.
        EXPECT_TRUE(waitUntil([&] {
            return app::appSupportWrites().held() == 0 && page_->desktopLibraryStore.idle()
                && app::workPool().activeThreadCount() == 0;
        }));
    }

    MaintenanceState& maintenance() { return page_->maintenance(); }
    // A BPM run's decoder, a conversion and the lighting at work, as the restart finds them.
    void startWork(app::FfmpegProcess& decoder)
    {
        // Only borrows the decoder, which lives on the test's stack. The test has to set this
        // pointer back to null before the decoder goes out of scope.
        page_->tools().bpmProcess = &decoder;
        // One hour, so the timer cannot fire during the test; only its being active matters.
        page_->lighting().openRgbTimer.start(3600000);
        ASSERT_TRUE(waitUntil([&] { return decoder.isRunning(); }));
    }
    // True only while nothing has been stopped: the decoder runs, neither the conversion nor the
    // library scan has been told to stop, and the lighting timer is active. One of them stopped is
    // enough for false.
    bool workGoesOn()
    {
        app::FfmpegProcess* decoder = page_->tools().bpmProcess;
        return decoder && decoder->isRunning() && !page_->tools().conversionCancelRequested
            && !page_->library().scanStop->load() && page_->lighting().openRgbTimer.isActive();
    }
    void answerFile(const QString& path)
    {
        // Notes what was asked as "label|extensions", such as "Zorviks-Backup|zip". An empty path
        // gives an empty list, the answer of a user who picks nothing.
        app::setFileChoiceAnswer([this, path](const QString& label, const QStringList& extensions) {
            asked_.append(label + QStringLiteral("|") + extensions.join(QLatin1Char(',')));
            return path.isEmpty() ? QStringList() : QStringList{path};
        });
    }
    // A backup of the folder as it is now.
    QString makeBackup()
    {
        const QString zip = testing_support::makeTempFolder() + QStringLiteral("/b.zip");
        runTask(app::BackupService::createBackup(zip, QDateTime::currentDateTimeUtc()), 30000);
        return zip;
    }

    // Declared before page_, so it is destroyed after the page state that works in its folder.
    testing_support::FreshAppSupportFolder folder_;
    std::unique_ptr<app::SyncPageState> page_;
    QStringList snacks_;
    QStringList asked_;
    QList<int> ended_;
    QList<QStringList> started_;
    QList<bool> workGoesOnAtStart_;
    // Empty by default, which lets the restart succeed; a test sets it to make the start fail.
    QString startError_;
};

TEST_F(BackupFlow, SaveWritesTheChosenFileAndShowsIt)
{
    page_->clock().setNow(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 12, 345)));
    const QString target = testing_support::makeTempFolder() + QStringLiteral("/Sicherung ohne Endung");
    answerFile(target);
    runTask(maintenance().createUserBackup(), 30000);
    // The clock holds milliseconds only, so 345 ms appear as 345000. The text ends in a bare "|"
    // because saving passes no extensions.
    EXPECT_EQ(asked_, QStringList{QStringLiteral("Zorviks_Music_Player_Backup_2026-03-05T14-07-12-345000.zip|")});
    // The chosen path has no extension and is used exactly as given, with no ".zip" added.
    EXPECT_TRUE(QFileInfo::exists(target));
    ASSERT_TRUE(maintenance().lastBackupInfo.has_value());
    EXPECT_EQ(maintenance().lastBackupInfo->path, target);
    EXPECT_EQ(maintenance().backupStatusText, QStringLiteral("Backup wurde erfolgreich gespeichert."));
    EXPECT_FALSE(maintenance().backupBusy);

    // A target that cannot be written keeps the last backup.
    const QString blocked = testing_support::makeTempFolder() + QStringLiteral("/b.zip");
    // Puts a folder named b.zip.tmp in the way of the write. The entry inside keeps it from being
    // removed as an empty folder.
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral(".tmp/x")));
    answerFile(blocked);
    runTask(maintenance().createUserBackup(), 30000);
    // Only the beginning is compared, since the reason after the last colon comes from the failed
    // write and may vary.
    EXPECT_TRUE(maintenance().backupStatusText.startsWith(QStringLiteral("Backup fehlgeschlagen: Das Backup kann nicht geschrieben werden: ")))
        << maintenance().backupStatusText.toStdString();
    EXPECT_EQ(maintenance().lastBackupInfo->path, target);
    // The start-up load finds it again.
    maintenance().lastBackupInfo.reset();
    // The info was cleared in memory only, so what returns here has to come from what the
    // successful backup stored. The failed one must not have replaced it.
    runTask(maintenance().loadBackupState());
    ASSERT_TRUE(maintenance().lastBackupInfo.has_value());
    EXPECT_EQ(maintenance().lastBackupInfo->path, target);
}

TEST_F(BackupFlow, AFileOfAnotherProgramIsRefusedBeforeAnyQuestion)
{
    app::ZipWriter writer;
    // The version matches that of a real backup, so the refusal rests on the format name alone.
    writer.addFile(QStringLiteral("backup_manifest.json"), R"({"format":"other","formatVersion":1})", 1700000000);
    const QString other = writeFile(testing_support::makeTempFolder() + QStringLiteral("/other.zip"), writer.finish());
    answerFile(other);
    // Nobody answers a dialog in this test, so a question would keep the task from finishing.
    runTask(maintenance().restoreUserBackup(), 30000);
    EXPECT_EQ(asked_, QStringList{QStringLiteral("Zorviks-Backup|zip")});
    EXPECT_EQ(snacks_, QStringList{QStringLiteral("Diese Datei ist kein gültiges Zorviks-Backup: Die Datei gehört nicht zu Zorvik\u2019s Music Player.")});
    EXPECT_FALSE(maintenance().backupBusy);
    EXPECT_TRUE(maintenance().backupStatusText.isEmpty());
}

TEST_F(BackupFlow, NoOrABesideClickRestoresNothing)
{
    const QString zip = makeBackup();
    // Changed after the backup, so a restore that ran despite the refusal would show in the
    // content.
    writeFile(folder_.path() + QStringLiteral("/device_profiles.json"), "changed");
    // A marker text: a refused restore has to leave the earlier status as it was, not clear it.
    maintenance().backupStatusText = QStringLiteral("vorher");
    answerFile(zip);
    for (const bool dismiss : {false, true}) {
        bool done = false;
        // The restore stops at the question, and the test itself has to answer it, so waiting for
        // the task here would block. The coroutine runs alongside and reports its end through the
        // flag. State and flag are passed as parameters, which the coroutine frame keeps, rather
        // than captured by the lambda.
        auto run = [](MaintenanceState& m, bool& finished) -> QCoro::Task<> {
            auto restoring = m.restoreUserBackup();
            co_await restoring;
            finished = true;
        };
        auto running = run(maintenance(), done);
        ASSERT_TRUE(waitUntil([&] { return openQuestion() != nullptr; }, 30000));
        app::QuestionDialog* question = openQuestion();
        if (dismiss)
            app::dismissDialog(question);
        else
            question->noButton()->click();
        ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
        EXPECT_EQ(readAll(folder_.path() + QStringLiteral("/device_profiles.json")), QByteArray("changed"));
        EXPECT_EQ(maintenance().backupStatusText, QStringLiteral("vorher"));
        EXPECT_FALSE(maintenance().backupBusy);
    }
}

TEST_F(BackupFlow, AConfirmedRestoreRestartsAndNothingWritesOverIt)
{
    writeFile(folder_.path() + QStringLiteral("/device_profiles.json"), "[]");
    const QString zip = makeBackup();
    const QByteArray backedUp = readAll(folder_.path() + QStringLiteral("/device_profiles.json"));
    writeFile(folder_.path() + QStringLiteral("/device_profiles.json"), "changed");
    answerFile(zip);
    // A real process that would run for 30 seconds, so an earlier end can only come from being
    // killed.
    app::FfmpegProcess decoder(QStringLiteral("sleep"), {QStringLiteral("30")});
    auto decoding = decoder.run();
    startWork(decoder);
    bool done = false;
    auto run = [](MaintenanceState& m, bool& finished) -> QCoro::Task<> {
        auto restoring = m.restoreUserBackup();
        co_await restoring;
        finished = true;
    };
    auto running = run(maintenance(), done);
    ASSERT_TRUE(waitUntil([&] { return openQuestion() != nullptr; }, 30000));
    app::QuestionDialog* question = openQuestion();
    EXPECT_TRUE(question->textLabel()->text().startsWith(QStringLiteral("Backup vom ")));
    EXPECT_TRUE(question->textLabel()->text().contains(QStringLiteral(" gespeicherten Dateien. Die aktuellen Einstellungen")));
    question->yesButton()->click();
    // The active timer marks the point where the files are back but the restart has not begun.
    ASSERT_TRUE(waitUntil([&] { return maintenance().restartDelay.isActive(); }, 30000));
    EXPECT_EQ(maintenance().backupStatusText, QStringLiteral("Wiederherstellung abgeschlossen. Der Player startet neu …"));
    EXPECT_EQ(readAll(folder_.path() + QStringLiteral("/device_profiles.json")), backedUp);
    // Taken right after the restore; the comparison at the end shows that no later writer added or
    // removed a file.
    const QStringList restored = QDir(folder_.path()).entryList(QDir::Files);

    // Saves during the pause wait at the gate.
    page_->saveDesktopLibraryInBackground();
    // The task stays pending at the gate, so it is kept in a variable and not waited for, which
    // would block the test.
    auto profiles = page_->sync().syncProfileStore.save({});
    QCoreApplication::processEvents();
    // At least one, because the library save may be waiting here as well.
    EXPECT_GE(app::appSupportWrites().held(), 1);
    // Fires the delay by hand, so the test need not sit through it.
    testing_support::fireTimer(maintenance().restartDelay);
    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    EXPECT_EQ(started_, QList<QStringList>{QStringList{QStringLiteral("/opt/zorvik/tolvane")}});
    EXPECT_EQ(ended_, QList<int>{0});
    // The work was stopped once the new program ran, before the end.
    EXPECT_EQ(workGoesOnAtStart_, QList<bool>{true});
    // Reports a kill, so the decoder was stopped and did not simply reach the end of its 30
    // seconds.
    EXPECT_TRUE(runTask(std::move(decoding), 30000).killed);
    // The decoder is a local of this test; the page state must not keep a pointer to it
    // afterwards.
    page_->tools().bpmProcess = nullptr;
    EXPECT_TRUE(page_->tools().conversionCancelRequested);
    EXPECT_TRUE(page_->library().scanStop->load());
    EXPECT_FALSE(page_->lighting().openRgbTimer.isActive());
    // Gives a writer that slipped through the gate several chances to run before the folder is
    // compared.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(readAll(folder_.path() + QStringLiteral("/device_profiles.json")), backedUp);
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files), restored);
}

TEST_F(BackupFlow, ARestartThatCannotStartSaysSoAndEveryLaterWriterFailsAtOnce)
{
    writeFile(folder_.path() + QStringLiteral("/device_profiles.json"), "[]");
    const QString zip = makeBackup();
    const QByteArray backedUp = readAll(folder_.path() + QStringLiteral("/device_profiles.json"));
    writeFile(folder_.path() + QStringLiteral("/device_profiles.json"), "changed");
    answerFile(zip);
    startError_ = QStringLiteral("kein Start");
    app::FfmpegProcess decoder(QStringLiteral("sleep"), {QStringLiteral("30")});
    auto decoding = decoder.run();
    startWork(decoder);
    bool done = false;
    auto run = [](MaintenanceState& m, bool& finished) -> QCoro::Task<> {
        auto restoring = m.restoreUserBackup();
        co_await restoring;
        finished = true;
    };
    auto running = run(maintenance(), done);
    ASSERT_TRUE(waitUntil([&] { return openQuestion() != nullptr; }, 30000));
    openQuestion()->yesButton()->click();
    ASSERT_TRUE(waitUntil([&] { return maintenance().restartDelay.isActive(); }, 30000));
    testing_support::fireTimer(maintenance().restartDelay);
    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    const QString restartByHand = QStringLiteral("Daten wiederhergestellt. Bitte starte den Player neu.");
    EXPECT_EQ(maintenance().backupStatusText, restartByHand);
    EXPECT_FALSE(maintenance().backupBusy);
    // The gate stays closed and is sealed as well. Closed alone makes writers wait, which would
    // never end here because no restart follows; sealed turns the wait into an error.
    EXPECT_FALSE(app::appSupportWrites().isOpen());
    EXPECT_TRUE(app::appSupportWrites().sealed());
    const QStringList restored = QDir(folder_.path()).entryList(QDir::Files);
    // Nothing was stopped for a restart that never came: the program goes on whole.
    EXPECT_TRUE(ended_.isEmpty());
    EXPECT_TRUE(workGoesOn());

    // Every later writer fails at once with the restart text instead of waiting.
    const auto failureOf = [](QCoro::Task<> task) {
        try {
            runTask(std::move(task), 30000);
            return QStringLiteral("ok");
        } catch (const app::OwnError& e) {
            return e.message();
        }
    };
    EXPECT_EQ(failureOf(page_->sync().syncProfileStore.save({})), restartByHand);
    // The wrapper provides the plain QCoro::Task<> that failureOf takes and holds its own copy of
    // the time.
    auto marking = [](QDateTime now) -> QCoro::Task<> { co_await app::UpdateStorage::markUpdateCheck(now); };
    EXPECT_EQ(failureOf(marking(QDateTime::currentDateTimeUtc())), restartByHand);
    EXPECT_EQ(app::appSupportWrites().held(), 0);

    // Then the window closes: the close ends, nothing is written.
    page_->saveDesktopLibraryInBackground();
    QCoreApplication::processEvents();
    // The close must not wait for a save at the sealed gate, or this would run into the timeout.
    runTask(page_->dispose(), 30000);
    // The work was still going after the failed restart, so the close is what killed the decoder.
    EXPECT_TRUE(runTask(std::move(decoding), 30000).killed);
    page_->tools().bpmProcess = nullptr;
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(readAll(folder_.path() + QStringLiteral("/device_profiles.json")), backedUp);
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files), restored);
}

TEST_F(BackupFlow, AFailedRestoreOpensTheGateAgainAndTheHeldSaveRuns)
{
    // A data entry that cannot be read: the restore fails before it changes anything.
    QByteArray content(20000, '\0');
    // Fills the entry with changing bytes; at i = 8 the value is 1048 ^ 1 = 1049, stored as 25.
    // Plain zeros could be packed into less than the 100 bytes the damage below reaches into.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 131) ^ (i >> 3));
    app::ZipWriter writer;
    // Has to be the first entry, because the damage is placed by counting from the start of the
    // archive.
    writer.addFile(QStringLiteral("data/device_profiles.json"), content, 1700000000);
    writer.addFile(QStringLiteral("data/desktop_music_library.json"), "{}", 1700000000);
    writer.addFile(QStringLiteral("backup_manifest.json"), R"({"format":"zorviks-player-backup","formatVersion":1})", 1700000000);
    QByteArray bytes = writer.finish();
    // A zip's local header takes 30 bytes and the name "data/device_profiles.json" another 25, so
    // offset 155 lies 100 bytes into this entry's data. XOR with 0x55 flips four bits, so the byte
    // surely differs. The manifest stays intact, which is why the question still appears.
    bytes[30 + 25 + 100] = char(bytes[30 + 25 + 100] ^ 0x55);
    const QString zip = writeFile(testing_support::makeTempFolder() + QStringLiteral("/bad.zip"), bytes);
    answerFile(zip);
    bool done = false;
    auto run = [](MaintenanceState& m, bool& finished) -> QCoro::Task<> {
        auto restoring = m.restoreUserBackup();
        co_await restoring;
        finished = true;
    };
    auto running = run(maintenance(), done);
    ASSERT_TRUE(waitUntil([&] { return openQuestion() != nullptr; }, 30000));
    openQuestion()->yesButton()->click();
    // The restore may fail and open the gate again between two polls, so its end counts as well.
    ASSERT_TRUE(waitUntil([&] { return !app::appSupportWrites().isOpen() || done; }, 30000));
    // Read before the save is requested, so a higher count later proves that this save was written
    // and not dropped.
    const int writes = page_->desktopLibraryStore.writeCount();
    page_->saveDesktopLibraryInBackground();
    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    EXPECT_EQ(maintenance().backupStatusText,
              QStringLiteral("Wiederherstellung fehlgeschlagen: Eine Backup-Datei kann nicht gelesen werden."));
    EXPECT_FALSE(maintenance().backupBusy);
    EXPECT_TRUE(app::appSupportWrites().isOpen());
    EXPECT_TRUE(waitUntil([&] { return page_->desktopLibraryStore.writeCount() > writes; }, 30000));
    // A failed restore must neither start the program again nor end the running one.
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_TRUE(ended_.isEmpty());
}
