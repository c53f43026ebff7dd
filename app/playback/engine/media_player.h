#pragma once

// The engine room of playback: one libmpv player per object; everything else plays through
// it.

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

struct mpv_handle;
struct mpv_event;

namespace app {

// A failed engine operation; text() is the German message for snack bars and log lines.
class APP_EXPORT MediaPlayerError : public std::runtime_error {
public:
    explicit MediaPlayerError(const QString& text);
    QString text() const;
};

// One libmpv player. Positions and durations are microseconds.
//
// Threads and ownership:
// - The object owns its mpv handle from construction to destruction; nothing else holds it.
// - The handle is created and started on a thread of its own during construction; the first
//   use waits for that start.
// - Every other libmpv call runs on the thread that owns the object (the UI thread), with two
//   exceptions: the engine's own threads call onWakeup(), which makes no libmpv call and only
//   posts one queued drainEvents(); and mpv_terminate_destroy() runs in the thread pool after
//   the destructor has detached the wakeup callback, so shutting the engine down never
//   blocks the UI.
// - Events arrive on the UI thread, in the engine's order, during drainEvents() on a later
//   event-loop turn than the call that caused them: observed values (position, pause,
//   duration, volume) change and their signals fire there, and operations complete there.
//   A slot may destroy the player; the drain stops at once when it does.
// - Operations are coroutines; the destructor completes the pending ones with an error.
class APP_EXPORT MediaPlayer : public QObject {
    Q_OBJECT
public:
    enum class OpenStatus { Loaded, Superseded, Failed };
    struct OpenResult {
        OpenStatus status = OpenStatus::Failed;
        // German text when status is Failed, empty otherwise.
        QString error;
        bool loaded() const { return status == OpenStatus::Loaded; }
        bool superseded() const { return status == OpenStatus::Superseded; }
        bool failed() const { return status == OpenStatus::Failed; }
    };

    explicit MediaPlayer(QObject* parent = nullptr);
    // Pending operations complete with an error; the engine shuts down in the thread pool.
    ~MediaPlayer() override;

    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    // The audio output driver of every player created afterwards ("null" in tests and
    // benchmarks); empty means the platform default.
    static void setAudioOutputDriver(const QString& driver);
    static QString audioOutputDriver();

    // False when libmpv refused to create or start the handle; every operation then fails.
    // Waits for the engine's start, which runs on a thread of its own.
    bool hasEngine() const { return engine() != nullptr; }
    // Whether the engine's start has ended, so hasEngine() and every operation answer at once.
    bool startHasEnded() const;
    // `co_await player->untilStarted()` waits for the engine's start without holding the
    // thread; it also ends when the player is destroyed first.
    class StartAwaiter {
    public:
        explicit StartAwaiter(MediaPlayer* player) : player_(player) {}
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const noexcept {}

    private:
        QPointer<MediaPlayer> player_;
        QMetaObject::Connection ended_;
        QMetaObject::Connection gone_;
    };
    StartAwaiter untilStarted() { return StartAwaiter(this); }

    bool playing() const { return m_playing; }
    bool completed() const { return m_eofReached; }
    qint64 position() const { return m_positionUs; }
    qint64 duration() const { return m_durationUs; }
    double volume() const { return m_volume; }
    // The path or URL of the last open; play() after stop() opens it again.
    QString lastMedia() const { return m_lastMedia; }
    // The last media is loaded (playing, paused or at its end) and no stop was asked for.
    bool holdsMedia() const { return m_fileLoaded && !m_stopped; }

    // Loads a file path or an http(s) URL paused at its start. A newer open or a stop
    // overtakes a pending one, which then completes as superseded.
    QCoro::Task<OpenResult> open(QString source);
    // Unpauses; after stop() it opens the last media again and plays it from the start.
    QCoro::Task<> play();
    QCoro::Task<> pause();
    // Unloads the media; afterwards playing is false and position and duration are 0.
    QCoro::Task<> stop();
    // Absolute seek; does nothing while no media is loaded. Completes when the engine
    // has taken the seek; the position stream reports where it landed.
    QCoro::Task<> seek(qint64 positionUs);
    // A non-finite volume changes nothing; callers clamp to 0..200.
    QCoro::Task<> setVolume(double volume);
    // "af" runs the filter command so that a broken chain is reported (the engine keeps
    // the previous chain); other names set the property from its text form.
    QCoro::Task<> setProperty(QString name, QString value);
    // The property's text form as the engine holds it now; empty when it has none.
    QString propertyText(const QString& name) const;
    // True once the media ended because no audio output could be opened for it (loaded or
    // still opening); cleared by the next open.
    bool audioOutputFailedForMedia() const { return m_outputFailed; }

signals:
    void playingChanged(bool playing);
    void completedChanged(bool completed);
    void positionChanged(qint64 positionUs);
    void durationChanged(qint64 durationUs);
    void volumeChanged(double volume);
    // A media was loaded or unloaded; holdsMedia() tells which.
    void loadedChanged(bool loaded);
    // The loaded media ended because no audio output could be opened (no device, no sound
    // server): the engine's reason. An open that is still waiting fails instead.
    void audioOutputFailed(const QString& reason);
    // The engine's start has ended, with or without an engine.
    void startEnded();

private:
    struct Waiter;
    using WaiterPtr = std::shared_ptr<Waiter>;
    struct WaitFor;

    enum class RequestKind { Plain, Pause, VolumeSet, VolumeRead, Open, OpenDuration, Stop, Filter };
    struct Request {
        RequestKind kind = RequestKind::Plain;
        WaiterPtr waiter;
        bool pause = false;
        QString failureText = {};
        quint64 logFrom = 0;
    };
    struct PendingOpen {
        WaiterPtr waiter;
        std::uint64_t replyId = 0;
        std::int64_t entryId = 0;
        bool started = false;
        quint64 logFrom = 0;
    };
    struct DeferredFailure {
        WaiterPtr waiter;
        QString text;
        int code = 0;
        quint64 logFrom = 0;
        bool codeTextAsFallback = true;
    };

    static mpv_handle* startEngine(MediaPlayer* player, QByteArray clientName, QByteArray driver);
    void announceStart();
    mpv_handle* engine() const;
    static void onWakeup(void* context);
    void drainEvents();
    // False when a slot connected to a signal emitted here destroyed the player.
    bool handleEvent(const mpv_event& event);
    bool handlePropertyChange(const mpv_event& event);
    bool handleReply(std::uint64_t replyId, int error, std::optional<std::int64_t> entryId,
                     std::optional<double> number);
    bool handleEndFile(std::int64_t entryId, int reason, int error, std::int64_t insertId);
    bool updatePlaying();
    // Emits loadedChanged once the loaded state settled after an event.
    bool announceLoaded();
    bool setPosition(qint64 positionUs);
    bool setDuration(qint64 durationUs);

    std::uint64_t send(const char** command, Request request);
    std::uint64_t sendPause(bool pause, WaiterPtr waiter);
    WaiterPtr makeWaiter();
    void finish(const WaiterPtr& waiter);
    void fail(const WaiterPtr& waiter, const QString& text);
    void failAfterDrain(DeferredFailure failure);
    void finishDeferredFailures();
    void finishOpen(OpenStatus status, const QString& error = {});
    void supersedePendingOpen();
    void finishStops();
    QString engineDetail(quint64 logFrom) const;
    // The engine's last error line after logFrom; its summary of a failure.
    QString lastEngineDetail(quint64 logFrom) const;
    QString unavailableText() const;
    static void resume(const WaiterPtr& waiter);
    static void checkFailure(const Waiter& waiter);

    // The engine's start, until the first use takes its handle.
    mutable std::future<mpv_handle*> m_starting;
    mutable mpv_handle* m_handle = nullptr;
    std::atomic<bool> m_wakeupPosted{false};
    bool m_draining = false;
    std::uint64_t m_nextReplyId = 100;

    std::unordered_map<std::uint64_t, Request> m_requests;
    std::optional<PendingOpen> m_open;
    std::vector<WaiterPtr> m_stops;
    std::vector<DeferredFailure> m_deferred;

    // Error lines of the engine's log with a running number, for the texts in parentheses.
    std::deque<std::pair<quint64, QString>> m_engineErrors;
    quint64 m_logSerial = 0;

    std::int64_t m_currentEntry = 0;
    // Where the engine's log stood when the current entry started.
    quint64 m_entryLogFrom = 0;
    // Set when the current media lost its audio output; reported after the drain.
    std::optional<quint64> m_outputFailureFrom;
    bool m_outputFailed = false;
    bool m_fileLoaded = false;
    bool m_loadedAnnounced = false;
    bool m_paused = true;
    bool m_eofReached = false;
    bool m_idle = true;
    bool m_playing = false;
    bool m_stopped = false;
    qint64 m_positionUs = 0;
    qint64 m_durationUs = 0;
    double m_volume = 100.0;
    QString m_lastMedia;
};

} // namespace app
