#include "core/file_manager.h"

#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#ifdef Q_OS_WIN
#include <QProcess>
#else
#include <QDBusConnection>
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

void openFolderOf(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}
} // namespace

void setFileManagerAnswer(FileManagerAnswer answer) { answerOverride() = std::move(answer); }

QString explorerSelectArgument(const QString& path)
{
    return QStringLiteral("/select,\"") + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

QCoro::Task<> showInFileManager(QString path)
{
    if (const FileManagerAnswer& answer = answerOverride()) {
        answer(path);
        co_return;
    }
#ifdef Q_OS_WIN
    // explorer.exe parses its command line itself; Qt's quoting would break /select,
    const auto process = std::make_unique<QProcess>();
    process->setProgram(QStringLiteral("explorer.exe"));
    process->setNativeArguments(explorerSelectArgument(path));
    auto ended = qCoro(process.get(), &QProcess::finished);
    process->start();
    if (process->waitForStarted(5000))
        co_await ended;
#else
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(path);
        co_return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    const auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, 5000));
    co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    if (watcher->isError())
        openFolderOf(path);
#endif
}

} // namespace app
