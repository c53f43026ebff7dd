/*
 * Checks the analysis that turns 8 kHz mono PCM into one frame of level, bass, mid, high and onset
 * for each 50 ms window. Most tests build windows from sines or square waves, join them, convert
 * them to bytes and compare the resulting frames with values worked out by hand. The remaining
 * ones cover the lookup of a frame by position, the substitute frame made from a waveform value,
 * and the streaming analyser, which must give the same frames as the whole buffer however the
 * bytes are cut.
 */
#include "playback/audio_reactive_analysis.h"

#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QtEndian>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using app::AudioReactiveFrame;
using app::analyzeAudioReactivePcm;

constexpr double kPi = std::numbers::pi;

// Samples (−1..1) as s16le bytes.
QByteArray pcm(const std::vector<double>& samples)
{
    QByteArray bytes(qsizetype(samples.size()) * 2, '\0');
    // The upper clamp is one step below 1, because 1.0 * 32768 does not fit into a qint16 while
    // -1.0 gives exactly -32768. An amplitude of 0.25 becomes 8192.
    for (size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(qint16(std::lround(std::clamp(samples[i], -1.0, 32767.0 / 32768.0) * 32768)),
                                bytes.data() + 2 * i);
    return bytes;
}

// One 50 ms window of a sine at the frequency and amplitude, phase running from `from`.
std::vector<double> sineWindow(double frequency, double amplitude, int from = 0)
{
    std::vector<double> samples(app::kAudioReactiveWindowSamples);
    // The phase counts in samples at 8000 per second, so a start at `from` continues a sine that
    // an earlier window began.
    for (int i = 0; i < app::kAudioReactiveWindowSamples; ++i)
        samples[i] = amplitude * std::sin(2 * kPi * frequency * (from + i) / 8000.0);
    return samples;
}

// One window of a square wave: every sample ±amplitude, so the raw level is the amplitude.
std::vector<double> squareWindow(double amplitude)
{
    std::vector<double> samples(app::kAudioReactiveWindowSamples);
    // The sign changes every 20 samples. A window of 400 holds ten full periods, so the positive
    // and negative halves balance out.
    for (int i = 0; i < app::kAudioReactiveWindowSamples; ++i)
        samples[i] = (i / 20) % 2 == 0 ? amplitude : -amplitude;
    return samples;
}

std::vector<double> joined(std::initializer_list<std::vector<double>> windows)
{
    std::vector<double> all;
    for (const auto& window : windows)
        all.insert(all.end(), window.begin(), window.end());
    return all;
}

TEST(AudioReactiveAnalysisTest, WholeWindowsOnly)
{
    struct Case {
        qsizetype bytes;
        qsizetype frames;
    };
    // A window is 400 samples of two bytes, 800 bytes in all. The cases sit one byte to either
    // side of that limit: 799 bytes give no frame, and 801 give one with the spare byte dropped.
    for (const Case& c : {Case{0, 0}, Case{799, 0}, Case{800, 1}, Case{801, 1}, Case{1599, 1}, Case{1600, 2}}) {
        const QByteArray bytes(c.bytes, '\x10');
        EXPECT_EQ(analyzeAudioReactivePcm(bytes).size(), c.frames) << c.bytes << " bytes";
    }
}

TEST(AudioReactiveAnalysisTest, GoertzelPowerOfAToneAtAndBesideItsFrequency)
{
    // 1000 Hz sits exactly on a bin of 400 samples at 8 kHz: the power is (N/2)² / N² = 1/4
    // for amplitude 1, and a bin of its own (3100 Hz) hears nothing of it.
    const std::vector<double> tone = sineWindow(1000, 1.0);
    EXPECT_NEAR(app::goertzelEnergy(tone, 1000), 0.25, 1e-9);
    // Bins lie 8000 / 400 = 20 Hz apart, so 1000 Hz is bin 50 and 3100 Hz is bin 155. Both are
    // whole bins, which is why the result is zero but for rounding.
    EXPECT_NEAR(app::goertzelEnergy(tone, 3100), 0.0, 1e-9);
    // Power goes with the square of the amplitude: 0.5² * 0.25 = 0.0625.
    EXPECT_NEAR(app::goertzelEnergy(sineWindow(1000, 0.5), 1000), 0.0625, 1e-9);
    EXPECT_EQ(app::goertzelEnergy(std::vector<double>(400, 0.0), 85), 0.0);
}

TEST(AudioReactiveAnalysisTest, SilenceGivesZeroEverywhere)
{
    // 8000 zero bytes are ten windows. With silence the peak is zero as well, and a division by it
    // would give NaN, which equals nothing and would fail the comparison.
    const QList<AudioReactiveFrame> frames = analyzeAudioReactivePcm(QByteArray(8000, '\0'));
    ASSERT_EQ(frames.size(), 10);
    for (const AudioReactiveFrame& frame : frames)
        EXPECT_EQ(frame, AudioReactiveFrame{});
}

TEST(AudioReactiveAnalysisTest, LevelsAreSquareRootsOfTheShareOfThePeak)
{
    const QList<AudioReactiveFrame> frames =
        analyzeAudioReactivePcm(pcm(joined({squareWindow(0.25), squareWindow(0.0625), squareWindow(0)})));
    ASSERT_EQ(frames.size(), 3);
    // The loudest window has 0.25 and becomes 1. The second has 0.0625 / 0.25 = 0.25 of that peak,
    // and the square root of it is 0.5.
    EXPECT_FLOAT_EQ(frames[0].level, 1.0f);
    EXPECT_FLOAT_EQ(frames[1].level, 0.5f);
    EXPECT_FLOAT_EQ(frames[2].level, 0.0f);
}

TEST(AudioReactiveAnalysisTest, BandsFollowTheirFrequencies)
{
    // Three tones of equal amplitude, one for each band. A band reaches its peak, and so the value
    // 1, in the window of its own tone; what leaks in from a neighbouring band has to stay below a
    // half.
    const QList<AudioReactiveFrame> frames = analyzeAudioReactivePcm(
        pcm(joined({sineWindow(85, 0.5), sineWindow(450, 0.5), sineWindow(1900, 0.5)})));
    ASSERT_EQ(frames.size(), 3);
    EXPECT_FLOAT_EQ(frames[0].bass, 1.0f);
    EXPECT_FLOAT_EQ(frames[1].mid, 1.0f);
    EXPECT_FLOAT_EQ(frames[2].high, 1.0f);
    EXPECT_LT(frames[0].mid, 0.5f);
    EXPECT_LT(frames[2].bass, 0.5f);
}

TEST(AudioReactiveAnalysisTest, OnsetsAgainstTheRunningBassAverage)
{
    const std::vector<double> bass = sineWindow(85, 0.5);
    const std::vector<double> quiet(app::kAudioReactiveWindowSamples, 0.0);
    struct Case {
        const char* name;
        std::vector<double> samples;
        QList<bool> onsets;
    };
    // In the first case the second bass window meets an average that the first has already raised,
    // so it is no onset. In the second case four quiet windows, 200 ms, lie between the two bass
    // windows, enough for the later one to count again.
    const std::vector<Case> cases = {
        // The average starts at 0: the first window can be an onset.
        {"bass first", joined({bass, bass}), {true, false}},
        {"after silence", joined({quiet, bass, quiet, quiet, quiet, quiet, bass}),
         {false, true, false, false, false, false, true}},
        // Strong bass in a window too quiet to count.
        {"too quiet", joined({sineWindow(85, 0.03)}), {false}},
        {"loud but no bass", joined({sineWindow(1900, 0.9)}), {false}},
    };
    for (const Case& c : cases) {
        QList<bool> onsets;
        for (const AudioReactiveFrame& frame : analyzeAudioReactivePcm(pcm(c.samples)))
            onsets.append(frame.onset);
        EXPECT_EQ(onsets, c.onsets) << c.name;
    }
}

TEST(AudioReactiveAnalysisTest, FramesForPositions)
{
    QList<AudioReactiveFrame> frames;
    // The level of each frame is its own index, so the level found below tells which frame was
    // picked.
    for (int i = 0; i < 3; ++i)
        frames.append(AudioReactiveFrame{float(i), 0, 0, 0, false});
    struct Case {
        qint64 positionMs;
        float frame;
    };
    // The index is the position divided by 50 ms and held within the list: 149 gives 2, 150 would
    // give 3 and falls back to the last frame, and -20 gives the first.
    for (const Case& c : {Case{0, 0}, Case{49, 0}, Case{50, 1}, Case{149, 2}, Case{150, 2}, Case{3600000, 2},
                          Case{-20, 0}})
        EXPECT_EQ(app::audioReactiveFrameAt(frames, c.positionMs).level, c.frame) << c.positionMs;
}

TEST(AudioReactiveAnalysisTest, FallbackFrameFromTheWaveformValue)
{
    // The one value serves as level and bass unchanged and goes into mid and high reduced, here to
    // 0.62 and 0.38 of it. A single value says nothing about a beat, so there is no onset.
    const AudioReactiveFrame frame = app::audioReactiveFallbackFrame(0.5);
    EXPECT_FLOAT_EQ(frame.level, 0.5f);
    EXPECT_FLOAT_EQ(frame.bass, 0.5f);
    EXPECT_FLOAT_EQ(frame.mid, 0.31f);
    EXPECT_FLOAT_EQ(frame.high, 0.19f);
    EXPECT_FALSE(frame.onset);
}

// 8 kHz mono PCM made by FFmpeg from a lavfi source.
QByteArray lavfiPcm(const QString& source)
{
    QProcess ffmpeg;
    // The located path is used unchecked, so the test needs the bundled FFmpeg. The output is raw
    // samples without a header, which the analysis can take as it is.
    ffmpeg.start(*app::bundledFfmpegExecutable(app::programFolder()),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), source, QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                  QStringLiteral("8000"), QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("pipe:1")});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    return ffmpeg.readAllStandardOutput();
}

TEST(AudioReactiveAnalysisTest, StreamedPiecesGiveTheFramesOfTheWholeBuffer)
{
    const std::vector<std::pair<const char*, QString>> fixtures = {
        {"sine", QStringLiteral("sine=frequency=440:sample_rate=8000:duration=3")},
        {"silence", QStringLiteral("anullsrc=r=8000:cl=mono:d=2")},
        {"bass bursts", QStringLiteral("aevalsrc='if(lt(mod(t,0.5),0.12),0.8*sin(2*PI*85*t),0.02*sin(2*PI*3100*t))'"
                                       ":s=8000:d=4")},
    };
    for (const auto& [name, source] : fixtures) {
        QByteArray bytes = lavfiPcm(source);
        // The length is given explicitly. Three bytes are one sample and half of another, so the
        // tail is neither a whole window nor a whole number of samples.
        bytes.append("\x01\x02\x03", 3); // a cut window and an odd byte at the end
        const QList<AudioReactiveFrame> whole = analyzeAudioReactivePcm(bytes);
        // The shortest source lasts two seconds, which makes 40 windows. The check guards against
        // an empty result passing as equal.
        ASSERT_GT(whole.size(), 30) << name;
        // Pieces that cut windows and samples anywhere, as a pipe hands them over.
        for (const qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(799), qsizetype(801), qsizetype(4096),
                                      qsizetype(65536), bytes.size()}) {
            // The analyser carries cut samples and windows from one piece to the next, so each
            // piece size starts with a new one.
            app::AudioReactiveAnalyser analyser;
            for (qsizetype at = 0; at < bytes.size(); at += piece)
                analyser.feed(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
            // Levels are shares of the loudest window, which is not known before the stream has
            // ended. The frames are therefore taken from finish() and not while feeding.
            EXPECT_EQ(analyser.finish(), whole) << name << ", pieces of " << piece;
        }
    }
}

} // namespace
