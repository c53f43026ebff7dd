#include "core/platform/platform_shutdown.h"

#ifdef Q_OS_WIN
#include "core/platform/win/windows_shutdown.h"
#include "core/run_in_pool.h"
#else
#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QUuid>

#include <memory>
#endif

namespace app {

namespace {
QString& programOverride()
{
    static QString program;
    return program;
}

QString& busAddressOverride()
{
    static QString address;
    return address;
}

#ifndef Q_OS_WIN
// Long enough for polkit to ask the user where the session lets it.
constexpr int kLogindReplyMs = 30000;

struct LogindAnswer {
    bool reached = false; // the call went out on a connected bus
    QString error;        // empty on a reply
};

QCoro::Task<LogindAnswer> callLogind(QString method, QVariantList arguments)
{
    const QString address = busAddressOverride();
    const QString name = QStringLiteral("zorvik-shutdown-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusConnection bus = address.isEmpty() ? QDBusConnection::systemBus() : QDBusConnection::connectToBus(address, name);
    const auto release = [&] {
        if (!address.isEmpty())
            QDBusConnection::disconnectFromBus(name);
    };
    if (!bus.isConnected()) {
        QString reason = bus.lastError().message();
        release();
        co_return LogindAnswer{false, reason.isEmpty() ? QStringLiteral("Keine Verbindung zum Systembus") : reason};
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), method);
    call.setArguments(arguments);
    const auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, kLogindReplyMs));
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    QString reason = watcher->isError() ? watcher->error().message() : QString();
    if (watcher->isError() && reason.isEmpty())
        reason = watcher->error().name();
    release();
    co_return LogindAnswer{true, reason};
}
#endif
} // namespace

void setShutdownProgramOverride(const QString& program) { programOverride() = program; }
void setShutdownBusAddressOverride(const QString& address) { busAddressOverride() = address; }

QCoro::Task<QString> startSystemShutdown()
{
#ifdef Q_OS_WIN
    const std::wstring program =
        programOverride().isEmpty() ? win::systemShutdownProgram() : programOverride().toStdWString();
    co_return QString::fromStdWString(win::startWindowsShutdown(program));
#else
    // The reply is awaited: a refusal (no active session, no polkit right) is the failure.
    const LogindAnswer answer = co_await callLogind(QStringLiteral("PowerOff"), {QVariant(false)});
    co_return answer.error;
#endif
}

QCoro::Task<QString> abortSystemShutdown()
{
#ifdef Q_OS_WIN
    std::wstring program = programOverride().isEmpty() ? win::systemShutdownProgram() : programOverride().toStdWString();
    auto job = [program = std::move(program)] { return QString::fromStdWString(win::abortWindowsShutdown(program)); };
    co_return co_await runInPool(std::move(job));
#else
    // Its answer is not examined (there may be nothing to cancel); only a bus that cannot be
    // reached is a failure.
    const LogindAnswer answer = co_await callLogind(QStringLiteral("CancelScheduledShutdown"), {});
    co_return answer.reached ? QString() : answer.error;
#endif
}

} // namespace app
