/*
 * Claims the login1 name on a given bus and exports its slots, which D-Bus calls then reach. A
 * slot that sends no error is answered by Qt with an empty reply.
 */
#include "support/fake_logind.h"

#include <QDBusMessage>
#include <QUuid>

namespace testing_support {

FakeLogind::~FakeLogind()
{
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
}

bool FakeLogind::start(const QString& address)
{
    // The random part keeps two fakes in one process from sharing a connection.
    connectionName_ = QStringLiteral("fake-logind-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName_);
    return bus.isConnected() && bus.registerService(QStringLiteral("org.freedesktop.login1")) &&
        bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this, QDBusConnection::ExportAllSlots);
}

void FakeLogind::PowerOff(bool interactive)
{
    // Recorded before the answer, so refused calls count too.
    powerOffCalls_.append(interactive);
    if (!errorName_.isEmpty())
        sendErrorReply(errorName_, errorMessage_);
}

void FakeLogind::CancelScheduledShutdown()
{
    ++cancelCalls_;
    // As logind does when nothing was scheduled.
    sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchShutdown"), QStringLiteral("No shutdown scheduled"));
}

} // namespace testing_support

#include "moc_fake_logind.cpp"
