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
    void reset();

private:
    QElapsedTimer elapsed_;
    std::optional<QDateTime> fixedNow_;
    std::optional<qint64> fixedMonotonicMs_;
};

} // namespace app
