#pragma once

#include "app_export.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <optional>

namespace app {

// The one source of time of the page state. Tests set a fixed wall time and move it
// by hand; durations come from the monotonic clock unless a fixed value is set.
class APP_EXPORT Clock {
public:
    Clock();

    QDateTime nowUtc() const;
    QDateTime nowLocal() const;
    // Microseconds since 1970; a fixed time gives its milliseconds × 1000.
    qint64 nowMicroseconds() const;
    // Milliseconds on a monotonic scale with an arbitrary origin.
    qint64 monotonicMs() const;

    void setNow(const QDateTime& now);
    void advance(qint64 milliseconds);
    // Runs the wall time this far ahead of the system's (behind when negative) while no fixed
    // time is set: the clock keeps running, as a PC clock that is off does.
    void setWallShift(qint64 milliseconds) { wallShiftMs_ = milliseconds; }
    qint64 wallShift() const { return wallShiftMs_; }
    void reset();

private:
    QElapsedTimer elapsed_;
    std::optional<QDateTime> fixedNow_;
    std::optional<qint64> fixedMonotonicMs_;
    qint64 wallShiftMs_ = 0;
};

} // namespace app
