/*
 * Produces the bar heights of the pseudo-waveform. readWaveformValues samples evenly spread
 * windows of a file, and scaleWaveformValues stretches the result relative to its largest value.
 * The placeholder pattern needs no file, only a key.
 */
#include "playback/waveform_values.h"

#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace app {

std::optional<QList<double>> readWaveformValues(const QString& path, qint64* bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    // The size is checked before opening: a FIFO reports 0 and would block an open.
    const QFileInfo info(path);
    if (!info.exists() || info.size() < 1)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    // The last window starts at span and so ends at the end of the file. For 10768 bytes span is
    // 10000, which puts bar 1 at offset 115 and bar 87 at 10000. A file shorter than a window has
    // span 0, and every bar reads the same bytes.
    const qint64 span = std::max<qint64>(0, info.size() - kWaveformWindowBytes);

    QList<double> values;
    values.reserve(kWaveformBars);
    unsigned char window[kWaveformWindowBytes];
    for (int i = 0; i < kWaveformBars; ++i) {
        // std::llround rounds halves away from zero.
        const qint64 offset = std::llround(double(span) * i / (kWaveformBars - 1));
        if (!file.seek(offset))
            return std::nullopt;
        const qint64 n = file.read(reinterpret_cast<char*>(window), kWaveformWindowBytes);
        if (n < 0)
            return std::nullopt;
        if (bytesRead)
            *bytesRead += n;
        // The file may have shrunk since its size was taken; the bar is then 0, which also avoids
        // dividing by zero below.
        if (n == 0) {
            values.append(0.0);
            continue;
        }
        // Integer sums are exact; the divisions follow the formula's two terms.
        qint64 level = 0;
        qint64 change = 0;
        for (qint64 j = 0; j < n; ++j) {
            level += std::abs(int(window[j]) - 128);
            if (j > 0)
                change += std::abs(int(window[j]) - int(window[j - 1]));
        }
        // The first term grows with the distance of the bytes from 128, the second with the jumps
        // between neighbours. Bytes alternating between 0 and 255 give about 1.38, so raw values
        // can exceed 1 until they are scaled.
        const double sum = double(level) / 128.0 + double(change) / 255.0;
        values.append(sum / (double(n) * 1.45));
    }
    return values;
}

std::optional<QList<double>> scaleWaveformValues(const QList<double>& raw)
{
    double max = 0.0;
    for (double v : raw)
        max = std::max(max, v);
    // An empty list also ends here, and the division below never sees a zero maximum.
    if (!(max > 0.0))
        return std::nullopt;
    QList<double> scaled;
    scaled.reserve(raw.size());
    // The largest value becomes 1.0, half of it 0.565, and a zero still shows as 0.13.
    for (double v : raw)
        scaled.append(std::clamp(v / max * 0.87 + 0.13, 0.13, 1.0));
    return scaled;
}

QList<double> waveformPlaceholderValues(const QString& key)
{
    // The fixed hash seed gives a key the same bars after a restart too.
    QRandomGenerator generator(quint32(qHash(key, size_t(0x5eed))));
    QList<double> values;
    values.reserve(kWaveformBars);
    for (int i = 0; i < kWaveformBars; ++i)
        values.append(generator.generateDouble() * 0.38 + 0.18);
    return values;
}

QThreadPool& waveformPool()
{
    static QThreadPool pool;
    // A static initialiser runs once, even with concurrent first callers, so the limit of two
    // threads is set a single time.
    static const bool configured = [] {
        pool.setMaxThreadCount(2);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

} // namespace app
