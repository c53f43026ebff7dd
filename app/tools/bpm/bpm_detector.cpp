/*
 * Turns raw PCM into one tempo by autocorrelation. The loudness of 256-sample frames becomes a
 * curve of rises, which is normalised and compared with itself at a range of lags; the strongest
 * lag gives the tempo. Too little sound, a flat curve or a weak peak returns no value.
 */
#include "tools/bpm/bpm_detector.h"

#include <QtEndian>

#include <cmath>
#include <vector>

namespace app {

namespace {
// The smallest input accepted is one byte more, 176400: 8 s of 11025 samples with 2 bytes each.
constexpr qsizetype kMinimumBytes = 176399;
constexpr int kFrameSamples = 256;
constexpr int kShortestLag = 13;
constexpr int kLongestLag = 39;
// 60 · 11025 / 256: beats per minute of a lag of one frame.
constexpr double kLagTempo = 2583.984375;
} // namespace

std::optional<BpmDetection> detectBpmFromPcm(QByteArrayView bytes)
{
    if (bytes.size() <= kMinimumBytes)
        return std::nullopt;
    const qsizetype samples = bytes.size() / 2;
    const qsizetype frames = samples / kFrameSamples;
    if (frames < 2)
        return std::nullopt;
    const auto* data = reinterpret_cast<const uchar*>(bytes.data());

    std::vector<double> energy(static_cast<size_t>(frames));
    for (qsizetype i = 0; i < frames; ++i) {
        double sum = 0;
        const uchar* frame = data + i * kFrameSamples * 2;
        for (int s = 0; s < kFrameSamples; ++s) {
            const double value = double(qFromLittleEndian<qint16>(frame + 2 * s)) / 32768.0;
            sum += value * value;
        }
        // The logarithm keeps loud frames from swamping the rises in quiet passages; silence gives
        // log(1) = 0.
        energy[size_t(i)] = std::log(1.0 + 1000.0 * (sum / kFrameSamples));
    }

    const qsizetype n = frames - 1;
    std::vector<double> onset(static_cast<size_t>(n));
    double mean = 0;
    for (qsizetype k = 0; k < n; ++k) {
        const double rise = energy[size_t(k + 1)] - energy[size_t(k)];
        onset[size_t(k)] = rise > 0 ? rise : 0.0;
        mean += onset[size_t(k)];
    }
    mean /= double(n);
    double squares = 0;
    for (double& value : onset) {
        value -= mean;
        squares += value * value;
    }
    const double deviation = std::sqrt(squares / double(n));
    if (deviation < 0.00001)
        return std::nullopt;
    for (double& value : onset)
        value /= deviation;

    int bestLag = 0;
    double best = 0;
    double absoluteSum = 0;
    int computed = 0;
    for (int lag = kShortestLag; lag <= kLongestLag && lag < n; ++lag) {
        double sum = 0;
        for (qsizetype k = lag; k < n; ++k)
            sum += onset[size_t(k)] * onset[size_t(k - lag)];
        // Longer lags have fewer pairs; dividing by their number keeps the lags comparable.
        const double r = sum / double(n - lag);
        if (computed == 0 || r > best) {
            best = r;
            bestLag = lag;
        }
        absoluteSum += std::fabs(r);
        ++computed;
    }
    if (computed == 0 || best <= 0)
        return std::nullopt;
    const double average = std::max(absoluteSum / computed, 0.00001);
    // The best lag must stand at least 12 % above the average strength.
    if (best / average < 1.12)
        return std::nullopt;

    // Doubling or halving brings the tempo into 80 to 180: lag 39 gives 66.3 and becomes 132.5,
    // lag 13 gives 198.8 and becomes 99.4.
    double tempo = kLagTempo / bestLag;
    while (tempo < 80)
        tempo *= 2;
    while (tempo > 180)
        tempo /= 2;
    return BpmDetection{std::round(tempo * 10) / 10};
}

} // namespace app
