#include "support/free_port.h"

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

namespace testing_support {

namespace {

// The first port the system hands out on its own (32768 unless configured otherwise).
quint16 ephemeralStart()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int first = QString::fromLatin1(range.readAll()).simplified().section(u' ', 0, 0).toInt(&ok);
        if (ok && first > 12000 && first <= 65535)
            return quint16(first);
    }
    return 32768;
}

// On every IPv4 address, so a server that binds all of them (the room) gets it as well.
bool bindable(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::AnyIPv4, port);
}

} // namespace

quint16 freeLoopbackPort()
{
    const quint16 end = ephemeralStart();
    const quint16 begin = quint16(end - 10000);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(int(begin), int(end)));
        if (bindable(port))
            return port;
    }
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QString unusedLoopbackUrl()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(freeLoopbackPort());
}

} // namespace testing_support
