/*
 * Turns 8 kHz mono PCM into one frame per 50 ms window, either from a whole buffer or from chunks.
 * Both paths measure a window, test it for an onset against a running bass average, and collect
 * raw frames. Scaling waits until the end because it needs the peaks of the whole track. Windows
 * must therefore arrive in playing order, and finish() comes after the last feed().
 */
#include "playback/audio_reactive_analysis.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace app {

namespace {

constexpr double kOnsetFloor = 0.004;
constexpr double kOnsetLevel = 0.025;
constexpr double kPeakFloor = 0.0001;

struct RawMeasure {
    double level = 0;
    double bass = 0;
    double mid = 0;
    double high = 0;
};

// Reads exactly 800 bytes, so callers pass whole windows only. Samples are scaled to -1 up to just
// below 1 (-16384 becomes -0.5), and level is their mean absolute value.
RawMeasure measureWindow(const char* bytes)
{
    std::array<double, kAudioReactiveWindowSamples> samples;
    double sum = 0;
    for (int i = 0; i < kAudioReactiveWindowSamples; ++i) {
        samples[i] = qFromLittleEndian<qint16>(bytes + 2 * i) / 32768.0;
        sum += std::abs(samples[i]);
    }
    RawMeasure raw;
    raw.level = sum / kAudioReactiveWindowSamples;
    raw.bass = goertzelEnergy(samples, 85) + goertzelEnergy(samples, 150);
    raw.mid = goertzelEnergy(samples, 450) + goertzelEnergy(samples, 900);
    raw.high = goertzelEnergy(samples, 1900) + goertzelEnergy(samples, 3100);
    return raw;
}

// The onset test of one window against the running bass average, which the window's own
// bass joins only afterwards.
AudioReactiveFrame rawFrame(const RawMeasure& raw, double& bassAverage)
{
    // With an average of 0.01 the threshold is 0.0155, so a bass of 0.02 fires if the level
    // exceeds 0.025. The average then becomes 0.0172 and the threshold 0.0267, so the same bass
    // held on does not fire again.
    const double threshold = std::max(bassAverage * 1.55, kOnsetFloor);
    const bool onset = raw.bass > threshold && raw.level > kOnsetLevel;
    bassAverage = raw.bass * 0.72 + bassAverage * 0.28;
    return {float(raw.level), float(raw.bass), float(raw.mid), float(raw.high), onset};
}

QList<AudioReactiveFrame> normalized(QList<AudioReactiveFrame> frames)
{
    // The floor keeps a silent track from dividing by zero.
    double peakLevel = kPeakFloor;
    double peakBass = kPeakFloor;
    double peakMid = kPeakFloor;
    double peakHigh = kPeakFloor;
    for (const AudioReactiveFrame& frame : frames) {
        peakLevel = std::max<double>(peakLevel, frame.level);
        peakBass = std::max<double>(peakBass, frame.bass);
        peakMid = std::max<double>(peakMid, frame.mid);
        peakHigh = std::max<double>(peakHigh, frame.high);
    }
    // The square root lifts quiet passages: a quarter of the peak becomes 0.5.
    const auto scale = [](float raw, double peak) { return float(std::clamp(std::sqrt(raw / peak), 0.0, 1.0)); };
    for (AudioReactiveFrame& frame : frames) {
        frame.level = scale(frame.level, peakLevel);
        frame.bass = scale(frame.bass, peakBass);
        frame.mid = scale(frame.mid, peakMid);
        frame.high = scale(frame.high, peakHigh);
    }
    return frames;
}

} // namespace

double goertzelEnergy(std::span<const double> window, double frequency)
{
    const double c = 2 * std::cos(2 * std::numbers::pi * frequency / kAudioReactiveSampleRate);
    double s1 = 0;
    double s2 = 0;
    for (double x : window) {
        const double s = x + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double n = double(window.size());
    // An empty window would otherwise end in 0/0.
    if (n == 0)
        return 0;
    return (s2 * s2 + s1 * s1 - c * s1 * s2) / (n * n);
}

QList<AudioReactiveFrame> analyzeAudioReactivePcm(QByteArrayView bytes)
{
    const qsizetype usable = bytes.size() & ~qsizetype(1);
    // Integer division drops an incomplete tail: 2001 bytes give two windows.
    const qsizetype windows = usable / kAudioReactiveWindowBytes;
    QList<AudioReactiveFrame> frames;
    frames.reserve(windows);
    double bassAverage = 0;
    for (qsizetype w = 0; w < windows; ++w)
        frames.append(rawFrame(measureWindow(bytes.data() + w * kAudioReactiveWindowBytes), bassAverage));
    return normalized(std::move(frames));
}

void AudioReactiveAnalyser::takeWindow(const char* bytes)
{
    raw_.append(rawFrame(measureWindow(bytes), bassAverage_));
}

void AudioReactiveAnalyser::feed(QByteArrayView bytes)
{
    const char* at = bytes.data();
    qsizetype left = bytes.size();
    if (carried_ > 0) {
        // With 300 bytes carried, a chunk of 1000 first gives 500 to complete the window; the
        // other 500 are carried on.
        const int take = int(std::min<qsizetype>(left, kAudioReactiveWindowBytes - carried_));
        std::copy_n(at, take, carry_ + carried_);
        carried_ += take;
        at += take;
        left -= take;
        // Returning here keeps the copy at the end from overwriting the carried bytes.
        if (carried_ < kAudioReactiveWindowBytes)
            return;
        takeWindow(carry_);
        carried_ = 0;
    }
    while (left >= kAudioReactiveWindowBytes) {
        takeWindow(at);
        at += kAudioReactiveWindowBytes;
        left -= kAudioReactiveWindowBytes;
    }
    std::copy_n(at, left, carry_);
    carried_ = int(left);
}

QList<AudioReactiveFrame> AudioReactiveAnalyser::finish()
{
    QList<AudioReactiveFrame> frames = normalized(std::move(raw_));
    // Resetting all state lets the next track start fresh; a carried partial window is discarded.
    raw_ = {};
    bassAverage_ = 0;
    carried_ = 0;
    return frames;
}

QStringList audioReactiveDecoderArguments(const QString& path)
{
    // Rate, channel count and sample format must match the constants the analysis uses.
    return {QStringLiteral("-v"),  QStringLiteral("error"), QStringLiteral("-i"),    path,
            QStringLiteral("-vn"), QStringLiteral("-ac"),   QStringLiteral("1"),     QStringLiteral("-ar"),
            QStringLiteral("8000"), QStringLiteral("-f"),   QStringLiteral("s16le"), QStringLiteral("pipe:1")};
}

AudioReactiveFrame audioReactiveFrameAt(const QList<AudioReactiveFrame>& frames, qint64 positionMs)
{
    // 120 ms gives index 2; positions outside the track get the first or last frame.
    const qint64 index = std::clamp<qint64>(positionMs / kAudioReactiveFrameMs, 0, frames.size() - 1);
    return frames.at(index);
}

AudioReactiveFrame audioReactiveFallbackFrame(double v)
{
    return {float(v), float(v), float(0.62 * v), float(0.38 * v), false};
}

} // namespace app
