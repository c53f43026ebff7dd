/*
 * Answers from the system clocks until setNow() or advance() fixes both times; they then stand
 * still between calls until reset(), which also clears the shift.
 */
#include "core/clock.h"

#include <chrono>

namespace app {

Clock::Clock() { elapsed_.start(); }

QDateTime Clock::nowUtc() const
{
    return fixedNow_ ? fixedNow_->toUTC() : QDateTime::currentDateTimeUtc().addMSecs(wallShiftMs_);
}

QDateTime Clock::nowLocal() const
{
    return fixedNow_ ? fixedNow_->toLocalTime() : QDateTime::currentDateTime().addMSecs(wallShiftMs_);
}

qint64 Clock::nowMicroseconds() const
{
    if (fixedNow_)
        return fixedNow_->toMSecsSinceEpoch() * 1000;
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count() + wallShiftMs_ * 1000;
}

qint64 Clock::monotonicMs() const
{
    return fixedMonotonicMs_ ? *fixedMonotonicMs_ : elapsed_.elapsed();
}

void Clock::setNow(const QDateTime& now)
{
    fixedNow_ = now;
    // Monotonic time freezes at its current value and a second setNow() leaves it there, so only
    // advance() moves it.
    if (!fixedMonotonicMs_)
        fixedMonotonicMs_ = elapsed_.elapsed();
}

void Clock::advance(qint64 milliseconds)
{
    // With a shift of 1000, advance(5000) on a running clock fixes wall time 6000 ms ahead of the
    // system.
    if (!fixedNow_)
        setNow(QDateTime::currentDateTimeUtc().addMSecs(wallShiftMs_));
    fixedNow_ = fixedNow_->addMSecs(milliseconds);
    *fixedMonotonicMs_ += milliseconds;
}

void Clock::reset()
{
    fixedNow_.reset();
    wallShiftMs_ = 0;
    fixedMonotonicMs_.reset();
}

} // namespace app
