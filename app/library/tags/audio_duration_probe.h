#pragma once

#include "app_export.h"

#include "core/ffmpeg_locator.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

// Duration and bitrate as FFmpeg describes an input ("-hide_banner", "-i", path: FFmpeg
// ends with an error because no output is named; only its description of the input is
// wanted). One run gives both values.
namespace app {

inline constexpr int kFfmpegTimeLimitMs = 20000;

struct AudioProbe {
    std::optional<qint64> durationMs;
    std::optional<qint64> bitrateKbps;

    bool operator==(const AudioProbe&) const = default;
};

// The first "Duration: h:m:s" and the first "bitrate: N kb/s" in FFmpeg's error output;
// only ASCII patterns are searched, so any bytes are accepted.
APP_EXPORT AudioProbe parseFfmpegProbe(QByteArrayView errorOutput);

// One FFmpeg run for one file. Without a program, on a failure or when the run outlives
// the time limit (it is then killed), both values are none.
APP_EXPORT AudioProbe probeAudioFile(const QString& path,
                                     const std::optional<QString>& ffmpeg = bundledFfmpegExecutable(),
                                     int timeLimitMs = kFfmpegTimeLimitMs);

APP_EXPORT std::optional<qint64> readAudioDurationMs(const QString& path,
                                                     const std::optional<QString>& ffmpeg = bundledFfmpegExecutable(),
                                                     int timeLimitMs = kFfmpegTimeLimitMs);

// Many files in few runs: one FFmpeg start costs far more than describing a file. Each run
// names several inputs (at most 50, and at most 16,000 characters of arguments); each
// input's section of the output is parsed on its own, so every value equals the one-file
// probe's. An input FFmpeg cannot open ends its run; it gets none and the next run
// resumes after it. A run that starts no new input section within the time limit is
// killed, the input it was opening gets none and the next run resumes after it. Setting
// `stop` kills the running run at once; its inputs and all later ones get none. The
// result has one entry per path, in order. The time limit is measured on `clockMs`
// (milliseconds; the monotonic clock when empty), so a test can decide when a run stalls.
APP_EXPORT QList<AudioProbe> probeAudioFiles(const QStringList& paths,
                                             const std::optional<QString>& ffmpeg = bundledFfmpegExecutable(),
                                             const std::atomic<bool>* stop = nullptr,
                                             int timeLimitMs = kFfmpegTimeLimitMs,
                                             const std::function<qint64()>& clockMs = {});

} // namespace app
