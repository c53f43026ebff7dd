/*
 * Drives backups, restores, update checks and the recovery work at start as coroutines on the UI
 * thread, with blocking file work handed to the pool or to the services. Results go back through
 * setState on the page. A coroutine holds the page in a QPointer and looks at it again after a
 * wait, because the page can go while a dialog, a job or a request is open. Two flags keep work
 * apart: backupBusy covers backup and restore, checkingForUpdates covers a check with its offer.
 * Start recovery has to run before anything creates or reads the data folder.
 */
#include "maintenance/maintenance_state.h"

#include "context/page_context.h"
#include "core/app_identity.h"
#include "core/app_support_writes.h"
#include "core/file_choice.h"
#include "core/http/http_cancel.h"
#include "core/iso_time.h"
#include "core/own_error.h"
#include "core/platform/platform_files.h"
#include "core/platform/platform_path.h"
#include "core/platform/platform_process.h"
#include "core/run_in_pool.h"
#include "core/task.h"
#include "maintenance/backup_service.h"
#include "maintenance/program_folder_recovery.h"
#include "maintenance/restore_swap.h"
#include "maintenance/update_date.h"
#include "maintenance/update_dialog.h"
#include "maintenance/update_service.h"
#include "maintenance/update_storage.h"
#include "ui/dialog_actions.h"
#include "ui/question_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <coroutine>

#include <exception>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Used twice after a restore whose restart failed: as the reason given when the write gate is
// sealed, and as the status text.
const QString kRestartByHand = u"Daten wiederhergestellt. Bitte starte den Player neu."_s;
// The message below names the same limit as 45 s, so the two change together.
constexpr int kUpdateCheckLimitMs = 45000;
constexpr int kSilentCheckDelayMs = 200;
const QString kUpdateCheckTooLong = u"Zeitüberschreitung: der Update-Server hat nach 45 s nicht vollständig geantwortet."_s;

// Resumes when the timer runs out, however it is made to.
struct TimerFired {
    QTimer* timer;
    QMetaObject::Connection connection;
    // Suspends even for a timer that is already started: its timeout comes from the event loop, so
    // connecting in await_suspend does not miss it.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The lambda keeps a pointer to this awaiter, which lives in the suspended coroutine's
        // frame until it is resumed.
        connection = QObject::connect(timer, &QTimer::timeout, timer, [this, waiting] {
            // Disconnects before resuming: a second timeout must not resume the same handle, and
            // the resumed coroutine may destroy this awaiter, so nothing of it may be touched
            // afterwards.
            QObject::disconnect(connection);
            waiting.resume();
        });
    }
    void await_resume() const noexcept {}
};

} // namespace

MaintenanceState::MaintenanceState(PageContext& page) : page_(page)
{
    restartDelay.setSingleShot(true);
    restartDelay.setInterval(400);
    updateCheckDeadline.setSingleShot(true);
    updateCheckDeadline.setInterval(kUpdateCheckLimitMs);
    // The deadline cancels with a reason, unlike stopUpdateCheck. checkForUpdates tells the two
    // apart by that: a reason is reported as a failure, an empty one is passed over. Between
    // requests updateCheckCancel_ is null and there is nothing to cancel.
    QObject::connect(&updateCheckDeadline, &QTimer::timeout, &updateCheckDeadline, [this] {
        if (updateCheckCancel_)
            updateCheckCancel_->cancel(kUpdateCheckTooLong);
    });
}

void MaintenanceState::stopUpdateCheck()
{
    // No reason is given, which marks the stop as the user's own. The waiting request then fails
    // inside checkForUpdates, and that coroutine clears the state.
    if (updateCheckCancel_)
        updateCheckCancel_->cancel();
}

void MaintenanceState::recoverAtStart()
{
    const QString folder = appSupportFolder();
    if (folder.isEmpty())
        return;
    // Has to come before the probe, which creates a missing data folder. Without a marker, recover
    // moves the old data back only while the data folder is absent; with an empty new folder in
    // its place it would remove the old data instead.
    const QString line = RestoreSwap::recover(folder);
    if (!line.isEmpty()) {
        page_.log(line);
        page_.showSnackBar(line);
    }
    BackupService::removeStaleTemporary(folder);
    // Not awaited, so the start goes on while the disk is tried; a refusal turns up later as a
    // notice.
    detach(probeFolder(folder));
}

QCoro::Task<> MaintenanceState::probeFolder(QString folder)
{
    // Taken before the first wait, so that the code after it can tell whether the page is still
    // there before using it.
    const QPointer<PageContext> page(&page_);
    // The probe's write waits for the disk: in the pool, not in the window's first frame.
    const QString refusal = co_await runInPool([folder] { return writeProbeFailure(folder); });
    // An empty refusal means the probe file could be written, and then nothing is shown.
    if (refusal.isEmpty() || !stillShown(page))
        co_return;
    const QString notice = u"Der Datenordner %1 kann nicht beschrieben werden (%2). Änderungen an Mediathek, "
                           "Profilen und Einstellungen werden nicht gespeichert."_s
                               .arg(QDir::toNativeSeparators(folder), refusal);
    page->setState([&] { page->maintenance().dataNotices.append(notice); });
    page->log(notice);
}

QString MaintenanceState::writeProbeFailure(const QString& folder)
{
    // A missing folder is created first, so a first run without any data does not count as a
    // failure. The reason for a refused creation is returned as it is.
    if (const QString made = createFolder(folder); !made.isEmpty())
        return made;
    // The process id keeps two running programs from writing and removing each other's probe.
    const QString probe = joinPath(folder, u".write_probe_%1"_s.arg(ownProcessId()));
    const QString written = writeFileDurably(probe, QByteArrayLiteral("x"));
    // Removed after a failed write as well, since part of the file may be there. Only the result
    // of the write counts.
    QFile::remove(probe);
    return written;
}

void MaintenanceState::addDataNotice(const QString& notice)
{
    // A notice already in the list is dropped, so the same trouble reported twice shows once and
    // causes no second redraw.
    if (!dataNotices.contains(notice))
        page_.setState([&] { dataNotices.append(notice); });
}

void MaintenanceState::installStagedUpdaterNow(const QString& programFolder)
{
    const QString next = joinPath(programFolder, QString::fromUtf8(ZORVIK_UPDATER_NEXT_FILE_NAME));
    if (!QFileInfo::exists(next))
        return;
    const QString updater = joinPath(programFolder, QString::fromUtf8(ZORVIK_UPDATER_FILE_NAME));
    // The copy is made beside the updater and then takes its place in one step, so a copy cut
    // short never stands under the updater's own name.
    const QString copy = updater + u".tmp"_s;
    // QFile::copy refuses to overwrite, so a leftover of an earlier attempt would block this one.
    QFile::remove(copy);
    if (!QFile::copy(next, copy))
        return;
    // Adds the execute bits and the owner's read and write to whatever the copy already has; a
    // delivered file may come without them, and the updater has to be startable.
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                    | QFileDevice::ExeOther | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // On failure only the temporary copy goes. The staged file stays, so the next call can try
    // again.
    if (!replaceFile(copy, updater).isEmpty()) {
        QFile::remove(copy);
        return;
    }
    // Last, once the new updater is in place: the staged file's presence is what makes this
    // function do its work.
    QFile::remove(next);
}

QCoro::Task<> MaintenanceState::installStagedUpdater()
{
    const QString folder = hostProgramFolder();
    // An update cut short first, by the updater it installed or left: the staged copy must
    // not take its place while it runs.
    if (programFolderNeedsRecovery(folder)) {
        const QPointer<PageContext> page(&page_);
        auto recovering = [folder] { return recoverProgramFolder(folder); };
        const QString line = co_await runInPool(std::move(recovering));
        if (!line.isEmpty() && stillShown(page)) {
            page->log(line);
            page->showSnackBar(line);
        }
    }
    // Starts only after the recovery above has been awaited. It copies files, so it runs in the
    // pool too.
    auto swap = [folder] { installStagedUpdaterNow(folder); };
    co_await runInPool(std::move(swap));
}

QCoro::Task<> MaintenanceState::loadUpdateState()
{
    const QPointer<PageContext> page(&page_);
    // lastUpdateCheckAt is written only after the page has been looked at again, since the read
    // can outlast it.
    auto reading = UpdateStorage::lastUpdateCheck();
    const QString checkedAt = co_await reading;
    if (!stillShown(page))
        co_return;
    page->setState([&] { page->maintenance().lastUpdateCheckAt = checkedAt; });
}

QCoro::Task<> MaintenanceState::loadBackupState()
{
    const QPointer<PageContext> page(&page_);
    auto reading = BackupService::lastBackup();
    const std::optional<BackupInfo> last = co_await reading;
    if (!stillShown(page))
        co_return;
    page->setState([&] { page->maintenance().lastBackupInfo = last; });
}

QString MaintenanceState::suggestedBackupName(qint64 microseconds)
{
    // Qt's time stops at milliseconds, so the division gives the date and time down to the second,
    // and the remainder below supplies the microseconds. For 1772716032000042 the remainder is 42,
    // padded to six digits as "000042", which keeps names of the same second in order.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(microseconds / 1000).toLocalTime();
    return u"Zorviks_Music_Player_Backup_"_s + local.toString(u"yyyy-MM-dd'T'HH-mm-ss-"_s)
        + u"%1.zip"_s.arg(microseconds % 1000000, 6, 10, QLatin1Char('0'));
}

QCoro::Task<> MaintenanceState::createUserBackup()
{
    // Covers restores as well: both operations share this flag.
    if (backupBusy)
        co_return;
    const QPointer<PageContext> page(&page_);
    auto choosing = chooseSaveFile(suggestedBackupName(page_.clock().nowMicroseconds()));
    const QString target = co_await choosing;
    // An empty target means no file was chosen. The flag is read again because it is not set while
    // the file dialog is open, and another backup or restore may have begun meanwhile.
    if (target.isEmpty() || !stillShown(page) || page->maintenance().backupBusy)
        co_return;
    page->setState([&] {
        backupBusy = true;
        backupStatusText = u"Backup wird erstellt …"_s;
    });
    std::optional<BackupInfo> made;
    QString failure;
    // Takes a lesser failure that does not throw: the backup file was written, but could not be
    // recorded as the last one. It goes to the log, and the backup still counts as made.
    const auto stateError = std::make_shared<QString>();
    try {
        auto creating = BackupService::createBackup(target, page->clock().nowUtc(), stateError);
        made = co_await creating;
    } catch (...) {
        // Only the text is kept here; made stays empty, which is how the update below recognises
        // the failure.
        failure = errorMessage(std::current_exception());
    }
    if (!stillShown(page))
        co_return;
    page->setState([&] {
        MaintenanceState& m = page->maintenance();
        if (made) {
            m.lastBackupInfo = made;
            m.backupStatusText = u"Backup wurde erfolgreich gespeichert."_s;
            if (!stateError->isEmpty())
                page->log(u"Das Backup wurde gespeichert, aber nicht als letztes Backup vermerkt: "_s + *stateError);
        } else {
            m.backupStatusText = u"Backup fehlgeschlagen: "_s + failure;
        }
        m.backupBusy = false;
    });
}

QCoro::Task<> MaintenanceState::restoreUserBackup()
{
    if (backupBusy)
        co_return;
    const QPointer<PageContext> page(&page_);
    auto choosing = chooseFile(u"Zorviks-Backup"_s, {u"zip"_s});
    const QString file = co_await choosing;
    if (file.isEmpty() || !stillShown(page))
        co_return;
    BackupInfo info;
    // Inspected before the question, so an unusable file is turned away early and the question can
    // name the backup's date and file count.
    try {
        auto inspecting = BackupService::inspect(file);
        info = co_await inspecting;
    } catch (...) {
        if (stillShown(page))
            page->showSnackBar(u"Diese Datei ist kein gültiges Zorviks-Backup: "_s
                               + errorMessage(std::current_exception()));
        co_return;
    }
    if (!stillShown(page))
        co_return;
    auto* question = new QuestionDialog(
        u"Backup wiederherstellen?"_s,
        u"Backup vom "_s + formatUpdateDate(info.createdAt) + u" mit "_s + QString::number(info.fileCount)
            + u" gespeicherten Dateien. Die aktuellen Einstellungen, Mediathek, Profile und Statistiken werden vorher "
              "automatisch gesichert. Danach startet der Player neu."_s,
        u"Abbrechen"_s, u"Jetzt wiederherstellen"_s, u"restore"_s, dialogParentWindow());
    question->setObjectName(u"restoreQuestion"_s);
    auto asking = openDialogOnce(question);
    const std::optional<bool> answer = co_await asking;
    // Asked again after the wait, for the same reason as in createUserBackup: the flag was free
    // while the dialogs were open.
    if (!isConfirmed(answer) || !stillShown(page) || page->maintenance().backupBusy)
        co_return;

    page->setState([&] {
        backupBusy = true;
        backupStatusText = u"Backup wird wiederhergestellt …"_s;
    });
    // From here until the end nothing else writes into the folder: held writers wait.
    auto closing = appSupportWrites().close();
    co_await closing;
    // Decides after a failure whether the write gate is sealed or opened again, so it must say
    // exactly whether the backup's data is in place.
    bool restored = false;
    QString failure;
    try {
        if (!stillShown(page))
            co_return;
        auto restoring = BackupService::restore(file, page->clock().nowMicroseconds());
        co_await restoring;
        // Set directly after the restore and before anything else that can throw. A failed restart
        // then ends in the same catch but counts as restored.
        restored = true;
        if (!stillShown(page))
            co_return;
        page->setState([&] {
            page->maintenance().backupStatusText = u"Wiederherstellung abgeschlossen. Der Player startet neu …"_s;
        });
        // The 400 ms pause leaves the final status on screen for a moment. The timer belongs to
        // the state, not to this coroutine, so it can be reached from outside.
        QTimer* delay = &page->maintenance().restartDelay;
        delay->start();
        TimerFired fired{delay, {}};
        co_await fired;
        if (!stillShown(page))
            co_return;
        const QString error = startDetached(hostExecutablePath(), {});
        // startDetached reports failure as text. Throwing it leads to the shared handling below,
        // where restored is already true and the gate gets sealed.
        if (!error.isEmpty())
            throw OwnError(error);
        // Only once the new program runs: a restart that fails leaves scans, conversions and
        // the lighting going. Without a save: it would put the running program's data over
        // the restored files.
        auto preparing = page->prepareImmediateExit(false);
        co_await preparing;
        endProcessNow(0);
        co_return;
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (restored) {
        // The data is the backup's now; the running program's older state must never be
        // written over it, and no writer may wait for a gate that never opens again.
        appSupportWrites().seal(kRestartByHand);
    } else {
        // The restore did not complete, so the running program carries on and the writers held
        // back since close() may continue.
        appSupportWrites().open();
    }
    if (!stillShown(page))
        co_return;
    page->setState([&] {
        MaintenanceState& m = page->maintenance();
        // After a failed restart the user reads only what to do next; the cause goes to the log
        // below.
        m.backupStatusText = restored ? kRestartByHand : u"Wiederherstellung fehlgeschlagen: "_s + failure;
        m.backupBusy = false;
    });
    if (restored)
        page->log(u"Der Player konnte nach der Wiederherstellung nicht neu gestartet werden: "_s + failure);
}

QCoro::Task<> MaintenanceState::applyPendingDataMigration()
{
    auto applying = UpdateStorage::applyPendingMigration(page_.clock().nowUtc());
    co_await applying;
}

QCoro::Task<> MaintenanceState::installUpdate(UpdateManifest manifest, QString packagePath)
{
    const QPointer<PageContext> page(&page_);
    // The two steps that can fail come first: until the updater runs, nothing of the
    // program has been stopped.
    auto recording = UpdateStorage::savePendingMigration(manifest);
    co_await recording;
    if (!page)
        co_return;
    auto launching = UpdateService::launchUpdater(packagePath, page->clock().nowMicroseconds());
    co_await launching;
    // The updater waits for this process to end before it installs.
    if (page) {
        // With true the running data is saved, unlike the restart after a restore. If the page is
        // gone this is skipped, but the process still has to end.
        auto preparing = page->prepareImmediateExit(true);
        co_await preparing;
    }
    endProcessNow(0);
}

QCoro::Task<> MaintenanceState::checkForUpdates(bool showNoUpdate)
{
    // One check at a time. The flag stays set while an offer is open, so a second check cannot put
    // another one on top.
    if (checkingForUpdates)
        co_return;
    const QPointer<PageContext> page(&page_);
    page->setState([this] { checkingForUpdates = true; });
    HttpClientRequest request = UpdateService::manifestRequest();
    if (!showNoUpdate) {
        // The silent check comes with the start: the window's first frames go first. What it
        // asks is fixed now.
        QTimer afterFirstFrames;
        afterFirstFrames.setSingleShot(true);
        afterFirstFrames.start(kSilentCheckDelayMs);
        co_await TimerFired{&afterFirstFrames, {}};
        if (!stillShown(page))
            co_return;
        // Loading the TLS library takes a while: in the pool, not on the UI thread.
        co_await runInPool([] { prepareTls(); });
        if (!stillShown(page))
            co_return;
    }

    std::exception_ptr failure;
    bool stopped = false;
    try {
        const auto cancel = std::make_shared<HttpCancel>();
        updateCheckCancel_ = cancel;
        updateCheckDeadline.start();
        std::optional<UpdateManifest> manifest;
        try {
            auto fetching = UpdateService::fetchManifest(cancel, std::move(request));
            manifest = co_await fetching;
        } catch (...) {
            // Asks only whether the page exists, not whether it is shown: the cancel handle and
            // the deadline have to be cleared in either case, or updateCheckWaiting would go on
            // reporting a request that has ended.
            if (page) {
                page->maintenance().updateCheckCancel_.reset();
                page->maintenance().updateCheckDeadline.stop();
            }
            // A stop by the user is cancelled with an empty reason, giving true. The 45 s deadline
            // is cancelled with its text, giving false, and is reported like a network error.
            stopped = cancel->cancelled() && cancel->reason().isEmpty();
            throw;
        }
        if (!stillShown(page))
            co_return;
        // The answer is here, so the deadline must not run on into the time the offer stays open.
        updateCheckCancel_.reset();
        updateCheckDeadline.stop();
        auto marking = UpdateStorage::markUpdateCheck(page->clock().nowUtc());
        const QString checkedAt = co_await marking;
        if (!stillShown(page))
            co_return;
        // Without a manifest this is false, and the check counts as having found nothing newer.
        const bool newer = manifest && UpdateService::isNewer(manifest->version);
        // Stored before the offer opens, so the card already names the new version while the
        // dialog waits.
        page->setState([&] {
            page->maintenance().lastUpdateCheckAt = checkedAt;
            page->maintenance().lastUpdateCheckOutcome = UpdateCheckOutcome{checkedAt, {}, newer ? manifest->version : QString()};
        });
        if (newer) {
            auto offering = page->maintenance().showUpdateDialog(*manifest);
            co_await offering;
        } else if (showNoUpdate) {
            page->showSnackBar(u"Zorvik's Music Player ist auf dem neuesten Stand."_s);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillShown(page))
        co_return;
    // A check the user stopped found nothing to tell.
    if (failure && !stopped) {
        const QString reason = errorMessage(failure);
        // A failed check takes its own time from the clock for the outcome; lastUpdateCheckAt is
        // left alone here.
        const QString at = isoTimeText(page->clock().nowUtc().toMSecsSinceEpoch());
        // The card keeps saying what the last check found, a failure included.
        page->setState([&] { page->maintenance().lastUpdateCheckOutcome = UpdateCheckOutcome{at, reason, {}}; });
        if (showNoUpdate)
            page->showSnackBar(u"Nach Updates konnte nicht gesucht werden: "_s + reason);
    }
    // Reached after success, failure and a user's stop alike, so that the next check can start.
    page->setState([&] { page->maintenance().checkingForUpdates = false; });
}

QCoro::Task<> MaintenanceState::showUpdateDialog(UpdateManifest manifest)
{
    auto* dialog = new UpdateDialog(page_, std::move(manifest), dialogParentWindow());
    auto opening = openDialogOnce(dialog);
    co_await opening;
}

} // namespace app
