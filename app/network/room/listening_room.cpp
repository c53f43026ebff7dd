/*
 * Runs the listening room's HTTP server, the register of its listeners and the texts its screen
 * shows. startLiveRadio asks for confirmation, opens the server and hands over to
 * startSynchronizedLiveRadio; stopLiveRadio takes everything down again. Requests arrive through
 * handleLiveRadioRequest, which answers with status, prepared file, ready receipt, live stream or
 * room page. The known, ready, start-participant and late sets are keyed by the same listener ids,
 * so an id that is forgotten has to leave all of them. Request handling and the start suspend at
 * co_await, and the room can stop or be destroyed meanwhile, so state is checked again after each
 * wait.
 */
#include "network/room/listening_room.h"

#include "context/page_context.h"
#include "core/ffmpeg_process.h"
#include "core/http/http_server.h"
#include "core/iso_time.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "library/library_state.h"
#include "network/network_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "ui/dialog_actions.h"
#include "ui/question_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QUrl>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace app {

QString defaultLiveRadioLinkHost()
{
    // Only the host part is kept: scheme, port 8080 and the trailing slash fall away.
    return QUrl(QString::fromUtf16(kDefaultLiveRadioLink)).host();
}

const QByteArray& liveRadioPageHtml()
{
    // Read once, on the first call, and kept for the life of the program, so the returned
    // reference stays valid. A failed open is kept as well: the page is then empty for every later
    // call.
    static const QByteArray page = [] {
        QFile file(u":/network/listening_room_page.html"_s);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return page;
}

void LiveRadioBroadcast::add(const QByteArray& chunk)
{
    if (!closed_)
        emit chunkAdded(chunk);
}

void LiveRadioBroadcast::close()
{
    // A second close does nothing, so closed() is emitted at most once.
    if (closed_)
        return;
    // Set before the signal, so a slot that calls add() or close() in return already finds the
    // broadcast closed.
    closed_ = true;
    emit closed();
}

namespace {

// A coroutine that finishes at once. It gives the server's handler a task to return when the room
// no longer exists.
QCoro::Task<> noAnswer()
{
    co_return;
}

} // namespace

ListeningRoom::ListeningRoom(PageContext& page, NetworkState& network) : page_(page), network_(network)
{
    connectEngineTimers();
}

ListeningRoom::~ListeningRoom()
{
    for (auto& entry : liveRadioConnections)
        entry.second.cancel();
    liveRadioConnections.clear();
    killLiveRadioEncoder();
    deletePreparedFiles();
    // The server goes first: its handlers must not reach a half-destroyed room.
    if (HttpServer* server = std::exchange(liveRadioServer, nullptr)) {
        // Taken out of the member by std::exchange before closing, so nothing that runs during
        // close() finds a server that is on its way out. Deleted at once rather than later,
        // because its handlers refer to this room.
        server->close();
        delete server;
    }
    delete std::exchange(liveRadioStream, nullptr);
}

qint64 ListeningRoom::nowMs() const
{
    // Integer division rounds towards zero, which would move negative times up. With the added
    // 999, -1 µs gives -(1000 / 1000) = -1 ms and -1001 µs gives -(2000 / 1000) = -2 ms, while
    // -1000 µs stays at -1 ms.
    const qint64 us = page_.clock().nowMicroseconds();
    // Towards minus infinity, also before 1970.
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

void ListeningRoom::refreshScreen()
{
    // The change is empty because callers have already altered the connection map; this only tells
    // the screen about it.
    if (page_.mounted())
        page_.setState([] {});
}

// --- start and stop ---

QCoro::Task<> ListeningRoom::startLiveRadio()
{
    // askingToStart_ covers the time the dialog is open, when liveRadioRunning is still false: a
    // second press would otherwise ask again.
    if (liveRadioRunning || liveRadioQueue.isEmpty() || askingToStart_)
        co_return;
    bool parsed = false;
    const int port = network_.liveRadioPortController.trimmed().toInt(&parsed);
    // Text that is no number fails through `parsed`. The upper bound also makes the later cast to
    // quint16 lossless.
    if (!parsed || port < 1024 || port > 65535) {
        page_.showSnackBar(u"Bitte einen Port zwischen 1024 und 65535 eingeben."_s);
        co_return;
    }
    // Both objects can be destroyed while the dialog waits for its answer. The guarded pointers
    // are locals of the coroutine, so they can be asked without touching a member.
    QPointer<PageContext> page(&page_);
    QPointer<ListeningRoom> self(this);
    askingToStart_ = true;
    auto asking = askLiveRadioAcknowledgement();
    const bool confirmed = co_await asking;
    // Has to come before any use of a member, including the reset of askingToStart_ below.
    if (!self)
        co_return;
    askingToStart_ = false;
    // The conditions from the top may have changed during the question, so they are tested again
    // before a server is created.
    if (!confirmed || !stillShown(page) || liveRadioRunning)
        co_return;

    HttpServerLimits limits;
    limits.maxBodyBytes = kMaxRequestBodyBytes;
    limits.maxConnections = kMaxConnections;
    limits.maxStreamBacklog = kMaxStreamBacklogBytes;
    limits.streamSendBuffer = kStreamSendBufferBytes;
    // The lambda is not a coroutine itself: it only passes on the member's task. No coroutine
    // frame therefore depends on the lambda's captures after the call returns.
    HttpHandler handler = [self](HttpRequest request, HttpResponder responder) -> QCoro::Task<> {
        if (!self)
            return noAnswer();
        return self->handleLiveRadioRequest(std::move(request), std::move(responder));
    };
    // The room is the parent, but a server that cannot listen is deleted right here instead of
    // staying as a child until the room ends.
    auto* server = new HttpServer(std::move(handler), limits, this);
    // Qt offers no shared listener; a second bind of the port fails, as it should here.
    if (const std::optional<QString> error = server->listen(QHostAddress::AnyIPv4, quint16(port))) {
        delete server;
        page_.setState([&] { liveRadioStatusText = u"Server konnte nicht gestartet werden: "_s + *error; });
        co_return;
    }
    auto* stream = new LiveRadioBroadcast(this);
    // Copied before the hand-over below, which may shorten liveRadioQueue.
    takenOverQueue_ = liveRadioQueue;
    // There is no co_await between the successful listen and this block, so the coroutine does not
    // give up control with a listening server and the last session's sets. Server and stream are
    // published together with liveRadioRunning, which serveLiveStream tests along with the stream.
    page_.setState([&] {
        liveRadioServer = server;
        liveRadioStream = stream;
        liveRadioRunning = true;
        liveRadioStopping = false;
        liveRadioPreparing = false;
        liveRadioWaitingForListeners = false;
        liveRadioScheduledAt.reset();
        liveRadioKnownListeners.clear();
        liveRadioReadyListeners.clear();
        liveRadioStartParticipants.clear();
        liveRadioLateListeners.clear();
        liveRadioPositionAt.reset();
        liveRadioStatusText = u"Hörraum läuft auf Port "_s + QString::number(port) + u". Warte auf Hörer …"_s;
    });

    // The exception is kept and reported after the try block, where page and room are first
    // checked to be still there.
    std::exception_ptr failure;
    try {
        QPointer<MediaPlayer> player = page_.playback().mainPlayer();
        if (player && player->playing()) {
            auto pausing = player->pause();
            co_await pausing;
        }
        // Pausing the player may have suspended, so the room can have gone in between.
        if (stillShown(page) && self) {
            auto handingOver = startSynchronizedLiveRadio(std::nullopt);
            co_await handingOver;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && stillShown(page) && self)
        page_.setState([&] { liveRadioStatusText = u"Server konnte nicht gestartet werden: "_s + describeError(failure); });
}

QCoro::Task<> ListeningRoom::stopLiveRadio()
{
    // A stop already under way is not started twice. The body has no co_await, so once begun it
    // runs to its end without giving up control.
    if (liveRadioStopping)
        co_return;
    page_.setState([this] { liveRadioStopping = true; });
    // Both timers drive later steps of a common start; stopped first, they cannot fire into the
    // state cleared below.
    network_.liveRadioStartTimer.stop();
    network_.liveRadioReadyPollTimer.stop();
    liveRadioPreparing = false;
    liveRadioWaitingForListeners = false;
    liveRadioScheduledAt.reset();
    killLiveRadioEncoder();
    // A preparation still running gives up; its file is removed when it ends.
    ++preparationTicket_;
    preparingFile_ = false;
    if (FfmpegProcess* preparation = preparationProcess_.data())
        preparation->kill();
    lastSessionNormalized_.clear();
    for (auto& entry : liveRadioConnections)
        entry.second.cancel();
    // Stream handlers may still be waiting in serveLiveStream at this point. They look their entry
    // up by key afterwards and accept that it is missing.
    liveRadioConnections.clear();
    liveRadioKnownListeners.clear();
    liveRadioReadyListeners.clear();
    liveRadioStartParticipants.clear();
    liveRadioLateListeners.clear();
    liveRadioPositionAt.reset();
    // The member is null before close() runs. deleteLater keeps the object alive until control is
    // back in the event loop, in case the stop was reached from one of its own calls.
    if (HttpServer* server = std::exchange(liveRadioServer, nullptr)) {
        server->close();
        server->deleteLater();
    }
    if (LiveRadioBroadcast* stream = std::exchange(liveRadioStream, nullptr)) {
        stream->close();
        stream->deleteLater();
    }
    // The pages are gone with the server, so no download holds the file any more.
    deletePreparedFiles();
    if (page_.mounted()) {
        page_.setState([this] {
            liveRadioRunning = false;
            liveRadioStopping = false;
            liveRadioTitle.clear();
            liveRadioStatusText = u"Hörraum beendet."_s;
        });
    }
}

// --- listeners ---

void ListeningRoom::registerLiveRadioListener(const QString& rawId, bool ready)
{
    // Ids come from the request unchecked: blank ones and those over 128 UTF-16 units after
    // trimming are ignored without an answer to the page.
    const QString id = rawId.trimmed();
    if (id.isEmpty() || id.size() > kMaxListenerIdLength)
        return;
    const bool wasKnown = liveRadioKnownListeners.contains(id);
    // The order of the conditions matters: an old id is dropped only for a new one and only when
    // 1024 are known. When all known pages have reported ready, the newcomer is turned away.
    if (!wasKnown && liveRadioKnownListeners.size() >= kMaxKnownListeners && !forgetOldestUnreadyListener())
        return;
    // Read before the insert below, since it decides whether this report changes anything on the
    // screen.
    const bool wasReady = liveRadioReadyListeners.contains(id);
    // Replaces the time for a known id, which is how regular polls keep a page from timing out.
    liveRadioKnownListeners.insert(id, page_.clock().monotonicMs());
    // New pages count towards the common start only until its time is set; after that the group
    // stays as it was announced.
    if (!wasKnown && liveRadioWaitingForListeners && !liveRadioScheduledAt)
        liveRadioStartParticipants.insert(id);
    // A call without `ready` never withdraws an earlier report, so the status polls leave
    // readiness alone.
    if (ready) {
        liveRadioReadyListeners.insert(id);
        // A late page that is ready again takes part again.
        if (liveRadioLateListeners.remove(id) && liveRadioWaitingForListeners && !liveRadioScheduledAt)
            liveRadioStartParticipants.insert(id);
    }
    // Pages poll all the time, so the screen is updated only for a new page or a first ready
    // report.
    if ((!wasKnown || (ready && !wasReady)) && page_.mounted())
        page_.setState([this] { updateWaitingStatusText(); });
}

void ListeningRoom::updateWaitingStatusText()
{
    if (!liveRadioWaitingForListeners || liveRadioScheduledAt)
        return;
    // With 3 start participants of whom 2 are ready, the text reads "Warte auf 3 Zuhörer: 2
    // bereit."
    liveRadioStatusText = liveRadioStartParticipants.isEmpty()
        ? u"Warte auf mindestens einen bereit gemeldeten Zuhörer …"_s
        : u"Warte auf "_s + QString::number(liveRadioStartParticipants.size()) + u" Zuhörer: "_s
            + QString::number(liveRadioReadyParticipantCount()) + u" bereit."_s;
}

bool ListeningRoom::forgetOldestUnreadyListener()
{
    // A flood of invented ids must not lock out the pages that take part: the id seen
    // longest ago that never reported ready makes room.
    auto oldest = liveRadioKnownListeners.end();
    // One pass over at most 1024 entries, and only when the register is full. On equal times the
    // entry met first is kept.
    for (auto it = liveRadioKnownListeners.begin(); it != liveRadioKnownListeners.end(); ++it) {
        if (!liveRadioReadyListeners.contains(it.key()) && (oldest == liveRadioKnownListeners.end() || it.value() < oldest.value()))
            oldest = it;
    }
    if (oldest == liveRadioKnownListeners.end())
        return false;
    // The key belongs to the entry, so the sets are cleaned before erase() invalidates the
    // iterator. The ready set needs no cleaning: the chosen id is not in it.
    liveRadioStartParticipants.remove(oldest.key());
    liveRadioLateListeners.remove(oldest.key());
    liveRadioKnownListeners.erase(oldest);
    return true;
}

void ListeningRoom::removeInactiveLiveRadioListeners()
{
    // At a monotonic time of 50000 ms the cutoff is 38000: a page last seen at 38000 stays, one
    // seen at 37999 goes.
    const qint64 cutoff = page_.clock().monotonicMs() - kListenerTimeoutMs;
    bool removed = false;
    // The loop head has no increment because erase() already returns the next entry.
    for (auto it = liveRadioKnownListeners.begin(); it != liveRadioKnownListeners.end();) {
        if (it.value() < cutoff) {
            liveRadioReadyListeners.remove(it.key());
            liveRadioStartParticipants.remove(it.key());
            liveRadioLateListeners.remove(it.key());
            it = liveRadioKnownListeners.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed && page_.mounted())
        page_.setState([this] { updateWaitingStatusText(); });
}

int ListeningRoom::liveRadioListenerCount() const
{
    return int(liveRadioFileDelivery ? liveRadioKnownListeners.size() : qsizetype(liveRadioConnections.size()));
}

int ListeningRoom::liveRadioReadyParticipantCount() const
{
    // Counts ready pages among the start participants only. A ready page that joined after the
    // start was scheduled is not included, so the number never exceeds the participants it is
    // shown against.
    int ready = 0;
    for (const QString& id : liveRadioStartParticipants) {
        if (liveRadioReadyListeners.contains(id))
            ++ready;
    }
    return ready;
}

// --- status document ---

QByteArray ListeningRoom::liveRadioStatusJson() const
{
    // With file delivery the main player is the measure; with a stream it is a living encoder
    // while nothing is being prepared.
    bool playing = false;
    if (liveRadioFileDelivery) {
        const MediaPlayer* player = page_.playback().mainPlayer();
        playing = player && player->playing();
    } else {
        playing = liveRadioEncoder && !liveRadioPreparing;
    }
    // Stays 0 when there is no prepared file or it has disappeared from the disk.
    qint64 preparedBytes = 0;
    if (liveRadioFile) {
        const QFileInfo file(*liveRadioFile);
        if (file.isFile())
            preparedBytes = file.size();
    }
    const QString currentPath = normalize(liveRadioFileTrackPath);

    JsonWriter json(1024);
    json.beginObject();
    json.field("running"_L1, liveRadioRunning);
    json.field("playing"_L1, playing);
    json.field("preparing"_L1, liveRadioPreparing);
    json.field("delivery"_L1, liveRadioFileDelivery ? "file"_L1 : "stream"_L1);
    // A key must be followed by one value, so a start without a time is written as null instead of
    // being left out.
    json.key("scheduledAt"_L1);
    if (liveRadioScheduledAt)
        json.value(isoTimeText(*liveRadioScheduledAt));
    else
        json.null();
    // Taken from the page's clock, the one scheduledAt is measured on, so a reader can work out
    // the remaining time without relying on its own clock.
    json.field("serverTimeMs"_L1, nowMs());
    json.field("revision"_L1, liveRadioRevision);
    json.field("fileRevision"_L1, liveRadioFileRevision);
    json.field("preparedBytes"_L1, preparedBytes);
    json.field("startParticipants"_L1, qint64(liveRadioStartParticipants.size()));
    json.field("listeners"_L1, liveRadioListenerCount());
    json.field("knownListeners"_L1, qint64(liveRadioKnownListeners.size()));
    json.field("readyListeners"_L1, liveRadioReadyParticipantCount());
    json.field("waitingForListeners"_L1, liveRadioWaitingForListeners);
    json.field("title"_L1, liveRadioTitle);
    json.field("queueTotal"_L1, qint64(liveRadioQueue.size()));
    json.key("queue"_L1);
    json.beginArray();
    // The list is cut, the total is not: for 20 tracks "queue" holds the first 8 and "queueTotal"
    // says 20.
    const qsizetype shown = std::min<qsizetype>(liveRadioQueue.size(), kStatusQueueEntries);
    for (qsizetype i = 0; i < shown; ++i) {
        const DesktopLibraryTrack& track = liveRadioQueue[i];
        json.beginObject();
        json.field("title"_L1, track.title());
        json.field("artist"_L1, track.artist());
        json.field("current"_L1, track.normalizedPath() == currentPath);
        json.endObject();
    }
    json.endArray();
    json.field("lateListeners"_L1, qint64(liveRadioLateListeners.size()));
    // Where the moderator is in the prepared file, for the pages to follow its seeks and pauses.
    json.field("positionRevision"_L1, liveRadioPositionRevision);
    json.key("position"_L1);
    if (liveRadioFileDelivery && liveRadioPositionAt) {
        json.beginObject();
        json.field("playing"_L1, liveRadioPositionPlaying);
        json.field("positionMs"_L1, liveRadioPositionMs);
        json.field("at"_L1, isoTimeText(*liveRadioPositionAt));
        json.endObject();
    } else {
        json.null();
    }
    json.endObject();
    return json.take();
}

// --- requests ---

QCoro::Task<> ListeningRoom::handleLiveRadioRequest(HttpRequest request, HttpResponder responder)
{
    const QByteArray& path = request.path();
    if (path == "/status.json") {
        // Registering comes before the clean-up: the page that asks has a fresh time and cannot be
        // removed by its own poll, even after a long silence.
        registerLiveRadioListener(request.queryValue("listener"));
        removeInactiveLiveRadioListeners();
        responder.setHeader("Content-Type", "application/json; charset=utf-8");
        // Lets scripts on pages of another origin read the answer.
        responder.setHeader("Access-Control-Allow-Origin", "*");
        responder.send(liveRadioStatusJson());
    } else if (path == "/track.mp3") {
        serveTrackFile(responder);
    } else if (path == "/ready") {
        // A report for an earlier file (sent before the newest was offered) is no report for this one.
        const QString revision = request.queryValue("revision");
        // A report without a revision counts as current. One for an older file still registers the
        // page as known, just not as ready.
        const bool current = revision.isNull() || revision == QString::number(liveRadioFileRevision);
        registerLiveRadioListener(request.queryValue("listener"), current);
        responder.send(204);
    } else if (path == "/live.mp3") {
        // The responder is passed by value because this coroutine outlives the call;
        // serveTrackFile can take a reference since it finishes before it returns.
        auto serving = serveLiveStream(responder, request.peerAddress());
        co_await serving;
    } else {
        responder.setHeader("Content-Type", "text/html; charset=utf-8");
        responder.setHeader("Cache-Control", "no-store");
        responder.send(liveRadioPageHtml());
    }
}

void ListeningRoom::serveTrackFile(HttpResponder& responder)
{
    if (liveRadioFileDelivery && liveRadioFile && QFileInfo(*liveRadioFile).isFile()) {
        responder.setHeader("Content-Type", "audio/mpeg");
        // The path is the same for every track, so a cached answer could be the previous track.
        responder.setHeader("Cache-Control", "no-store");
        responder.setHeader("Access-Control-Allow-Origin", "*");
        // False when the file vanished since the check: nothing is sent yet, so a 404 is honest.
        if (responder.sendFile(*liveRadioFile))
            return;
    }
    // The headers set above describe an MP3 and would otherwise go out with the 404.
    for (const QByteArray& name : {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("Cache-Control"),
                                   QByteArrayLiteral("Access-Control-Allow-Origin")})
        responder.removeHeader(name);
    responder.send(404);
}

QCoro::Task<> ListeningRoom::serveLiveStream(HttpResponder responder, QHostAddress peer)
{
    if (!liveRadioStream || !liveRadioRunning) {
        responder.send(503);
        co_return;
    }
    // Streams never wait for a request, so no newcomer could make room among them.
    qsizetype fromPeer = 0;
    for (const auto& entry : liveRadioConnections)
        fromPeer += entry.second.peer == peer ? 1 : 0;
    // The limits are 256 streams in all and 256 * 3 / 8 = 96 for one address. A connection counts
    // until its entry is erased at the end of this method.
    if (qsizetype(liveRadioConnections.size()) >= kMaxStreamConnections || fromPeer >= kMaxStreamsPerAddress) {
        responder.send(503);
        co_return;
    }
    responder.setHeader("Content-Type", "audio/mpeg");
    responder.setHeader("Cache-Control", "no-store");
    responder.setHeader("Access-Control-Allow-Origin", "*");
    if (!responder.beginStream() || responder.isDone())
        co_return; // gone already, or a HEAD request
    QPointer<ListeningRoom> self(this);
    // Keys only rise and are not used again, so a lookup after the wait cannot hit another
    // connection, even if the map was cleared and refilled by a new start.
    const qint64 key = ++nextConnectionKey_;
    LiveRadioSubscription subscription{{}, responder, peer};
    // The lambda keeps its own responder and finds the entry by key, since the entry may already
    // be gone. After a failed write it only cuts the link; erasing is left to the code after the
    // wait. With the room as context, Qt drops the link when the room is destroyed.
    subscription.link = connect(liveRadioStream, &LiveRadioBroadcast::chunkAdded, this,
                                [this, key, responder](const QByteArray& chunk) mutable {
                                    if (responder.write(chunk))
                                        return;
                                    const auto it = liveRadioConnections.find(key);
                                    if (it != liveRadioConnections.end())
                                        it->second.cancel();
                                });
    liveRadioConnections.emplace(key, std::move(subscription));
    refreshScreen();

    // Holds the coroutine for as long as the stream is open; chunks are written by the connection
    // above meanwhile.
    auto finished = responder.done();
    co_await finished;
    if (!self)
        co_return;
    // The entry is missing when stopLiveRadio or the destructor has cleared the map during the
    // wait.
    const auto it = liveRadioConnections.find(key);
    if (it != liveRadioConnections.end()) {
        it->second.cancel();
        liveRadioConnections.erase(it);
    }
    refreshScreen();
}

// --- screen actions ---

void ListeningRoom::useCurrentQueueForLiveRadio()
{
    if (liveRadioRunning)
        return;
    const PlaybackState& playback = page_.playback();
    QList<DesktopLibraryTrack> source = playback.playbackQueue;
    // The shown track stands in only for an empty queue; a filled queue is taken as it is.
    if (const std::optional<DesktopLibraryTrack> shown = playback.shownTrack(); source.isEmpty() && shown)
        source.append(*shown);
    if (source.isEmpty()) {
        page_.showSnackBar(u"Lege zuerst Titel in die Warteschlange oder wähle einen Titel aus."_s);
        return;
    }
    // The empty case has to be handled above: with size 0 the upper bound would be -1, below the
    // lower one, which std::clamp does not allow. An index of -1 becomes 0.
    const qsizetype start = std::clamp<qsizetype>(playback.currentQueueIndex, 0, source.size() - 1);
    QList<DesktopLibraryTrack> rotated;
    rotated.reserve(source.size());
    // Turns the queue so that the current track leads and the earlier ones follow at the end: with
    // 4 tracks and index 2 the order becomes 2, 3, 0, 1.
    rotated.append(source.mid(start));
    rotated.append(source.first(start));
    page_.setState([&] {
        liveRadioQueue = std::move(rotated);
        liveRadioTitle.clear();
        // Counts liveRadioQueue, not `rotated`, which has been moved from by now.
        liveRadioStatusText = QString::number(liveRadioQueue.size()) + u" Titel für den Hörraum vorbereitet."_s;
    });
}

void ListeningRoom::copyLiveRadioLink()
{
    QString link = network_.liveRadioLinkController.trimmed();
    // One slash is removed here and added again when copying, so the link ends the same way
    // whether or not it was typed with one. A lone "/" becomes empty and is not copied.
    if (link.endsWith(u'/'))
        link.chop(1);
    if (link.isEmpty())
        return;
    QApplication::clipboard()->setText(link + u'/');
    page_.showSnackBar(u"Hörraum-Link wurde in die Zwischenablage kopiert."_s);
}

QCoro::Task<bool> ListeningRoom::askLiveRadioAcknowledgement()
{
    const QPointer<QuestionDialog> dialog = new QuestionDialog(
        u"Öffentlichen Hörraum starten?"_s,
        u"Dein PC sendet die ausgewählte Warteschlange an jeden, der den Link öffnen kann. Für Freunde außerhalb "
        u"deines WLANs müssen Domain/DNS, Router-Portfreigabe und Windows-Firewall korrekt eingerichtet sein. Du "
        u"darfst nur Musik streamen, für die du die nötigen Rechte besitzt."_s,
        u"Abbrechen"_s, u"Hörraum starten"_s, u"podcasts"_s, dialogParentWindow());
    dialog->setObjectName(u"liveRadioAcknowledgementDialog"_s);
    auto asking = openDialogOnce(dialog);
    // The answer is an optional, so a dialog can also end without one; isConfirmed reduces both
    // cases to the bool that startLiveRadio tests.
    const std::optional<bool> answer = co_await asking;
    co_return isConfirmed(answer);
}

QString ListeningRoom::liveRadioListenerLine() const
{
    // With file delivery both numbers are the count of known pages; with a stream the first one
    // counts open connections. While waiting, 2 ready of 4 participants add "2/4 bereit".
    QString line = QString::number(liveRadioListenerCount()) + u" hören gerade zu · "_s
        + QString::number(liveRadioKnownListeners.size()) + u" Hörraum-Seite(n) geöffnet"_s;
    if (liveRadioWaitingForListeners) {
        line += u" · "_s + QString::number(liveRadioReadyParticipantCount()) + u'/'
            + QString::number(liveRadioStartParticipants.size()) + u" bereit"_s;
    }
    if (!liveRadioLateListeners.isEmpty())
        line += u" · "_s + QString::number(liveRadioLateListeners.size()) + u" kommen später dazu"_s;
    return line;
}

QString ListeningRoom::liveRadioQueueLine() const
{
    if (liveRadioQueue.isEmpty())
        return u"Noch keine Sendeliste vorbereitet."_s;
    QString line = QString::number(liveRadioQueue.size())
        + u" Titel vorbereitet. Jeder Titel wird automatisch vollständig vorgeladen und gemeinsam gestartet."_s;
    // The title is empty after a new queue is taken over and after a stop, so the addition appears
    // only once a track has been named.
    if (!liveRadioTitle.isEmpty())
        line += u" · Jetzt: "_s + liveRadioTitle;
    return line;
}

} // namespace app

#include "moc_listening_room.cpp"
