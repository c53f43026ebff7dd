// PlaybackState: the crossfade into the next track on a second player.
#include "playback/playback_state.h"

#include "context/page_context.h"
#include "core/own_error.h"
#include "core/run_in_pool.h"
#include "core/task.h"
#include "library/library_state.h"
#include "playback/crossfade_levels.h"
#include "playback/playback_range.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <exception>
#include <utility>

namespace app {

namespace {

// A ramp step: not waited for, and a player disposed meanwhile is no failure.
QCoro::Task<> setRampVolume(QPointer<MediaPlayer> player, double volume)
{
    if (!player)
        co_return;
    try {
        co_await player->setVolume(volume);
    } catch (const std::exception&) {
    }
}

} // namespace

std::optional<PlaybackState::QueueEntry> PlaybackState::nextTrackForCrossfade() const
{
    if (playbackQueue.isEmpty() || currentQueueIndex < 0 || repeatMode == RepeatMode::one)
        return std::nullopt;
    const int length = int(playbackQueue.size());
    int index = currentQueueIndex;
    if (shuffleEnabled && length > 1) {
        // As the skip: the drawn entry, else a draw now.
        if (const int drawn = shuffledNextIndex(); drawn >= 0) {
            index = drawn;
        } else {
            QRandomGenerator random(QRandomGenerator::system()->generate());
            while (index == currentQueueIndex)
                index = int(random.bounded(quint32(length)));
        }
    } else if (currentQueueIndex + 1 < length) {
        index = currentQueueIndex + 1;
    } else if (repeatMode == RepeatMode::all) {
        index = 0;
    } else {
        return std::nullopt;
    }
    return QueueEntry{playbackQueue.at(index), index};
}

void PlaybackState::maybeStartCrossfade(qint64 positionUs)
{
    const int seconds = playbackSettings.crossfadeSeconds;
    if (seconds <= 0 || crossfadePreparing || crossfadePlayer_ || crossfadeFinishing || sleepFinishing_
        || !playbackSessionTrack || sleepAtTrackEnd || !sessionMediaLoaded())
        return;
    // A track that has ended fades into nothing: its end advances the queue once, and a late
    // position report must not prepare (and advance) a second time.
    if (mainPlayer()->completed())
        return;
    // The listening room hands each prepared track over at its end; a crossfade would start
    // the next one past the room, and the listeners would wait for a start that never comes.
    if (page_.liveRadioRunning() && (page_.liveRadioFileDelivery() || page_.liveRadioPreparing()))
        return;
    qint64 endUs = mainPlayer()->duration();
    const qint64 rangeEndMs = playbackSessionTrack->playbackEndMs().value_or(0);
    if (rangeEndMs > 0)
        endUs = std::min(endUs / 1000, rangeEndMs) * 1000;
    if (endUs <= 0 || endUs - positionUs > qint64(seconds) * 1'000'000)
        return;
    std::optional<QueueEntry> next = nextTrackForCrossfade();
    if (!next)
        return;
    // Before the first wait: later positions start nothing.
    crossfadePreparing = true;
    detach(prepareCrossfade(std::move(*next), seconds, crossfadeGeneration_));
}

QCoro::Task<> PlaybackState::prepareCrossfade(QueueEntry next, int seconds, quint64 generation)
{
    QPointer<PlaybackState> self(this);
    // A cancel raised the number and cleared the flag; a newer preparation may own it now.
    const auto cancelled = [&] { return !self || generation != crossfadeGeneration_; };
    const QString path = next.track.path();
    bool exists = false;
    if (!isWebStream(path)) {
        auto check = [path] { return QFileInfo(path).isFile(); };
        exists = co_await runInPool(std::move(check));
    }
    if (cancelled())
        co_return;
    if (!exists || !page_.mounted()) {
        crossfadePreparing = false;
        endTrackMissedByCrossfade();
        co_return;
    }

    QString failure;
    bool failed = false;
    try {
        // Starting an engine takes the UI thread 10 to 40 ms: it starts in the pool and the
        // player then moves to this thread, its queued wake-ups with it.
        QThread* uiThread = thread();
        auto create = [uiThread] {
            auto* player = new MediaPlayer;
            (void)player->hasEngine(); // waits for the engine's start here, not on the UI thread
            player->moveToThread(uiThread);
            return player;
        };
        std::unique_ptr<MediaPlayer> created(co_await runInPool(std::move(create)));
        if (cancelled())
            co_return;
        preparingPartner_ = std::move(created);
        QPointer<MediaPlayer> partner = preparingPartner_.get();
        auto opening = partner->open(path);
        const MediaPlayer::OpenResult opened = co_await opening;
        if (cancelled())
            co_return;
        if (!opened.loaded())
            throw MediaPlayerError(opened.failed() ? opened.error : QStringLiteral("Der Player wurde geschlossen"));
        co_await configurePlayerLoudness(partner);
        if (cancelled())
            co_return;
        co_await applyEqualizer(partner);
        if (cancelled())
            co_return;
        co_await partner->setVolume(0);
        if (cancelled())
            co_return;
        const qint64 startMs = playbackRangeStartMs(next.track);
        if (startMs > 0) {
            co_await partner->seek(startMs * 1000);
            if (cancelled())
                co_return;
        }
        co_await partner->play();
        if (cancelled())
            co_return;
        if (!page_.mounted() || !mainPlayer()) {
            preparingPartner_.reset();
            crossfadePreparing = false;
            co_return;
        }
        crossfadePlayer_ = std::move(preparingPartner_);
        crossfadeRamp_ = CrossfadeRamp{std::move(next), mainPlayer()->volume(), qint64(seconds) * 1000,
                                       page_.clock().monotonicMs()};
        crossfadeTimer.start();
    } catch (const std::exception& e) {
        failed = true;
        failure = errorMessage(e);
    }
    if (cancelled())
        co_return;
    if (failed) {
        page_.log(QStringLiteral("Überblendung konnte nicht vorbereitet werden: ") + failure);
        // The cancel clears the flag.
        co_await cancelCrossfade();
        if (self)
            endTrackMissedByCrossfade();
        co_return;
    }
    crossfadePreparing = false;
}

void PlaybackState::endTrackMissedByCrossfade()
{
    // The main player's end was ignored while the partner was prepared.
    const MediaPlayer* player = mainPlayer();
    if (!crossfadePreparing && !crossfadePlayer_ && player && player->completed())
        detach(handleTrackCompleted());
}

void PlaybackState::rampCrossfade()
{
    if (!crossfadeRamp_ || !crossfadePlayer_) {
        crossfadeTimer.stop();
        return;
    }
    const CrossfadeRamp& ramp = *crossfadeRamp_;
    const qint64 elapsedMs = page_.clock().monotonicMs() - ramp.startMs;
    const double t = ramp.fadeMs > 0 ? std::clamp(double(elapsedMs) / double(ramp.fadeMs), 0.0, 1.0) : 1.0;
    const CrossfadeVolumes volumes = crossfadeVolumesAt(t, ramp.baseVolume);
    detach(setRampVolume(mainPlayer(), volumes.outgoing));
    detach(setRampVolume(crossfadePlayer_.get(), volumes.incoming));
    if (t >= 1) {
        crossfadeTimer.stop();
        detach(finishCrossfade(crossfadePlayer_.get(), ramp.next, ramp.baseVolume));
    }
}

QCoro::Task<> PlaybackState::finishCrossfade(QPointer<MediaPlayer> partner, QueueEntry next, double baseVolume)
{
    if (!partner || partner != crossfadePlayer_.get())
        co_return;
    QPointer<PlaybackState> self(this);
    crossfadeFinishing = true;
    std::exception_ptr error;
    try {
        co_await recordActivePlayback(true);
        // A skip meanwhile cancelled the fade and disposed the partner: nothing to install.
        if (self && partner && partner == crossfadePlayer_.get()) {
            std::unique_ptr<MediaPlayer> old = std::exchange(mainPlayer_, std::move(crossfadePlayer_));
            loadedTrack_ = next.track;
            listenToAudioPlayer();
            if (old) {
                co_await old->stop();
                old.reset();
            }
            if (self) {
                // A volume chosen during the fade replaced the base.
                const double volume = crossfadeRamp_ ? crossfadeRamp_->baseVolume : baseVolume;
                crossfadeRamp_.reset();
                if (QPointer<MediaPlayer> player = mainPlayer())
                    co_await player->setVolume(volume);
            }
            if (self) {
                // The entry chosen for the fade, unless the queue changed under it: with a file
                // queued twice the first match may be an earlier entry.
                const qsizetype length = playbackQueue.size();
                const QString key = next.track.normalizedPath();
                if (next.index < 0 || next.index >= length || playbackQueue.at(next.index).normalizedPath() != key) {
                    next.index = -1;
                    for (qsizetype i = 0; i < length; ++i) {
                        if (playbackQueue.at(i).normalizedPath() == key) {
                            next.index = int(i);
                            break;
                        }
                    }
                }
                currentQueueIndex = next.index;
                if (page_.mounted()) {
                    page_.setState([&] {
                        page_.library().selectedTrack = next.track;
                        drawNextShuffledTrack();
                    });
                }
                const MediaPlayer* player = mainPlayer();
                beginPlaybackSession(next.track, false, player ? player->position() : 0);
                page_.log(QStringLiteral("Überblendung: ") + next.track.title());
                detach(updateTaskbarMiniPlayer());
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        crossfadeFinishing = false;
        emit crossfadeHandOverEnded();
    }
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> PlaybackState::cancelCrossfade()
{
    crossfadeTimer.stop();
    ++crossfadeGeneration_;
    crossfadePreparing = false;
    // A preparation's waits on its partner end with an error; it sees the new number.
    preparingPartner_.reset();
    std::unique_ptr<MediaPlayer> partner = std::move(crossfadePlayer_);
    const std::optional<CrossfadeRamp> ramp = std::exchange(crossfadeRamp_, std::nullopt);
    QPointer<PlaybackState> self(this);
    try {
        if (ramp) {
            if (QPointer<MediaPlayer> player = mainPlayer())
                co_await player->setVolume(ramp->baseVolume);
        }
        if (partner)
            co_await partner->stop();
    } catch (const std::exception&) {
        // A player disposed meanwhile has nothing left to stop.
    }
}

} // namespace app
