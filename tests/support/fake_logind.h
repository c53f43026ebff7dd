#pragma once

// A small org.freedesktop.login1 on a bus of the test's own: records the manager calls
// PowerOff and CancelScheduledShutdown, and answers PowerOff with an error when told to.
#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>

namespace testing_support {

class FakeLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    FakeLogind() = default;
    ~FakeLogind() override;

    // Takes the name on the bus at the address; false when that failed.
    bool start(const QString& address);

    // PowerOff's answer from now on: an error of this name and message; empty name = reply.
    void refusePowerOff(const QString& name, const QString& message)
    {
        errorName_ = name;
        errorMessage_ = message;
    }

    // The interactive flag of every PowerOff call, in order.
    const QList<bool>& powerOffCalls() const { return powerOffCalls_; }
    int cancelCalls() const { return cancelCalls_; }

public Q_SLOTS:
    void PowerOff(bool interactive);
    void CancelScheduledShutdown();

private:
    QString connectionName_;
    QString errorName_;
    QString errorMessage_;
    QList<bool> powerOffCalls_;
    int cancelCalls_ = 0;
};

} // namespace testing_support
