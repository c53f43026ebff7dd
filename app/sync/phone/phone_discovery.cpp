/*
 * Looks for the phone by sending a request over UDP and turning a usable reply into an address,
 * app name and device id, which go into the shared sync state before the connect starts. One
 * search is started by hand and takes the first usable reply; the other runs on a timer, tries the
 * saved addresses of trusted profiles first and then accepts only known device ids. Both are
 * coroutines that wait on a timer local to their frame while a socket handler collects replies.
 * The destructor reaches that socket and timer through two member pointers, and each wait is
 * followed by a check that the page still exists before members are touched.
 */
#include "sync/phone/phone_discovery.h"

#include "context/page_context.h"
#include "core/json/json_read.h"
#include "core/own_error.h"
#include "core/task.h"
#include "sync/sync_state.h"

#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkDatagram>
#include <QSet>
#include <QUdpSocket>

#include <cmath>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// A UDP datagram is never larger.
constexpr qint64 kMaxDatagram = 65536;

// The socket's own text, as the platform reports it.
[[noreturn]] void throwSocketError(const QUdpSocket& socket)
{
    throw std::runtime_error(socket.errorString().toStdString());
}

// Port 0 lets the system choose a free port. The request leaves from this same socket, so replies
// sent back to its sender arrive here.
std::unique_ptr<QUdpSocket> openSocket(const QHostAddress& bindAddress)
{
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(bindAddress, 0))
        throwSocketError(*socket);
    return socket;
}

// Throws at the first target that fails, which ends the search even when earlier targets were
// already reached. A datagram sent short counts as a failure too.
void sendRequest(QUdpSocket& socket, const QList<DiscoveryTarget>& targets)
{
    for (const DiscoveryTarget& target : targets) {
        if (socket.writeDatagram(PhoneDiscovery::request, target.address, target.port) != PhoneDiscovery::request.size())
            throwSocketError(socket);
    }
}

// No value means no override. An empty list that was set is still an override, and the search then
// sends to nobody.
std::optional<QList<DiscoveryTarget>>& targetsOverride()
{
    static std::optional<QList<DiscoveryTarget>> targets;
    return targets;
}

} // namespace

QList<DiscoveryTarget> defaultDiscoveryTargets()
{
    if (const auto& set = targetsOverride())
        return *set;
    return {{QHostAddress(QHostAddress::Broadcast), PhoneDiscovery::requestPort}};
}

void setDiscoveryTargetsOverride(QList<DiscoveryTarget> targets) { targetsOverride() = std::move(targets); }

const QByteArray PhoneDiscovery::request = QByteArrayLiteral("ZORVIKS_SYNC_DISCOVER_V1");

PhoneDiscovery::PhoneDiscovery(PageContext& page, SyncState& sync) : page_(page), sync_(sync)
{
    // The timer belongs to the sync state and repeats the search; a tick that falls into a running
    // search returns at its first check.
    QObject::connect(&sync_.trustedDiscoveryTimer, &QTimer::timeout, &sync_.trustedDiscoveryTimer,
                     [this] { detach(discoverTrustedDeviceAutomatically()); });
}

PhoneDiscovery::~PhoneDiscovery()
{
    // A search still waiting ends at the next turn of the event loop and finds the page gone;
    // its socket reads nothing more into this object.
    if (socket_)
        socket_->close();
    // The timer lives in the suspended coroutine's frame. Restarting it with 0 resumes that
    // coroutine soon, so its frame is released without waiting out the rest of the window.
    if (window_)
        window_->start(0);
}

// Gives a phone only for a JSON object whose "ok" is the boolean true. The host is taken from the
// datagram's sender, never from the reply's text; only the port, app name and device id come from
// the reply. The refusal text is set for a port number out of range or not whole, while other
// unusable replies give none without a word.
std::optional<DiscoveredPhone> PhoneDiscovery::readReply(const QByteArray& datagram, const QHostAddress& sender,
                                                         const QString& defaultAppName, QString* refusal)
{
    // Bad bytes become replacement characters rather than failing the reply.
    const QByteArray text = QString::fromUtf8(datagram).toUtf8();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject reply = document.object();
    const QJsonValue ok = reply.value("ok"_L1);
    if (!ok.isBool() || !ok.toBool())
        return std::nullopt;
    const QJsonValue portValue = reply.value("port"_L1);
    std::optional<qint64> port;
    // A missing port is accepted and defaultPort stands in below. A port sent as text, such as
    // "8080", drops the whole reply.
    if (!json::isMissing(portValue)) {
        if (!portValue.isDouble())
            return std::nullopt;
        // A port is a whole number of 1 to 65535; 22.9 or 1e20 names none, as -1 does not.
        const double number = portValue.toDouble();
        if (!(number >= 1 && number <= 65535) || std::trunc(number) != number) {
            if (refusal)
                *refusal = u"Antwort im Netzwerk ignoriert: Port "_s + QString::number(number)
                           + u" ist ungültig."_s;
            return std::nullopt;
        }
        // The checks above leave a whole number from 1 to 65535, so the conversion is exact.
        port = qint64(number);
    }
    // A socket that serves both IP versions can report an IPv4 sender in its IPv6-mapped form.
    // This turns it back into the plain dotted form, which can stand before the port in the
    // address.
    bool isIpv4 = false;
    const quint32 ipv4 = sender.toIPv4Address(&isIpv4);
    const QString host = isIpv4 ? QHostAddress(ipv4).toString() : sender.toString();
    DiscoveredPhone phone;
    phone.address = u"http://"_s + host + u':' + QString::number(port.value_or(defaultPort));
    phone.appName = json::text(reply.value("app"_L1)).value_or(defaultAppName);
    phone.deviceId = json::text(reply.value("deviceId"_L1)).value_or(QString());
    return phone;
}

// Both halves of the trust pair must be there. The device id is not tested here; the caller does
// that when it collects the ids.
bool PhoneDiscovery::canDiscoverProfileAutomatically(const SyncProfile& profile)
{
    return profile.isActive() && profile.autoSyncMode() != AutoSyncMode::off && !profile.trustedClientId().isEmpty()
        && !profile.trustedToken().isEmpty();
}

// The timer first fires after a full interval, so one search is started right away. A timer
// already running is left alone, since starting it again would push its next tick back.
void PhoneDiscovery::startTrustedDiscovery()
{
    if (!sync_.trustedDiscoveryTimer.isActive())
        sync_.trustedDiscoveryTimer.start();
    detach(discoverTrustedDeviceAutomatically());
}

// Any phone with a usable reply is taken, whether or not a profile knows it. The busy flag is set
// before the first wait and cleared at the end, after the connect, so a second call in between
// returns at once.
QCoro::Task<> PhoneDiscovery::discover()
{
    if (sync_.phoneBusy || sync_.syncRunning)
        co_return;
    const QPointer<PageContext> page(&page_);
    const QString searching = QStringLiteral("Suche Handy im Netzwerk ...");
    page_.setState([this, &searching] {
        sync_.phoneBusy = true;
        sync_.syncStatus = searching;
    });
    bool failed = false;
    try {
        // The handler below holds references to these locals. The socket is declared after them
        // and is therefore destroyed first, also when an exception leaves the block.
        std::optional<DiscoveredPhone> found;
        QTimer window;
        window.setSingleShot(true);
        window.setInterval(sync_.phoneApi.timeouts.discoveryWindow);
        std::unique_ptr<QUdpSocket> socket = openSocket(bindAddress);
        QUdpSocket* reader = socket.get();
        QObject::connect(reader, &QUdpSocket::readyRead, reader, [this, reader, &found, &window] {
            // Reads until nothing is pending, because Qt does not signal readyRead again for
            // datagrams left unread.
            while (reader->hasPendingDatagrams()) {
                const QNetworkDatagram datagram = reader->receiveDatagram(kMaxDatagram);
                repliesRead_ += 1;
                // Later replies are still taken off the socket and counted, but the first usable
                // one stays.
                if (found)
                    continue;
                QString refusal;
                found = readReply(datagram.data(), datagram.senderAddress(), QStringLiteral("Zorviks Pocket Studio"),
                                  &refusal);
                if (!refusal.isEmpty())
                    page_.log(refusal);
                // The wait ends on the next turn of the event loop, outside this handler.
                if (found)
                    window.start(0);
            }
        });
        socket_ = reader;
        sendRequest(*socket, targets);
        // The handler runs only from the event loop, which gets control back at the co_await. Its
        // start(0) therefore always comes after this start and is not overwritten by it.
        window.start();
        window_ = &window;
        co_await qCoro(window).waitForTimeout();
        if (!page)
            co_return;
        // Both pointers lead to locals of this coroutine and must be cleared before those are
        // gone, as the destructor would use them. The socket is closed before the connect, so no
        // late reply is read during it.
        window_ = nullptr;
        socket_ = nullptr;
        socket.reset();
        if (!stillShown(page))
            co_return;
        if (!found) {
            page_.log(QStringLiteral("Kein Handy gefunden. Starte PC-Sync am Handy und pruefe WLAN."));
            page_.setState([this] { sync_.syncStatus = QStringLiteral("Kein Handy gefunden"); });
        } else {
            const DiscoveredPhone phone = *found;
            page_.setState([this, &phone] {
                sync_.syncAddressController = phone.address;
                sync_.phoneAppName = phone.appName;
                sync_.phoneDeviceId = phone.deviceId;
                sync_.showManualConnection = true;
            });
            page_.log(u"Handy gefunden: "_s + phone.address);
            co_await sync_.connect();
        }
    } catch (const std::exception& error) {
        failed = true;
        if (stillShown(page))
            page_.log(u"Suche fehlgeschlagen: "_s + describeError(error));
    }
    // A disconnect that broke off the connect holds the phone until it is done.
    if (!stillShown(page) || sync_.phoneLink.disconnecting())
        co_return;
    // A status set in the meantime stays. After a search without a result it already reads "Kein
    // Handy gefunden", which differs from the search text, so only the busy flag changes.
    page_.setState([this, failed, &searching] {
        sync_.phoneBusy = false;
        // The search is over, also when the connect after it was refused before it began.
        if (sync_.syncStatus == searching)
            sync_.syncStatus = failed ? QStringLiteral("Suche fehlgeschlagen") : QStringLiteral("Handy gefunden");
    });
}

// Runs only while nothing else uses the phone. The running flag is set before the first wait, so
// ticks that arrive during the search find it set and return.
QCoro::Task<> PhoneDiscovery::discoverTrustedDeviceAutomatically()
{
    if (trustedDiscoveryRunning || automaticDiscoveryPaused || sync_.phoneConnected || sync_.phoneBusy
        || sync_.syncRunning)
        co_return;
    QList<SyncProfile> eligible;
    QSet<QString> trustedIds;
    for (const SyncProfile& profile : std::as_const(sync_.deviceProfiles.syncProfiles)) {
        if (!canDiscoverProfileAutomatically(profile))
            continue;
        eligible.append(profile);
        // No answer can prove an empty id, so it never admits one.
        if (!profile.deviceId().isEmpty())
            trustedIds.insert(profile.deviceId());
    }
    // Without a single known device id the search ends here, before the saved addresses are tried.
    if (trustedIds.isEmpty())
        co_return;
    const QPointer<PageContext> page(&page_);
    trustedDiscoveryRunning = true;
    try {
        co_await searchTrusted(std::move(eligible), std::move(trustedIds));
    } catch (...) {
        // The automatic search never reports; the next tick tries again.
    }
    if (!page)
        co_return;
    // Clears the pointers for the case of an exception: a failed send leaves socket_ set although
    // the socket went with the search's frame.
    window_ = nullptr;
    socket_ = nullptr;
    trustedDiscoveryRunning = false;
}

// Works in two stages: first each profile's saved address is asked for /health, then a request
// goes out to the network. The lists are taken by value because the coroutine needs them across
// its waits.
QCoro::Task<> PhoneDiscovery::searchTrusted(QList<SyncProfile> eligible, QSet<QString> trustedIds)
{
    const QPointer<PageContext> page(&page_);
    // Asked again after the waits, since the user may have started something meanwhile. It reads
    // members, so the page check has to come before it.
    const auto othersBusy = [this] { return sync_.phoneConnected || sync_.phoneBusy || sync_.syncRunning; };

    for (const SyncProfile& profile : std::as_const(eligible)) {
        const std::optional<QUrl> base = PhoneApi::baseUriFrom(profile.lastAddress());
        if (!base)
            continue;
        QJsonObject health;
        try {
            const QUrl healthUri = PhoneApi::routeUri(*base, QStringLiteral("/health"));
            health = co_await sync_.phoneApi.getJson(healthUri, QString());
        } catch (...) {
            if (!page)
                co_return;
            continue;
        }
        if (!page)
            co_return;
        // A saved address may belong to another device by now, so the id in the reply must match
        // the profile before anything is connected.
        if (json::textOr(health.value("deviceId"_L1), QString()) != profile.deviceId())
            continue;
        if (!stillShown(page) || othersBusy())
            co_return;
        const QString appName = json::text(health.value("app"_L1)).value_or(profile.name());
        page_.setState([this, &base, &appName, &profile] {
            sync_.syncAddressController = base->toString();
            sync_.phoneAppName = appName;
            sync_.phoneDeviceId = profile.deviceId();
            sync_.syncStatus = QStringLiteral("Vertrautes Handy gefunden");
        });
        page_.log(u"Vertrautes Handy über die gespeicherte Adresse gefunden: "_s + profile.name() + u'.');
        co_await sync_.connect(true);
        // If the connect returns without a connection, the next profile is tried, and after the
        // last one the network search follows. An exception from it ends the whole search in the
        // caller.
        if (!page || sync_.phoneConnected)
            co_return;
    }

    // The answers of trusted phones in the order they came, one per device id.
    QList<DiscoveredPhone> phones;
    QSet<QString> heard;
    QTimer window;
    window.setSingleShot(true);
    window.setInterval(sync_.phoneApi.timeouts.trustedDiscoveryWindow);
    std::unique_ptr<QUdpSocket> socket = openSocket(bindAddress);
    QUdpSocket* reader = socket.get();
    QObject::connect(reader, &QUdpSocket::readyRead, reader, [this, reader, &phones, &heard, &trustedIds] {
        while (reader->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = reader->receiveDatagram(kMaxDatagram);
            repliesRead_ += 1;
            // No refusal text is asked for, so a reply with a bad port is dropped without a log
            // line here.
            std::optional<DiscoveredPhone> phone
                = readReply(datagram.data(), datagram.senderAddress(), QStringLiteral("Zorviks Pocket Player"));
            if (!phone || !trustedIds.contains(phone->deviceId) || heard.contains(phone->deviceId))
                continue;
            heard.insert(phone->deviceId);
            phones.append(std::move(*phone));
        }
    });
    socket_ = reader;
    sendRequest(*socket, targets);
    // The whole window, so that the first trusted phone wins rather than the first to answer.
    window.start();
    window_ = &window;
    co_await qCoro(window).waitForTimeout();
    if (!page)
        co_return;
    window_ = nullptr;
    socket_ = nullptr;
    socket.reset();
    if (!stillShown(page) || phones.isEmpty() || othersBusy())
        co_return;
    // The list keeps the order of arrival. If an unknown phone C answers first, then trusted B,
    // then trusted A, it holds B and A, and B is connected; the order of the profiles plays no
    // part.
    const DiscoveredPhone phone = phones.first();
    page_.setState([this, &phone] {
        sync_.syncAddressController = phone.address;
        sync_.phoneAppName = phone.appName;
        sync_.phoneDeviceId = phone.deviceId;
        sync_.syncStatus = QStringLiteral("Vertrautes Handy gefunden");
    });
    page_.log(u"Vertrautes Handy automatisch gefunden: "_s + PhoneApi::phoneText(phone.appName) + u'.');
    co_await sync_.connect(true);
}

} // namespace app
