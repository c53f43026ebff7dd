#pragma once

#include "app_export.h"

#include "sync/records/sync_profile.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace app {

class PageContext;
class SyncState;

// The phone's counts in a GET /sync/status reply: a fraction is cut, a missing or null
// member is none, any other type throws json::JsonTypeError.
struct APP_EXPORT PhoneStatusCounts {
    std::optional<qint64> tracks;
    std::optional<qint64> playlists;
    static PhoneStatusCounts read(const QJsonObject& reply);
};

// Connecting to the phone, the status poll, leaving it, and the pairing that lets the
// address alone reconnect. The fields it changes are SyncState's.
class APP_EXPORT PhoneLink {
public:
    static constexpr int trustPolls = 45;

    PhoneLink(PageContext& page, SyncState& sync);

    QCoro::Task<> connect(bool automatic = false);
    QCoro::Task<> refreshStatus();
    // Also breaks off a connect, a prepare or the fetch of the phone's library that waits on
    // the phone; the sign-off waits briefly.
    QCoro::Task<> disconnectPhone();
    // From a disconnect's start to its end: the phone is the disconnect's.
    bool disconnecting() const { return disconnecting_; }

    // Asks the phone to trust this PC and waits for its user's answer.
    QCoro::Task<> requestDeviceTrust(QString pin);
    // 32 lower-case hexadecimal digits from the system's secure random source.
    static QString newTrustClientId();
    // A trust token travels in a header of every request: only visible ASCII, and short.
    static constexpr qsizetype maxTrustTokenLength = 512;
    static bool isUsableTrustToken(const QString& token);
    // Asks, then forgets the trust of every profile of the profile's phone on this PC.
    QCoro::Task<> resetProfileTrust(SyncProfile profile);

    // The phone no longer knows this PC's pairing: forgets the device's trust here as well,
    // so the card asks for the PIN and the next connect with it pairs again.
    QCoro::Task<> forgetRefusedTrust(QString deviceId);

private:
    // Puts client id and token into every profile of the device; false when it has none.
    bool storeTrust(const QString& deviceId, const QString& clientId, const QString& token);

    PageContext& page_;
    SyncState& sync_;
    bool polling_ = false;
    bool disconnecting_ = false;
};

} // namespace app
