#pragma once

#include "app_export.h"

#include "sync/records/sync_profile.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUdpSocket>

#include <optional>

namespace app {

class PageContext;
class SyncState;

// One phone that answered the discovery datagram.
struct APP_EXPORT DiscoveredPhone {
    // "http://" + the sender's IPv4 address + ":" + the port of the reply.
    QString address;
    QString appName;
    QString deviceId;
};

// Where the discovery datagram goes.
struct APP_EXPORT DiscoveryTarget {
    QHostAddress address;
    quint16 port = 0;
};

// The targets every new discovery starts with; the limited broadcast unless set. Test mains
// set none, so no test can reach the network's phones by accident.
APP_EXPORT QList<DiscoveryTarget> defaultDiscoveryTargets();
APP_EXPORT void setDiscoveryTargetsOverride(QList<DiscoveryTarget> targets);

// Finding the phone app on the local network by UDP: the manual search of the connection
// card and the periodic search for phones that already trust this PC.
class APP_EXPORT PhoneDiscovery {
public:
    static constexpr quint16 defaultPort = 48242;
    static constexpr quint16 requestPort = 48243;
    static const QByteArray request;

    PhoneDiscovery(PageContext& page, SyncState& sync);
    ~PhoneDiscovery();
    PhoneDiscovery(const PhoneDiscovery&) = delete;
    PhoneDiscovery& operator=(const PhoneDiscovery&) = delete;

    // The datagram goes once to each target; tests aim it at their fake phones.
    QList<DiscoveryTarget> targets = defaultDiscoveryTargets();
    // The local address the sending socket binds to (port 0).
    QHostAddress bindAddress{QHostAddress::AnyIPv4};
    // True while an automatic discovery runs; a second one does not start.
    bool trustedDiscoveryRunning = false;

    // The phone a reply names, or none when the reply does not count: not UTF-8 JSON
    // (bad bytes are replaced first), not an object, `ok` not the boolean true, or a
    // `port` that is present but no number or outside 1–65535 (then `refusal`, when given,
    // says why in German).
    static std::optional<DiscoveredPhone> readReply(const QByteArray& datagram, const QHostAddress& sender,
                                                    const QString& defaultAppName, QString* refusal = nullptr);
    // Active, not in mode off, and holding both halves of the phone's trust.
    static bool canDiscoverProfileAutomatically(const SyncProfile& profile);

    // The search of the button "Handy suchen": the first phone that answers is connected.
    QCoro::Task<> discover();
    // Trusted phones: their stored addresses first, then the datagram; silent when none.
    QCoro::Task<> discoverTrustedDeviceAutomatically();
    // Starts the periodic automatic search unless it runs, and runs one search now.
    void startTrustedDiscovery();

    // The wait of the search under way, so a test can end it; nullptr between searches.
    const QTimer* windowTimer() const { return window_.data(); }
    // Datagrams read by the search under way and those before it.
    qint64 repliesRead() const { return repliesRead_; }

private:
    QCoro::Task<> searchTrusted(QList<SyncProfile> eligible, QSet<QString> trustedIds);

    PageContext& page_;
    SyncState& sync_;
    QPointer<QTimer> window_;
    QPointer<QUdpSocket> socket_;
    qint64 repliesRead_ = 0;
};

} // namespace app
