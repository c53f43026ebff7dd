/*
 * Checks the tempo detector on generated 16-bit PCM, without files or a decoder. Loud frames at a
 * fixed spacing make the result predictable: 60 × 11025 / 256 is about 2584, divided by the
 * spacing in frames. Tempos that come out too low or too high are expected doubled or halved,
 * while silence, a steady tone or less than 8 s of sound give no result.
 */
#include "tools/bpm/bpm_detector.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace {

using app::BpmDetection;
using app::detectBpmFromPcm;

constexpr int kFrame = 256;

QByteArray samples(qsizetype count, const std::function<qint16(qsizetype)>& sample)
{
    QByteArray bytes(count * 2, '\0');
    for (qsizetype i = 0; i < count; ++i)
        qToLittleEndian<qint16>(sample(i), bytes.data() + 2 * i);
    return bytes;
}

// One loud frame every `period` frames, the first at frame `phase`; silence between.
QByteArray pulses(int period, int phase = 0, double seconds = 30)
{
    const qsizetype count = qsizetype(seconds * app::kBpmSampleRate);
    return samples(count, [&](qsizetype i) {
        // The test against phase is needed because negative multiples also leave remainder 0: with
        // phase 25 and period 20, frame 5 would be loud.
        const qsizetype frame = i / kFrame;
        return qint16(frame >= phase && (frame - phase) % period == 0 ? 20000 : 0);
    });
}

TEST(BpmDetectorTest, TempoOfPcmTable)
{
    struct Case {
        const char* name;
        QByteArray pcm;
        std::optional<double> bpm;
    };
    QByteArray odd = pulses(20);
    odd.append('\x7F');
    // 8 s are 176,400 bytes, and one byte less gives nothing. Spacing 33 means 78.3, doubled to
    // 156.6; spacing 13 means 198.8, halved to 99.4. The tone repeats every 64 samples, so its
    // 256-sample frames are equally loud and show no beat.
    const Case cases[] = {
        {"176,399 bytes of pulses", pulses(20).left(176399), std::nullopt},
        {"176,400 bytes of pulses", pulses(20).left(176400), 129.2},
        {"silence", QByteArray(600000, '\0'), std::nullopt},
        {"a steady tone", samples(30 * app::kBpmSampleRate,
                                  [](qsizetype i) { return qint16(12000 * std::sin(2 * M_PI * i / 64.0)); }),
         std::nullopt},
        {"every 20 frames", pulses(20), 129.2},
        {"every 33 frames", pulses(33), 156.6},
        {"every 13 frames from frame 0, 60 s", pulses(13, 0, 60), 99.4},
        {"an odd byte count", odd, 129.2},
    };
    for (const Case& c : cases) {
        const std::optional<BpmDetection> detected = detectBpmFromPcm(c.pcm);
        if (!c.bpm) {
            EXPECT_FALSE(detected.has_value()) << c.name << " " << (detected ? detected->bpm : 0);
            continue;
        }
        ASSERT_TRUE(detected.has_value()) << c.name;
        // The near-exact comparison demands a result rounded to one decimal; 129.199 would fail.
        EXPECT_DOUBLE_EQ(detected->bpm, *c.bpm) << c.name;
    }
}

TEST(BpmDetectorTest, OnlyTheTwentySevenTempos)
{
    // Entry n is the tempo for spacing 13 + n, but a result just has to occur somewhere in the
    // table.
    const double tempos[] = {99.4,  92.3,  172.3, 161.5, 152.0, 143.6, 136.0, 129.2, 123.0,
                             117.5, 112.3, 107.7, 103.4, 99.4,  95.7,  92.3,  89.1,  86.1,
                             83.4,  80.7,  156.6, 152.0, 147.7, 143.6, 139.7, 136.0, 132.5};
    for (int period = 13; period <= 39; ++period) {
        const std::optional<BpmDetection> detected = detectBpmFromPcm(pulses(period, 0, 60));
        ASSERT_TRUE(detected.has_value()) << period;
        EXPECT_TRUE(std::find(std::begin(tempos), std::end(tempos), detected->bpm) != std::end(tempos))
            << period << " " << detected->bpm;
    }
}

} // namespace
