#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

#include <functional>
#include <optional>

// The running process and the programs it hands over to.
namespace app {

// The process id of this program.
APP_EXPORT qint64 ownProcessId();
// The host program's executable and its folder, the program folder.
APP_EXPORT QString hostExecutablePath();
APP_EXPORT QString hostProgramFolder();

// Starts the program detached from this one (it outlives us, no standard streams), each
// argument as one argument. Empty on success, else a German description of the failure.
APP_EXPORT QString startDetached(const QString& program, const QStringList& arguments);

// A program run to its end without a window: whether it started (else a German description
// why not), its exit code (-1 when it crashed) and its standard error output, cut at a
// megabyte. Blocking: call from pool jobs only.
struct ProgramRun {
    QString startError;
    int exitCode = -1;
    QByteArray errorOutput;
};
APP_EXPORT ProgramRun runToEnd(const QString& program, const QStringList& arguments);

// Children that end with this program, however it ends (a crash or a kill too). Call
// before the child starts: on Linux the child asks for SIGKILL when its parent goes
// (PR_SET_PDEATHSIG). Then once it has started: on Windows it joins the program's
// kill-on-close job. Empty on success, else a German description of the failure.
APP_EXPORT void prepareChildToEndWithProgram(QProcess& child);
APP_EXPORT QString tieStartedChildToProgram(QProcess& child);
// What prepareChildToEndWithProgram has the child run between fork and exec; Linux only,
// async-signal-safe. The child ends at once when `parent` is gone already.
APP_EXPORT void endWithParentInChild(qint64 parent);

// Ends the process at once with the exit code, without any disposal (tests record it).
APP_EXPORT void endProcessNow(int code);

// For tests only: the process id and the host executable in place of the real ones.
APP_EXPORT void setProcessIdentityOverride(std::optional<qint64> processId, const QString& hostExecutable);
// For tests only: endProcessNow records its code here instead of ending the process.
APP_EXPORT void setEndProcessOverride(std::function<void(int)> record);
// For tests only: startDetached records here instead of starting; the hook's result is the
// start's (empty for success).
APP_EXPORT void setStartDetachedOverride(std::function<QString(const QString&, const QStringList&)> record);

} // namespace app
