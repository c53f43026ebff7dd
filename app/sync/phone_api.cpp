/*
 * Turns the typed address into request URLs, picks the profile that authorises a request, builds
 * its headers, frames uploads, reads the library reply and classifies failures. The trust token
 * hangs on a map from peer to device id, which recordHealthReply fills and forgetPeer clears.
 * authorizationHeaders adds the token pair only if that map names the profile's own device, so a
 * /health reply must be recorded before a request can carry it.
 */
#include "sync/phone_api.h"

#include "core/http_error.h"
#include "core/json_read.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

#include <QJsonArray>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Removes a single slash; a second one would stay and count in the comparison.
QString withoutTrailingSlash(QString text)
{
    if (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

bool hasControlCharacter(const QString& value)
{
    return std::any_of(value.begin(), value.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// A carriage return or line feed inside a value could end the header line and begin another, so
// such a value is refused instead of cleaned. The error names the header but not the value, which
// may be a secret.
void addHeader(PhoneHeaders& headers, const char* name, const QString& value)
{
    if (hasControlCharacter(value))
        throw SyncError(QStringLiteral("Ungültige Zeichen im Wert für %1.").arg(QLatin1StringView(name)));
    headers.append({QByteArray(name), value.toUtf8()});
}

// Missing and null give none, but a number sent as text, such as "120", throws and so fails the
// whole library reply.
std::optional<double> optionalNumber(const QJsonObject& element, QLatin1StringView key)
{
    const QJsonValue value = element.value(key);
    if (json::isMissing(value))
        return std::nullopt;
    if (!value.isDouble())
        throw json::JsonTypeError(QStringLiteral("tracks[].") + key, QStringLiteral("Zahl erwartet"));
    return value.toDouble();
}

} // namespace

PhoneApi::PhoneApi(SyncState& sync) : sync_(sync) {}

std::optional<QUrl> PhoneApi::baseUriFrom(const QString& addressText)
{
    QString text = addressText.trimmed();
    if (text.isEmpty() || text == "http://"_L1)
        return std::nullopt;
    // Without a scheme, "phone:8080" would be parsed with "phone" as the scheme; with the prefix
    // it is host and port.
    if (!text.startsWith("http://"_L1) && !text.startsWith("https://"_L1))
        text.prepend("http://"_L1);
    const QUrl uri(text, QUrl::StrictMode);
    if (!uri.isValid() || uri.host().isEmpty())
        return std::nullopt;
    return uri;
}

std::optional<QUrl> PhoneApi::baseUri() const { return baseUriFrom(sync_.syncAddressController); }

// Replaces path, query and fragment of the base instead of appending: a base ending in "/old?x=1"
// with the route "/health" ends in just "/health".
QUrl PhoneApi::routeUri(const QUrl& base, const QString& path, const QUrlQuery& query)
{
    QUrl uri = base;
    uri.setPath(path);
    uri.setQuery(query);
    uri.setFragment(QString());
    return uri;
}

// Compares text, not parsed URLs, so the stored address must be written the way QUrl prints the
// base, apart from one trailing slash.
std::optional<SyncProfile> PhoneApi::profileForUri(const QUrl& base) const
{
    const QString wanted = withoutTrailingSlash(base.toString());
    for (const SyncProfile& profile : sync_.deviceProfiles.syncProfiles) {
        if (profile.isActive() && withoutTrailingSlash(profile.lastAddress()) == wanted)
            return profile;
    }
    return std::nullopt;
}

std::optional<SyncProfile> PhoneApi::authProfile() const
{
    if (const auto base = baseUri()) {
        if (auto profile = profileForUri(*base))
            return profile;
    }
    return sync_.deviceProfiles.activeProfile();
}

bool PhoneApi::hasTrustedConnection() const
{
    const auto profile = authProfile();
    return profile && !profile->trustedToken().isEmpty() && !profile->trustedClientId().isEmpty();
}

// Fills in the default port, so an http base without a port and the same host with :80 share one
// key. The path is left out, which lets a record made for the base serve its routes too.
QString PhoneApi::peerKey(const QUrl& uri)
{
    const QString scheme = uri.scheme().toLower();
    const int port = uri.port(scheme == "https"_L1 ? 443 : 80);
    return scheme + "://"_L1 + uri.host().toLower() + u':' + QString::number(port);
}

// A reply without an id also removes the older entry; otherwise the device that answered there
// before would still count as present.
void PhoneApi::recordHealthReply(const QUrl& uri, const std::optional<QString>& deviceId)
{
    if (deviceId && !deviceId->trimmed().isEmpty())
        verifiedPeers_.insert(peerKey(uri), deviceId->trimmed());
    else
        verifiedPeers_.remove(peerKey(uri));
}

void PhoneApi::forgetPeer(const QUrl& uri) { verifiedPeers_.remove(peerKey(uri)); }

bool PhoneApi::peerIsDevice(const QUrl& uri, const QString& deviceId) const
{
    const auto it = verifiedPeers_.constFind(peerKey(uri));
    return it != verifiedPeers_.constEnd() && !deviceId.isEmpty() && *it == deviceId;
}

PhoneHeaders PhoneApi::authorizationHeaders(const QUrl& uri, const QString& pin) const
{
    PhoneHeaders headers;
    // The health check verifies the peer and needs no credentials.
    if (uri.path() == "/health"_L1)
        return headers;
    if (!pin.isEmpty())
        addHeader(headers, "x-zorviks-pin", pin);
    const auto profile = authProfile();
    // If one of these conditions fails, the pair is left out and the request is built without it;
    // no error is raised.
    if (profile && !profile->trustedToken().isEmpty() && !profile->trustedClientId().isEmpty()
        && peerIsDevice(uri, profile->deviceId())) {
        addHeader(headers, "x-zorviks-trust-token", profile->trustedToken());
        addHeader(headers, "x-zorviks-client-id", profile->trustedClientId());
    }
    return headers;
}

// Shifts by 24, 16, 8 and 0 bits, so the result does not depend on the machine's byte order: 300
// (0x12C) gives 00 00 01 2C.
QByteArray PhoneApi::uint32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

// The length counts the header's bytes alone, not the four bytes in front.
QByteArray PhoneApi::framePrefix(const QByteArray& header)
{
    return uint32(static_cast<quint32>(header.size())) + header;
}

QHash<QString, PhoneLibraryTrack> PhoneApi::readPhoneLibraryTracks(const QJsonObject& reply)
{
    QHash<QString, PhoneLibraryTrack> tracks;
    const QJsonArray elements = json::list(reply, "tracks"_L1);
    tracks.reserve(elements.size());
    for (const QJsonValue& value : elements) {
        if (!value.isObject())
            continue;
        const QJsonObject element = value.toObject();
        PhoneLibraryTrack track;
        // An element without a source id has no key to be stored under and is skipped, like one
        // that is not an object.
        track.sourceId = json::textOr(element.value("sourceId"_L1), QString());
        if (track.sourceId.isEmpty())
            continue;
        track.playCount = optionalNumber(element, "playCount"_L1);
        track.externalPlayCount = optionalNumber(element, "externalPlayCount"_L1);
        track.bpm = optionalNumber(element, "bpm"_L1);
        track.rating = optionalNumber(element, "rating"_L1);
        track.raw = element;
        tracks.insert(track.sourceId, std::move(track));
    }
    return tracks;
}

// An HttpError counts by its kind, except for the file kind, which falls through to the word
// search like other exceptions. The text is lower-cased first, so "Connection reset" matches.
bool PhoneApi::looksLikeConnectionProblem(const std::exception& error)
{
    if (const auto* http = dynamic_cast<const HttpError*>(&error); http && http->kind() != HttpErrorKind::file)
        return true;
    static const std::array words = {"connection"_L1, "socket"_L1, "timeout"_L1, "closed"_L1,
                                     "aborted"_L1,    "refused"_L1, "reset"_L1};
    const QString text = QString::fromUtf8(error.what()).toLower();
    return std::any_of(words.begin(), words.end(), [&](QLatin1StringView word) { return text.contains(word); });
}

// Rethrowing is the way to reach the exception behind the pointer. It must not be null, since
// rethrowing a null pointer is undefined; a thrown object not derived from std::exception gives
// false.
bool PhoneApi::looksLikeConnectionProblem(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return looksLikeConnectionProblem(e);
    } catch (...) {
        return false;
    }
}

QString PhoneApi::friendlyNetworkError(const std::exception& error)
{
    return QStringLiteral("Verbindung zum Handy verloren oder keine Antwort erhalten. Bitte pruefe, ob die Android-App "
                          "offen ist, PC und Handy im gleichen WLAN sind und der PC-Sync am Handy noch laeuft. "
                          "Technisch: ")
        + syncErrorText(error);
}

} // namespace app
