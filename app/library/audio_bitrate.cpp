/*
 * Finds the bitrate of an audio file in kbit/s, from its first bytes where possible and otherwise
 * through FFmpeg. readAudioBitrateKbps reads the head once, and headerBitrateKbps picks the parser
 * by extension. Each parser gives nullopt for bytes it cannot use, and that leads to the probe, so
 * a wrong extension or a damaged header costs an FFmpeg run instead of ending the search.
 */
#include "library/audio_bitrate.h"

#include "library/audio_file_io.h"
#include "library/audio_file_reader.h"
#include "library/id3_tags.h"

#include <QFile>

#include <cmath>

namespace app {

namespace {

// The cast to quint8 keeps bytes from 80 hex upwards from being sign-extended into the higher
// bits. The caller makes sure that at + 3 is in range.
quint32 bigEndian32(QByteArrayView bytes, qint64 at)
{
    const auto b = [&](qint64 i) { return quint32(static_cast<quint8>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

quint32 littleEndian32(QByteArrayView bytes, qint64 at)
{
    const auto b = [&](qint64 i) { return quint32(static_cast<quint8>(bytes[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// kbit/s by bitrate index. MPEG-1 (ISO/IEC 11172-3) has a row per layer; MPEG-2 and 2.5
// (ISO/IEC 13818-3) have one for Layer I and one shared by Layers II and III.
constexpr int kMpeg1Layer1[16] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
constexpr int kMpeg1Layer2[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr int kMpeg1Layer3[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kMpeg2Layer1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
constexpr int kMpeg2Layer23[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

// Reads an MPEG frame header: eleven set bits, then version, layer and table index. FF FB 90 00
// has version 3, layer 1 and index 9, so it gives 128.
std::optional<qint64> frameBitrate(quint32 word)
{
    if ((word & 0xFFE00000u) != 0xFFE00000u)
        return std::nullopt;
    const quint32 version = (word >> 19) & 3; // 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    const quint32 layer = (word >> 17) & 3;   // 1: III, 2: II, 3: I
    const quint32 index = (word >> 12) & 15;
    const quint32 sampleRate = (word >> 10) & 3;
    // Index 0 and 15 are turned away here, so the zeros at both ends of a row are never returned.
    // The reserved values also weed out chance FF bytes.
    if (version == 1 || layer == 0 || index == 0 || index == 15 || sampleRate == 3)
        return std::nullopt;
    const int* row = nullptr;
    if (version == 3)
        row = layer == 3 ? kMpeg1Layer1 : layer == 2 ? kMpeg1Layer2 : kMpeg1Layer3;
    else
        row = layer == 3 ? kMpeg2Layer1 : kMpeg2Layer23;
    return row[index];
}

} // namespace

std::optional<qint64> readMp3BitrateKbps(QByteArrayView bytes)
{
    qint64 at = 0;
    // Any tag is skipped, whatever its version.
    if (bytes.size() >= 10 && bytes.startsWith("ID3"))
        at = 10 + qint64(syncSafeInt(bytes, 6));
    // A tag larger than the given bytes leaves `at` beyond the end, so the loop does not run and
    // the result is nullopt.
    for (; at + 4 <= bytes.size(); ++at) {
        // Only a byte FF can start a header.
        if (bytes[at] != '\xFF') {
            const qint64 ff = bytes.sliced(at).indexOf('\xFF');
            if (ff < 0)
                return std::nullopt;
            at += ff;
            if (at + 4 > bytes.size())
                return std::nullopt;
        }
        if (const std::optional<qint64> kbps = frameBitrate(bigEndian32(bytes, at)))
            return kbps;
    }
    return std::nullopt;
}

std::optional<qint64> readWavBitrateKbps(QByteArrayView bytes)
{
    if (bytes.size() < 28 || !bytes.startsWith("RIFF") || bytes.sliced(8, 4) != "WAVE")
        return std::nullopt;
    qint64 at = 12;
    while (at + 12 <= bytes.size()) {
        const qint64 size = littleEndian32(bytes, at + 4);
        if (bytes.sliced(at, 4) == "fmt ") {
            if (at + 20 > bytes.size())
                return std::nullopt;
            // The byte rate stands 8 bytes into the chunk's data, which itself follows 8 bytes of
            // name and size.
            const qint64 bytesPerSecond = littleEndian32(bytes, at + 16);
            if (bytesPerSecond == 0)
                return std::nullopt;
            // Rounds to the nearest: 176400 bytes per second are 1411.2 kbit/s and give 1411.
            return (bytesPerSecond * 8 + 500) / 1000;
        }
        // Chunks are padded to an even length, so a size of 5 moves on by 14.
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

std::optional<qint64> readFlacAverageBitrateKbps(QByteArrayView bytes, qint64 fileLength)
{
    if (bytes.size() < 42 || !bytes.startsWith("fLaC"))
        return std::nullopt;
    // These 8 bytes hold, from the top, 20 bits of sample rate, 3 of channels, 5 of sample depth
    // and 36 of sample count.
    const quint64 word = quint64(bigEndian32(bytes, 18)) << 32 | bigEndian32(bytes, 22);
    const quint64 sampleRate = word >> 44;
    const quint64 samples = word & 0xFFFFFFFFFull;
    if (sampleRate == 0 || samples == 0)
        return std::nullopt;
    // The average covers the whole file, tags and pictures included: 30,000,000 bytes over 240
    // seconds give 1000.
    const double seconds = double(samples) / double(sampleRate);
    const double kbps = double(fileLength) * 8 / seconds / 1000;
    if (!std::isfinite(kbps) || std::fabs(kbps) >= 9.0e18)
        return std::nullopt;
    return static_cast<qint64>(std::llround(kbps));
}

std::optional<qint64> headerBitrateKbps(const QString& extension, QByteArrayView head, qint64 fileLength)
{
    if (extension == QLatin1String("mp3"))
        return readMp3BitrateKbps(head);
    if (extension == QLatin1String("wav"))
        return readWavBitrateKbps(head);
    if (extension == QLatin1String("flac"))
        return readFlacAverageBitrateKbps(head, fileLength);
    return std::nullopt;
}

std::optional<qint64> readAudioBitrateKbps(const QString& path, const std::optional<QString>& ffmpeg, int timeLimitMs)
{
    const QString extension = audioExtension(path);
    QFile file(path);
    if (openRegularFile(file)) {
        const qint64 length = file.size();
        if (const auto kbps = headerBitrateKbps(extension, file.read(std::min(length, kBitrateHeadBytes)), length))
            return kbps;
    }
    return probeAudioFile(path, ffmpeg, timeLimitMs).bitrateKbps;
}

} // namespace app
