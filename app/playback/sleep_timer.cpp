// PlaybackState: the sleep timer.
#include "playback/playback_state.h"

#include "context/page_context.h"
#include "playback/screens/sleep_timer_sheet.h"
#include "ui/dialog_actions.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

#include <chrono>
#include <exception>

namespace app {

// Ends playback when the timer is due: clears both timer modes, lets a running crossfade come to
// its end, then stops whichever player is the main one by then.
QCoro::Task<> PlaybackState::finishSleepTimer()
{
    sleepTimer.stop();
    QPointer<PlaybackState> self(this);
    if (page_.mounted())
        page_.setState([this] {
            sleepDeadline.reset();
            sleepAtTrackEnd = false;
        });
    // Stopping only the main player would let a partner take over and play on.
    sleepFinishing_ = true;
    // An exception is kept rather than thrown on at once, so that sleepFinishing_ is cleared on
    // the failing path too.
    std::exception_ptr error;
    try {
        co_await cancelCrossfade();
        // Checked again after each signal, since a hand-over may still be running; self comes
        // first because this object can be destroyed during the wait.
        while (self && crossfadeFinishing)
            co_await qCoro(this, &PlaybackState::crossfadeHandOverEnded);
        if (self) {
            if (QPointer<MediaPlayer> player = mainPlayer())
                co_await player->stop();
        }
    } catch (...) {
        error = std::current_exception();
    }
    // After destruction no member may be touched, not even to clear the flag.
    if (!self)
        co_return;
    sleepFinishing_ = false;
    if (error)
        std::rethrow_exception(error);
    page_.log(QStringLiteral("Sleep-Timer hat die Wiedergabe beendet."));
}

// Restarting replaces an earlier timer. The deadline kept here only feeds the label; sleepTimer
// does the timing.
void PlaybackState::startSleepTimer(std::chrono::milliseconds duration)
{
    sleepTimer.stop();
    const QDateTime deadline = page_.clock().nowLocal().addMSecs(duration.count());
    page_.setState([&] {
        sleepDeadline = deadline;
        sleepAtTrackEnd = false;
    });
    sleepTimer.start(duration);
}

// No timer runs in this mode, only the flag is set. Flag and deadline exclude each other: setting
// one clears the other.
void PlaybackState::startSleepTimerAtTrackEnd()
{
    sleepTimer.stop();
    page_.setState([this] {
        sleepDeadline.reset();
        sleepAtTrackEnd = true;
    });
}

void PlaybackState::cancelSleepTimer()
{
    sleepTimer.stop();
    page_.setState([this] {
        sleepDeadline.reset();
        sleepAtTrackEnd = false;
    });
}

QCoro::Task<> PlaybackState::showSleepTimerMenu(QWidget* anchor)
{
    QPointer<PlaybackState> self(this);
    QPointer<SleepTimerSheet> sheet = new SleepTimerSheet(anchor ? anchor->window() : dialogParentWindow());
    auto opening = openDialog(sheet);
    co_await opening;
    // The sheet can be destroyed along with its parent window while it is open.
    if (!sheet)
        co_return;
    // Read before the sheet is given up for deletion; empty when it was closed without a tap,
    // which leaves a running timer as it is.
    const std::optional<SleepTimerChoice> choice = sheet->choice();
    sheet->deleteLater();
    if (!self || !page_.mounted() || !choice)
        co_return;
    using std::chrono::minutes;
    switch (*choice) {
    case SleepTimerChoice::minutes15: startSleepTimer(minutes(15)); break;
    case SleepTimerChoice::minutes30: startSleepTimer(minutes(30)); break;
    case SleepTimerChoice::minutes60: startSleepTimer(minutes(60)); break;
    case SleepTimerChoice::trackEnd: startSleepTimerAtTrackEnd(); break;
    case SleepTimerChoice::off: cancelSleepTimer(); break;
    }
}

QString PlaybackState::sleepTimerLabel() const
{
    if (sleepAtTrackEnd)
        return QStringLiteral("Am Titelende");
    if (!sleepDeadline)
        return QStringLiteral("Aus");
    // Both sides are in milliseconds since the epoch; the clock's microseconds are divided down to
    // match.
    const qint64 remainingMs = sleepDeadline->toMSecsSinceEpoch() - page_.clock().nowMicroseconds() / 1000;
    if (remainingMs < 0)
        return QStringLiteral("Aus");
    const qint64 seconds = remainingMs / 1000;
    // Rounded up to whole minutes: 899 seconds left give 14 + 1 = 15, and exactly 840 give 14.
    const qint64 minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
    return QStringLiteral("Noch ") + QString::number(minutes) + QStringLiteral(" Min.");
}

} // namespace app
