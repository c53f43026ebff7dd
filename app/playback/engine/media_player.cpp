/*
 * Wraps libmpv's asynchronous client API in coroutines and Qt signals. An operation sends a
 * request under a fresh reply number, files it in m_requests together with a waiter, and suspends.
 * Engine wakeups queue a drain, which hands each event to a handler; the handlers update the
 * cached state, emit signals and complete waiters, and a completed waiter resumes its coroutine
 * through a second queued call. An open takes several events: the command reply names the playlist
 * entry, then that entry starts, loads and has its duration read. Failures seen during a drain
 * wait until the event queue is empty, so that the engine's log lines can go into their text.
 */
#include "playback/engine/media_player.h"

#include "core/run_in_pool.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <mpv/client.h>

#include <clocale>
#include <cmath>
#include <coroutine>
#include <cstring>
#include <future>

namespace app {

namespace {

// Reply numbers of the observed properties; requests count from 100.
enum ObservedProperty : std::uint64_t {
    kPause = 1,
    kEofReached,
    kIdleActive,
    kTimePos,
    kDuration,
    kVolume,
};

// Rounds to the nearest microsecond: 1.2345678 s becomes 1234568. NaN and infinity give 0, because
// llround() has no defined result for them.
qint64 toMicroseconds(double seconds)
{
    if (!std::isfinite(seconds))
        return 0;
    return qint64(std::llround(seconds * 1e6));
}

QString engineText(int code) { return QString::fromUtf8(mpv_error_string(code)); }

QString closedText() { return QStringLiteral("Der Player wurde geschlossen"); }

QString loadErrorText(int code)
{
    switch (code) {
    case MPV_ERROR_LOADING_FAILED:
        return QStringLiteral("Datei oder Stream konnte nicht geöffnet werden");
    case MPV_ERROR_UNKNOWN_FORMAT:
        return QStringLiteral("Unbekanntes oder beschädigtes Audioformat");
    case MPV_ERROR_NOTHING_TO_PLAY:
        return QStringLiteral("Keine abspielbare Audiospur gefunden");
    case MPV_ERROR_AO_INIT_FAILED:
        return QStringLiteral("Audioausgabe konnte nicht gestartet werden");
    default:
        return QStringLiteral("Datei oder Stream konnte nicht abgespielt werden");
    }
}

// Lists the same codes as the cases of loadErrorText(), and the two must stay in step:
// handleEndFile() adds the engine's generic code text only when this returns false, that is, when
// the German sentence is the unspecific default one.
bool isMappedLoadError(int code)
{
    return code == MPV_ERROR_LOADING_FAILED || code == MPV_ERROR_UNKNOWN_FORMAT || code == MPV_ERROR_NOTHING_TO_PLAY
        || code == MPV_ERROR_AO_INIT_FAILED;
}

} // namespace

// The text is stored as UTF-8 and text() decodes it as UTF-8, so umlauts survive the trip through
// what().
MediaPlayerError::MediaPlayerError(const QString& text) : std::runtime_error(text.toStdString()) {}

QString MediaPlayerError::text() const { return QString::fromUtf8(what()); }

// One awaited operation. The player completes it; the coroutine resumes in a later turn of
// the event loop, so it never runs inside the player's event handling or destructor.
struct MediaPlayer::Waiter {
    // Null until the coroutine suspends; resume() swaps it for null again, so one suspension is
    // resumed once at most.
    std::coroutine_handle<> handle;
    // Set once, by finish(). Later completions of the same waiter are ignored, so the first
    // outcome stands.
    bool done = false;
    OpenStatus openStatus = OpenStatus::Loaded;
    // Filled by fail() before done is set; checkFailure() turns it into an exception, while open()
    // copies it into its result.
    std::optional<QString> error;
};

// Shares ownership of the waiter, so the outcome can still be read after the player is gone. If
// the request was refused before the co_await, done is already true and the coroutine runs on
// without suspending; the queued resume then finds a null handle and does nothing.
struct MediaPlayer::WaitFor {
    WaiterPtr waiter;
    bool await_ready() const noexcept { return waiter->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->handle = handle; }
    void await_resume() const noexcept {}
};

// Does not touch the player's members: the strings come by value, the handle is returned, and the
// player pointer serves only as the callback's context. A null result means there is no engine.
mpv_handle* MediaPlayer::startEngine(MediaPlayer* player, QByteArray clientName, QByteArray driver)
{
    mpv_handle* handle = mpv_create();
    // mpv_create() refuses to work when LC_NUMERIC is not "C", which is why the warning names the
    // current locale.
    if (!handle) {
        qWarning("libmpv refused to create a player (LC_NUMERIC is \"%s\")", std::setlocale(LC_NUMERIC, nullptr));
        return nullptr;
    }
    // config, scripts and the URL resolver stay off: stream addresses come from outside.
    const std::pair<const char*, const char*> options[] = {
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"terminal", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"osc", "no"},
        {"vid", "no"},
        {"audio-display", "no"},
        {"idle", "yes"},
        {"keep-open", "yes"},
        {"pause", "yes"},
        {"audio-client-name", clientName.constData()},
    };
    // These must be set before mpv_initialize(), since settings such as config only count at that
    // point. A rejected option is logged and the start goes on without it.
    for (const auto& [name, value] : options) {
        const int rc = mpv_set_option_string(handle, name, value);
        if (rc < 0)
            qWarning("libmpv option %s=%s: %s", name, value, mpv_error_string(rc));
    }
    // With an empty driver name the "ao" option stays unset and mpv picks the output itself.
    if (!driver.isEmpty()) {
        const int rc = mpv_set_option_string(handle, "ao", driver.constData());
        if (rc < 0)
            qWarning("libmpv audio output %s: %s", driver.constData(), mpv_error_string(rc));
    }
    const int rc = mpv_initialize(handle);
    if (rc < 0) {
        qWarning("libmpv could not start: %s", mpv_error_string(rc));
        // The handle exists even though the start failed, so it is destroyed here; the caller gets
        // only null and could not free it.
        mpv_terminate_destroy(handle);
        return nullptr;
    }
    // Delivers the log lines that handleEvent() collects in m_engineErrors for the failure texts.
    mpv_request_log_messages(handle, "error");
    mpv_observe_property(handle, kPause, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(handle, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(handle, kIdleActive, "idle-active", MPV_FORMAT_FLAG);
    mpv_observe_property(handle, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle, kVolume, "volume", MPV_FORMAT_DOUBLE);
    // The first events (the observed values) wake the owner's thread, whose drain takes the
    // handle from the start.
    mpv_set_wakeup_callback(handle, &MediaPlayer::onWakeup, player);
    return handle;
}

// The order matters: first the wakeup callback is detached, then every pending waiter is
// completed, and last the handle is given away. A coroutine left waiting would never resume,
// because no further drain comes.
MediaPlayer::~MediaPlayer()
{
    // After this returns no engine thread can post to this object any more.
    if (engine())
        mpv_set_wakeup_callback(m_handle, nullptr, nullptr);

    // Goes first so that failures already known keep their real reason; the closing text that
    // follows does not overwrite a completed waiter. The list can hold entries here when a slot
    // destroys the player in the middle of a drain.
    finishDeferredFailures();
    // The same waiter may also sit in m_requests for the duration read; the second fail() on it
    // has no effect.
    if (m_open) {
        fail(m_open->waiter, closedText());
        m_open.reset();
    }
    for (auto& [id, request] : m_requests) {
        if (request.waiter)
            fail(request.waiter, closedText());
    }
    m_requests.clear();
    for (const WaiterPtr& waiter : m_stops)
        fail(waiter, closedText());
    m_stops.clear();

    if (mpv_handle* handle = std::exchange(m_handle, nullptr)) {
        // Blocks while the engine shuts down its threads (up to about 100 ms).
        auto job = [handle] { mpv_terminate_destroy(handle); };
        // The job captures the raw handle and not the object, which is gone by the time it runs.
        // Dropping a QFuture does not wait for its job, unlike a std::future from std::async.
        QFuture<void> disposal = QtConcurrent::run(&workPool(), job);
        Q_UNUSED(disposal);
    }
}

void MediaPlayer::onWakeup(void* context)
{
    // Engine thread: no libmpv call here, only one queued drain at a time.
    auto* player = static_cast<MediaPlayer*>(context);
    // exchange() returns true when a drain is already queued, so ten wakeups before the next drain
    // post one call.
    if (!player->m_wakeupPosted.exchange(true, std::memory_order_acq_rel))
        QMetaObject::invokeMethod(player, &MediaPlayer::drainEvents, Qt::QueuedConnection);
}

void MediaPlayer::drainEvents()
{
    // Cleared before the queue is read: a wakeup during the loop then posts another drain. Cleared
    // afterwards, an event arriving just after the last poll could stay unread.
    m_wakeupPosted.store(false, std::memory_order_release);
    // A slot that runs a nested event loop can bring a queued drain in here again; it returns, and
    // the outer loop goes on reading.
    if (!engine() || m_draining)
        return;
    m_draining = true;
    for (;;) {
        // A timeout of 0 polls without blocking. The event is valid only until the next
        // mpv_wait_event() on this handle.
        mpv_event* event = mpv_wait_event(engine(), 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        // False means a slot destroyed the player, so not even m_draining may be touched any more.
        if (!handleEvent(*event))
            return;
    }
    m_draining = false;
    // The engine's log lines arrive after the events they explain; by now they are in.
    finishDeferredFailures();
    // Taken out of the member before the signal, and the signal is the last thing done here, so a
    // slot may destroy the player without harm to this function.
    if (const std::optional<quint64> from = std::exchange(m_outputFailureFrom, std::nullopt)) {
        QString reason = lastEngineDetail(*from);
        if (reason.isEmpty())
            reason = engineText(MPV_ERROR_AO_INIT_FAILED);
        emit audioOutputFailed(reason);
    }
}

// Every handler reads what it needs from the event before it emits: a slot may destroy the
// player, and the event belongs to the handle.
bool MediaPlayer::handleEvent(const mpv_event& event)
{
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE:
        return handlePropertyChange(event);
    // Copies playlist_entry_id out of the result map, if there is one. An open needs it to
    // recognise its own start, loaded and end events.
    case MPV_EVENT_COMMAND_REPLY: {
        std::optional<std::int64_t> entryId;
        const auto* reply = static_cast<const mpv_event_command*>(event.data);
        if (event.error >= 0 && reply && reply->result.format == MPV_FORMAT_NODE_MAP) {
            const mpv_node_list* map = reply->result.u.list;
            for (int i = 0; i < map->num; ++i) {
                if (std::strcmp(map->keys[i], "playlist_entry_id") == 0 && map->values[i].format == MPV_FORMAT_INT64)
                    entryId = map->values[i].u.int64;
            }
        }
        return handleReply(event.reply_userdata, event.error, entryId, std::nullopt);
    }
    case MPV_EVENT_SET_PROPERTY_REPLY:
        return handleReply(event.reply_userdata, event.error, std::nullopt, std::nullopt);
    // The number stays empty when the read failed or the property has no value; the follow-up
    // reads in handleReply() still complete their operation then.
    case MPV_EVENT_GET_PROPERTY_REPLY: {
        std::optional<double> number;
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        if (event.error >= 0 && property && property->format == MPV_FORMAT_DOUBLE)
            number = *static_cast<const double*>(property->data);
        return handleReply(event.reply_userdata, event.error, std::nullopt, number);
    }
    // Remembers where the log stood, so that a later failure quotes only lines written since this
    // entry started. The entry matches the pending open only if the command reply has already been
    // handled; handleReply() covers the other order.
    case MPV_EVENT_START_FILE: {
        const std::int64_t entryId = static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id;
        m_currentEntry = entryId;
        m_entryLogFrom = m_logSerial;
        m_fileLoaded = false;
        if (m_open && m_open->entryId == entryId) {
            m_open->started = true;
            m_open->logFrom = m_logSerial;
        }
        // The && matters: if a slot destroyed the player during updatePlaying(), announceLoaded()
        // must not run.
        return updatePlaying() && announceLoaded();
    }
    case MPV_EVENT_FILE_LOADED: {
        m_fileLoaded = true;
        // Ignores a loaded event of an earlier entry that arrives while a newer open is still
        // pending.
        if (m_open && m_open->started && m_open->entryId == m_currentEntry) {
            // The open completes with the duration known, so callers can read it at once.
            const std::uint64_t id = m_nextReplyId++;
            if (mpv_get_property_async(engine(), id, "duration", MPV_FORMAT_DOUBLE) >= 0)
                m_requests.emplace(id, Request{.kind = RequestKind::OpenDuration, .waiter = m_open->waiter});
            else
                finishOpen(OpenStatus::Loaded);
        }
        return updatePlaying() && announceLoaded();
    }
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        return handleEndFile(end->playlist_entry_id, end->reason, end->error, end->playlist_insert_id);
    }
    // Nothing is left to unload, so stops still waiting are complete. Whichever comes first, this
    // or the end event, empties the list.
    case MPV_EVENT_IDLE:
        finishStops();
        return true;
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* message = static_cast<const mpv_event_log_message*>(event.data);
        // In libmpv a lower level is more severe, so this keeps fatal lines as well as errors.
        if (message->log_level <= MPV_LOG_LEVEL_ERROR) {
            // The number is raised before use, so a saved position selects the lines after it:
            // with m_logSerial at 5 when a request is sent, the next line gets 6 and passes the
            // "serial > logFrom" test.
            m_engineErrors.emplace_back(++m_logSerial, QString::fromUtf8(message->text).trimmed());
            // Keeps the newest 32 lines. Numbers are not reused, so saved positions stay valid
            // when old lines drop out.
            while (m_engineErrors.size() > 32)
                m_engineErrors.pop_front();
        }
        return true;
    }
    default:
        return true;
    }
}

// libmpv reports a property without a value as a change with no format. Pause, idle and volume
// then keep their last value, eof-reached counts as false, and position and duration become 0.
bool MediaPlayer::handlePropertyChange(const mpv_event& event)
{
    const auto* property = static_cast<const mpv_event_property*>(event.data);
    const bool isFlag = property->format == MPV_FORMAT_FLAG;
    const bool flag = isFlag && *static_cast<const int*>(property->data) != 0;
    const bool isNumber = property->format == MPV_FORMAT_DOUBLE;
    const double number = isNumber ? *static_cast<const double*>(property->data) : 0.0;

    switch (event.reply_userdata) {
    case kPause:
        if (isFlag)
            m_paused = flag;
        return updatePlaying();
    case kEofReached:
        // completedChanged goes out before playingChanged, so at the end of a file a slot on the
        // first still sees playing() as true if it was playing.
        if (flag != m_eofReached) {
            m_eofReached = flag;
            QPointer<MediaPlayer> self(this);
            emit completedChanged(flag);
            if (!self)
                return false;
        }
        return updatePlaying();
    case kIdleActive:
        if (isFlag)
            m_idle = flag;
        return updatePlaying();
    case kTimePos: {
        // Emits for each report, even an unchanged one; setPosition() is the variant that compares
        // first. A slightly negative time, such as -0.02 s, becomes 0.
        m_positionUs = isNumber ? std::max<qint64>(0, toMicroseconds(number)) : 0;
        QPointer<MediaPlayer> self(this);
        emit positionChanged(m_positionUs);
        return !self.isNull();
    }
    case kDuration:
        return setDuration(isNumber ? toMicroseconds(number) : 0);
    case kVolume:
        // A value that the read-back after setVolume() has already stored does not emit a second
        // time.
        if (isNumber && number != m_volume) {
            m_volume = number;
            QPointer<MediaPlayer> self(this);
            emit volumeChanged(number);
            return !self.isNull();
        }
        return true;
    default:
        return true;
    }
}

// A waiter is always completed before anything is emitted, so a player destroyed by a
// slot leaves no waiter behind that only a local variable knew about.
bool MediaPlayer::handleReply(std::uint64_t replyId, int error, std::optional<std::int64_t> entryId,
                              std::optional<double> number)
{
    const auto found = m_requests.find(replyId);
    if (found == m_requests.end())
        return true;
    // Moved out and erased before anything is emitted, because a slot may send new requests, which
    // change the map, or destroy the player.
    Request request = std::move(found->second);
    m_requests.erase(found);

    // The three kinds left out deal with errors themselves: a failed Open must also clear m_open,
    // while OpenDuration and VolumeRead are follow-up reads whose failure does not undo the
    // operation that succeeded.
    if (error < 0 && request.kind != RequestKind::Open && request.kind != RequestKind::OpenDuration
        && request.kind != RequestKind::VolumeRead) {
        if (request.waiter)
            failAfterDrain({request.waiter, request.failureText, error, request.logFrom, true});
        else
            qWarning("libmpv request failed: %s", mpv_error_string(error));
        return true;
    }

    switch (request.kind) {
    case RequestKind::Open:
        // The reply belongs to an open that was overtaken; its waiter has already completed as
        // superseded.
        if (!m_open || m_open->replyId != replyId)
            return true;
        if (error < 0) {
            const WaiterPtr waiter = m_open->waiter;
            m_open.reset();
            failAfterDrain({waiter, request.failureText, error, request.logFrom, true});
            return true;
        }
        // 0 stands for "entry not known". If the start event came before this reply, its
        // comparison ran against that 0 and missed, so the match is made up for here.
        m_open->entryId = entryId.value_or(0);
        if (m_open->entryId != 0 && m_open->entryId == m_currentEntry)
            m_open->started = true;
        return true;
    case RequestKind::OpenDuration:
        // Comparing waiters shows whether the open that asked for the duration is still the
        // pending one.
        if (!m_open || m_open->waiter != request.waiter)
            return true;
        // The caller resumes only in a later event-loop turn, so the duration stored just below is
        // in place by then.
        finishOpen(OpenStatus::Loaded);
        if (number)
            return setDuration(toMicroseconds(*number));
        return true;
    case RequestKind::Pause:
        if (request.waiter)
            finish(request.waiter);
        // Taken from the request without waiting for the observed change, so playing() is right
        // when the caller resumes. The later property event finds nothing new to report.
        m_paused = request.pause;
        return updatePlaying();
    case RequestKind::VolumeSet: {
        // Read the value back so that volume() holds it when the caller resumes.
        const std::uint64_t id = m_nextReplyId++;
        if (mpv_get_property_async(engine(), id, "volume", MPV_FORMAT_DOUBLE) >= 0)
            m_requests.emplace(id, Request{.kind = RequestKind::VolumeRead, .waiter = request.waiter});
        else
            finish(request.waiter);
        return true;
    }
    case RequestKind::VolumeRead:
        // Completes even when the read failed: the volume itself was set, and m_volume simply
        // keeps its old value until the next report.
        finish(request.waiter);
        if (number && *number != m_volume) {
            m_volume = *number;
            QPointer<MediaPlayer> self(this);
            emit volumeChanged(m_volume);
            return !self.isNull();
        }
        return true;
    case RequestKind::Stop:
        // No entry is current, either because none was loaded or because its end event came first.
        // No further end event would complete this stop, so it finishes here.
        if (m_currentEntry == 0) {
            finish(request.waiter);
            if (!setPosition(0) || !setDuration(0))
                return false;
            return updatePlaying();
        }
        // The engine unloads the file after it has answered; done at its end event.
        m_stops.push_back(request.waiter);
        return true;
    case RequestKind::Plain:
    case RequestKind::Filter:
        if (request.waiter)
            finish(request.waiter);
        return true;
    }
    return true;
}

// Settles the pending open if the ended entry is its own, then clears the playback state if the
// entry was the current one. Both can apply to one event, or neither.
bool MediaPlayer::handleEndFile(std::int64_t entryId, int reason, int error, std::int64_t insertId)
{
    // The test for 0 is needed because a pending open holds entry 0 until its reply arrives, and
    // an event without an entry must not match it.
    const bool opening = m_open && entryId != 0 && m_open->entryId == entryId;
    if (entryId != 0 && reason == MPV_END_FILE_REASON_ERROR && error == MPV_ERROR_AO_INIT_FAILED
        && (opening || entryId == m_currentEntry)) {
        m_outputFailed = true;
        // Loaded, but it can never sound: without this the player would sit still, silently.
        // A waiting open fails instead.
        if (!opening)
            m_outputFailureFrom = m_entryLogFrom;
    }
    if (opening) {
        if (reason == MPV_END_FILE_REASON_REDIRECT && insertId > 0) {
            // A playlist (typical for radio addresses): its first entry plays instead.
            m_open->entryId = insertId;
            m_open->started = false;
        } else if (reason == MPV_END_FILE_REASON_ERROR || reason == MPV_END_FILE_REASON_EOF
                   || reason == MPV_END_FILE_REASON_REDIRECT) {
            // An end without an error before the open completed means nothing was playable, so it
            // is reported as such. Example: end of file gives MPV_ERROR_NOTHING_TO_PLAY and its
            // German sentence.
            const int code = reason == MPV_END_FILE_REASON_ERROR ? error : MPV_ERROR_NOTHING_TO_PLAY;
            const WaiterPtr waiter = m_open->waiter;
            const quint64 logFrom = m_open->logFrom;
            m_open.reset();
            failAfterDrain({waiter, loadErrorText(code), code, logFrom, !isMappedLoadError(code)});
        } else {
            // The remaining reasons, such as a stop, mean the entry was taken away and not that it
            // failed.
            finishOpen(OpenStatus::Superseded);
        }
    }
    if (entryId != m_currentEntry)
        return true;
    // Reset before the stops finish and the signals go out, so a stop reply handled later finds no
    // entry and completes at once.
    m_currentEntry = 0;
    m_fileLoaded = false;
    finishStops();
    if (!setPosition(0) || !setDuration(0))
        return false;
    return updatePlaying() && announceLoaded();
}

// Compares with the last announced state, so several events that leave the loaded state alone emit
// nothing. The new state is stored before the emit, so a nested call from a slot does not repeat
// the signal.
bool MediaPlayer::announceLoaded()
{
    if (m_fileLoaded == m_loadedAnnounced)
        return true;
    m_loadedAnnounced = m_fileLoaded;
    QPointer<MediaPlayer> self(this);
    emit loadedChanged(m_fileLoaded);
    return !self.isNull();
}

// Derives playing from four flags, and must be called after any of them changes. A loaded,
// unpaused file with eof-reached set is not playing. Emits only when the result differs from the
// last one.
bool MediaPlayer::updatePlaying()
{
    const bool playing = m_fileLoaded && !m_idle && !m_paused && !m_eofReached;
    if (playing == m_playing)
        return true;
    m_playing = playing;
    QPointer<MediaPlayer> self(this);
    emit playingChanged(playing);
    return !self.isNull();
}

// Stores the value before emitting, so slots read the new position, and returns false if a slot
// destroyed the player. The caller must then leave without touching members.
bool MediaPlayer::setPosition(qint64 positionUs)
{
    if (positionUs == m_positionUs)
        return true;
    m_positionUs = positionUs;
    QPointer<MediaPlayer> self(this);
    emit positionChanged(positionUs);
    return !self.isNull();
}

bool MediaPlayer::setDuration(qint64 durationUs)
{
    durationUs = std::max<qint64>(0, durationUs);
    if (durationUs == m_durationUs)
        return true;
    m_durationUs = durationUs;
    QPointer<MediaPlayer> self(this);
    emit durationChanged(durationUs);
    return !self.isNull();
}

MediaPlayer::WaiterPtr MediaPlayer::makeWaiter() { return std::make_shared<Waiter>(); }

// Returns the reply number, or 0 when libmpv refused the command. Real numbers start at 100, so 0
// cannot be mistaken for one. On refusal the waiter has already failed, and the caller's co_await
// passes straight through. The command array must end with a null pointer.
std::uint64_t MediaPlayer::send(const char** command, Request request)
{
    const std::uint64_t id = m_nextReplyId++;
    const int rc = mpv_command_async(engine(), id, command);
    if (rc < 0) {
        if (request.waiter)
            fail(request.waiter, request.failureText + QStringLiteral(" (") + engineText(rc) + QLatin1Char(')'));
        return 0;
    }
    // Filing the request after sending it loses no reply, because replies are read only by
    // drainEvents(), on this same thread.
    m_requests.emplace(id, std::move(request));
    return id;
}

// The waiter may be null, as in open(), where nobody waits for the pause itself. The wanted state
// travels in the request, and handleReply() applies it once the engine agrees.
std::uint64_t MediaPlayer::sendPause(bool pause, WaiterPtr waiter)
{
    const QString failureText = pause ? QStringLiteral("Wiedergabe konnte nicht angehalten werden")
                                      : QStringLiteral("Wiedergabe konnte nicht fortgesetzt werden");
    const std::uint64_t id = m_nextReplyId++;
    // MPV_FORMAT_FLAG takes an int, not a bool. libmpv copies the value during the call, so the
    // address of a local is enough.
    int flag = pause ? 1 : 0;
    const int rc = mpv_set_property_async(engine(), id, "pause", MPV_FORMAT_FLAG, &flag);
    if (rc < 0) {
        if (waiter)
            fail(waiter, failureText + QStringLiteral(" (") + engineText(rc) + QLatin1Char(')'));
        return 0;
    }
    m_requests.emplace(id, Request{.kind = RequestKind::Pause, .waiter = std::move(waiter), .pause = pause, .failureText = failureText});
    return id;
}

// Posts to the application object and not to the player, so coroutines completed by the destructor
// still resume. The job's shared pointer keeps the waiter alive until then.
void MediaPlayer::resume(const WaiterPtr& waiter)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    auto job = [waiter] {
        if (std::coroutine_handle<> handle = std::exchange(waiter->handle, nullptr))
            handle.resume();
    };
    QMetaObject::invokeMethod(application, job, Qt::QueuedConnection);
}

void MediaPlayer::finish(const WaiterPtr& waiter)
{
    if (!waiter || waiter->done)
        return;
    waiter->done = true;
    resume(waiter);
}

// Status and text are written before finish() marks the waiter done, and a waiter that is already
// done keeps its earlier outcome. The status matters only to open().
void MediaPlayer::fail(const WaiterPtr& waiter, const QString& text)
{
    if (!waiter || waiter->done)
        return;
    waiter->openStatus = OpenStatus::Failed;
    waiter->error = text;
    finish(waiter);
}

// During a drain the failure is only noted, since the log lines that explain it may still be in
// the queue. Outside a drain it completes at once.
void MediaPlayer::failAfterDrain(DeferredFailure failure)
{
    m_deferred.push_back(std::move(failure));
    if (!m_draining)
        finishDeferredFailures();
}

// Builds "text (detail)". The detail is the first log line after logFrom, else the engine's text
// for the code if the failure allows it, else nothing, and then the brackets are left out too.
void MediaPlayer::finishDeferredFailures()
{
    const std::vector<DeferredFailure> failures = std::exchange(m_deferred, {});
    for (const DeferredFailure& failure : failures) {
        QString detail = engineDetail(failure.logFrom);
        if (detail.isEmpty() && failure.codeTextAsFallback)
            detail = engineText(failure.code);
        fail(failure.waiter,
             detail.isEmpty() ? failure.text : failure.text + QStringLiteral(" (") + detail + QLatin1Char(')'));
    }
}

// Does nothing without a pending open, so callers need not check. m_open is cleared before the
// waiter completes, and an outcome already recorded in the waiter is not overwritten.
void MediaPlayer::finishOpen(OpenStatus status, const QString& error)
{
    if (!m_open)
        return;
    const WaiterPtr waiter = m_open->waiter;
    m_open.reset();
    if (status == OpenStatus::Failed) {
        fail(waiter, error);
        return;
    }
    if (!waiter->done)
        waiter->openStatus = status;
    finish(waiter);
}

void MediaPlayer::supersedePendingOpen() { finishOpen(OpenStatus::Superseded); }

// The list is swapped out first, so each waiter is completed once and m_stops is empty afterwards.
void MediaPlayer::finishStops()
{
    for (const WaiterPtr& waiter : std::exchange(m_stops, {}))
        finish(waiter);
}

QString MediaPlayer::engineDetail(quint64 logFrom) const
{
    for (const auto& [serial, text] : m_engineErrors) {
        if (serial > logFrom && !text.isEmpty())
            return text;
    }
    return {};
}

QString MediaPlayer::lastEngineDetail(quint64 logFrom) const
{
    QString last;
    for (const auto& [serial, text] : m_engineErrors) {
        if (serial > logFrom && !text.isEmpty())
            last = text;
    }
    return last;
}

QString MediaPlayer::unavailableText() const { return QStringLiteral("Die Audio-Engine ist nicht verfügbar"); }

// Called in the resumed coroutine, so the exception reaches whoever awaits the operation. It uses
// only the waiter, because the player may no longer exist at that point.
void MediaPlayer::checkFailure(const Waiter& waiter)
{
    if (waiter.error)
        throw MediaPlayerError(*waiter.error);
}

// Reports failure in its result and does not throw. After the co_await only the waiter is read and
// no member, since the player may have been destroyed meanwhile.
QCoro::Task<MediaPlayer::OpenResult> MediaPlayer::open(QString source)
{
    if (!engine())
        co_return OpenResult{OpenStatus::Failed, unavailableText()};
    // Must come before m_open is replaced below, or the earlier caller would lose its completion.
    supersedePendingOpen();
    m_lastMedia = source;
    m_stopped = false;
    m_outputFailed = false;
    // Paused before loading, so a loaded file never starts by itself.
    sendPause(true, nullptr);

    const WaiterPtr waiter = makeWaiter();
    const QByteArray path = source.toUtf8();
    const char* command[] = {"loadfile", path.constData(), "replace", nullptr};
    const std::uint64_t replyId = send(command, Request{.kind = RequestKind::Open,
                                                        .waiter = waiter,
                                                        .failureText = loadErrorText(MPV_ERROR_LOADING_FAILED),
                                                        .logFrom = m_logSerial});
    // With a reply number of 0 the waiter has already failed, and m_open stays empty. Otherwise
    // the entry is 0 until the reply names it.
    if (replyId != 0)
        m_open = PendingOpen{waiter, replyId, 0, false, m_logSerial};

    WaitFor wait{waiter};
    co_await wait;
    co_return OpenResult{waiter->openStatus, waiter->error.value_or(QString())};
}

QCoro::Task<> MediaPlayer::play()
{
    if (!engine())
        throw MediaPlayerError(unavailableText());
    // Taken before the first co_await, because the player can be destroyed while the reopening
    // waits.
    QPointer<MediaPlayer> self(this);
    if (m_stopped && !m_lastMedia.isEmpty()) {
        const OpenResult opened = co_await open(m_lastMedia);
        if (opened.failed())
            throw MediaPlayerError(opened.error);
        // Superseded means a newer open or a stop took over; unpausing now would act on media this
        // call did not ask for.
        if (!self || opened.superseded())
            co_return;
    }
    const WaiterPtr waiter = makeWaiter();
    sendPause(false, waiter);
    WaitFor wait{waiter};
    co_await wait;
    checkFailure(*waiter);
}

QCoro::Task<> MediaPlayer::pause()
{
    if (!engine())
        throw MediaPlayerError(unavailableText());
    const WaiterPtr waiter = makeWaiter();
    sendPause(true, waiter);
    WaitFor wait{waiter};
    co_await wait;
    checkFailure(*waiter);
}

QCoro::Task<> MediaPlayer::stop()
{
    if (!engine())
        throw MediaPlayerError(unavailableText());
    // Set before the engine answers, so holdsMedia() is false at once and a play() from here on
    // reopens the last media.
    m_stopped = true;
    supersedePendingOpen();
    const WaiterPtr waiter = makeWaiter();
    const char* command[] = {"stop", nullptr};
    send(command, Request{.kind = RequestKind::Stop,
                          .waiter = waiter,
                          .failureText = QStringLiteral("Wiedergabe konnte nicht gestoppt werden")});
    WaitFor wait{waiter};
    co_await wait;
    checkFailure(*waiter);
}

QCoro::Task<> MediaPlayer::seek(qint64 positionUs)
{
    if (!engine())
        throw MediaPlayerError(unavailableText());
    if (!m_fileLoaded)
        co_return;
    // Six decimals keep whole microseconds: 1500000 becomes "1.500000", and a negative position
    // becomes "0.000000". QByteArray::number() writes a point whatever the locale, as mpv expects.
    const QByteArray seconds = QByteArray::number(double(std::max<qint64>(0, positionUs)) / 1e6, 'f', 6);
    const char* command[] = {"seek", seconds.constData(), "absolute+exact", nullptr};
    const WaiterPtr waiter = makeWaiter();
    send(command, Request{.kind = RequestKind::Plain,
                          .waiter = waiter,
                          .failureText = QStringLiteral("Springen in der Wiedergabe ist fehlgeschlagen"),
                          .logFrom = m_logSerial});
    WaitFor wait{waiter};
    co_await wait;
    checkFailure(*waiter);
}

// Takes two round trips: the set, then a read-back that inherits the waiter. The check for a
// finite value comes first, so NaN returns quietly even without an engine. The range is not
// limited here.
QCoro::Task<> MediaPlayer::setVolume(double volume)
{
    if (!std::isfinite(volume))
        co_return;
    if (!engine())
        throw MediaPlayerError(unavailableText());
    const WaiterPtr waiter = makeWaiter();
    const QString failureText = QStringLiteral("Lautstärke konnte nicht gesetzt werden");
    const std::uint64_t id = m_nextReplyId++;
    const int rc = mpv_set_property_async(engine(), id, "volume", MPV_FORMAT_DOUBLE, &volume);
    if (rc < 0)
        fail(waiter, failureText + QStringLiteral(" (") + engineText(rc) + QLatin1Char(')'));
    else
        m_requests.emplace(id, Request{.kind = RequestKind::VolumeSet, .waiter = waiter, .failureText = failureText, .logFrom = m_logSerial});
    WaitFor wait{waiter};
    co_await wait;
    checkFailure(*waiter);
}

QCoro::Task<> MediaPlayer::setProperty(QString name, QString value)
{
    if (!engine())
        throw MediaPlayerError(unavailableText());
    const WaiterPtr waiter = makeWaiter();
    const QByteArray nameBytes = name.toUtf8();
    const QByteArray valueBytes = value.toUtf8();
    if (name == QLatin1String("af")) {
        // Setting the property accepts a broken chain; the command builds it and fails.
        const char* command[] = {"af", "set", valueBytes.constData(), nullptr};
        send(command, Request{.kind = RequestKind::Filter,
                              .waiter = waiter,
                              .failureText = QStringLiteral("Audiofilter konnte nicht gesetzt werden"),
                              .logFrom = m_logSerial});
    } else {
        const QString failureText = QStringLiteral("Eigenschaft %1 konnte nicht gesetzt werden").arg(name);
        const std::uint64_t id = m_nextReplyId++;
        // For MPV_FORMAT_STRING libmpv expects the address of a char pointer, not the pointer
        // itself.
        const char* text = valueBytes.constData();
        const int rc = mpv_set_property_async(engine(), id, nameBytes.constData(), MPV_FORMAT_STRING, &text);
        if (rc < 0)
            fail(waiter, failureText + QStringLiteral(" (") + engineText(rc) + QLatin1Char(')'));
        else
            m_requests.emplace(id, Request{.kind = RequestKind::Plain, .waiter = waiter, .failureText = failureText, .logFrom = m_logSerial});
    }
    WaitFor wait{waiter};
    co_await wait;
    checkFailure(*waiter);
}

QString MediaPlayer::propertyText(const QString& name) const
{
    if (!engine())
        return {};
    // A synchronous read, so the calling thread waits for the engine's answer. The string belongs
    // to libmpv's allocator: it is copied first and then released with mpv_free().
    char* text = mpv_get_property_string(engine(), name.toUtf8().constData());
    if (!text)
        return {};
    const QString value = QString::fromUtf8(text);
    mpv_free(text);
    return value;
}

} // namespace app

#include "moc_media_player.cpp"
