#pragma once

// The BPM room of tools: the tempo detector, the analysis run over the library and its
// card.

#include "app_export.h"

#include <QByteArrayView>

#include <optional>

namespace app {

// A detected tempo in beats per minute, one decimal.
struct BpmDetection {
    double bpm = 0;

    bool operator==(const BpmDetection&) const = default;
};

// The PCM the decoder yields: signed 16-bit little-endian mono at this rate.
inline constexpr int kBpmSampleRate = 11025;

// The tempo of mono PCM (a trailing odd byte is ignored); none for less than 8 s, silence,
// or no clear periodicity between 65 and 200 beats per minute. Pure.
APP_EXPORT std::optional<BpmDetection> detectBpmFromPcm(QByteArrayView bytes);

} // namespace app
