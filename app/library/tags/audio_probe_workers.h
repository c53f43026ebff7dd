#pragma once

#include "app_export.h"

#include "library/tags/audio_duration_probe.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

// Duration and bitrate from probe workers: small programs beside the executables, linked
// against FFmpeg's own libraries, that open one file after another as the FFmpeg program
// opens an input and answer with the values its description shows, so each value equals
// the program's (only the values: a tag or a path that reads like a description line does
// not count). A worker lives for a
// whole batch, which spares the program's start per file; a file that crashes or stalls a
// worker only costs that worker, never the player.
namespace app {

// The worker program beside the executables; none when it is missing.
APP_EXPORT std::optional<QString> bundledProbeWorkerExecutable(const std::optional<QString>& baseFolder = std::nullopt);

struct ProbeWorkerOptions {
    QString program;
    QStringList arguments;
    int workers = 0; // 0: one per core
    // A file whose answer takes longer gets none; its worker is killed and replaced.
    int timeLimitMs = kFfmpegTimeLimitMs;
    // Milliseconds of the clock the time limit is measured on; the monotonic clock when empty.
    std::function<qint64()> clockMs;
    // The workers stay running after the batch (for a minute, at most one per core), and a
    // batch takes running ones of the same program and arguments before it starts new ones.
    bool keepWarm = false;
};

// One entry per path, in order. A file a worker crashed on, one it did not answer within the
// time limit, and every file when no worker starts get none; the rest go on in a fresh
// worker. Setting `stop` ends all workers within one poll (20 ms) and every entry is none.
// `clockMs` is called from several threads.
APP_EXPORT QList<AudioProbe> probeAudioFilesWithWorkers(const QStringList& paths, const ProbeWorkerOptions& options,
                                                        const std::atomic<bool>* stop = nullptr);

// Starts workers of the options' program and arguments ahead of a batch that keeps them warm,
// so that its files need not wait for FFmpeg's libraries to load: as many as the batch would
// run (`options.workers`, 0: one per core), counting those already waiting. Blocking for the
// process starts only, the loading goes on in the workers; call it off the UI thread.
APP_EXPORT void startWarmProbeWorkers(const ProbeWorkerOptions& options);

// Ends the workers kept warm (also done when the application object ends).
APP_EXPORT void endWarmProbeWorkers();

// The answer line of a worker (without its line end) as the probe of one file:
// "R <duration ms> <bitrate kb/s>", each a decimal number or "-" for none.
APP_EXPORT AudioProbe parseProbeWorkerAnswer(QByteArrayView line);

} // namespace app
