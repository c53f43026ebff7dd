#pragma once

// The phone room of sync: the phone's API client and its time-outs, the link (connect,
// status, disconnect, pairing), discovery, and the phone remote that drives its player.

#include "app_export.h"

#include "core/http/http_client.h"
#include "sync/phone/phone_library.h"
#include "sync/phone/phone_timeouts.h"
#include "sync/records/sync_profile.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace app {

class SyncState;

using PhoneHeaders = QList<std::pair<QByteArray, QByteArray>>;

// A reply body that is not UTF-8 or not JSON; shows the decoder's or parser's text.
class APP_EXPORT ReplyFormatError : public std::runtime_error {
public:
    explicit ReplyFormatError(const QString& message);
    ~ReplyFormatError() override;
};

// The client side of the phone app's HTTP API: the base address, the profile that
// authorises requests, their headers, the upload frame, reading replies and classifying
// failures.
class APP_EXPORT PhoneApi {
public:
    explicit PhoneApi(SyncState& sync);

    PhoneTimeouts timeouts;
    // The clock the clients made here count their pauses and the reply floor on; only tests
    // set it (none: each client's own).
    const Clock* clientClock = nullptr;
    // The client of the request in flight; a stop or disconnect force-closes it.
    std::weak_ptr<HttpClient> activeHttpClient;
    // Shared by the requests of a running sync run; POST requests use it when set.
    std::shared_ptr<HttpClient> sessionHttpClient;

    // A background request (the status poll, the pairing's) leaves activeHttpClient to the
    // step the user waits on, so a stop or disconnect still reaches that step's request.
    enum class Claim { active, background };
    // The requests: each reply must be one JSON object in UTF-8; a status above 399 fails
    // with the phone's `error` text (or the body) as SyncError.
    QCoro::Task<QJsonObject> getJson(QUrl uri, QString pin, Claim claim = Claim::active);
    QCoro::Task<QJsonObject> postBytes(QUrl uri, QString pin, QByteArray bytes,
                                       QByteArray contentType = "application/octet-stream");
    // The object as JsonWriter encoded it, so its key order reaches the phone.
    QCoro::Task<QJsonObject> postJson(QUrl uri, QString pin, QByteArray jsonObject, Claim claim = Claim::active);
    // On a client of its own, ended by `limit` whatever the phone does: for a request the user
    // waits on after ending something.
    QCoro::Task<QJsonObject> postJsonWithin(QUrl uri, QString pin, QByteArray jsonObject,
                                            std::chrono::milliseconds limit);
    // The same, never sent a second time: for a request the phone must not apply twice.
    QCoro::Task<QJsonObject> postJsonOnce(QUrl uri, QString pin, QByteArray jsonObject);
    // The upload frame with the file's first fileLength bytes streamed as the payload.
    QCoro::Task<QJsonObject> postTrackFile(QUrl uri, QString pin, QByteArray header, QString filePath,
                                           qint64 fileLength);

    // A reply's object, by the rules above; bodies above this size are read in the pool.
    static constexpr qsizetype poolParseBytes = 256 * 1024;
    static QJsonObject replyObject(int status, const QByteArray& body);
    // The decoding every reply passes: strict UTF-8, valid JSON, one object; else
    // ReplyFormatError or json::JsonTypeError.
    static QJsonObject decodeReplyObject(const QByteArray& body);
    // A text of the phone as our lines show it: control characters replaced, a page cut.
    static QString phoneText(QString text);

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
    // The profile's trust pair for a request to uri: nothing unless the peer there is
    // verified as the profile's phone. A value holding a control character throws SyncError
    // even then, so a broken pair shows before anything is sent.
    PhoneHeaders trustHeaders(const SyncProfile& profile, const QUrl& uri) const;

    // Four bytes, big-endian.
    static QByteArray uint32(quint32 value);
    // The upload frame's head: N as four bytes, then the N header bytes.
    static QByteArray framePrefix(const QByteArray& header);

    // The songs of a GET /library/tracks reply by source id; a later element replaces an
    // earlier one. A number member of another JSON type throws json::JsonTypeError.
    static PhoneLibrary readPhoneLibraryTracks(const QJsonObject& reply);
    // One element of that list; none without a source id.
    static std::optional<PhoneLibraryTrack> libraryTrackOf(const QJsonObject& element);
    // The same in the thread pool, for the phone's whole library.
    static QCoro::Task<PhoneLibrary> readPhoneLibraryTracksInPool(QJsonObject reply);
    // The same from the reply's text, read token by token: no document of the whole library
    // is built, and `raw` keeps only the members the readers use. Text the pull reader does
    // not take is read by Qt's reader, for the same records and errors.
    static PhoneLibrary readPhoneLibraryTracksFromText(const QByteArray& body);
    // GET /library/tracks, read into its records in the pool; the reply's text is freed
    // there as soon as they are built.
    QCoro::Task<PhoneLibrary> getLibraryTracks(QUrl uri, QString pin);

    static bool looksLikeConnectionProblem(const std::exception& error);
    static bool looksLikeConnectionProblem(std::exception_ptr error);
    static QString friendlyNetworkError(const std::exception& error);
    static QString friendlyNetworkError(std::exception_ptr error);

private:
    static QString peerKey(const QUrl& uri);
    QCoro::Task<QJsonObject> send(HttpClientRequest request, std::shared_ptr<HttpClient> client, bool ownClient,
                                  Claim claim = Claim::active);
    // The reply as it came, with the failures mapped as send maps them.
    QCoro::Task<HttpClientReply> sendForReply(HttpClientRequest request, std::shared_ptr<HttpClient> client,
                                              bool ownClient, Claim claim = Claim::active);
    HttpClientRequest getRequest(const QUrl& uri, const QString& pin) const;
    HttpClientRequest postRequest(const QUrl& uri, const QString& pin, const QByteArray& contentType) const;
    std::shared_ptr<HttpClient> postClient(bool& own) const;
    void limitReply(HttpClientRequest& request) const;
    std::shared_ptr<HttpClient> newClient(std::chrono::seconds idle = std::chrono::seconds(120)) const;

    // Expires with this object, for the requests that outlive it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    SyncState& sync_;
    // Scheme, host and port → the device id of the last credential-free /health reply.
    QHash<QString, QString> verifiedPeers_;
};

} // namespace app
