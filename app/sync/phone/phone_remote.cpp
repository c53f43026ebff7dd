/*
 * Reads and steers the phone's player over HTTP with the trust pair of the managed profile. The
 * status refresh and the commands share one exchange, which obtains the trust headers, first asks
 * /health who is answering when it gets none, sends the request and turns a refusal into an error.
 * A successful reply replaces the stored state, from which the card's readers derive title, volume
 * and queue. The page can go away during a wait, so the coroutines hold a QPointer to it and check
 * it before they touch page or state again.
 */
#include "sync/phone/phone_remote.h"

#include "context/page_context.h"
#include "core/http/http_client.h"
#include "core/http/http_error.h"
#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "sync/phone/phone_api.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaType>
#include <QVariant>

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace app {

namespace {

const QString otherDeviceText = QStringLiteral("Unter der gespeicherten Adresse antwortet ein anderes Gerät.");

// Ends a request whose page went away meanwhile; nobody shows it.
class RemoteGone : public std::exception {
public:
    // Both callers of exchange catch this type ahead of their catch-all, so the text never reaches
    // phoneRemoteError.
    const char* what() const noexcept override { return "page gone"; }
};

// Scalars go through the writer's typed calls; arrays and objects are serialised by Qt and spliced
// in as raw JSON, so nesting needs no recursion here.
void writeMember(JsonWriter& writer, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        writer.value(value.toBool());
        break;
    case QJsonValue::Double:
        // An index stays a whole number on the wire.
        if (value.toVariant().typeId() == QMetaType::LongLong)
            writer.value(value.toInteger());
        else
            writer.value(value.toDouble());
        break;
    case QJsonValue::String:
        writer.value(value.toString());
        break;
    case QJsonValue::Array:
        writer.rawValue(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Object:
        writer.rawValue(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        break;
    // Null and Undefined end up here. The key is already written by then, so something has to
    // follow it.
    default:
        writer.null();
        break;
    }
}

// Puts the action first and then the members as QJsonObject iterates them: setVolume with volume
// 0.5 becomes an object with action "setVolume" and volume 0.5.
QByteArray commandBody(const QString& action, const QJsonObject& members)
{
    JsonWriter writer;
    writer.beginObject();
    writer.field("action"_L1, action);
    for (auto it = members.begin(); it != members.end(); ++it) {
        // A member with this name would put the key into the object twice; the argument wins.
        if (it.key() == "action"_L1)
            continue;
        writer.key(it.key());
        writeMember(writer, it.value());
    }
    writer.endObject();
    return writer.take();
}

// A missing queue or one of another type counts as empty, so the callers need no check of their
// own.
QJsonArray queueOf(const QJsonObject& state)
{
    const QJsonValue queue = state.value("queue"_L1);
    return queue.isArray() ? queue.toArray() : QJsonArray();
}

} // namespace

PhoneRemote::PhoneRemote(PageContext& page, SyncState& sync) : page_(page), sync_(sync) {}

// Tests only that the values are present. Whether the address parses is left to baseUriFrom in the
// callers, and whether the phone still accepts the pair shows in the 401 or 403 that exchange
// handles.
std::optional<SyncProfile> PhoneRemote::remoteProfile() const
{
    std::optional<SyncProfile> profile = sync_.deviceProfiles.profileForManagement();
    if (!profile || profile->lastAddress().trimmed().isEmpty() || profile->trustedClientId().isEmpty()
        || profile->trustedToken().isEmpty())
        return std::nullopt;
    return profile;
}

// Records who answers but does not judge it: exchange decides by asking for the trust headers
// again. The parameters are taken by value because references could dangle while the coroutine is
// suspended.
QCoro::Task<> PhoneRemote::verifyPeer(QPointer<PageContext> page, QUrl base)
{
    HttpClientRequest request;
    request.url = PhoneApi::routeUri(base, QStringLiteral("/health"));
    // With the default values that is 5 s to connect, 6 s for the head and 60 s for the whole
    // request; a reply that has begun must bring 1024 bytes per 30 s.
    request.connectTimeout = sync_.phoneApi.timeouts.remoteConnect;
    request.headTimeout = sync_.phoneApi.timeouts.remoteHead;
    request.totalTimeout = totalTimeout;
    request.replyFloor = HttpClientRequest::Floor{sync_.phoneApi.timeouts.replyFloorBytes,
                                                  sync_.phoneApi.timeouts.replyFloorWindow};
    request.maxBodyBytes = maxReplyBytes;
    request.tooLargeMessage = QStringLiteral("Die Antwort des Handys ist zu groß.");
    request.peer = QStringLiteral("Handy");
    const std::shared_ptr<HttpClient> client = HttpClient::create(1);
    // Held back instead of thrown at once, so that the client is closed and the page checked
    // first; a failure after the page has gone ends as RemoteGone.
    std::exception_ptr failure;
    QJsonObject reply;
    try {
        const HttpClientReply response = co_await client->send(std::move(request));
        reply = PhoneApi::replyObject(response.status, response.body);
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the page check, so the early exit leaves no open connection behind either.
    client->forceClose();
    if (!stillShown(page))
        throw RemoteGone();
    PhoneApi& api = page->sync().phoneApi;
    if (failure) {
        // An address that gave no proper answer loses the identity it had proved earlier; the next
        // exchange has to ask again.
        api.forgetPeer(base);
        std::rethrow_exception(failure);
    }
    api.recordHealthReply(base, json::text(reply.value("deviceId"_L1)));
}

// Returns only a reply whose status is below 400 and whose "ok" is true; everything else is
// thrown, with RemoteGone reserved for a vanished page. `refusal` is the text used when the phone
// gives no error text of its own.
QCoro::Task<QJsonObject> PhoneRemote::exchange(QPointer<PageContext> page, SyncProfile profile, QUrl base,
                                               QByteArray method, QString path, QByteArray body, QString refusal)
{
    const QUrl uri = PhoneApi::routeUri(base, path);
    // Throws for a broken stored value before anything goes out.
    PhoneHeaders headers = sync_.phoneApi.trustHeaders(profile, uri);
    if (headers.isEmpty()) {
        // The address may now belong to another device: the token goes out only once the
        // peer there has named the profile's phone.
        co_await verifyPeer(page, base);
        if (!stillShown(page))
            throw RemoteGone();
        // Asked a second time, now that the health reply is recorded. If the headers are still
        // empty, the request ends here and the token has not left the PC.
        headers = page->sync().phoneApi.trustHeaders(profile, uri);
        if (headers.isEmpty())
            throw SyncError(otherDeviceText);
    }

    HttpClientRequest request;
    request.method = method;
    request.url = uri;
    request.headers = std::move(headers);
    // A body given with another method is ignored; the status GET passes an empty one.
    if (method == "POST") {
        request.contentType = "application/json";
        request.body = std::move(body);
    }
    // Use this reference only before the co_await below: the state it points into may be gone once
    // the coroutine resumes.
    const PhoneTimeouts& timeouts = sync_.phoneApi.timeouts;
    request.connectTimeout = timeouts.remoteConnect;
    request.headTimeout = timeouts.remoteHead;
    request.totalTimeout = totalTimeout;
    request.replyFloor = HttpClientRequest::Floor{sync_.phoneApi.timeouts.replyFloorBytes,
                                                  sync_.phoneApi.timeouts.replyFloorWindow};
    // 8 << 20 is 8,388,608 bytes; a longer reply fails with the message set next.
    request.maxBodyBytes = maxReplyBytes;
    request.tooLargeMessage = QStringLiteral("Die Antwort des Handys ist zu groß.");
    request.peer = QStringLiteral("Handy");

    const std::shared_ptr<HttpClient> client = HttpClient::create(1);
    std::exception_ptr failure;
    HttpClientReply response;
    // Kept as a flag because the peer can be forgotten only after the page check below, when the
    // state is known to exist still.
    bool refused = false;
    try {
        response = co_await client->send(std::move(request));
    } catch (const HttpError& error) {
        failure = std::current_exception();
        // A time-out or a connection closed before the answer is no proof of another peer:
        // only a refused connection (nobody listens there now) is.
        refused = error.refused();
    } catch (...) {
        failure = std::current_exception();
    }
    client->forceClose();
    if (!stillShown(page))
        throw RemoteGone();
    if (failure) {
        // Whoever answers there next proves itself again.
        if (refused)
            page->sync().phoneApi.forgetPeer(base);
        std::rethrow_exception(failure);
    }
    // A refused trust pair: the phone revoked it, or another device answers there now.
    if (response.status == 401 || response.status == 403)
        page->sync().phoneApi.forgetPeer(base);
    // Decoded only after the 401 and 403 check, so a refusal with an unreadable body still drops
    // the peer.
    QJsonObject reply = PhoneApi::decodeReplyObject(response.body);
    // The type counts as well as the value: an "ok" of 1 or "true" is a refusal even with status
    // 200, and so is a true "ok" that comes with status 404.
    const QJsonValue ok = reply.value("ok"_L1);
    if (response.status > 399 || !ok.isBool() || !ok.toBool())
        throw SyncError(PhoneApi::phoneText(json::textOr(reply.value("error"_L1), refusal)));
    co_return reply;
}

// Failures end in phoneRemoteError rather than reaching the caller. The last good state stays in
// place, so the card can go on showing it beside the error.
QCoro::Task<> PhoneRemote::refreshPhoneRemote()
{
    const QPointer<PageContext> page = &page_;
    const std::optional<SyncProfile> profile = remoteProfile();
    if (!profile) {
        page_.setState(
            [this] { phoneRemoteError = QStringLiteral("Wähle zuerst ein verbundenes, vertrautes Handyprofil."); });
        co_return;
    }
    const std::optional<QUrl> base = PhoneApi::baseUriFrom(profile->lastAddress());
    if (!base)
        co_return;
    // Raised only once profile and address have passed, because the early returns above would
    // leave the flag set.
    if (stillShown(page))
        page_.setState([this] { phoneRemoteLoading = true; });

    std::exception_ptr failure;
    QJsonObject reply;
    try {
        reply = co_await exchange(page, *profile, *base, "GET", QStringLiteral("/remote/status"), {},
                                  QStringLiteral("Handy nicht erreichbar."));
    } catch (const RemoteGone&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillShown(page))
        co_return;
    PhoneRemote& self = page->sync().phoneRemote;
    // failure and reply are locals captured by reference, so this relies on setState running the
    // callback before it returns. The loading flag falls on success and failure alike.
    page->setState([&self, &failure, &reply] {
        if (failure) {
            self.phoneRemoteError = errorMessage(failure);
        } else {
            self.phoneRemoteState = std::move(reply);
            self.phoneRemoteError.clear();
        }
        self.phoneRemoteLoading = false;
    });
}

// Profile and address are checked inside the try, so their errors take the same path to
// phoneRemoteError as a network failure. The loading flag belongs to the refresh and is left
// alone.
QCoro::Task<> PhoneRemote::sendPhoneRemoteCommand(QString action, QJsonObject members)
{
    const QPointer<PageContext> page = &page_;
    std::exception_ptr failure;
    QJsonObject reply;
    try {
        const std::optional<SyncProfile> profile = remoteProfile();
        if (!profile)
            throw SyncError(QStringLiteral("Handyprofil ist nicht als vertrauenswürdig verbunden."));
        const std::optional<QUrl> base = PhoneApi::baseUriFrom(profile->lastAddress());
        if (!base)
            throw SyncError(QStringLiteral("Handy-Adresse ist ungültig."));
        reply = co_await exchange(page, *profile, *base, "POST", QStringLiteral("/remote/command"),
                                  commandBody(action, members), QStringLiteral("Befehl wurde nicht angenommen."));
    } catch (const RemoteGone&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillShown(page))
        co_return;
    PhoneRemote& self = page->sync().phoneRemote;
    // Commands may overlap: whichever reply arrives last is the state shown.
    page->setState([&self, &failure, &reply] {
        if (failure) {
            self.phoneRemoteError = errorMessage(failure);
        } else {
            // The command's reply is taken as a complete player state: it replaces the old one and
            // is not merged into it.
            self.phoneRemoteState = std::move(reply);
            self.phoneRemoteError.clear();
        }
    });
}

// Changes only the draft; nothing goes to the phone until finishVolumeDrag.
void PhoneRemote::dragVolume(double volume)
{
    page_.setState([this, volume] { phoneRemoteVolumeDraft = volume; });
}

QCoro::Task<> PhoneRemote::finishVolumeDrag(double volume)
{
    const QPointer<PageContext> page = &page_;
    auto sending = sendPhoneRemoteCommand(QStringLiteral("setVolume"), QJsonObject{{"volume"_L1, volume}});
    co_await sending;
    // The command also returns normally when the page has gone, so this has to be checked again
    // before the draft is cleared.
    if (!stillShown(page))
        co_return;
    PhoneRemote& self = page->sync().phoneRemote;
    page->setState([&self] { self.phoneRemoteVolumeDraft.reset(); });
}

bool PhoneRemote::isPlaying() const
{
    return phoneRemoteState && json::boolOr(phoneRemoteState->value("isPlaying"_L1), false);
}

// No reply yet, no current object and an object without a title all lead to the same placeholder.
QString PhoneRemote::currentTitle() const
{
    const QJsonValue current = phoneRemoteState ? phoneRemoteState->value("current"_L1) : QJsonValue();
    if (!current.isObject())
        return QStringLiteral("Keine Wiedergabe");
    return json::textOr(current.toObject().value("title"_L1), QStringLiteral("Keine Wiedergabe"));
}

QString PhoneRemote::currentArtist() const
{
    const QJsonValue current = phoneRemoteState ? phoneRemoteState->value("current"_L1) : QJsonValue();
    if (!current.isObject())
        return QString();
    return json::textOr(current.toObject().value("artist"_L1), QString());
}

double PhoneRemote::shownVolume() const
{
    double volume = 1.0;
    if (phoneRemoteVolumeDraft) {
        volume = *phoneRemoteVolumeDraft;
    } else if (phoneRemoteState) {
        const QJsonValue reported = phoneRemoteState->value("volume"_L1);
        // A volume of another JSON type is ignored and leaves the 1.0 set above.
        if (reported.isDouble())
            volume = reported.toDouble();
    }
    // Comes before the clamp because NaN compares false with both bounds. Infinities of either
    // sign give 1.0 as well, whereas a finite 1.4 is clamped to 1 and -0.2 to 0.
    if (!std::isfinite(volume))
        return 1.0;
    return json::clamp(volume, 0.0, 1.0);
}

// Counts the raw entries, including those listedQueue skips: for an object, a null and another
// object this is 3, while two rows are listed.
qsizetype PhoneRemote::queueLength() const { return phoneRemoteState ? queueOf(*phoneRemoteState).size() : 0; }

QList<PhoneQueueRow> PhoneRemote::listedQueue(int limit) const
{
    QList<PhoneQueueRow> rows;
    if (!phoneRemoteState)
        return rows;
    for (const QJsonValue& entry : queueOf(*phoneRemoteState)) {
        // Tests the rows gathered, not the entries visited, so skipped entries do not use up the
        // limit. A limit of 0 or less gives an empty list.
        if (rows.size() >= limit)
            break;
        if (!entry.isObject())
            continue;
        const QJsonObject object = entry.toObject();
        // The size before the append is the new row's index, so numbering has no gaps: of an
        // object, a null and an object, the last gets 1, not 2.
        rows.append({int(rows.size()), json::textOr(object.value("title"_L1), QStringLiteral("Unbekannter Titel")),
                     json::textOr(object.value("artist"_L1), QString())});
    }
    return rows;
}

} // namespace app
