/*
 * Appends error reports with a stack trace to a log file and feeds that writer from two hooks,
 * Qt's message handler and the application's error reporter. A Qt message goes first to the
 * handler that was there before, and critical and fatal ones are then written as well. Writers
 * share one mutex, so entries from different threads do not mix.
 */
#include "shell/ui_error_log.h"

#include "core/app_support_writes.h"

#include "core/app_identity.h"
#include "core/application.h"
#include "core/platform/platform_path.h"
#include "core/stack_trace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace app {

namespace {

QMutex& logMutex()
{
    static QMutex mutex;
    return mutex;
}

QtMessageHandler& previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (previousHandler())
        previousHandler()(type, context, message);
    // Qt ends the program once the handler returns from a fatal message, so the entry has to be
    // written here.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        writeUiErrorLog(message, captureStackTrace());
}

} // namespace

QString uiErrorLogPath()
{
    const QString folder = appSupportFolder();
    return folder.isEmpty() ? QString() : joinPath(folder, QStringLiteral("ui_error.log"));
}

void writeUiErrorLog(const QString& message, const QString& stack)
{
    const QString path = uiErrorLogPath();
    // Dropped while a restore holds the folder.
    if (path.isEmpty() || !appSupportWrites().isOpen())
        return;
    const QString entry = QLatin1Char('[') + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        + QStringLiteral("] ") + message + QLatin1Char('\n') + stack + QStringLiteral("\n\n");
    const QByteArray bytes = entry.toUtf8();

    QMutexLocker locker(&logMutex());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(bytes);
    file.flush();
}

void installErrorHooks()
{
    // A second install would store messageHandler as its own predecessor, and the next message
    // would recurse without end.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    previousHandler() = qInstallMessageHandler(messageHandler);
    Application::setErrorReporter([](const QString& message) { writeUiErrorLog(message, captureStackTrace()); });
}

} // namespace app
