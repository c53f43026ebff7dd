#include "playback/engine/media_player.h"

#include "core/app_identity.h"

#include <chrono>
#include <future>
#include <mutex>

// The engine's start: the audio output setting it uses, the thread it runs on, and waiting for it.
namespace app {

namespace {

std::mutex& driverMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString& driverSetting()
{
    static QString driver;
    return driver;
}

} // namespace

void MediaPlayer::setAudioOutputDriver(const QString& driver)
{
    std::lock_guard lock(driverMutex());
    driverSetting() = driver;
}

QString MediaPlayer::audioOutputDriver()
{
    std::lock_guard lock(driverMutex());
    return driverSetting();
}

// Creating and starting the engine takes tens of milliseconds: it runs on a thread of its
// own, so the window's first frame does not wait for it. It starts in the body, once every
// member is made: its first events already reach onWakeup.
MediaPlayer::MediaPlayer(QObject* parent) : QObject(parent)
{
    m_starting = std::async(std::launch::async,
                            [this, name = productName().toUtf8(), driver = audioOutputDriver().toUtf8()] {
                                mpv_handle* handle = startEngine(this, name, driver);
                                // Told on the owner's thread; a player gone by then drops it.
                                QMetaObject::invokeMethod(this, &MediaPlayer::announceStart, Qt::QueuedConnection);
                                return handle;
                            });
}

void MediaPlayer::announceStart()
{
    // Posted as the start's last step: its end is a moment away. Waited for, every waiter that
    // found the start under way is one this signal resumes.
    if (m_starting.valid())
        m_starting.wait();
    emit startEnded();
}

bool MediaPlayer::startHasEnded() const
{
    return !m_starting.valid() || m_starting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool MediaPlayer::StartAwaiter::await_ready() const noexcept { return !player_ || player_->startHasEnded(); }

void MediaPlayer::StartAwaiter::await_suspend(std::coroutine_handle<> waiting)
{
    const auto resume = [this, waiting] {
        QObject::disconnect(ended_);
        QObject::disconnect(gone_);
        waiting.resume();
    };
    ended_ = QObject::connect(player_, &MediaPlayer::startEnded, player_, resume);
    // A player destroyed first resumes the waiter too; it finds its pointer to it empty.
    gone_ = QObject::connect(player_, &QObject::destroyed, resume);
}

mpv_handle* MediaPlayer::engine() const
{
    // The first use waits for the start, which has usually long ended by then.
    if (m_starting.valid())
        m_handle = m_starting.get();
    return m_handle;
}

} // namespace app
