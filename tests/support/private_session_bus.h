#pragma once

// A D-Bus session bus of the test's own (dbus-daemon --session --nofork --print-address),
// started on demand and ended by its pid. It starts no services.
#include <QProcess>
#include <QString>

#include <memory>

namespace testing_support {

class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    static bool available();
    // Starts the daemon and waits (bounded) for its address; false when it did not come.
    bool start();
    void stop();
    const QString& address() const { return address_; }

private:
    std::unique_ptr<QProcess> daemon_;
    QString address_;
    QString folder_;
};

} // namespace testing_support
