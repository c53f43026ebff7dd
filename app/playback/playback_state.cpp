#include "playback/playback_state.h"

#include "core/task.h"
#include "library/library_group_pages.h"
#include "library/library_state.h"
#include "playback/audio_waveform_strip.h"
#include "playback/mini_player_dialog.h"
#include "playback/mini_player_footer.h"
#include "playback/player_controls.h"
#include "playback/player_page.h"
#include "playback/waveform_values.h"
#include "shell/sync_page_state.h"
#include "ui/dialog_actions.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace app {

namespace {

QString errorText(const std::exception& error)
{
    if (const auto* engine = dynamic_cast<const MediaPlayerError*>(&error))
        return engine->text();
    return QString::fromUtf8(error.what());
}

qint64 rangeStartMs(const DesktopLibraryTrack& track)
{
    const qint64 start = track.playbackStartMs().value_or(0);
    return start > 0 ? start : 0;
}

qint64 rangeStartMs(const std::optional<DesktopLibraryTrack>& track) { return track ? rangeStartMs(*track) : 0; }

} // namespace

PlaybackState::PlaybackState(SyncPageState& page) : page_(page), mainPlayer_(std::make_unique<MediaPlayer>())
{
    sleepTimer.setSingleShot(true);
    crossfadeTimer.setInterval(40);
    speakingPollTimer.setInterval(180);
}

bool PlaybackState::isWebStream(const QString& path)
{
    const QUrl url(path, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QCoro::Task<> PlaybackState::startLibraryTrack(std::optional<DesktopLibraryTrack> track,
                                               std::optional<QList<DesktopLibraryTrack>> queue)
{
    if (!track)
        co_return;
    QPointer<PlaybackState> self(this);
    if (!crossfadeFinishing) {
        co_await cancelCrossfade();
        if (!self)
            co_return;
    }

    const bool stream = isWebStream(track->path());
    if (!stream) {
        const QString path = track->path();
        auto check = [path] { return QFileInfo(path).isFile(); };
        const bool exists = co_await QtConcurrent::run(check);
        if (!self || !page_.mounted())
            co_return;
        if (!exists) {
            page_.showSnackBar(QStringLiteral("Die Datei wurde am gespeicherten Ort nicht gefunden."));
            co_return;
        }
    }

    QString failure;
    bool failed = false;
    try {
        co_await recordActivePlayback(false);
        if (!self)
            co_return;
        if (stream)
            playbackSessionTrack.reset();

        page_.setState([&] {
            startingPlayback = true;
            page_.library().selectedTrack = *track;
            if (stream) {
                playbackQueue.clear();
                currentQueueIndex = -1;
            } else if (queue && !queue->isEmpty()) {
                playbackQueue = *queue;
                currentQueueIndex = -1;
                for (qsizetype i = 0; i < playbackQueue.size(); ++i) {
                    if (playbackQueue[i].normalizedPath() == track->normalizedPath()) {
                        currentQueueIndex = int(i);
                        break;
                    }
                }
            } else if (currentQueueIndex < 0) {
                playbackQueue = page_.library().libraryTracks();
                currentQueueIndex = -1;
                for (qsizetype i = 0; i < playbackQueue.size(); ++i) {
                    if (playbackQueue[i].normalizedPath() == track->normalizedPath()) {
                        currentQueueIndex = int(i);
                        break;
                    }
                }
            }
        });

        auto playing = openAndPlay(*track, stream);
        co_await playing;
    } catch (const std::exception& e) {
        failed = true;
        failure = errorText(e);
    }
    if (!self)
        co_return;
    if (failed) {
        page_.setState([] {});
        if (page_.mounted())
            page_.showSnackBar(QStringLiteral("Wiedergabe konnte nicht gestartet werden: ") + failure);
    }
    if (page_.mounted())
        page_.setState([this] { startingPlayback = false; });
}

// Opens the track, applies loudness and equalizer, seeks to the range start, plays and
// begins the play-count session; returns early, without an error, when the player or this
// state went away or a later start took the player over.
QCoro::Task<> PlaybackState::openAndPlay(DesktopLibraryTrack track, bool stream)
{
    QPointer<PlaybackState> self(this);
    QPointer<MediaPlayer> player = mainPlayer();
    if (!player)
        co_return;
    // The engine knows the schemes in lower case only.
    QString source = track.path();
    if (stream) {
        const qsizetype colon = source.indexOf(u':');
        source = source.left(colon).toLower() + source.mid(colon);
    }
    auto opening = player->open(source);
    const MediaPlayer::OpenResult opened = co_await opening;
    if (!self)
        co_return;
    if (opened.failed())
        throw MediaPlayerError(opened.error);
    if (opened.superseded()) {
        // A later start opened its own track; that one owns the player now.
        co_return;
    }

    // A later start that opened meanwhile owns the player: this one seeks and plays no more.
    const auto stillOurs = [&] { return self && player && player->lastMedia() == source; };
    co_await configurePlayerLoudness(player);
    if (!self)
        co_return;
    co_await applyEqualizer();
    if (!stillOurs())
        co_return;
    const qint64 startMs = rangeStartMs(track);
    if (!stream && startMs > 0) {
        co_await player->seek(startMs * 1000);
        if (!stillOurs())
            co_return;
    }
    co_await player->play();
    if (!self)
        co_return;
    if (!stream) {
        const DesktopLibraryTrack* entry = page_.library().trackForPath(track.path());
        beginPlaybackSession(entry ? *entry : track);
    }
    page_.log(QStringLiteral("Wiedergabe gestartet: ") + track.title());
    page_.saveDesktopLibraryInBackground();
    sendTaskbarState();
}

// not built yet
void PlaybackState::playPlaylistTracks(const QList<DesktopLibraryTrack>&) {}

QWidget* PlaybackState::nowPlayingCover(const DesktopLibraryTrack& track, int size, QWidget* parent)
{
    return new NowPlayingCover(track, size, parent);
}

QCoro::Task<> PlaybackState::skipTrack(bool forward)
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
    const int last = int(playbackQueue.size()) - 1;
    const int current = std::clamp(currentQueueIndex, 0, last);
    int target = current;
    if (shuffleEnabled && last > 0) {
        QRandomGenerator random(QRandomGenerator::system()->generate());
        while (target == current)
            target = int(random.bounded(quint32(last + 1)));
    } else if (forward) {
        target = current + 1;
        if (target > last) {
            if (repeatMode != RepeatMode::all) {
                if (QPointer<MediaPlayer> player = mainPlayer())
                    co_await player->stop();
                co_return;
            }
            target = 0;
        }
    } else {
        target = current - 1;
        if (target < 0)
            target = repeatMode == RepeatMode::all ? last : 0;
    }

    currentQueueIndex = target;
    const DesktopLibraryTrack entry = playbackQueue[target];
    if (liveRadioRunning() && (liveRadioFileDelivery() || liveRadioPreparing())) {
        if (QPointer<MediaPlayer> player = mainPlayer()) {
            co_await player->pause();
            if (!self)
                co_return;
        }
        co_await startSynchronizedLiveRadio(entry);
        co_return;
    }
    co_await startLibraryTrack(entry, std::nullopt);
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
    co_await player->seek(rangeStartMs(playbackSessionTrack) * 1000);
}

double PlaybackState::userVolume() const
{
    const MediaPlayer* player = mainPlayer();
    return player ? player->volume() : 0.0;
}

QCoro::Task<> PlaybackState::setPlayerVolume(double volume)
{
    if (!std::isfinite(volume))
        co_return;
    double applied = volume;
    if (speakingModeSettings.enabled) {
        speakingBaseVolume = volume;
        if (speakingDucked)
            applied = volume * speakingModeSettings.duckPercent / 100.0;
    }
    applied = std::clamp(applied, 0.0, 200.0);
    if (applied > 0)
        lastNonZeroVolume = applied;
    QPointer<PlaybackState> self(this);
    QPointer<MediaPlayer> player = mainPlayer();
    if (!player)
        co_return;
    co_await player->setVolume(applied);
    if (!self)
        co_return;
    sendTaskbarState();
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

QCoro::Task<> PlaybackState::resumeOrPlaySelected()
{
    const std::optional<DesktopLibraryTrack>& selected = page_.library().selectedTrack;
    if (selected && isWebStream(selected->path())) {
        if (QPointer<MediaPlayer> player = mainPlayer())
            co_await player->play();
        co_return;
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
    if (!target || !target->hasEngine())
        co_return;
    QPointer<PlaybackState> self(this);
    QString failure;
    try {
        const QString name = QStringLiteral("volume-max");
        const QString ceiling = QString::number(200.0, 'f', 0);
        co_await target->setProperty(name, ceiling);
        co_return;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (self)
        page_.log(QStringLiteral("Lautstärkeverstärkung konnte nicht aktiviert werden: ") + failure);
}

QCoro::Task<> PlaybackState::applyEqualizer()
{
    co_return; // not built yet
}

QCoro::Task<> PlaybackState::updateSpeakingModeMonitoring()
{
    co_return; // not built yet
}

QCoro::Task<> PlaybackState::saveAndApplyEqualizer()
{
    page_.saveDesktopLibraryInBackground();
    co_return; // not built yet
}

void PlaybackState::showEqualizerDialog()
{
    // not built yet
}

QCoro::Task<> PlaybackState::saveSpeakingModeSettings()
{
    page_.saveDesktopLibraryInBackground();
    co_return; // not built yet
}

QString PlaybackState::speakingStatusText() const
{
    return {}; // not built yet
}

double PlaybackState::speakingMicLevel() const
{
    return 0; // not built yet
}

double PlaybackState::speakingExternalLevel() const
{
    return 0; // not built yet
}

void PlaybackState::showSpeakingProcessDialog()
{
    // not built yet
}

void PlaybackState::showSpeakingModeDialog()
{
    // not built yet
}

void PlaybackState::bindTaskbar()
{
    // not built yet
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
        sendTaskbarState();
        if (liveRadioRunning())
            syncLiveRadioWithModerator();
    });
    playerDurationSubscription_ = connect(player, &MediaPlayer::durationChanged, this, &PlaybackState::durationChanged);
    playerVolumeSubscription_ = connect(player, &MediaPlayer::volumeChanged, this, &PlaybackState::volumeChanged);
}

void PlaybackState::cancelPlayerSubscriptions()
{
    for (QMetaObject::Connection* subscription : {&playerCompletedSubscription, &playerPositionSubscription,
                                                  &playerPlayingSubscription, &playerDurationSubscription_,
                                                  &playerVolumeSubscription_}) {
        QObject::disconnect(*subscription);
        *subscription = {};
    }
}

QCoro::Task<> PlaybackState::disposePlayers()
{
    cancelPlayerSubscriptions();
    // The engine shuts down in the thread pool; pending operations end with an error.
    mainPlayer_.reset();
    co_return;
}

void PlaybackState::onPlaybackPosition(qint64 positionUs)
{
    // The range belongs to the media it was started with: while the next track opens and
    // seeks to its own start, the old session's end must not stop it.
    const MediaPlayer* player = mainPlayer();
    if (playbackSessionTrack && player && normalize(player->lastMedia()) == playbackSessionTrack->normalizedPath()) {
        const qint64 endMs = playbackSessionTrack->playbackEndMs().value_or(0);
        if (endMs > 0 && positionUs / 1000 >= endMs) {
            detach(finishPlaybackRangeAtEnd());
            return;
        }
    }
    maybeStartCrossfade(positionUs);
    updateOpenRgb();
    if (liveRadioRunning())
        syncLiveRadioWithModerator();
    if (playbackSessionTrack && !playbackSessionCounted)
        trackPlaybackSession(positionUs);
}

QCoro::Task<> PlaybackState::handleTrackCompleted()
{
    // While a crossfade runs it hands over by itself.
    if (crossfadePreparing)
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
        co_await player->seek(rangeStartMs(session) * 1000);
        if (!self || !player)
            co_return;
        co_await player->play();
        if (!self)
            co_return;
        if (session)
            beginPlaybackSession(*session, true);
        co_return;
    }
    co_await skipTrack(true);
}

void PlaybackState::beginPlaybackSession(const DesktopLibraryTrack& track, bool isReplay)
{
    playbackSessionTrack = track;
    playbackSessionCounted = isReplay ? !playCountSettings.countRepeatedPlayback : false;
    if (!isReplay)
        rememberRecentlyPlayed(track);
}

QCoro::Task<> PlaybackState::recordActivePlayback(bool completed)
{
    Q_UNUSED(completed);
    co_return; // not built yet
}

void PlaybackState::trackPlaybackSession(qint64 positionUs)
{
    Q_UNUSED(positionUs); // not built yet
}

QCoro::Task<> PlaybackState::appendSkipEvent()
{
    co_return; // not built yet
}

void PlaybackState::rememberRecentlyPlayed(const DesktopLibraryTrack& track)
{
    Q_UNUSED(track); // not built yet
}

QCoro::Task<> PlaybackState::cancelCrossfade()
{
    co_return; // not built yet
}

void PlaybackState::maybeStartCrossfade(qint64 positionUs)
{
    Q_UNUSED(positionUs); // not built yet
}

QCoro::Task<> PlaybackState::finishSleepTimer()
{
    co_return; // not built yet
}

void PlaybackState::sendTaskbarState()
{
    // not built yet
}

void PlaybackState::updateOpenRgb()
{
    // not built yet
}

bool PlaybackState::liveRadioRunning() const
{
    return false; // not built yet
}

bool PlaybackState::liveRadioFileDelivery() const
{
    return false; // not built yet
}

bool PlaybackState::liveRadioPreparing() const
{
    return false; // not built yet
}

void PlaybackState::syncLiveRadioWithModerator()
{
    // not built yet
}

QCoro::Task<> PlaybackState::startSynchronizedLiveRadio(DesktopLibraryTrack track)
{
    Q_UNUSED(track);
    co_return; // not built yet
}

QList<double> PlaybackState::waveformFor(const DesktopLibraryTrack& track)
{
    const QString& key = track.normalizedPath();
    const auto cached = waveformCache.constFind(key);
    if (cached != waveformCache.constEnd())
        return *cached;
    if (!waveformLoading.contains(key)) {
        waveformLoading.insert(key);
        detach(loadWaveform(track, key));
    }
    return waveformPlaceholder(key);
}

QList<double> PlaybackState::waveformPlaceholder(const QString& key) { return waveformPlaceholderValues(key); }

QCoro::Task<> PlaybackState::loadWaveform(DesktopLibraryTrack track, QString key)
{
    QPointer<PlaybackState> self(this);
    const QString path = track.path();
    auto job = [path] { return readWaveformValues(path); };
    std::optional<QList<double>> raw;
    try {
        auto reading = QtConcurrent::run(&waveformPool(), job);
        raw = co_await reading;
        // A job that was done before the wait resumes at once; the store still belongs to a
        // later event-loop turn than the request, whatever the caller is in the middle of.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    } catch (...) {
        // Dropped: the placeholder stays and the next request tries again.
        raw.reset();
    }
    if (!self)
        co_return;
    if (raw && page_.mounted()) {
        std::optional<QList<double>> scaled = scaleWaveformValues(*raw);
        QList<double> values = scaled ? std::move(*scaled) : waveformPlaceholder(key);
        page_.setState([&] { waveformCache.insert(key, values); });
    }
    waveformLoading.remove(key);
}

AudioWaveformStrip* PlaybackState::audioWaveform(qint64 durationUs, qint64 positionUs, const DesktopLibraryTrack& track,
                                                 int height, bool compact, QWidget* parent)
{
    auto* strip = new AudioWaveformStrip(*this, height, compact, parent);
    strip->setTrack(track);
    strip->setDuration(durationUs);
    strip->setPosition(positionUs);
    connect(this, &PlaybackState::positionChanged, strip, &AudioWaveformStrip::setPosition);
    connect(this, &PlaybackState::durationChanged, strip, &AudioWaveformStrip::setDuration);
    return strip;
}

QWidget* PlaybackState::playerPage() { return new PlayerPage(page_); }

MiniPlayerFooter* PlaybackState::miniPlayerFooter(QWidget* parent) { return new MiniPlayerFooter(page_, parent); }

QCoro::Task<> PlaybackState::showMiniPlayer()
{
    QPointer<MiniPlayerDialog> dialog = new MiniPlayerDialog(page_);
    co_await openDialog(dialog);
    // Deleted only after its finished signal has resumed the wait.
    if (dialog)
        dialog->deleteLater();
}

void PlaybackState::openArtistFromMiniPlayer(const DesktopLibraryTrack& track)
{
    const QString artist = track.artist().trimmed();
    if (artist.isEmpty() || artist == QStringLiteral("Unbekannter Interpret"))
        return;
    // Compared in place, without a lower-cased copy per track: large libraries stay quick.
    QList<DesktopLibraryTrack> tracks;
    for (const DesktopLibraryTrack& candidate : page_.library().libraryTracks())
        if (QStringView(candidate.artist()).trimmed().compare(artist, Qt::CaseInsensitive) == 0)
            tracks.append(candidate);
    page_.library().openLibrarySubList(libraryViewKeyForGroup(PageId::Artists, artist), artist, tracks,
                                       PageId::Artists);
}

QCoro::Task<> PlaybackState::showSleepTimerMenu(QWidget*)
{
    co_return; // not built yet
}

// not built yet
QString PlaybackState::sleepTimerLabel() const { return QStringLiteral("Aus"); }

} // namespace app
