/*
 * Opens, polls and ends the connection to the phone, and obtains, stores or removes this PC's
 * trust there. connect asks for health and status, writes the result into the shared SyncState
 * and, given a PIN and an active profile without a token, starts requestDeviceTrust beside itself.
 * The coroutines keep a QPointer to the page and ask stillShown after a wait before they touch
 * state again. disconnectPhone raises userInterrupts, by which a connect under way sees that it
 * was broken off. Trust belongs to a device id: changes go into a copy of the profile list, which
 * replaces the shared one and is then saved.
 */
#include "sync/phone/phone_link.h"

#include "context/page_context.h"
#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "core/task.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"
#include "ui/dialog_actions.h"
#include "ui/question_dialog.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QUrlQuery>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace app {

namespace {

const QString kNeedsAddressAndPin
    = QStringLiteral("Adresse und PIN sind erforderlich – außer dieser PC wurde bereits freigegeben.");

// The clientId sent here is the one requestDeviceTrust later puts into its status query and stores
// with the token.
QByteArray trustRequestBody(const QString& clientId)
{
    JsonWriter writer;
    writer.beginObject();
    writer.field("clientId"_L1, clientId);
    writer.field("clientName"_L1, QStringLiteral("Zorvik's Music Player auf ") + QSysInfo::machineHostName());
    writer.endObject();
    return writer.take();
}

} // namespace

// A count without a value means the reply gave none; connect and refreshStatus then leave the
// number held so far.
PhoneStatusCounts PhoneStatusCounts::read(const QJsonObject& reply)
{
    PhoneStatusCounts counts;
    counts.tracks = json::truncatedNumber(reply, "tracks"_L1);
    counts.playlists = json::truncatedNumber(reply, "playlists"_L1);
    return counts;
}

PhoneLink::PhoneLink(PageContext& page, SyncState& sync) : page_(page), sync_(sync) {}

// `automatic` decides two things: a connect by the user lifts the pause of the discovery, and an
// automatic one goes on to handleAutomaticSync once connected.
QCoro::Task<> PhoneLink::connect(bool automatic)
{
    const QPointer<PageContext> page(&page_);
    PhoneApi& api = sync_.phoneApi;
    const std::optional<QUrl> base = api.baseUri();
    const QString pin = sync_.pinController.trimmed();
    if (!base || (pin.isEmpty() && !api.hasTrustedConnection())) {
        // A stored trust that this run cannot open is no missing PIN: say why.
        const std::optional<SyncProfile> profile = base ? api.authProfile() : std::nullopt;
        // Empty when no such obstacle is known, and then the plain message is logged. Both ways
        // leave before phoneBusy is set, so there is nothing to undo.
        const QString outOfReach = profile ? sync_.syncProfileStore.trustOutOfReach(profile->profileId()) : QString();
        if (!outOfReach.isEmpty())
            page_.log(u"Die Freigabe dieses PCs ist gespeichert, aber in diesem Lauf nicht nutzbar: "_s + outOfReach
                      + u" Entsperre den Schlüsselbund und starte das Programm neu, oder gib die PIN ein."_s);
        else
            page_.log(kNeedsAddressAndPin);
        co_return;
    }
    // A disconnect meanwhile breaks the connect off and says so itself.
    const quint64 interrupts = sync_.userInterrupts;
    // A count rather than a flag: a disconnect that began and ended within one wait still shows,
    // although phoneBusy is already false again.
    const auto brokenOff = [this, interrupts] { return sync_.userInterrupts != interrupts; };
    page_.setState([this, automatic] {
        sync_.phoneBusy = true;
        sync_.phoneWait = SyncState::PhoneWait::connect;
        sync_.syncStatus = QStringLiteral("Verbinde ...");
        // The user's own connect ends the pause of a disconnect.
        if (!automatic)
            sync_.discovery.automaticDiscoveryPaused = false;
    });
    bool established = false;
    // Kept for later because a catch block may not contain co_await, and forgetting a refused
    // trust has to wait for a save.
    std::exception_ptr failure;
    try {
        const QUrl statusUri = PhoneApi::routeUri(*base, QStringLiteral("/sync/status"));
        // A PIN the header cannot carry fails before anything reaches the network.
        (void)api.authorizationHeaders(statusUri, pin);
        // This first request goes out with an empty PIN; the status request below carries the real
        // one.
        const QJsonObject health = co_await api.getJson(PhoneApi::routeUri(*base, QStringLiteral("/health")), QString());
        if (!stillShown(page) || brokenOff())
            co_return;
        const QJsonObject status = co_await api.getJson(statusUri, pin);
        if (!stillShown(page) || brokenOff())
            co_return;
        const PhoneStatusCounts counts = PhoneStatusCounts::read(status);
        // A reply without a device id keeps the one already known.
        const QString deviceId = json::text(health.value("deviceId"_L1)).value_or(sync_.phoneDeviceId);
        const QString appName = json::text(health.value("app"_L1)).value_or(QStringLiteral("Zorviks Pocket Studio"));
        // The function borrows locals by reference, so it relies on setState running it before
        // returning.
        page_.setState([this, &counts, &deviceId, &appName] {
            sync_.phoneConnected = true;
            sync_.phoneWait = SyncState::PhoneWait::none;
            sync_.phoneAppName = appName;
            sync_.phoneDeviceId = deviceId;
            if (counts.tracks)
                sync_.phoneTrackCount = *counts.tracks;
            if (counts.playlists)
                sync_.phonePlaylistCount = *counts.playlists;
            sync_.syncStatus = QStringLiteral("Verbunden");
            sync_.lastRunEnd.reset();
        });
        established = true;
        page_.log(u"Verbunden mit "_s + sync_.phoneAppName + u'.');
        co_await sync_.deviceProfiles.activateDeviceProfile(deviceId, base->toString());
        if (!stillShown(page))
            co_return;
        // Read after the activation, which may have changed the active profile. The trust request
        // is detached because it waits for a person at the phone; connect ends without it.
        const std::optional<SyncProfile> active = sync_.deviceProfiles.activeProfile();
        if (!pin.isEmpty() && (!active || active->trustedToken().isEmpty()))
            detach(requestDeviceTrust(pin));
    } catch (...) {
        failure = std::current_exception();
    }
    // A broken-off connect leaves the flags and the status alone: disconnectPhone has set them
    // itself, and its closed requests must not be reported as a failed connection.
    if (!stillShown(page) || brokenOff())
        co_return;
    if (failure) {
        page_.setState([this] {
            sync_.phoneConnected = false;
            sync_.syncStatus = QStringLiteral("Nicht verbunden");
        });
        page_.log(u"Verbindung fehlgeschlagen: "_s + describeError(failure));
        // Rethrowing is the way to learn the type of a stored exception. The id is copied out so
        // that the wait can happen outside the handler; for other errors it stays empty and the
        // stored trust is kept.
        QString refusedDevice;
        try {
            std::rethrow_exception(failure);
        } catch (const TrustRefusedError& refused) {
            refusedDevice = refused.deviceId();
        } catch (...) {
        }
        if (!refusedDevice.isEmpty()) {
            // When a trust was stored, this replaces the status "Nicht verbunden" set above with
            // the request for a PIN.
            co_await forgetRefusedTrust(refusedDevice);
            if (!stillShown(page))
                co_return;
        }
    }
    page_.setState([this] {
        sync_.phoneBusy = false;
        sync_.phoneWait = SyncState::PhoneWait::none;
    });
    // Comes after phoneBusy is cleared, so the automatic sync does not start while the connect
    // still counts as busy.
    if (automatic && established)
        co_await sync_.handleAutomaticSync();
}

// A quiet poll of the counts. Failures are dropped, except for a connection problem during a sync
// run that began while the request was out: the check on entry keeps a poll from starting within a
// run.
QCoro::Task<> PhoneLink::refreshStatus()
{
    if (!sync_.phoneConnected || sync_.syncRunning || polling_)
        co_return;
    PhoneApi& api = sync_.phoneApi;
    const std::optional<QUrl> base = api.baseUri();
    const QString pin = sync_.pinController.trimmed();
    if (!base || (pin.isEmpty() && !api.hasTrustedConnection()))
        co_return;
    const QPointer<PageContext> page(&page_);
    // A stalled phone would otherwise collect one open request per tick.
    polling_ = true;
    std::exception_ptr failure;
    try {
        const QJsonObject status = co_await api.getJson(PhoneApi::routeUri(*base, QStringLiteral("/sync/status")), pin,
                                                        PhoneApi::Claim::background);
        if (!stillShown(page))
            co_return;
        const PhoneStatusCounts counts = PhoneStatusCounts::read(status);
        page_.setState([this, &counts] {
            if (counts.tracks)
                sync_.phoneTrackCount = *counts.tracks;
            if (counts.playlists)
                sync_.phonePlaylistCount = *counts.playlists;
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillShown(page))
        co_return;
    // Cleared after success and failure alike and ahead of the returns below; left set, it would
    // make the later polls return at once.
    polling_ = false;
    if (!failure || !sync_.syncRunning || !PhoneApi::looksLikeConnectionProblem(failure))
        co_return;
    const QString message = PhoneApi::friendlyNetworkError(failure);
    // The stop request is set before the client is closed, so the run finds it when its request
    // breaks off.
    page_.setState([this, &message] {
        sync_.phoneConnected = false;
        sync_.syncStopRequested = true;
        sync_.syncStatus = QStringLiteral("Verbindung verloren");
        sync_.syncMessage = message;
    });
    // The client is held weakly here; lock gives null when it no longer exists, and then there is
    // nothing to close.
    if (const std::shared_ptr<HttpClient> active = api.activeHttpClient.lock())
        active->forceClose();
    page_.log(sync_.syncMessage);
}

// Ends a standing connection or a connect under way. disconnecting_ turns away a second call while
// the first waits for the sign-off.
QCoro::Task<> PhoneLink::disconnectPhone()
{
    PhoneApi& api = sync_.phoneApi;
    const std::optional<QUrl> base = api.baseUri();
    const bool connecting = sync_.phoneBusy && sync_.phoneWait == SyncState::PhoneWait::connect;
    // A busy phone step lets go only of a request it offered for it.
    if ((!sync_.phoneConnected && !connecting) || !sync_.mayDisconnect() || disconnecting_ || !base)
        co_return;
    const QPointer<PageContext> page(&page_);
    const QString pin = sync_.pinController.trimmed();
    // Remembered now because the waits below may see phoneConnected change. A connect that has not
    // got through has nothing to sign off from.
    const bool signOff = sync_.phoneConnected;
    disconnecting_ = true;
    // Raised before the clients are closed: the connect whose request this cuts off wakes up, sees
    // the new count and returns without a message of its own.
    sync_.userInterrupts += 1;
    page_.setState([this] {
        sync_.phoneBusy = true;
        sync_.phoneWait = SyncState::PhoneWait::none;
        sync_.syncStopRequested = true;
        sync_.syncRunning = false;
        sync_.syncStarting = false;
        sync_.syncStatus = QStringLiteral("Verbindung wird getrennt ...");
    });
    // Parallel uploads share the session client; a finished one may already have cleared
    // the active client while the others are still in flight.
    if (const std::shared_ptr<HttpClient> active = api.activeHttpClient.lock())
        active->forceClose();
    // The member is emptied before the close, so no later request picks up the closed client.
    if (const std::shared_ptr<HttpClient> session = std::exchange(api.sessionHttpClient, nullptr))
        session->forceClose();
    if (signOff) {
        // The user waits for the sign-off only briefly, whatever the phone does.
        try {
            // Sent after the closes above, which would otherwise cut it off. A failure is logged
            // and the local cleanup below runs all the same.
            co_await api.postJsonWithin(PhoneApi::routeUri(*base, QStringLiteral("/sync/disconnect")), pin, "{}",
                                        api.timeouts.leaveTotal);
            if (stillShown(page))
                page_.log(QStringLiteral("Beim Handy abgemeldet. Die Verbindung wurde sauber beendet."));
        } catch (const std::exception& error) {
            if (stillShown(page))
                page_.log(QStringLiteral("Das Handy war nicht mehr erreichbar; Verbindung wird lokal beendet: ")
                          + describeError(error));
        }
        if (!stillShown(page))
            co_return;
    } else {
        page_.log(QStringLiteral("Verbindungsaufbau abgebrochen."));
    }
    // Shared by both ways out. The pause set here is lifted again by a connect of the user.
    page_.setState([this, signOff] {
        sync_.phoneConnected = false;
        sync_.phoneDeviceId.clear();
        sync_.discardPreparedSession();
        sync_.syncStatus = signOff ? QStringLiteral("Verbindung getrennt") : QStringLiteral("Nicht verbunden");
        sync_.phoneBusy = false;
        sync_.discovery.automaticDiscoveryPaused = true;
    });
    disconnecting_ = false;
}

// 32 digits of four random bits each make 128 bits, drawn from the system's generator. bounded(16)
// gives 0 to 15, so the string's closing zero is not picked.
QString PhoneLink::newTrustClientId()
{
    static constexpr char digits[] = "0123456789abcdef";
    QString id;
    id.reserve(32);
    for (int i = 0; i < 32; ++i)
        id.append(QLatin1Char(digits[QRandomGenerator::system()->bounded(16)]));
    return id;
}

bool PhoneLink::isUsableTrustToken(const QString& token)
{
    // Empty is refused first because all_of is true for an empty range. The test below lets 0x21
    // to 0x7E pass, which shuts out spaces, line breaks, DEL and non-ASCII characters.
    if (token.isEmpty() || token.size() > maxTrustTokenLength)
        return false;
    return std::all_of(token.cbegin(), token.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
}

// Gives the trust to all profiles of the device, not just the active one, and returns false
// without a change when there is none. It changes memory alone; the caller has to save the
// profiles.
bool PhoneLink::storeTrust(const QString& deviceId, const QString& clientId, const QString& token)
{
    QList<SyncProfile> updated = sync_.deviceProfiles.syncProfiles;
    bool any = false;
    for (SyncProfile& profile : updated) {
        if (profile.deviceId() != deviceId)
            continue;
        SyncProfile::Changes changes;
        changes.trustedClientId = clientId;
        changes.trustedToken = token;
        profile = profile.copyWith(changes);
        any = true;
    }
    if (any)
        page_.setState([this, &updated] { sync_.deviceProfiles.syncProfiles = std::move(updated); });
    return any;
}

// The PIN is taken by value because the coroutine runs detached and outlives the connect that
// passed it.
QCoro::Task<> PhoneLink::requestDeviceTrust(QString pin)
{
    PhoneApi& api = sync_.phoneApi;
    const std::optional<QUrl> base = api.baseUri();
    const std::optional<SyncProfile> profile = sync_.deviceProfiles.activeProfile();
    if (!base || !profile || sync_.syncRunning)
        co_return;
    const QPointer<PageContext> page(&page_);
    // An id left from an unfinished request is used again, so a repeated request names the same
    // client to the phone. It is dropped after a saved trust or when the trust is removed.
    const QString clientId = sync_.pendingTrustClientId.value_or(newTrustClientId());
    sync_.pendingTrustClientId = clientId;
    // Fixed before the waits: the active profile may be another one by the time the phone answers.
    const QString deviceId = profile->deviceId();
    try {
        co_await api.postJson(PhoneApi::routeUri(*base, QStringLiteral("/sync/trust/request")), pin,
                              trustRequestBody(clientId), PhoneApi::Claim::background);
        if (!stillShown(page))
            co_return;
        page_.setState([this] { sync_.syncStatus = QStringLiteral("Freigabe am Handy bestätigen ..."); });
        page_.log(QStringLiteral("Bitte bestätige die einmalige PC-Freigabe auf dem Handy."));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("clientId"), clientId);
        const QUrl statusUri = PhoneApi::routeUri(*base, QStringLiteral("/sync/trust/status"), query);
        // Waits before each question, so the phone has about trustPolls times the poll interval,
        // plus the time of the requests, to answer.
        for (int poll = 0; poll < trustPolls; ++poll) {
            co_await QCoro::sleepFor(api.timeouts.trustPoll);
            if (!stillShown(page))
                co_return;
            const QJsonObject reply = co_await api.getJson(statusUri, pin, PhoneApi::Claim::background);
            if (!stillShown(page))
                co_return;
            // A reply without a state counts as still pending and uses up one poll. A state other
            // than pending and approved ends the request as refused.
            const QString state = json::text(reply.value("state"_L1)).value_or(QStringLiteral("pending"));
            if (state == "pending"_L1)
                continue;
            if (state != "approved"_L1) {
                page_.log(QStringLiteral("Die PC-Freigabe wurde auf dem Handy abgelehnt."));
                co_return;
            }
            const QString token = json::text(reply.value("token"_L1)).value_or(QString());
            if (token.isEmpty())
                throw SyncError(QStringLiteral("Freigabe ohne Sicherheitsnachweis."));
            // The token goes into a header of every later request: a line break would end
            // the header there, and a huge one would ride along with each request.
            if (!isUsableTrustToken(token))
                throw SyncError(QStringLiteral("Das Handy hat einen ungültigen Sicherheitsnachweis geschickt (Steuerzeichen "
                                               "oder länger als %1 Zeichen). Die bisherige Freigabe bleibt.")
                                    .arg(maxTrustTokenLength));
            // The profile of the request may have been deleted meanwhile; the phone keeps
            // another one, which takes the trust.
            if (!storeTrust(deviceId, clientId, token))
                throw SyncError(QStringLiteral("Kein Geräteprofil für dieses Handy."));
            // The id stays pending until the save is through; if the save throws, a later request
            // uses it again.
            co_await sync_.deviceProfiles.saveProfiles();
            if (!stillShown(page))
                co_return;
            sync_.pendingTrustClientId.reset();
            page_.setState([this] { sync_.syncStatus = QStringLiteral("Verbunden ohne PIN"); });
            page_.log(QStringLiteral("Dieser PC wurde vom Handy freigegeben. Künftig genügt die Adresse."));
            co_return;
        }
        page_.log(QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt."));
    } catch (const std::exception& error) {
        if (stillShown(page))
            page_.log(QStringLiteral("PC-Freigabe konnte nicht eingerichtet werden: ") + describeError(error));
    }
}

QCoro::Task<> PhoneLink::forgetRefusedTrust(QString deviceId)
{
    if (deviceId.isEmpty())
        co_return;
    QList<SyncProfile> updated = sync_.deviceProfiles.syncProfiles;
    bool any = false;
    for (SyncProfile& stored : updated) {
        // A profile holding just one half of the trust is cleared too. When no profile holds
        // either half, the method ends without message, state change or save.
        if (stored.deviceId() != deviceId || (stored.trustedToken().isEmpty() && stored.trustedClientId().isEmpty()))
            continue;
        SyncProfile::Changes changes;
        changes.trustedClientId = QString();
        changes.trustedToken = QString();
        stored = stored.copyWith(changes);
        any = true;
    }
    if (!any)
        co_return;
    // Dropping the pending id makes the next trust request draw a new one, so it does not go on
    // under the refused client.
    page_.setState([this, &updated] {
        sync_.deviceProfiles.syncProfiles = std::move(updated);
        sync_.pendingTrustClientId.reset();
        // The PIN field is where the next connect starts.
        sync_.showManualConnection = true;
        sync_.syncStatus = QStringLiteral("PIN für neue Freigabe erforderlich");
    });
    page_.log(QStringLiteral("Das Handy kennt die Freigabe dieses PCs nicht mehr. Verbinde es einmal mit dem PIN, "
                             "dann fragt es erneut nach der Freigabe."));
    co_await sync_.deviceProfiles.saveProfiles();
}

// The profile is taken by value, as the list it came from may change while the dialog is open.
QCoro::Task<> PhoneLink::resetProfileTrust(SyncProfile profile)
{
    const QPointer<PageContext> page(&page_);
    auto* dialog = new QuestionDialog(
        QStringLiteral("PC-Freigabe zurücksetzen?"),
        u"Die gespeicherte Freigabe für „"_s + profile.name()
            + u"“ wird nur auf diesem PC entfernt. Beim nächsten manuellen Verbinden gibst du einmal den PIN ein; das "
              u"Handy kann anschließend erneut nach Vertrauen fragen."_s,
        QStringLiteral("Abbrechen"), QStringLiteral("Freigabe zurücksetzen"), QStringLiteral("restart_alt"),
        dialogParentWindow());
    auto asking = openDialogOnce(dialog);
    const std::optional<bool> answer = co_await asking;
    // The profile may have been deleted while the question was open; then nothing is reset.
    if (!isConfirmed(answer) || !stillShown(page) || sync_.deviceProfiles.profileIndex(profile) < 0)
        co_return;
    const QString deviceId = profile.deviceId();
    QList<SyncProfile> updated = sync_.deviceProfiles.syncProfiles;
    // The dialog names one profile, but the trust belongs to the phone, so its other profiles lose
    // it as well.
    for (SyncProfile& stored : updated) {
        if (stored.deviceId() != deviceId)
            continue;
        SyncProfile::Changes changes;
        changes.trustedClientId = QString();
        changes.trustedToken = QString();
        stored = stored.copyWith(changes);
    }
    page_.setState([this, &updated, &profile, &deviceId] {
        sync_.deviceProfiles.syncProfiles = std::move(updated);
        sync_.deviceProfiles.managedDeviceId = deviceId;
        sync_.deviceProfiles.selectedProfileId = profile.profileId();
        sync_.pendingTrustClientId.reset();
        // A connection to another phone stays up; only the phone whose trust was removed is
        // dropped, together with its prepared session.
        if (sync_.phoneDeviceId == deviceId) {
            sync_.phoneConnected = false;
            sync_.phoneDeviceId.clear();
            sync_.discardPreparedSession();
        }
        sync_.syncStatus = QStringLiteral("PIN für neue Freigabe erforderlich");
    });
    co_await sync_.deviceProfiles.saveProfiles();
    if (stillShown(page))
        page_.log(u"PC-Freigabe für "_s + profile.name()
                  + u" zurückgesetzt. Beim nächsten Verbinden wird wieder der PIN benötigt."_s);
}

} // namespace app
