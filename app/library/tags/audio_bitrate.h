#pragma once

#include "app_export.h"

#include "library/tags/audio_duration_probe.h"

#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <optional>

// Bitrates from the file's own header (MP3, WAV, FLAC), else from FFmpeg. The header
// functions take the first bytes of a file and never throw.
namespace app {

// How much of a file's start the header readers look at.
inline constexpr qint64 kBitrateHeadBytes = 131072;

// The first MPEG audio frame header after an ID3v2 tag decides (a variable-bitrate file
// gives the rate of its first frame).
APP_EXPORT std::optional<qint64> readMp3BitrateKbps(QByteArrayView bytes);
// The average bytes per second of the "fmt " chunk.
APP_EXPORT std::optional<qint64> readWavBitrateKbps(QByteArrayView bytes);
// The whole file's length over the STREAMINFO duration, metadata included.
APP_EXPORT std::optional<qint64> readFlacAverageBitrateKbps(QByteArrayView bytes, qint64 fileLength);

// How much of an MP3 is read right after an ID3v2 tag that is longer than the head.
inline constexpr qint64 kMp3AfterTagBytes = 65536;

// How much of a file's start a first read takes: an MP3's tag without a picture and its
// first frames.
inline constexpr qint64 kMp3FirstReadBytes = 16384;

// FFmpeg's "Duration:" of an MP3 (in ms, to the centisecond it shows) where FFmpeg itself
// takes it from the frame count of a Xing, Info or VBRI header, or, without such a header,
// from the file's size and the bitrate of its first frames when they all share one; none for
// every other file (a header without a frame count, one FFmpeg distrusts, first frames of
// several bitrates, or a start FFmpeg may read differently), whose duration only FFmpeg
// gives. `audio` starts at the first frame, `audioStart` bytes into a file of `fileLength`
// bytes; for a file without a header it must hold the first 80 frames (or the whole rest).
APP_EXPORT std::optional<qint64> mp3HeaderDurationMs(QByteArrayView audio, qint64 audioStart, qint64 fileLength);
// The same from the file's first bytes (the tag and the first frames).
APP_EXPORT std::optional<qint64> readMp3HeaderDurationMs(QByteArrayView head, qint64 fileLength);

struct HeaderValues {
    std::optional<qint64> kbps;       // of the header reader the extension ("mp3", "wav", "flac") names
    std::optional<qint64> durationMs; // as mp3HeaderDurationMs
};

// The first read of a file for readHeaderValues.
inline qint64 headerFirstReadBytes(const QString& extension)
{
    return extension == QLatin1String("mp3") ? kMp3FirstReadBytes : kBitrateHeadBytes;
}

// Both values from the first kBitrateHeadBytes of the file, reading only the bytes that
// decide them: `head` holds the first bytes read so far (at least 10, or the whole file),
// and grows by what was read after it. For an MP3 whose ID3v2 tag (a large cover) runs past
// that, the frames right after the tag decide the bitrate: one seek to the tag's end and a
// small read, so the audio's rate counts, not the whole file's.
APP_EXPORT HeaderValues readHeaderValues(const QString& extension, QByteArray& head, qint64 fileLength,
                                         QIODevice& file);

// The header's bitrate, else FFmpeg's (none without a program).
APP_EXPORT std::optional<qint64> readAudioBitrateKbps(const QString& path,
                                                      const std::optional<QString>& ffmpeg = bundledFfmpegExecutable(),
                                                      int timeLimitMs = kFfmpegTimeLimitMs);

} // namespace app
