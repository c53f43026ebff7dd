/*
 * Runs a dbus-daemon as a child process with a config written into a fresh temporary folder, and
 * takes the bus address from the first line the daemon prints.
 */
#include "support/private_session_bus.h"

#include "support/test_support.h"

#include <QDir>
#include <QStandardPaths>

namespace testing_support {

PrivateSessionBus::~PrivateSessionBus() { stop(); }

bool PrivateSessionBus::available() { return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty(); }

bool PrivateSessionBus::start()
{
    // A daemon still held refuses a second start; stop() resets the pointer, so the object can be
    // started again with a new folder.
    if (daemon_)
        return false;
    folder_ = makeTempFolder();
    // No service files: nothing is started on demand.
    const QString config = folder_ + QStringLiteral("/session.conf");
    writeFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                      "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                      "<listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --nofork keeps the daemon the direct child of this QProcess, so the kill() in stop() ends
    // the bus itself. Descriptor 1 is standard output, where the address is read from.
    daemon_->start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!daemon_->waitForStarted(10000) || !waitUntil([&] { return daemon_->canReadLine(); }, 20000)) {
        stop();
        return false;
    }
    address_ = QString::fromUtf8(daemon_->readLine().trimmed());
    return !address_.isEmpty();
}

void PrivateSessionBus::stop()
{
    if (daemon_) {
        daemon_->kill();
        daemon_->waitForFinished(10000);
        daemon_.reset();
    }
    address_.clear();
}

} // namespace testing_support
