/*
 * Asks the desktop to show a file. On Windows it runs explorer.exe on a pool thread; elsewhere it
 * calls ShowItems over the D-Bus session bus and opens the containing folder when that fails. Both
 * ways end in one string, empty for success and a German reason otherwise. An answer function,
 * when set, takes the request before either is tried.
 */
#include "core/file_manager.h"

#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#ifdef Q_OS_WIN
#include "core/platform/win/windows_process.h"
#include "core/run_in_pool.h"
#else
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#endif

#include <memory>

namespace app {

namespace {
FileManagerAnswer& answerOverride()
{
    static FileManagerAnswer answer;
    return answer;
}

// Empty when the desktop opened the folder, else the reason.
QString openFolderOf(const QString& path, const QString& before)
{
    // The fallback cannot select the file. Its failure text carries the earlier reason along, as
    // in "Kein Dateimanager gefunden (keine Sitzungsverbindung)".
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())))
        return {};
    QString reason = QStringLiteral("Kein Dateimanager gefunden");
    if (!before.isEmpty())
        reason += QStringLiteral(" (") + before + QLatin1Char(')');
    return reason;
}
#ifdef Q_OS_WIN
// Waits for its end; its exit code says nothing.
std::wstring runExplorer(const std::wstring& argument)
{
    // Blocks until the program ends, so it must stay off the UI thread; an empty text means that
    // it was started.
    return win::runToEndWithNativeArguments(win::windowsFolderProgramPath(L"explorer.exe"), argument,
                                            win::Captured::standardOutput)
        .startError;
}
#endif
} // namespace

void setFileManagerAnswer(FileManagerAnswer answer) { answerOverride() = std::move(answer); }

QString explorerSelectArgument(const QString& path)
{
    // The quotes enclose the path alone and not the switch: C:/Musik/a b.mp3 becomes
    // /select,"C:\Musik\a b.mp3" on Windows.
    return QStringLiteral("/select,\"") + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

QCoro::Task<QString> showInFileManager(QString path)
{
    if (const FileManagerAnswer& answer = answerOverride())
        co_return answer(path);
#ifdef Q_OS_WIN
    // explorer.exe parses its command line itself: quoting would break /select,
    const QString error = co_await runInPool([argument = explorerSelectArgument(path).toStdWString()] {
        return QString::fromStdWString(runExplorer(argument));
    });
    co_return error.isEmpty() ? QString() : QStringLiteral("Der Explorer konnte nicht gestartet werden (") + error + QLatin1Char(')');
#else
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus there is nobody to ask, so the folder is tried at once.
    if (!bus.isConnected())
        co_return openFolderOf(path, QStringLiteral("keine Sitzungsverbindung"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id; both arguments must be sent for the
    // signature to match.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // The watcher must live until its signal has come, so the frame owns it. After 5000 ms without
    // an answer the call counts as failed.
    const auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, 5000));
    co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    // Also the way taken when no file manager offers the service.
    if (watcher->isError())
        co_return openFolderOf(path, watcher->error().message());
    co_return QString();
#endif
}

} // namespace app
