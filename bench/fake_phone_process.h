#pragma once

// The fake_phone program beside the benchmark, started in its own process; it announces its
// port in its first output line.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

namespace bench {

struct Phone {
    QProcess process;
    quint16 port = 0;
};

inline bool startPhone(Phone& phone, const QStringList& arguments)
{
    phone.process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/fake_phone"));
    phone.process.setArguments(arguments);
    phone.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    phone.process.start();
    // A phone seeded with a large library needs a while before it answers.
    if (!phone.process.waitForStarted(10000) || !phone.process.waitForReadyRead(60000))
        return false;
    const QJsonObject line = QJsonDocument::fromJson(phone.process.readLine()).object();
    phone.port = static_cast<quint16>(line.value(QStringLiteral("httpPort")).toInt());
    return phone.port != 0;
}

} // namespace bench
