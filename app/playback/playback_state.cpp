#include "playback/playback_state.h"

#include "context/page_context.h"
#include "core/own_error.h"
#include "core/run_in_pool.h"
#include "core/task.h"
#include "library/library_state.h"
#include "playback/playback_range.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QEvent>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace app {

PlaybackState::PlaybackState(PageContext& page) : page_(page), mainPlayer_(std::make_unique<MediaPlayer>())
{
    MethodChannel* taskbarChannel =
        page.channels() ? page.channels()->create(QString::fromLatin1(TaskbarMiniPlayerNative::kChannelName)) : nullptr;
    taskbar_ = std::make_unique<TaskbarMiniPlayerNative>(taskbarChannel ? taskbarChannel->appEnd() : nullptr);
    sleepTimer.setSingleShot(true);
    // A coarse timer may fire 5 % late: 3 minutes for an hour.
    sleepTimer.setTimerType(Qt::PreciseTimer);
    connect(&sleepTimer, &QTimer::timeout, this, [this] { detach(finishSleepTimer()); });
    crossfadeTimer.setInterval(40);
    crossfadeTimer.setTimerType(Qt::PreciseTimer);
    connect(&crossfadeTimer, &QTimer::timeout, this, &PlaybackState::rampCrossfade);
    speakingPollTimer.setInterval(180);
    MethodChannel* speakingChannel =
        page.channels() ? page.channels()->create(QString::fromLatin1(SpeakingModeNative::kChannelName)) : nullptr;
    speakingNative_ = std::make_unique<SpeakingModeNative>(speakingChannel ? speakingChannel->appEnd() : nullptr);
    connect(&speakingPollTimer, &QTimer::timeout, this, [this] { detach(pollSpeakingMode()); });
    // Before the screens' own connections: they read the draw this keeps.
    connect(&page, &PageContext::changed, this, &PlaybackState::keepShuffleDraw);
}

bool PlaybackState::isWebStream(const QString& path)
{
    const QUrl url(path, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

std::optional<DesktopLibraryTrack> PlaybackState::loadedTrack() const
{
    const MediaPlayer* player = mainPlayer();
    if (!loadedTrack_ || !player || !player->holdsMedia()
        || normalize(player->lastMedia()) != loadedTrack_->normalizedPath())
        return std::nullopt;
    // A rating or an edit since the start shows at once.
    if (const DesktopLibraryTrack* entry = page_.library().trackForPath(loadedTrack_->path()))
        return *entry;
    return loadedTrack_;
}

std::optional<DesktopLibraryTrack> PlaybackState::shownTrack() const
{
    std::optional<DesktopLibraryTrack> loaded = loadedTrack();
    return loaded ? loaded : page_.library().selectedTrack;
}

namespace {

// What the engine is asked to open: it knows the schemes in lower case only.
QString playerSource(const QString& path, bool stream)
{
    if (!stream)
        return path;
    const qsizetype colon = path.indexOf(u':');
    return path.left(colon).toLower() + path.mid(colon);
}

} // namespace

QCoro::Task<> PlaybackState::startLibraryTrack(std::optional<DesktopLibraryTrack> track,
                                               std::optional<QList<DesktopLibraryTrack>> queue)
{
    if (!track)
        co_return;
    auto starting = startTrack(std::move(*track), std::move(queue), false);
    co_await starting;
}

QCoro::Task<std::optional<QString>> PlaybackState::startTrack(std::optional<DesktopLibraryTrack> track,
                                                              std::optional<QList<DesktopLibraryTrack>> queue,
                                                              bool quiet)
{
    ++startsBegun_;
    QPointer<PlaybackState> self(this);
    if (!crossfadeFinishing) {
        co_await cancelCrossfade();
        if (!self)
            co_return std::nullopt;
    }

    const bool stream = isWebStream(track->path());
    if (!stream) {
        const QString path = track->path();
        auto check = [path] { return QFileInfo(path).isFile(); };
        const bool exists = co_await runInPool(std::move(check));
        if (!self || !page_.mounted())
            co_return std::nullopt;
        if (!exists) {
            const QString missing = QStringLiteral("Die Datei wurde am gespeicherten Ort nicht gefunden.");
            if (quiet)
                co_return missing;
            page_.showSnackBar(missing);
            co_return std::nullopt;
        }
    }

    QString failure;
    bool failed = false;
    std::optional<ResumePoint> resume;
    try {
        co_await recordActivePlayback(false);
        if (!self)
            co_return std::nullopt;
        // An advance goes on to the next entry instead.
        if (!quiet)
            resume = resumePoint();

        page_.setState([&] { startingPlayback = true; });
        // The queue and the selection change only once the file opened.
        const auto takeOver = [&] {
            if (stream)
                playbackSessionTrack.reset();
            page_.setState([&] {
                page_.library().selectedTrack = *track;
                const auto indexOfTrack = [&] {
                    for (qsizetype i = 0; i < playbackQueue.size(); ++i) {
                        if (playbackQueue[i].normalizedPath() == track->normalizedPath())
                            return int(i);
                    }
                    return -1;
                };
                if (stream) {
                    playbackQueue.clear();
                    currentQueueIndex = -1;
                } else if (queue && !queue->isEmpty()) {
                    playbackQueue = *queue;
                    currentQueueIndex = indexOfTrack();
                } else if (currentQueueIndex < 0) {
                    playbackQueue = page_.library().libraryTracks();
                    currentQueueIndex = indexOfTrack();
                } else if (currentQueueIndex >= playbackQueue.size()
                           || playbackQueue.at(currentQueueIndex).normalizedPath() != track->normalizedPath()) {
                    // Play on another selection: the queue's current entry follows it where the
                    // queue holds it, so the queue and the footer name one track.
                    if (const int at = indexOfTrack(); at >= 0)
                        currentQueueIndex = at;
                }
                drawNextShuffledTrack();
            });
        };
        auto playing = openAndPlay(*track, stream, takeOver);
        co_await playing;
    } catch (const std::exception& e) {
        failed = true;
        failure = errorMessage(e);
    }
    if (!self)
        co_return std::nullopt;
    std::optional<QString> skippable;
    if (failed) {
        page_.setState([] {});
        // Without an audio output no start can succeed, and no other entry would either.
        const bool noOutput = mainPlayer() && mainPlayer()->audioOutputFailedForMedia();
        if (quiet && !noOutput) {
            skippable = failure;
        } else {
            QString text = QStringLiteral("Wiedergabe konnte nicht gestartet werden: ") + failure;
            if (noOutput)
                text = QStringLiteral("Wiedergabe konnte nicht gestartet werden: kein Audiogerät gefunden (") + failure
                    + QLatin1Char(')');
            // The log names the file; the message the user saw ends the line.
            page_.log(track->path() + QStringLiteral(": ") + text);
            if (page_.mounted())
                page_.showSnackBar(text);
        }
        if (resume) {
            auto resuming = resumeAfterFailedStart(std::move(*resume), playerSource(track->path(), stream));
            co_await resuming;
            if (!self)
                co_return std::nullopt;
        }
    }
    if (page_.mounted())
        page_.setState([this] { startingPlayback = false; });
    co_return skippable;
}

std::optional<PlaybackState::ResumePoint> PlaybackState::resumePoint() const
{
    const MediaPlayer* player = mainPlayer();
    const std::optional<DesktopLibraryTrack> loaded = loadedTrack();
    // A track at its end is not resumed: its end would advance the queue once more.
    if (!player || !loaded || player->completed())
        return std::nullopt;
    return ResumePoint{*loaded, player->lastMedia(), player->position(), player->playing(), playbackSessionManualSeek};
}

QCoro::Task<> PlaybackState::resumeAfterFailedStart(ResumePoint resume, QString failedSource)
{
    QPointer<PlaybackState> self(this);
    QPointer<MediaPlayer> player = mainPlayer();
    if (!player || player->lastMedia() != failedSource)
        co_return; // a later start owns the player
    const bool stream = isWebStream(resume.media);
    try {
        auto opening = player->open(resume.media);
        const MediaPlayer::OpenResult opened = co_await opening;
        if (!self || !player || !opened.loaded())
            co_return;
        loadedTrack_ = resume.track;
        const auto stillOurs = [&] { return self && player && player->lastMedia() == resume.media; };
        co_await configurePlayerLoudness(player);
        if (!stillOurs())
            co_return;
        co_await applyEqualizer(player);
        if (!stillOurs())
            co_return;
        if (!stream && resume.positionUs > 0) {
            co_await player->seek(resume.positionUs);
            if (!stillOurs())
                co_return;
        }
        // The way back to the old position is no seek of the user's.
        playbackSessionLastPosition = std::max(playbackSessionLastPosition, resume.positionUs);
        playbackSessionManualSeek = resume.manualSeek;
        if (resume.playing)
            co_await player->play();
    } catch (const std::exception& e) {
        if (self)
            page_.log(QStringLiteral("Wiedergabe konnte nicht fortgesetzt werden: ") + errorMessage(e));
    }
}

// Opens the track, applies loudness and equalizer, seeks to the range start, plays and
// begins the play-count session; returns early, without an error, when the player or this
// state went away or a later start took the player over.
QCoro::Task<> PlaybackState::openAndPlay(DesktopLibraryTrack track, bool stream, std::function<void()> opened)
{
    QPointer<PlaybackState> self(this);
    QPointer<MediaPlayer> player = mainPlayer();
    if (!player)
        co_return;
    const QString source = playerSource(track.path(), stream);
    auto opening = player->open(source);
    const MediaPlayer::OpenResult result = co_await opening;
    if (!self)
        co_return;
    if (result.failed())
        throw MediaPlayerError(result.error);
    if (result.superseded()) {
        // A later start opened its own track; that one owns the player now.
        co_return;
    }
    loadedTrack_ = track;
    if (opened)
        opened();

    // A later start that opened meanwhile owns the player, or the track lost its audio output
    // (reported by onAudioOutputFailed): this one seeks and plays no more.
    const auto stillOurs = [&] {
        return self && player && player->lastMedia() == source && !player->audioOutputFailedForMedia();
    };
    co_await configurePlayerLoudness(player);
    if (!self)
        co_return;
    co_await applyEqualizer(player);
    if (!stillOurs())
        co_return;
    const qint64 startMs = playbackRangeStartMs(track);
    if (!stream && startMs > 0) {
        co_await player->seek(startMs * 1000);
        if (!stillOurs())
            co_return;
    }
    // The session begins before the play: the playing event must find the track it plays
    // (the listening room's stream would start on the previous file otherwise).
    if (!stream) {
        const DesktopLibraryTrack* entry = page_.library().trackForPath(track.path());
        beginPlaybackSession(entry ? *entry : track);
    }
    co_await player->play();
    if (!self)
        co_return;
    if (!stillOurs())
        co_return;
    page_.log(QStringLiteral("Wiedergabe gestartet: ") + track.title());
    page_.saveDesktopLibraryInBackground();
    detach(updateTaskbarMiniPlayer());
}

namespace {

// Widgets post their UpdateRequest at Qt::LowEventPriority; this one comes after them.
const QEvent::Type kSaveAfterRepaintEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
constexpr int kSaveAfterRepaintPriority = Qt::LowEventPriority - 1;

} // namespace

void PlaybackState::saveAfterRepaint()
{
    if (saveAfterRepaintPosted_)
        return;
    saveAfterRepaintPosted_ = true;
    QCoreApplication::postEvent(this, new QEvent(kSaveAfterRepaintEvent), kSaveAfterRepaintPriority);
}

bool PlaybackState::event(QEvent* event)
{
    if (event->type() != kSaveAfterRepaintEvent)
        return QObject::event(event);
    saveAfterRepaintPosted_ = false;
    page_.saveDesktopLibraryInBackground();
    return true;
}

QCoro::Task<> PlaybackState::skipTrack(bool forward)
{
    auto skipping = advanceQueue(forward, false);
    co_await skipping;
}

QCoro::Task<> PlaybackState::advanceQueue(bool forward, bool automatic)
{
    if (playbackQueue.isEmpty())
        co_return;
    QPointer<PlaybackState> self(this);
    co_await cancelCrossfade();
    if (!self)
        co_return;
    const std::optional<DesktopLibraryTrack> sessionTrack = playbackSessionTrack;
    co_await recordActivePlayback(false);
    if (!self)
        co_return;
    if (sessionTrack && !playbackSessionCounted) {
        co_await appendSkipEvent();
        if (!self)
            co_return;
    }
    if (playbackQueue.isEmpty())
        co_return;

    // The converter can remove entries without moving the index: past the end counts as the last.
    const int current = std::clamp(currentQueueIndex, 0, int(playbackQueue.size()) - 1);
    std::optional<int> target = skipTarget(forward, current);
    if (!target) {
        if (QPointer<MediaPlayer> player = mainPlayer())
            co_await player->stop();
        co_return;
    }

    const int from = currentQueueIndex;
    const std::optional<DesktopLibraryTrack> before = loadedTrack();
    // The entries an advance tried in vain; it never tries one twice.
    QSet<int> failed;
    for (;;) {
        currentQueueIndex = *target;
        const DesktopLibraryTrack entry = playbackQueue[*target];
        if (page_.liveRadioRunning() && (page_.liveRadioFileDelivery() || page_.liveRadioPreparing())) {
            if (QPointer<MediaPlayer> player = mainPlayer()) {
                co_await player->pause();
                if (!self)
                    co_return;
            }
            auto handingOver = page_.startSynchronizedLiveRadio(entry);
            co_await handingOver;
            co_return;
        }
        const quint64 startsBefore = startsBegun_;
        auto starting = startTrack(entry, std::nullopt, automatic);
        const std::optional<QString> failure = co_await starting;
        if (!self)
            co_return;
        if (!failure)
            break;
        reportSkippedEntry(entry, *failure);
        failed.insert(*target);
        // The user started something meanwhile, or emptied the queue: that wins.
        if (startsBegun_ != startsBefore + 1 || playbackQueue.isEmpty())
            co_return;
        const bool limitReached = failed.size() >= kMaxSkippedInARow;
        bool queueEnded = false;
        target = limitReached ? std::nullopt : nextPlayableTarget(*target, failed, queueEnded);
        if (!target) {
            // Nothing plays: the entry that ended stays the current one on every screen.
            if (from >= 0 && from < playbackQueue.size())
                page_.setState([&] { currentQueueIndex = from; });
            if (QPointer<MediaPlayer> player = mainPlayer())
                co_await player->stop();
            // At the queue's end the advance stops as it always does there.
            if (self && !queueEnded)
                reportAdvanceStopped(int(failed.size()));
            co_return;
        }
    }
    if (automatic)
        co_return;
    // A failed start went on with the track of before: so does the queue.
    const std::optional<DesktopLibraryTrack> after = loadedTrack();
    const int tried = *target;
    if (tried >= playbackQueue.size())
        co_return;
    const QString triedKey = playbackQueue.at(tried).normalizedPath();
    if (before && after && after->normalizedPath() == before->normalizedPath()
        && after->normalizedPath() != triedKey && currentQueueIndex == tried && from >= 0
        && from < playbackQueue.size() && playbackQueue.at(from).normalizedPath() == before->normalizedPath())
        page_.setState([&] { currentQueueIndex = from; });
}

QCoro::Task<> PlaybackState::previousTrack()
{
    QPointer<MediaPlayer> player = mainPlayer();
    if (!player)
        co_return;
    if (player->position() / 1'000'000 < 4) {
        co_await skipTrack(false);
        co_return;
    }
    co_await player->seek(playbackRangeStartMs(playbackSessionTrack) * 1000);
}

double PlaybackState::userVolume() const
{
    // While the music is lowered the player holds the lowered level, not the user's.
    if (speakingModeSettings.enabled && speakingBaseVolume)
        return *speakingBaseVolume;
    // The ramp moves the engine's volume; the user's is its base.
    if (crossfadeRamp_)
        return crossfadeRamp_->baseVolume;
    const MediaPlayer* player = mainPlayer();
    return player ? player->volume() : 0.0;
}

QCoro::Task<> PlaybackState::setPlayerVolume(double volume)
{
    if (!std::isfinite(volume))
        co_return;
    double applied = volume;
    const double requested = std::clamp(volume, 0.0, 200.0);
    if (speakingModeSettings.enabled) {
        speakingBaseVolume = requested;
        if (speakingDucked)
            applied = requested * speakingModeSettings.duckPercent / 100.0;
    }
    applied = std::clamp(applied, 0.0, 200.0);
    // The user's volume, not the lowered one: unmuting returns to it.
    if (requested > 0)
        lastNonZeroVolume = requested;
    QPointer<PlaybackState> self(this);
    if (crossfadeRamp_) {
        // The next step of the ramp and the hand-over apply it.
        crossfadeRamp_->baseVolume = applied;
        detach(updateTaskbarMiniPlayer());
        co_return;
    }
    QPointer<MediaPlayer> player = mainPlayer();
    if (!player)
        co_return;
    co_await player->setVolume(applied);
    if (!self)
        co_return;
    detach(updateTaskbarMiniPlayer());
}

QCoro::Task<> PlaybackState::togglePlayerMute()
{
    const double current = userVolume();
    if (current > 0) {
        lastNonZeroVolume = current;
        co_await setPlayerVolume(0);
        co_return;
    }
    co_await setPlayerVolume(lastNonZeroVolume > 0 ? lastNonZeroVolume : 100.0);
}

void PlaybackState::setShuffleEnabled(bool enabled)
{
    page_.setState([&] {
        shuffleEnabled = enabled;
        drawNextShuffledTrack();
    });
}

void PlaybackState::drawNextShuffledTrack()
{
    shuffleDraw_.reset();
    const int length = int(playbackQueue.size());
    const int current = currentQueueIndex;
    if (!shuffleEnabled || length < 2 || current < 0 || current >= length)
        return;
    QRandomGenerator random(QRandomGenerator::system()->generate());
    int drawn = current;
    while (drawn == current)
        drawn = int(random.bounded(quint32(length)));
    shuffleDraw_ = ShuffleDraw{drawn, playbackQueue.at(drawn).normalizedPath()};
}

void PlaybackState::toggleRepeatMode()
{
    page_.setState([this] {
        switch (repeatMode) {
        case RepeatMode::off: repeatMode = RepeatMode::all; break;
        case RepeatMode::all: repeatMode = RepeatMode::one; break;
        case RepeatMode::one: repeatMode = RepeatMode::off; break;
        }
    });
    page_.saveDesktopLibraryInBackground();
}

void PlaybackState::togglePlayPause()
{
    MediaPlayer* player = mainPlayer();
    if (player && player->playing())
        detach(player->pause());
    else
        detach(resumeOrPlaySelected());
}

QCoro::Task<> PlaybackState::resumeOrPlaySelected()
{
    const std::optional<DesktopLibraryTrack> selected = page_.library().selectedTrack;
    QPointer<MediaPlayer> player = mainPlayer();
    if (selected && player) {
        // A paused file that is still the selection continues where it paused: a fresh start
        // would begin at 0:00 and open a new session.
        const std::optional<DesktopLibraryTrack> loaded = loadedTrack();
        const bool pausedSelection =
            loaded && !player->completed() && loaded->normalizedPath() == selected->normalizedPath();
        if (pausedSelection || isWebStream(selected->path())) {
            co_await player->play();
            co_return;
        }
    }
    co_await playSelectedLibraryTrack();
}

QCoro::Task<> PlaybackState::playSelectedLibraryTrack()
{
    std::optional<QList<DesktopLibraryTrack>> queue;
    if (playbackQueue.isEmpty())
        queue = page_.library().libraryTracks();
    co_await startLibraryTrack(page_.library().selectedTrack, queue);
}

QCoro::Task<> PlaybackState::configurePlayerLoudness(MediaPlayer* player)
{
    QPointer<MediaPlayer> target = player ? player : mainPlayer();
    if (!target)
        co_return;
    QPointer<PlaybackState> self(this);
    // The engine starts on a thread of its own: asking it before then would hold this thread.
    co_await target->untilStarted();
    if (!target || !target->hasEngine())
        co_return;
    QString failure;
    try {
        const QString name = QStringLiteral("volume-max");
        const QString ceiling = QString::number(200.0, 'f', 0);
        co_await target->setProperty(name, ceiling);
        co_return;
    } catch (const std::exception& e) {
        failure = errorMessage(e);
    }
    if (self)
        page_.log(QStringLiteral("Lautstärkeverstärkung konnte nicht aktiviert werden: ") + failure);
}

void PlaybackState::listenToAudioPlayer()
{
    cancelPlayerSubscriptions();
    MediaPlayer* player = mainPlayer();
    if (!player)
        return;
    playerCompletedSubscription = connect(player, &MediaPlayer::completedChanged, this, [this](bool completed) {
        emit completedChanged(completed);
        if (completed)
            detach(handleTrackCompleted());
    });
    playerPositionSubscription = connect(player, &MediaPlayer::positionChanged, this, [this](qint64 position) {
        emit positionChanged(position);
        onPlaybackPosition(position);
    });
    playerPlayingSubscription = connect(player, &MediaPlayer::playingChanged, this, [this](bool playing) {
        emit playingChanged(playing);
        detach(updateTaskbarMiniPlayer());
        if (page_.liveRadioRunning())
            page_.syncLiveRadioWithModerator();
    });
    playerDurationSubscription_ = connect(player, &MediaPlayer::durationChanged, this, &PlaybackState::durationChanged);
    playerVolumeSubscription_ = connect(player, &MediaPlayer::volumeChanged, this, &PlaybackState::volumeChanged);
    playerOutputSubscription_ = connect(player, &MediaPlayer::audioOutputFailed, this, &PlaybackState::onAudioOutputFailed);
    // The screens show the loaded track, else the selection: both change with a load or stop.
    playerLoadedSubscription_ = connect(player, &MediaPlayer::loadedChanged, this, [this] { page_.setState([] {}); });
}

void PlaybackState::onAudioOutputFailed(const QString& reason)
{
    // Nothing was heard, so the session ends uncounted and its row is no longer marked.
    playbackSessionTrack.reset();
    if (MediaPlayer* player = mainPlayer())
        detach(player->stop());
    // The user's reason first; the engine's text says what it tried.
    const QString text = QStringLiteral("Keine Audioausgabe verfügbar: kein Audiogerät gefunden (") + reason
        + QLatin1Char(')');
    page_.log(text);
    page_.setState([] {});
    if (page_.mounted())
        page_.showSnackBar(text);
    detach(updateTaskbarMiniPlayer());
}

void PlaybackState::cancelPlayerSubscriptions()
{
    for (QMetaObject::Connection* subscription : {&playerCompletedSubscription, &playerPositionSubscription,
                                                  &playerPlayingSubscription, &playerDurationSubscription_,
                                                  &playerVolumeSubscription_, &playerOutputSubscription_,
                                                  &playerLoadedSubscription_}) {
        QObject::disconnect(*subscription);
        *subscription = {};
    }
}

QCoro::Task<> PlaybackState::disposePlayers()
{
    cancelPlayerSubscriptions();
    crossfadeTimer.stop();
    ++crossfadeGeneration_;
    crossfadeRamp_.reset();
    // The engine shuts down in the thread pool; pending operations end with an error.
    preparingPartner_.reset();
    crossfadePlayer_.reset();
    mainPlayer_.reset();
    co_return;
}

void PlaybackState::onPlaybackPosition(qint64 positionUs)
{
    // The range belongs to the media it was started with: while the next track opens and
    // seeks to its own start, the old session's end must not stop it.
    const MediaPlayer* player = mainPlayer();
    // A crossfade that is prepared or runs ends the track itself; should its preparation
    // fail, the next position ends the range.
    const bool fading = crossfadePreparing || crossfadePlayer_;
    if (!fading && playbackSessionTrack && player
        && normalize(player->lastMedia()) == playbackSessionTrack->normalizedPath()) {
        const qint64 endMs = playbackSessionTrack->playbackEndMs().value_or(0);
        if (endMs > 0 && positionUs / 1000 >= endMs) {
            detach(finishPlaybackRangeAtEnd());
            return;
        }
    }
    maybeStartCrossfade(positionUs);
    updateOpenRgb();
    if (page_.liveRadioRunning())
        page_.syncLiveRadioWithModerator();
    if (playbackSessionTrack && !playbackSessionCounted)
        trackPlaybackSession(positionUs);
}

QCoro::Task<> PlaybackState::handleTrackCompleted()
{
    // While a crossfade runs it hands over by itself.
    if (crossfadePreparing || crossfadePlayer_)
        co_return;
    co_await finishCurrentPlaybackRange();
}

QCoro::Task<> PlaybackState::finishPlaybackRangeAtEnd()
{
    if (playbackRangeFinishing)
        co_return;
    playbackRangeFinishing = true;
    QPointer<PlaybackState> self(this);
    std::exception_ptr error;
    try {
        co_await cancelCrossfade();
        if (self) {
            if (QPointer<MediaPlayer> player = mainPlayer())
                co_await player->pause();
        }
        if (self)
            co_await finishCurrentPlaybackRange();
    } catch (...) {
        error = std::current_exception();
    }
    if (self)
        playbackRangeFinishing = false;
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> PlaybackState::finishCurrentPlaybackRange()
{
    QPointer<PlaybackState> self(this);
    co_await recordActivePlayback(true);
    if (!self)
        co_return;
    if (sleepAtTrackEnd) {
        co_await finishSleepTimer();
        co_return;
    }
    if (repeatMode == RepeatMode::one) {
        const std::optional<DesktopLibraryTrack> session = playbackSessionTrack;
        QPointer<MediaPlayer> player = mainPlayer();
        if (!player)
            co_return;
        co_await player->seek(playbackRangeStartMs(session) * 1000);
        if (!self || !player)
            co_return;
        co_await player->play();
        if (!self)
            co_return;
        if (session)
            beginPlaybackSession(*session, true);
        co_return;
    }
    auto advancing = advanceQueue(true, true);
    co_await advancing;
}

void PlaybackState::updateOpenRgb()
{
    // Lighting lies above playback: the page state passes the request on.
    page_.updateOpenRgb();
}

} // namespace app

#include "moc_playback_state.cpp"
