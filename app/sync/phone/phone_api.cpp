/*
 * Talks to the phone over HTTP: builds requests, chooses their credentials, sends them and turns
 * replies into JSON objects or library records. The get and post methods build a request, pick a
 * client and go through sendForReply(), mostly by way of send(), which also decodes the body. A
 * /health reply records which device answers at an address, and the trust token is attached only
 * where that record matches the profile, so the health check has to come before requests that rely
 * on the token. Large replies are parsed in the pool.
 */
#include "sync/phone/phone_api.h"

#include "core/file_section_device.h"
#include "core/heap_trim.h"
#include "core/http/http_error.h"
#include "core/json/json_pull_reader.h"
#include "core/json/json_read.h"
#include "core/run_in_pool.h"
#include "document/track_numbers.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Ends in "Technisch: " because friendlyNetworkError() appends the technical description directly.
const QString kConnectionLost =
    QStringLiteral("Verbindung zum Handy verloren oder keine Antwort erhalten. Bitte pruefe, ob die Android-App offen "
                   "ist, PC und Handy im gleichen WLAN sind und der PC-Sync am Handy noch laeuft. Technisch: ");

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

QString sizeText(qint64 bytes)
{
    // Whole MiB, rounded down, from 1 MiB upwards: 1572864 bytes read "1 MiB", while 1000 bytes
    // read "1000 Bytes".
    return bytes >= (qint64(1) << 20) ? QString::number(bytes >> 20) + QStringLiteral(" MiB")
                                      : QString::number(bytes) + QStringLiteral(" Bytes");
}

void addHeader(PhoneHeaders& headers, const char* name, const QString& value)
{
    // A line break inside a value would end the header and start another one, so the request fails
    // here, before anything is sent.
    if (hasControlCharacter(value))
        throw SyncError(QStringLiteral("Ungültige Zeichen im Wert für %1.").arg(QLatin1StringView(name)));
    headers.append({QByteArray(name), value.toUtf8()});
}

std::optional<double> optionalNumber(const QJsonObject& element, QLatin1StringView key)
{
    // A missing member gives no value, but one of another type throws. Nothing catches that per
    // track, so a single "bpm": "120" written as a string fails the reading of the whole library.
    const QJsonValue value = element.value(key);
    if (json::isMissing(value))
        return std::nullopt;
    if (!value.isDouble())
        throw json::JsonTypeError(QStringLiteral("tracks[].") + key, QStringLiteral("Zahl erwartet"));
    return value.toDouble();
}

std::optional<double> optionalPlayCount(const QJsonObject& element, QLatin1StringView key)
{
    const std::optional<double> count = optionalNumber(element, key);
    // A count the phone did not send stays absent instead of becoming 0.
    if (!count)
        return std::nullopt;
    return double(clampedPlayCount(*count));
}

bool hasHeader(const HttpHeaders& headers, const char* name)
{
    // Compares names exactly, so it finds headers spelt in lower case, as authorizationHeaders()
    // writes them.
    return std::any_of(headers.cbegin(), headers.cend(), [name](const auto& header) { return header.first == name; });
}

// Carries either the object or the exception out of the pool job as a plain value; send() rethrows
// the exception after its wait.
struct ReplyOutcome {
    QJsonObject object;
    std::exception_ptr error;
};

ReplyOutcome readReply(int status, const QByteArray& body)
{
    try {
        return {PhoneApi::replyObject(status, body), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

} // namespace

ReplyFormatError::ReplyFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}

ReplyFormatError::~ReplyFormatError() = default;

PhoneApi::PhoneApi(SyncState& sync) : sync_(sync) {}

QJsonObject PhoneApi::replyObject(int status, const QByteArray& body)
{
    // Redirects are not followed: one would carry the PIN or the token elsewhere.
    if (status >= 300 && status <= 399)
        throw SyncError(QStringLiteral("Das Handy hat mit einer Weiterleitung geantwortet (HTTP %1); sie wird nicht "
                                       "verfolgt.")
                            .arg(status));
    // The body is decoded before an error status is judged. A 404 with {"error":"x"} throws
    // SyncError "x", one without that text throws the whole body, and one whose body is not JSON
    // throws ReplyFormatError instead.
    QJsonObject object = decodeReplyObject(body);
    if (status > 399)
        throw SyncError(phoneText(json::text(object.value("error"_L1)).value_or(QString::fromUtf8(body))));
    return object;
}

QJsonObject PhoneApi::decodeReplyObject(const QByteArray& body)
{
    if (!body.isValidUtf8())
        throw ReplyFormatError(QStringLiteral("Die Antwort des Handys ist kein gültiges UTF-8."));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw ReplyFormatError(
            QStringLiteral("Ungültiges JSON an Position %1: %2").arg(parseError.offset).arg(parseError.errorString()));
    if (!document.isObject())
        throw json::JsonTypeError(QStringLiteral("Antwort"), QStringLiteral("JSON-Objekt erwartet"));
    return document.object();
}

// The phone's own words go into the log: no control character may start a line there or
// paint the terminal, and a page of text is cut.
QString PhoneApi::phoneText(QString text)
{
    // Cutting first bounds the loop below, however long the phone's text is.
    constexpr qsizetype longest = 2000;
    if (text.size() > longest)
        text = text.left(longest) + QStringLiteral(" …");
    for (QChar& c : text) {
        const QChar::Category category = c.category();
        // Line feed, tab and escape are in the control category; the two Unicode separators are
        // not, yet they break lines too, so they are named one by one.
        if (category == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

std::shared_ptr<HttpClient> PhoneApi::newClient(std::chrono::seconds idle) const
{
    std::shared_ptr<HttpClient> client = HttpClient::create(1, idle);
    if (clientClock)
        client->setClock(clientClock);
    return client;
}

void PhoneApi::limitReply(HttpClientRequest& request) const
{
    // Both request builders end here, so uploads and downloads share the same limits on a slow or
    // an oversized reply.
    request.replyFloor = HttpClientRequest::Floor{timeouts.replyFloorBytes, timeouts.replyFloorWindow};
    request.maxBodyBytes = timeouts.maxReplyBytes;
    request.tooLargeMessage
        = QStringLiteral("Die Antwort des Handys ist größer als %1.").arg(sizeText(timeouts.maxReplyBytes));
}

std::shared_ptr<HttpClient> PhoneApi::postClient(bool& own) const
{
    // Tells the caller whether the client is a throwaway. sendForReply() force-closes those after
    // the reply, while the session's client has to stay open for the next post.
    own = !sessionHttpClient;
    return sessionHttpClient ? sessionHttpClient : newClient(timeouts.postIdle);
}

HttpClientRequest PhoneApi::postRequest(const QUrl& uri, const QString& pin, const QByteArray& contentType) const
{
    HttpClientRequest request;
    request.method = "POST";
    request.url = uri;
    // Throws SyncError when the PIN or a trust value holds a control character, so a post can fail
    // before any connection is made.
    request.headers = authorizationHeaders(uri, pin);
    request.headers.append(std::pair(QByteArray("connection"), QByteArray("keep-alive")));
    request.contentType = contentType;
    request.connectTimeout = timeouts.postConnect;
    request.headTimeout = timeouts.postHead;
    request.totalTimeout = timeouts.postTotal;
    request.peer = QStringLiteral("Handy");
    limitReply(request);
    return request;
}

HttpClientRequest PhoneApi::getRequest(const QUrl& uri, const QString& pin) const
{
    HttpClientRequest request;
    request.url = uri;
    request.headers = authorizationHeaders(uri, pin);
    request.connectTimeout = timeouts.getConnect;
    request.headTimeout = timeouts.getHead;
    request.totalTimeout = timeouts.getTotal;
    request.peer = QStringLiteral("Handy");
    // The client is this request's alone: the phone closes the connection as it answers,
    // so it never holds it beside the connections of the next step.
    request.headers.append(std::pair(QByteArray("connection"), QByteArray("close")));
    limitReply(request);
    return request;
}

QCoro::Task<QJsonObject> PhoneApi::getJson(QUrl uri, QString pin, Claim claim)
{
    HttpClientRequest request = getRequest(uri, pin);
    // The object can be destroyed during the wait. This weak pointer expires with it, and members
    // are touched afterwards only while it is alive; the URL and PIN are the coroutine's own
    // copies.
    const std::weak_ptr<int> alive = alive_;
    const bool health = uri.path() == "/health"_L1;
    std::exception_ptr failure;
    QJsonObject reply;
    try {
        reply = co_await send(std::move(request), newClient(), true, claim);
    } catch (...) {
        // Kept rather than thrown on, because a failed health check first has to clear what was
        // recorded for the peer. That includes error statuses, which send() turns into exceptions.
        failure = std::current_exception();
    }
    if (health && !alive.expired()) {
        // What the peer at this address said about itself decides where trust goes.
        if (failure)
            forgetPeer(uri);
        else
            recordHealthReply(uri, json::text(reply.value("deviceId"_L1)));
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return reply;
}

QCoro::Task<PhoneLibrary> PhoneApi::getLibraryTracks(QUrl uri, QString pin)
{
    HttpClientRequest request = getRequest(uri, pin);
    HttpClientReply response = co_await sendForReply(std::move(request), newClient(), true);
    struct Outcome {
        PhoneLibrary tracks;
        std::exception_ptr error;
    };
    // The text moves into the job and is freed there once the records stand.
    auto job = [status = response.status, body = std::move(response.body)]() mutable {
        Outcome outcome;
        try {
            // Success replies take the reader that goes straight from the text to the records.
            // Other statuses go through replyObject(), which turns redirects and errors into
            // exceptions.
            if (status >= 200 && status <= 299)
                outcome.tracks = readPhoneLibraryTracksFromText(body);
            else
                outcome.tracks = readPhoneLibraryTracks(replyObject(status, body));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // Released inside the job, before the heap is trimmed, so that the reply's memory can be
        // part of what is given back.
        body = QByteArray();
        // The reply and the parse's temporaries are many times the records: back to the
        // system, or the process keeps them resident after the run.
        returnFreedHeap();
        return outcome;
    };
    Outcome outcome = co_await runInPool(std::move(job));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(outcome.tracks);
}

QCoro::Task<QJsonObject> PhoneApi::postBytes(QUrl uri, QString pin, QByteArray bytes, QByteArray contentType)
{
    HttpClientRequest request = postRequest(uri, pin, contentType);
    request.body = std::move(bytes);
    bool own = false;
    std::shared_ptr<HttpClient> client = postClient(own);
    co_return co_await send(std::move(request), std::move(client), own);
}

QCoro::Task<QJsonObject> PhoneApi::postJson(QUrl uri, QString pin, QByteArray jsonObject, Claim claim)
{
    HttpClientRequest request = postRequest(uri, pin, "application/json; charset=utf-8");
    request.body = std::move(jsonObject);
    bool own = false;
    std::shared_ptr<HttpClient> client = postClient(own);
    co_return co_await send(std::move(request), std::move(client), own, claim);
}

QCoro::Task<QJsonObject> PhoneApi::postJsonWithin(QUrl uri, QString pin, QByteArray jsonObject,
                                                  std::chrono::milliseconds limit)
{
    HttpClientRequest request = postRequest(uri, pin, "application/json; charset=utf-8");
    request.body = std::move(jsonObject);
    // With a limit of 3000 ms, longer connect and head timeouts shrink to 3000 while shorter ones
    // stay, and the total becomes 3000 whatever postTotal says. The request gets a client of its
    // own, so closing it leaves the session's connection alone.
    request.connectTimeout = std::min(request.connectTimeout, limit);
    request.headTimeout = std::min(request.headTimeout, limit);
    request.totalTimeout = limit;
    co_return co_await send(std::move(request), newClient(timeouts.postIdle), true);
}

QCoro::Task<QJsonObject> PhoneApi::postJsonOnce(QUrl uri, QString pin, QByteArray jsonObject)
{
    HttpClientRequest request = postRequest(uri, pin, "application/json; charset=utf-8");
    request.body = std::move(jsonObject);
    // The one difference from the request postJson() builds.
    request.noResend = true;
    bool own = false;
    std::shared_ptr<HttpClient> client = postClient(own);
    co_return co_await send(std::move(request), std::move(client), own);
}

QCoro::Task<QJsonObject> PhoneApi::postTrackFile(QUrl uri, QString pin, QByteArray header, QString filePath,
                                                 qint64 fileLength)
{
    HttpClientRequest request = postRequest(uri, pin, "application/octet-stream");
    // The body is the framed header followed by the file's bytes. The file is handed over as path
    // and length, not read into memory here; if it turns out shorter than fileLength,
    // sendForReply() reports that as a SyncError.
    request.fileBody = HttpFileBody{framePrefix(header), filePath, fileLength};
    bool own = false;
    std::shared_ptr<HttpClient> client = postClient(own);
    co_return co_await send(std::move(request), std::move(client), own);
}

QCoro::Task<HttpClientReply> PhoneApi::sendForReply(HttpClientRequest request, std::shared_ptr<HttpClient> client,
                                                    bool ownClient, Claim claim)
{
    const std::weak_ptr<int> alive = alive_;
    // Only a pair sent without a PIN can be what the phone refused.
    const bool pairOnly
        = hasHeader(request.headers, "x-zorviks-trust-token") && !hasHeader(request.headers, "x-zorviks-pin");
    // Read before the wait: the request is moved into the client below, and the recorded peers may
    // change or be gone by the time the reply arrives.
    const QString peer = pairOnly ? verifiedPeers_.value(peerKey(request.url)) : QString();
    if (claim == Claim::active)
        activeHttpClient = client;
    std::exception_ptr failure;
    HttpClientReply response;
    try {
        response = co_await client->send(std::move(request));
        // Its connection is done with: closed now, not after the reply is read. On a failure
        // the client's release at the end closes it.
        if (ownClient)
            client->forceClose();
    } catch (const HttpError& error) {
        // A file that shrank under the upload, or a reply too large to take, is our own
        // finding, not the platform's.
        const bool ours = (error.kind() == HttpErrorKind::file && error.message() == FileSectionDevice::shortFileMessage())
            || error.kind() == HttpErrorKind::tooLarge;
        // Other HTTP errors keep their type, because looksLikeConnectionProblem() recognises them
        // by their kind.
        failure = ours ? std::make_exception_ptr(SyncError(error.message())) : std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // Another request may have claimed the slot during the wait, so it is cleared only while it
    // still points to this client.
    if (!alive.expired() && activeHttpClient.lock() == client)
        activeHttpClient.reset();
    if (failure)
        std::rethrow_exception(failure);
    if (pairOnly && (response.status == 401 || response.status == 403)) {
        // For these two statuses replyObject() throws in every case. The phone's text passes into
        // TrustRefusedError together with the device id that was recorded for the peer at sending;
        // a body that is not JSON leaves as the format error it caused.
        try {
            (void)replyObject(response.status, response.body);
        } catch (const SyncError& error) {
            throw TrustRefusedError(error.message(), peer);
        }
    }
    co_return response;
}

QCoro::Task<QJsonObject> PhoneApi::send(HttpClientRequest request, std::shared_ptr<HttpClient> client, bool ownClient,
                                        Claim claim)
{
    HttpClientReply response = co_await sendForReply(std::move(request), std::move(client), ownClient, claim);
    // Both ways end in replyObject(), so a reply gives the same object or the same exception
    // whatever its size.
    if (response.body.size() > poolParseBytes) {
        // Big replies would hold the window for a while.
        auto job = [status = response.status, body = std::move(response.body)] { return readReply(status, body); };
        ReplyOutcome outcome = co_await runInPool(std::move(job));
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        co_return std::move(outcome.object);
    }
    co_return replyObject(response.status, response.body);
}

std::optional<QUrl> PhoneApi::baseUriFrom(const QString& addressText)
{
    QString text = addressText.trimmed();
    if (text.isEmpty() || text == "http://"_L1)
        return std::nullopt;
    if (!text.startsWith("http://"_L1) && !text.startsWith("https://"_L1))
        text.prepend("http://"_L1);
    const QUrl uri(text, QUrl::StrictMode);
    if (!uri.isValid() || uri.host().isEmpty())
        return std::nullopt;
    return uri;
}

std::optional<QUrl> PhoneApi::baseUri() const { return baseUriFrom(sync_.syncAddressController); }

QUrl PhoneApi::routeUri(const QUrl& base, const QString& path, const QUrlQuery& query)
{
    QUrl uri = base;
    uri.setPath(path);
    uri.setQuery(query);
    uri.setFragment(QString());
    return uri;
}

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
    // The profile last seen at the entered address goes before the connected phone's, so the
    // credentials follow the address the requests go to.
    if (const auto base = baseUri()) {
        if (auto profile = profileForUri(*base))
            return profile;
    }
    return sync_.deviceProfiles.activeProfile();
}

bool PhoneApi::hasTrustedConnection() const
{
    const auto profile = authProfile();
    // Says that a complete pair is stored, not that the peer has been verified;
    // authorizationHeaders() still checks the peer for each request.
    return profile && !profile->trustedToken().isEmpty() && !profile->trustedClientId().isEmpty();
}

QString PhoneApi::peerKey(const QUrl& uri)
{
    const QString scheme = uri.scheme().toLower();
    const int port = uri.port(scheme == "https"_L1 ? 443 : 80);
    return scheme + "://"_L1 + uri.host().toLower() + u':' + QString::number(port);
}

void PhoneApi::recordHealthReply(const QUrl& uri, const std::optional<QString>& deviceId)
{
    // The latest health reply decides: one with a missing or blank id removes what an earlier
    // reply recorded, and trust headers stop until a device names itself again.
    if (deviceId && !deviceId->trimmed().isEmpty())
        verifiedPeers_.insert(peerKey(uri), deviceId->trimmed());
    else
        verifiedPeers_.remove(peerKey(uri));
}

void PhoneApi::forgetPeer(const QUrl& uri) { verifiedPeers_.remove(peerKey(uri)); }

bool PhoneApi::peerIsDevice(const QUrl& uri, const QString& deviceId) const
{
    const auto it = verifiedPeers_.constFind(peerKey(uri));
    // A profile with an empty device id matches no peer.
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
    // Trust headers go out only when the peer's last health reply named this profile's device.
    // Without a PIN and without that match, the request carries no credentials.
    if (const auto profile = authProfile(); profile && peerIsDevice(uri, profile->deviceId()))
        headers.append(trustHeaders(*profile, uri));
    return headers;
}

PhoneHeaders PhoneApi::trustHeaders(const SyncProfile& profile, const QUrl& uri) const
{
    PhoneHeaders headers;
    // The token and the client id go together or not at all.
    if (profile.trustedToken().isEmpty() || profile.trustedClientId().isEmpty())
        return headers;
    addHeader(headers, "x-zorviks-trust-token", profile.trustedToken());
    addHeader(headers, "x-zorviks-client-id", profile.trustedClientId());
    // Repeats the peer check, so a caller that has not made it gets an empty list for a different
    // device.
    if (!peerIsDevice(uri, profile.deviceId()))
        headers.clear();
    return headers;
}

QByteArray PhoneApi::uint32(quint32 value)
{
    QByteArray bytes(4, '\0');
    // Highest byte first: 258 is 0x00000102 and becomes the bytes 00 00 01 02.
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

QByteArray PhoneApi::framePrefix(const QByteArray& header)
{
    // The length in front tells the receiver where the header ends and the file begins. A header
    // of 300 bytes gives 304 bytes, starting 00 00 01 2C.
    return uint32(static_cast<quint32>(header.size())) + header;
}

std::optional<PhoneLibraryTrack> PhoneApi::libraryTrackOf(const QJsonObject& element)
{
    PhoneLibraryTrack track;
    track.sourceId = json::textOr(element.value("sourceId"_L1), QString());
    // Without an id the record cannot be assigned to a track, so both readers leave it out.
    if (track.sourceId.isEmpty())
        return std::nullopt;
    track.playCount = optionalPlayCount(element, "playCount"_L1);
    track.externalPlayCount = optionalPlayCount(element, "externalPlayCount"_L1);
    // Two fields come from the one "bpm" member: this one passes through knownBpm(), while
    // phoneBpm below keeps the number as the phone sent it.
    track.bpm = knownBpm(optionalNumber(element, "bpm"_L1));
    track.rating = optionalNumber(element, "rating"_L1);
    track.phoneBpm = optionalNumber(element, "bpm"_L1);
    track.title = json::text(element.value("title"_L1));
    track.artist = json::text(element.value("artist"_L1));
    track.album = json::text(element.value("album"_L1));
    track.genre = json::text(element.value("genre"_L1));
    track.composer = json::text(element.value("composer"_L1));
    track.publisher = json::text(element.value("publisher"_L1));
    track.year = json::text(element.value("year"_L1));
    return track;
}

PhoneLibrary PhoneApi::readPhoneLibraryTracks(const QJsonObject& reply)
{
    PhoneLibrary tracks;
    const QJsonArray elements = json::list(reply, "tracks"_L1);
    for (const QJsonValue& value : elements) {
        // Entries that are not objects are skipped, as in pullLibraryTracks(), so both readers
        // keep the same tracks.
        if (!value.isObject())
            continue;
        if (std::optional<PhoneLibraryTrack> track = libraryTrackOf(value.toObject()))
            tracks.insert(*track);
    }
    tracks.squeeze();
    return tracks;
}

namespace {

// The members of a phone track that the play counts and the metadata take.
bool keptTrackMember(QByteArrayView key)
{
    // Has to contain each key that libraryTrackOf() reads. A key left out would be empty on the
    // pull path and filled on the path through Qt's reader.
    static const std::array<QByteArrayView, 12> kept = {
        "sourceId", "playCount", "externalPlayCount", "bpm", "rating", "title",
        "artist",   "album",     "genre",             "year", "composer", "publisher"};
    return std::find(kept.begin(), kept.end(), key) != kept.end();
}

// The records of the reply's text, or none when the text is anything but a plain object
// whose `tracks` the pull reader takes whole (then Qt's reader decides).
std::optional<PhoneLibrary> pullLibraryTracks(const QByteArray& body)
{
    using Token = json::JsonPullReader::Token;
    json::JsonPullReader reader(body);
    if (reader.next() != Token::BeginObject)
        return std::nullopt;
    PhoneLibrary tracks;
    // Sized from the text's length, not from a track count; readPhoneLibraryTracksFromText()
    // squeezes the surplus away.
    tracks.reserve(body.size());
    bool seenTracks = false;
    for (Token token = reader.next(); token != Token::EndObject; token = reader.next()) {
        // Also ends the loop on broken or cut-off text, since Error and End are not keys. Giving
        // up costs only time: the caller then parses the same text again with Qt's reader.
        if (token != Token::Key || reader.textHasEscapes())
            return std::nullopt;
        const bool isTracks = reader.rawText() == QByteArrayView("tracks");
        const Token value = reader.next();
        if (!isTracks) {
            if (!reader.skip())
                return std::nullopt;
            continue;
        }
        // A repeated member, or one that is no list, is Qt's reader's to judge.
        if (seenTracks || value != Token::BeginArray)
            return std::nullopt;
        seenTracks = true;
        for (Token element = reader.next(); element != Token::EndArray; element = reader.next()) {
            if (element == Token::Error || element == Token::End)
                return std::nullopt;
            if (element != Token::BeginObject) {
                if (!reader.skip())
                    return std::nullopt;
                continue;
            }
            QJsonObject kept;
            for (Token member = reader.next(); member != Token::EndObject; member = reader.next()) {
                // A name spelt with escapes is rare: Qt's reader decodes it.
                if (member != Token::Key || reader.textHasEscapes())
                    return std::nullopt;
                const bool keep = keptTrackMember(reader.rawText());
                // Copied before next() moves the reader from the name to its value.
                const QString name = keep ? QString::fromLatin1(reader.rawText()) : QString();
                if (reader.next() == Token::Error)
                    return std::nullopt;
                if (keep) {
                    const QJsonValue read = reader.value();
                    // Inserting an undefined value into a QJsonObject removes the key, which would
                    // pass off an unreadable member as a missing one.
                    if (read.isUndefined())
                        return std::nullopt;
                    kept.insert(name, read);
                } else if (!reader.skip()) {
                    return std::nullopt;
                }
            }
            // The one reader of an element's members, so both paths agree.
            if (std::optional<PhoneLibraryTrack> track = PhoneApi::libraryTrackOf(kept))
                tracks.insert(*track);
        }
    }
    // Text after the closing brace makes the reply invalid JSON, and Qt's reader then reports it
    // with its position.
    if (reader.next() != Token::End)
        return std::nullopt;
    return tracks;
}

} // namespace

PhoneLibrary PhoneApi::readPhoneLibraryTracksFromText(const QByteArray& body)
{
    if (std::optional<PhoneLibrary> pulled = pullLibraryTracks(body)) {
        pulled->squeeze();
        return std::move(*pulled);
    }
    // Broken text gets its error message here, because the pull reader gives no reason when it
    // declines.
    return readPhoneLibraryTracks(decodeReplyObject(body));
}

QCoro::Task<PhoneLibrary> PhoneApi::readPhoneLibraryTracksInPool(QJsonObject reply)
{
    struct Outcome {
        PhoneLibrary tracks;
        std::exception_ptr error;
    };
    // The reply moves into the job, so the pool frees it as well.
    auto job = [reply = std::move(reply)]() mutable {
        Outcome outcome;
        try {
            outcome.tracks = readPhoneLibraryTracks(reply);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // Frees the tree in the pool thread; a big one would otherwise be taken apart wherever the
        // job object ends.
        reply = QJsonObject();
        return outcome;
    };
    Outcome outcome = co_await runInPool(std::move(job));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(outcome.tracks);
}

bool PhoneApi::looksLikeConnectionProblem(const std::exception& error)
{
    // File and size errors are findings about the data, so their kind does not count as a lost
    // connection. They and other exceptions are then judged by their text: "Connection refused"
    // matches once lower-cased.
    if (const auto* http = dynamic_cast<const HttpError*>(&error);
        http && http->kind() != HttpErrorKind::file && http->kind() != HttpErrorKind::tooLarge)
        return true;
    static const std::array words = {"connection"_L1, "socket"_L1, "timeout"_L1, "closed"_L1,
                                     "aborted"_L1,    "refused"_L1, "reset"_L1};
    const QString text = QString::fromUtf8(error.what()).toLower();
    return std::any_of(words.begin(), words.end(), [&](QLatin1StringView word) { return text.contains(word); });
}

bool PhoneApi::looksLikeConnectionProblem(std::exception_ptr error)
{
    // No error, and an exception that does not derive from std::exception, both count as no
    // connection problem.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return looksLikeConnectionProblem(e);
    } catch (...) {
        return false;
    }
}

QString PhoneApi::friendlyNetworkError(const std::exception& error) { return kConnectionLost + describeError(error); }

QString PhoneApi::friendlyNetworkError(std::exception_ptr error) { return kConnectionLost + describeError(error); }

} // namespace app
