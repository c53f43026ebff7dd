#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <span>

namespace app {

// What the music does in 50 ms of a track: loudness, three bands and a bass onset, each
// value 0..1 relative to the loudest window of the track. Floats keep a long mix small.
struct AudioReactiveFrame {
    float level = 0;
    float bass = 0;
    float mid = 0;
    float high = 0;
    bool onset = false;

    friend bool operator==(const AudioReactiveFrame&, const AudioReactiveFrame&) = default;
};

inline constexpr int kAudioReactiveSampleRate = 8000;
inline constexpr int kAudioReactiveWindowSamples = 400;
inline constexpr int kAudioReactiveWindowBytes = 2 * kAudioReactiveWindowSamples;
inline constexpr int kAudioReactiveFrameMs = 50;

// The Goertzel power of the samples at the frequency (8 kHz), divided by N².
APP_EXPORT double goertzelEnergy(std::span<const double> window, double frequency);

// The frames of 8 kHz mono s16le PCM, one per whole 800-byte window; empty below one window.
APP_EXPORT QList<AudioReactiveFrame> analyzeAudioReactivePcm(QByteArrayView bytes);

// The same analysis fed piece by piece as a decoder writes, so a track is never held in
// memory whole: only one raw frame per window is kept until finish() normalises them.
// Not thread-safe; feed and finish may run on different threads one after the other.
class APP_EXPORT AudioReactiveAnalyser {
public:
    void feed(QByteArrayView bytes);
    // The normalised frames of everything fed; the analyser is empty afterwards.
    QList<AudioReactiveFrame> finish();
    qsizetype windowCount() const { return raw_.size(); }

private:
    void takeWindow(const char* bytes);

    QList<AudioReactiveFrame> raw_;
    double bassAverage_ = 0;
    // Bytes of a window cut by a chunk boundary (odd bytes included).
    char carry_[kAudioReactiveWindowBytes] = {};
    int carried_ = 0;
};

// The decoder's arguments: the whole track as 8 kHz mono s16le on standard output.
APP_EXPORT QStringList audioReactiveDecoderArguments(const QString& path);

// The frame at a position of a finished analysis: index position ÷ 50 within the list.
// The list must not be empty.
APP_EXPORT AudioReactiveFrame audioReactiveFrameAt(const QList<AudioReactiveFrame>& frames, qint64 positionMs);

// What stands in while a track is not analysed: built from its waveform value v.
APP_EXPORT AudioReactiveFrame audioReactiveFallbackFrame(double v);

} // namespace app
