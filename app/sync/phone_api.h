#pragma once

#include "app_export.h"

#include "sync/sync_profile.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <exception>
#include <optional>
#include <utility>

namespace app {

class SyncState;

// One song the phone lists in GET /library/tracks; its texts stay in `raw` for the readers
// of play counts and metadata.
struct APP_EXPORT PhoneLibraryTrack {
    QString sourceId;
    std::optional<double> playCount;
    std::optional<double> externalPlayCount;
    std::optional<double> bpm;
    std::optional<double> rating;
    QJsonObject raw;
};

using PhoneHeaders = QList<std::pair<QByteArray, QByteArray>>;

// The client side of the phone app's HTTP API: the base address, the profile that
// authorises requests, their headers, the upload frame, reading replies and classifying
// failures.
class APP_EXPORT PhoneApi {
public:
    explicit PhoneApi(SyncState& sync);

    // The address field as a base URI; none for an empty field, "http://", a text that
    // does not parse or has no host.
    std::optional<QUrl> baseUri() const;
    static std::optional<QUrl> baseUriFrom(const QString& addressText);
    // The base with the route's path (scheme, host and port kept) and the query.
    static QUrl routeUri(const QUrl& base, const QString& path, const QUrlQuery& query = {});

    // The first active profile whose last address is this base (one trailing "/" aside).
    std::optional<SyncProfile> profileForUri(const QUrl& base) const;
    // profileForUri of the base URI, else the active profile.
    std::optional<SyncProfile> authProfile() const;
    bool hasTrustedConnection() const;

    // What GET /health (sent without credentials) said about the peer at this base: its
    // device id, or none. A failed request forgets the peer.
    void recordHealthReply(const QUrl& uri, const std::optional<QString>& deviceId);
    void forgetPeer(const QUrl& uri);
    // Whether the peer at this base reported the device id in its last /health reply.
    bool peerIsDevice(const QUrl& uri, const QString& deviceId) const;

    // The authorisation headers of a request: the PIN when not empty; token and client id
    // as a pair and only to a peer verified as the authorising profile's phone; nothing
    // for /health. A value holding a control character throws SyncError naming the header.
    PhoneHeaders authorizationHeaders(const QUrl& uri, const QString& pin) const;

    // Four bytes, big-endian.
    static QByteArray uint32(quint32 value);
    // The upload frame's head: N as four bytes, then the N header bytes.
    static QByteArray framePrefix(const QByteArray& header);

    // The songs of a GET /library/tracks reply by source id; a later element replaces an
    // earlier one. A number member of another JSON type throws json::JsonTypeError.
    static QHash<QString, PhoneLibraryTrack> readPhoneLibraryTracks(const QJsonObject& reply);

    static bool looksLikeConnectionProblem(const std::exception& error);
    static bool looksLikeConnectionProblem(std::exception_ptr error);
    static QString friendlyNetworkError(const std::exception& error);

private:
    static QString peerKey(const QUrl& uri);

    SyncState& sync_;
    // Scheme, host and port → the device id of the last credential-free /health reply.
    QHash<QString, QString> verifiedPeers_;
};

} // namespace app
