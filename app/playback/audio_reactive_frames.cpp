// The page state's side of the audio-reactive analysis: the cache, the loading guard and
// the decoder runs.
#include "playback/playback_state.h"

#include "context/page_context.h"
#include "core/ffmpeg_locator.h"
#include "core/ffmpeg_process.h"
#include "core/task.h"

#include <QFileInfo>
#include <QPointer>

#include <memory>

namespace app {

namespace {

// Eight hours of 8 kHz mono s16le; a longer stream is no track and is cut off.
constexpr qsizetype kAudioReactiveOutputCap = qsizetype(8) * 3600 * kAudioReactiveSampleRate * 2;
constexpr qsizetype kAudioReactiveErrorCap = 4096;

} // namespace

AudioReactiveFrame PlaybackState::audioReactiveFrameFor(const DesktopLibraryTrack& track, qint64 positionMs, double v)
{
    const auto cached = audioReactiveCache.constFind(track.normalizedPath());
    if (cached != audioReactiveCache.constEnd() && !cached->isEmpty())
        return audioReactiveFrameAt(*cached, positionMs);
    requestAudioReactiveFrames(track);
    return audioReactiveFallbackFrame(v);
}

bool PlaybackState::requestAudioReactiveFrames(const DesktopLibraryTrack& track)
{
    const QString& key = track.normalizedPath();
    const auto cached = audioReactiveCache.constFind(key);
    if ((cached != audioReactiveCache.constEnd() && !cached->isEmpty()) || audioReactiveLoading.contains(key))
        return false;
    const auto failed = audioReactiveFailedAtMs_.constFind(key);
    if (failed != audioReactiveFailedAtMs_.constEnd() && page_.clock().monotonicMs() - *failed < kAudioReactiveRetryMs)
        return false;
    audioReactiveLoading.insert(key);
    detach(loadAudioReactiveFrames(track, key));
    return true;
}

QCoro::Task<> PlaybackState::loadAudioReactiveFrames(DesktopLibraryTrack track, QString key)
{
    QPointer<PlaybackState> self(this);
    const QPointer<PageContext> page(&page_);
    bool ran = false;
    bool stored = false;
    try {
        const std::optional<QString> program = bundledFfmpegExecutable();
        // A missing file (a stream address among them) costs only this look, so it is asked
        // again at every request.
        if (program && QFileInfo(track.path()).isFile()) {
            auto process = std::make_unique<FfmpegProcess>(*program, audioReactiveDecoderArguments(track.path()));
            process->setTimeLimitMs(audioReactiveTimeLimitMs);
            process->setOutputCap(kAudioReactiveOutputCap);
            process->setErrorCap(kAudioReactiveErrorCap);
            process->setClock([page] { return page ? page->clock().monotonicMs() : 0; });
            // Fed on the runner's thread as the decoder writes; read here only after the run.
            auto analyser = std::make_shared<AudioReactiveAnalyser>();
            process->setOutputHandler([analyser](QByteArrayView chunk) { analyser->feed(chunk); });
            ran = true;
            audioReactiveProcesses_.removeIf([](const QPointer<FfmpegProcess>& gone) { return gone.isNull(); });
            audioReactiveProcesses_.append(process.get());
            auto running = process->run();
            const FfmpegResult result = co_await running;
            if (self) {
                audioReactiveProcesses_.removeAll(process.get());
                if (result.exitCode == 0 && page_.mounted()) {
                    QList<AudioReactiveFrame> frames = analyser->finish();
                    if (!frames.isEmpty()) {
                        page_.setState([&] { audioReactiveCache.insert(key, std::move(frames)); });
                        stored = true;
                    }
                }
            }
        }
    } catch (...) {
        // Swallowed: the fallback frames stay.
    }
    if (!self)
        co_return;
    if (stored)
        audioReactiveFailedAtMs_.remove(key);
    else if (ran)
        audioReactiveFailedAtMs_.insert(key, page_.clock().monotonicMs());
    audioReactiveLoading.remove(key);
}

void PlaybackState::stopAudioReactiveAnalyses()
{
    for (const QPointer<FfmpegProcess>& process : std::as_const(audioReactiveProcesses_)) {
        if (process)
            process->kill();
    }
}

} // namespace app
