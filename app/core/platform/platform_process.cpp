/*
 * Starts programs, detached or to their end, ends this process and ties children to its lifetime,
 * through Win32 helpers on Windows and QProcess or POSIX calls elsewhere. The process id, the host
 * executable, the detached start and the process end first consult one shared Overrides object. It
 * has no lock, so its setters must not run while another thread uses these functions.
 */
#include "core/platform/platform_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include "core/platform/win/child_job.h"
#include "core/platform/win/windows_process.h"
#else
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif
#endif

namespace app {

namespace {

// An unset field (no value, empty text, empty function) means the real behaviour.
struct Overrides {
    std::optional<qint64> processId;
    QString hostExecutable;
    std::function<void(int)> endProcess;
    std::function<QString(const QString&, const QStringList&)> startDetached;
};

Overrides& overrides()
{
    // Built on first use, so it is ready even for a call made during static initialisation.
    static Overrides values;
    return values;
}

// In bytes. The cut is made on output already collected, so it bounds the result and not what the
// child may write.
constexpr qsizetype kMaxErrorOutput = 1 << 20;

#ifdef Q_OS_WIN
std::vector<std::wstring> wideArguments(const QStringList& arguments)
{
    std::vector<std::wstring> wide;
    for (const QString& argument : arguments)
        wide.push_back(argument.toStdWString());
    return wide;
}

ProgramRun runToEndOnWindows(const QString& program, const QStringList& arguments)
{
    const win::ProgramRun run =
        win::runToEnd(QDir::toNativeSeparators(program).toStdWString(), wideArguments(arguments), win::Captured::standardError);
    if (!run.startError.empty())
        return {QStringLiteral("Das Programm %1 konnte nicht gestartet werden: %2").arg(program, QString::fromStdWString(run.startError)), -1, {}};
    // Large Windows codes turn negative in the int: 0xC0000005 becomes -1073741819. A caller
    // should therefore judge the start by startError, not by the sign of the code.
    return {{}, int(run.exitCode), QByteArray::fromStdString(run.output).left(kMaxErrorOutput)};
}

// Qt's own start quotes by rules of its own; this one is tested to hand over every argument as it is.
QString startDetachedOnWindows(const QString& program, const QStringList& arguments)
{
    const std::wstring error = win::startDetached(QDir::toNativeSeparators(program).toStdWString(), wideArguments(arguments));
    if (error.empty())
        return {};
    return QStringLiteral("Das Programm %1 konnte nicht gestartet werden: %2").arg(program, QString::fromStdWString(error));
}
#endif

} // namespace

qint64 ownProcessId()
{
    return overrides().processId.value_or(QCoreApplication::applicationPid());
}

QString hostExecutablePath()
{
    if (!overrides().hostExecutable.isEmpty())
        return overrides().hostExecutable;
    return QCoreApplication::applicationFilePath();
}

// Built on hostExecutablePath, so an overridden executable moves the program folder too.
QString hostProgramFolder() { return QFileInfo(hostExecutablePath()).absolutePath(); }

#ifndef Q_OS_WIN
namespace {

// A child without a window's streams: nothing to read from, its output thrown away.
void prepareQuietChild(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setProgram(program);
    process.setArguments(arguments);
    // A child that reads its input gets end of file at once instead of waiting. Standard error is
    // left to the caller, as runToEnd collects it and startDetached discards it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
}

// Why the program did not start, in German: Qt gives the system's English words.
QString startFailure(const QString& program, const QProcess& process)
{
    // A bare name is looked for as the start looks for it.
    const QString found = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    // When the search finds nothing, the bare name is kept so that the checks below still have a
    // path to test.
    const QFileInfo file(found.isEmpty() ? program : found);
    QString reason;
    if (!file.exists())
        reason = QStringLiteral("Die Datei wurde nicht gefunden.");
    else if (!file.isFile() || !file.isExecutable())
        reason = QStringLiteral("Die Datei ist kein ausführbares Programm oder darf nicht ausgeführt werden.");
    else
        reason = QStringLiteral("Das System hat den Start abgelehnt (%1).").arg(process.errorString());
    return QStringLiteral("Das Programm %1 konnte nicht gestartet werden: %2").arg(program, reason);
}

} // namespace
#endif

QString startDetached(const QString& program, const QStringList& arguments)
{
    // Checked before the platform split, so the hook replaces the start on every system.
    if (overrides().startDetached)
        return overrides().startDetached(program, arguments);
#ifdef Q_OS_WIN
    return startDetachedOnWindows(program, arguments);
#else
    QProcess process;
    prepareQuietChild(process, program, arguments);
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        return startFailure(program, process);
    return {};
#endif
}

ProgramRun runToEnd(const QString& program, const QStringList& arguments)
{
#ifdef Q_OS_WIN
    return runToEndOnWindows(program, arguments);
#else
    QProcess process;
    prepareQuietChild(process, program, arguments);
    process.start();
    // -1 waits without a time limit, so false means the start failed and not that it was slow.
    if (!process.waitForStarted(-1))
        return {startFailure(program, process), -1, {}};
    // While waiting, QProcess drains the error pipe into its buffer, so a child with much output
    // does not stall on a full pipe.
    process.waitForFinished(-1);
    // exitCode means something after a normal exit alone: a program that returns 3 gives 3, one
    // killed by a signal gives -1.
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {{}, code, process.readAllStandardError().left(kMaxErrorOutput)};
#endif
}

void endProcessNow(int code)
{
    // With a hook set the function returns, so the code after a call runs on, unlike with the real
    // end.
    if (overrides().endProcess) {
        overrides().endProcess(code);
        return;
    }
#ifdef Q_OS_WIN
    win::endProcessNow(static_cast<unsigned>(code));
#else
    ::_exit(code);
#endif
}

void setProcessIdentityOverride(std::optional<qint64> processId, const QString& hostExecutable)
{
    // Both values are set together: passing one resets the other, and no value with empty text
    // restores the real ones.
    overrides().processId = processId;
    overrides().hostExecutable = hostExecutable;
}

void setEndProcessOverride(std::function<void(int)> record) { overrides().endProcess = std::move(record); }

void setStartDetachedOverride(std::function<QString(const QString&, const QStringList&)> record)
{
    overrides().startDetached = std::move(record);
}

void endWithParentInChild(qint64 parent)
{
#ifdef Q_OS_LINUX
    // Must come before the getppid check: a parent that dies after this line triggers the signal,
    // one that died earlier is caught by the check. The kernel watches the thread that forked the
    // child, so start such children from a thread that lives long enough.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the call leaves the child to another one: it ends now.
    if (qint64(getppid()) != parent)
        _exit(127);
#else
    Q_UNUSED(parent);
#endif
}

void prepareChildToEndWithProgram(QProcess& child)
{
#ifdef Q_OS_LINUX
    // getpid runs here, in the parent. Inside the lambda it would give the child's own id, and the
    // comparison with getppid would end the child.
    child.setChildProcessModifier([parent = qint64(getpid())] { endWithParentInChild(parent); });
#else
    Q_UNUSED(child);
#endif
}

QString tieStartedChildToProgram(QProcess& child)
{
#ifdef Q_OS_WIN
    // No process id means the child is not running, so there is nothing to tie and this counts as
    // success.
    if (child.processId() <= 0)
        return {};
    const std::wstring error = win::killWithThisProgram(static_cast<unsigned long>(child.processId()));
    return error.empty() ? QString()
                         : QStringLiteral("Der Prozess endet nicht mit dem Programm: ") + QString::fromStdWString(error);
#else
    Q_UNUSED(child);
    return {};
#endif
}

} // namespace app
