/*
 * Detects an interrupted update by the files the updater leaves in the program folder, and runs
 * the updater in recovery mode to deal with it. The child's exit code is turned into a line for
 * the user, with an empty string where there is nothing to say. One deadline covers starting and
 * running the child.
 */
#include "maintenance/program_folder_recovery.h"

#include "core/app_identity.h"
#include "core/platform/platform_path.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// The updater's names in the program folder and the exit codes of its recovery run.
constexpr auto kJournalName = ".zorviks_update_journal"_L1;
constexpr auto kStagingName = ".zorviks_update_staging"_L1;
// The updater's side of the contract: these numbers must match what it returns. Any other code is
// reported as a failed check.
enum RecoveryExit { nothing = 0, finished = 10, rolledBack = 11, incomplete = 12, busy = 13 };

struct RecoveryOverrides {
    QString updater;
    std::optional<std::chrono::milliseconds> deadline;
};

RecoveryOverrides& overrides()
{
    static RecoveryOverrides values;
    return values;
}

QString notChecked(const QString& reason)
{
    return u"Ein unterbrochenes Update konnte nicht geprüft werden: "_s + reason;
}

} // namespace

bool programFolderNeedsRecovery(const QString& folder)
{
    return !folder.isEmpty()
           && (QFileInfo::exists(joinPath(folder, QString(kJournalName)))
               || QFileInfo::exists(joinPath(folder, QString(kStagingName))));
}

QString recoverProgramFolder(const QString& folder)
{
    if (!programFolderNeedsRecovery(folder))
        return {};
    QString updater = joinPath(folder, QString::fromUtf8(ZORVIK_UPDATER_FILE_NAME));
    // The override is used only when the folder holds no updater of its own.
    if (!QFileInfo(updater).isFile() && !overrides().updater.isEmpty())
        updater = overrides().updater;
    if (!QFileInfo(updater).isFile())
        return notChecked(u"Das Updateprogramm %1 fehlt."_s.arg(updater));

    const std::chrono::milliseconds deadline = overrides().deadline.value_or(std::chrono::minutes(1));
    // Both waits draw on the same deadline: if starting takes 2 of the 60 seconds, 58 remain for
    // the run.
    const QDeadlineTimer timer(deadline);
    QProcess process;
    process.setProgram(updater);
    process.setArguments({u"--recover"_s, folder});
    // No pipes: nobody reads the child's output, and it cannot wait for input.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(int(timer.remainingTime())))
        return notChecked(u"Das Updateprogramm %1 konnte nicht gestartet werden: %2"_s.arg(updater, process.errorString()));
    if (!process.waitForFinished(int(timer.remainingTime()))) {
        // A recovery cut short is taken up again by the next start or the next update.
        process.kill();
        // Waits without limit until the killed process is really gone, so it no longer works in
        // the folder when this returns.
        process.waitForFinished(-1);
        return notChecked(u"Das Updateprogramm hat nach %1 Sekunden nicht geantwortet."_s.arg(
            std::chrono::duration_cast<std::chrono::seconds>(deadline).count()));
    }
    // Checked before the exit code, which means nothing after a crash.
    if (process.exitStatus() != QProcess::NormalExit)
        return notChecked(u"Das Updateprogramm ist abgestürzt."_s);

    switch (process.exitCode()) {
    case finished:
        return u"Ein unterbrochenes Update wurde abgeschlossen: die neue Version ist vollständig installiert."_s;
    case rolledBack:
        // The running program may have loaded files of the new version.
        return u"Ein unterbrochenes Update wurde zurückgenommen: die bisherige Version ist wieder vollständig. "
               "Bitte starte den Player neu."_s;
    case incomplete:
        return u"Ein unterbrochenes Update konnte nicht vollständig zurückgenommen werden, weil Dateien in Gebrauch "
               "sind. Bitte beende den Player; beim nächsten Start wird es erneut versucht."_s;
    // Both stay silent: either there was nothing to recover or another updater is at work.
    case nothing:
    case busy:
        return {};
    default:
        return notChecked(u"Das Updateprogramm endete mit dem Code %1."_s.arg(process.exitCode()));
    }
}

void setRecoveryUpdaterOverride(const QString& program) { overrides().updater = program; }

// An empty optional brings back the default of one minute.
void setRecoveryDeadlineOverride(std::optional<std::chrono::milliseconds> deadline) { overrides().deadline = deadline; }

} // namespace app
