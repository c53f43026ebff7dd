#pragma once

#include "app_export.h"

#include <QList>
#include <QString>
#include <QThreadPool>

#include <optional>

namespace app {

// The bars of the pseudo-waveform: a statistic over windows of a file's raw bytes, nothing
// decoded, so every format costs the same few reads.
inline constexpr int kWaveformBars = 88;
inline constexpr int kWaveformWindowBytes = 768;

// The raw value of every window, read with one file handle and one seek and read per window;
// none for a missing or empty file, a FIFO or a read error. Touches no state, so it runs in
// a pool job. bytesRead, when given, receives the number of bytes read.
APP_EXPORT std::optional<QList<double>> readWaveformValues(const QString& path, qint64* bytesRead = nullptr);

// The raw values scaled to 0.13..1.0; none when every value is 0.
APP_EXPORT std::optional<QList<double>> scaleWaveformValues(const QList<double>& raw);

// The deterministic stand-in pattern for a key, 0.18..0.56, recomputed on every call.
APP_EXPORT QList<double> waveformPlaceholderValues(const QString& key);

// The small pool the file reads run in: a read stalled on a network share must not hold up
// saves and tag reading in the global pool.
APP_EXPORT QThreadPool& waveformPool();

} // namespace app
