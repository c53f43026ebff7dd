#include "playback/playback_state.h"

#include "core/app_identity.h"
#include "core/method_channel.h"
#include "core/run_in_pool.h"
#include "core/task.h"
#include "library/cover_image.h"
#include "library/library_group_pages.h"
#include "library/library_state.h"
#include "library/mp3_tag_writer.h"
#include "playback/audio_waveform_strip.h"
#include "playback/equalizer_dialog.h"
#include "playback/mini_player_dialog.h"
#include "playback/mini_player_footer.h"
#include "playback/play_count_rule.h"
#include "playback/player_controls.h"
#include "playback/player_page.h"
#include "playback/queue_change.h"
#include "playback/queue_page.h"
#include "playback/queue_sidebar.h"
#include "playback/sleep_timer_sheet.h"
#include "playback/speaking_mode_dialog.h"
#include "playback/speaking_process_dialog.h"
#include "playback/waveform_values.h"
#include "shell/document/desktop_library_store.h"
#include "shell/sync_page_state.h"
#include "ui/dialog_actions.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QEvent>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QThread>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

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

QCoro::Task<> nothingToDo() { co_return; }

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

PlaybackState::PlaybackState(SyncPageState& page) : page_(page), mainPlayer_(std::make_unique<MediaPlayer>())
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
        const bool exists = co_await runInPool(check);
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
        const QString text = QStringLiteral("Wiedergabe konnte nicht gestartet werden: ") + failure;
        // Without an audio output no start can succeed: the log keeps the reason too.
        if (mainPlayer() && mainPlayer()->audioOutputFailedForMedia())
            page_.log(text);
        if (page_.mounted())
            page_.showSnackBar(text);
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
    const qint64 startMs = rangeStartMs(track);
    if (!stream && startMs > 0) {
        co_await player->seek(startMs * 1000);
        if (!stillOurs())
            co_return;
    }
    co_await player->play();
    if (!self)
        co_return;
    if (!stillOurs())
        co_return;
    if (!stream) {
        const DesktopLibraryTrack* entry = page_.library().trackForPath(track.path());
        beginPlaybackSession(entry ? *entry : track);
    }
    page_.log(QStringLiteral("Wiedergabe gestartet: ") + track.title());
    page_.saveDesktopLibraryInBackground();
    detach(updateTaskbarMiniPlayer());
}

QCoro::Task<> PlaybackState::playPlaylistTracks(QList<DesktopLibraryTrack> tracks)
{
    if (tracks.isEmpty()) {
        page_.showSnackBar(QStringLiteral("Diese Playlist enthält aktuell keine verfügbaren Titel."));
        co_return;
    }
    const DesktopLibraryTrack first = tracks.first();
    co_await startLibraryTrack(first, std::move(tracks));
}

void PlaybackState::enqueueTracks(const QList<DesktopLibraryTrack>& tracks, bool next)
{
    if (tracks.isEmpty())
        return;
    page_.setState([&] {
        if (playbackQueue.isEmpty()) {
            playbackQueue = tracks;
            currentQueueIndex = 0;
            return;
        }
        const qsizetype length = playbackQueue.size();
        const qsizetype at = next ? std::clamp<qsizetype>(qsizetype(currentQueueIndex) + 1, 0, length) : length;
        QList<DesktopLibraryTrack> queue;
        queue.reserve(length + tracks.size());
        queue.append(playbackQueue.constBegin(), playbackQueue.constBegin() + at);
        queue.append(tracks);
        queue.append(playbackQueue.constBegin() + at, playbackQueue.constEnd());
        playbackQueue = std::move(queue);
    });
    page_.saveDesktopLibraryInBackground();
    page_.showSnackBar(QString::number(tracks.size()) + QStringLiteral(" Titel ")
                       + (next ? QStringLiteral("als Nächstes eingefügt.") : QStringLiteral("zur Warteschlange hinzugefügt.")));
}

QCoro::Task<> PlaybackState::startQueueIndex(int index)
{
    if (index < 0 || index >= playbackQueue.size())
        co_return;
    const DesktopLibraryTrack entry = playbackQueue.at(index);
    page_.setState([&] { currentQueueIndex = index; });
    co_await startLibraryTrack(entry, std::nullopt);
}

void PlaybackState::removeQueueIndex(int index)
{
    if (currentQueueIndex >= index || index >= playbackQueue.size())
        return;
    page_.setState([&] { playbackQueue.removeAt(index); });
    saveAfterRepaint();
}

void PlaybackState::moveQueueIndex(int index, int delta)
{
    const qint64 target = qint64(index) + delta;
    if (currentQueueIndex >= index || currentQueueIndex >= target || target >= playbackQueue.size()
        || index >= playbackQueue.size())
        return;
    page_.setState([&] { playbackQueue.move(index, qsizetype(target)); });
    saveAfterRepaint();
}

void PlaybackState::reorderUpcomingQueue(int current, int oldIndex, int newIndex)
{
    const qint64 upcoming = qint64(playbackQueue.size()) - current - 1;
    if (current < -1 || oldIndex < 0 || oldIndex >= upcoming)
        return;
    const qint64 target = std::clamp<qint64>(oldIndex < newIndex ? qint64(newIndex) - 1 : newIndex, 0, upcoming - 1);
    if (target == oldIndex)
        return;
    page_.setState([&] { playbackQueue.move(qsizetype(current) + 1 + oldIndex, qsizetype(current + 1 + target)); });
    saveAfterRepaint();
}

void PlaybackState::clearQueue()
{
    page_.setState([this] {
        playbackQueue.clear();
        currentQueueIndex = -1;
        queueSidebarVisible = false;
        if (page_.pageId == PageId::Queue)
            page_.pageId = PageId::Player;
    });
    page_.saveDesktopLibraryInBackground();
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

QWidget* PlaybackState::queuePage() { return new QueuePage(page_); }

QWidget* PlaybackState::queueSidebar() { return new QueueSidebar(page_); }

QStringList PlaybackState::queuePathsForDocument()
{
    const QueueChange change = QueueChange::between(queuePathsSource_, playbackQueue);
    if (!change.none()) {
        queuePaths_.remove(change.at, change.removed);
        queuePaths_.insert(change.at, change.inserted, QString());
        for (qsizetype i = change.at; i < change.at + change.inserted; ++i)
            queuePaths_[i] = playbackQueue.at(i).path();
    }
    releaseQueueCopy(std::exchange(queuePathsSource_, playbackQueue));
    return queuePaths_;
}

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

QString PlaybackState::audioFilterChain() const
{
    QStringList filters;
    if (playbackSettings.loudnessNormalization)
        filters << QStringLiteral("loudnorm=I=-16:TP=-1.5:LRA=11");
    if (equalizerSettings.enabled)
        filters << equalizerSettings.audioFilter();
    filters.removeAll(QString());
    return filters.join(u',');
}

QCoro::Task<> PlaybackState::applyEqualizer(MediaPlayer* player)
{
    QPointer<MediaPlayer> target = player ? player : mainPlayer();
    if (!target || !target->hasEngine())
        co_return;
    QPointer<PlaybackState> self(this);
    // The settings of this moment: of overlapping calls, the last to reach the engine wins.
    const QString chain = audioFilterChain();
    const QString gapless = playbackSettings.gaplessPlayback ? QStringLiteral("yes") : QStringLiteral("no");
    QString failure;
    try {
        const QString filterName = QStringLiteral("af");
        co_await target->setProperty(filterName, chain);
        if (!self || !target)
            co_return;
        const QString gaplessName = QStringLiteral("gapless-audio");
        co_await target->setProperty(gaplessName, gapless);
        co_return;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // A player disposed meanwhile is no failure of the chain.
    if (self && target)
        page_.log(QStringLiteral("Equalizer konnte nicht an die Audioausgabe übergeben werden: ") + failure);
}

QCoro::Task<> PlaybackState::updateSpeakingModeMonitoring()
{
    speakingPollTimer.stop();
    if (!speakingModeSettings.enabled) {
        detach(restoreSpeakingVolume());
        if (page_.mounted()) {
            page_.setState([this] {
                speakingDucked = false;
                speakingStatusText = QStringLiteral("Speaking Mode ist ausgeschaltet.");
            });
        }
        co_return;
    }
    // A save that finishes after disposal starts nothing.
    if (!page_.mounted())
        co_return;
    // Every settings change restarts: while lowered, the player's volume is not the user's.
    if (!speakingBaseVolume) {
        if (const MediaPlayer* player = mainPlayer())
            speakingBaseVolume = player->volume();
    }
    const auto status = [this] { speakingStatusText = QStringLiteral("Überwacht Mikrofon und andere Audio-Anwendungen …"); };
    if (page_.pageId == PageId::Settings)
        page_.setState(status);
    else
        status();
    speakingPollTimer.start();
    detach(pollSpeakingMode());
}

QCoro::Task<> PlaybackState::pollSpeakingMode()
{
    if (!speakingModeSettings.enabled || speakingPolling)
        co_return;
    speakingPolling = true;
    QPointer<PlaybackState> self(this);
    const QStringList watched = speakingModeSettings.watchedProcessExecutables;
    QString failure;
    bool failed = false;
    try {
        auto reading = speakingNative_->readLevels(watched);
        const SpeakingModeLevels levels = co_await reading;
        if (!self)
            co_return;
        // Switched off or disposed meanwhile: the restore has run, this poll lowers nothing.
        if (!speakingModeSettings.enabled || !page_.mounted()) {
            speakingPolling = false;
            co_return;
        }
        const SpeakingModeSettings& settings = speakingModeSettings;
        const bool microphoneTrigger =
            settings.microphoneEnabled && levels.microphonePeak >= settings.microphoneThreshold;
        const double external = !watched.isEmpty()        ? levels.watchedPeak
                                : settings.communicationOnly ? levels.communicationPeak
                                                             : levels.externalPeak;
        const bool externalTrigger = settings.externalAudioEnabled && external >= settings.externalAudioThreshold;
        const bool active = microphoneTrigger || externalTrigger;
        const qint64 now = page_.clock().monotonicMs();
        if (active)
            speakingHoldUntil = now + settings.holdMillis;
        const bool lower = active || (speakingHoldUntil && now < *speakingHoldUntil);

        co_await applySpeakingVolume(lower);
        if (!self)
            co_return;
        if (!speakingModeSettings.enabled || !page_.mounted()) {
            speakingPolling = false;
            co_return;
        }

        QString text;
        if (!lower)
            text = levels.microphoneAvailable
                       ? QStringLiteral("Bereit – Musik wird bei Sprache automatisch abgesenkt.")
                       : QStringLiteral("Kein Standardmikrofon erkannt. Die Fremd-Audio-Erkennung bleibt aktiv.");
        else if (microphoneTrigger)
            text = QStringLiteral("Musik ist wegen deiner Mikrofon-Eingabe abgesenkt.");
        else if (!watched.isEmpty())
            text = QStringLiteral("Musik ist wegen eines ausgewählten Programms abgesenkt.");
        else if (speakingModeSettings.communicationOnly)
            text = QStringLiteral("Musik ist wegen einer Kommunikations-App abgesenkt.");
        else
            text = QStringLiteral("Musik ist wegen einer anderen Audioausgabe abgesenkt.");

        const bool repaint = lower != speakingDucked || text != speakingStatusText
                             || std::fabs(levels.microphonePeak - speakingMicLevel) >= 0.02
                             || std::fabs(external - speakingExternalLevel) >= 0.02;
        const auto store = [&] {
            speakingMicLevel = levels.microphonePeak;
            speakingExternalLevel = external;
            speakingDucked = lower;
            speakingStatusText = text;
        };
        if (repaint && page_.pageId == PageId::Settings)
            page_.setState(store);
        else
            store();
    } catch (const std::exception& e) {
        failed = true;
        failure = errorText(e);
    }
    if (!self)
        co_return;
    if (failed && speakingModeSettings.enabled && page_.mounted()) {
        // Polling stops until the next restart; the music must not stay lowered meanwhile.
        speakingPollTimer.stop();
        const auto store = [&] {
            speakingDucked = false;
            speakingStatusText = QStringLiteral("Speaking Mode konnte nicht auf Windows-Audio zugreifen: ") + failure;
        };
        if (page_.pageId == PageId::Settings)
            page_.setState(store);
        else
            store();
        try {
            co_await restoreSpeakingVolume();
        } catch (const std::exception&) {
            // The player is gone or refused; there is nothing left to lower.
        }
        if (!self)
            co_return;
    }
    speakingPolling = false;
}

QCoro::Task<> PlaybackState::applySpeakingVolume(bool lower)
{
    QPointer<MediaPlayer> player = mainPlayer();
    if (!player)
        co_return;
    const double base = speakingBaseVolume.value_or(player->volume());
    speakingBaseVolume = base;
    const double target = lower ? base * speakingModeSettings.duckPercent / 100.0 : base;
    const double current = player->volume();
    const int ms = std::clamp(lower ? speakingModeSettings.attackMillis : speakingModeSettings.releaseMillis, 1, 5000);
    const double step = std::clamp(90.0 / ms, 0.04, 1.0);
    const double next = std::clamp(current + (target - current) * step, 0.0, 200.0);
    // The ramp sets the engine directly: setPlayerVolume would take the step as the base.
    if (std::fabs(next - current) >= 0.2)
        co_await player->setVolume(next);
}

QCoro::Task<> PlaybackState::restoreSpeakingVolume()
{
    const std::optional<double> base = std::exchange(speakingBaseVolume, std::nullopt);
    speakingHoldUntil.reset();
    QPointer<MediaPlayer> player = mainPlayer();
    if (!base || !player)
        co_return;
    co_await player->setVolume(std::clamp(*base, 0.0, 200.0));
}

QCoro::Task<> PlaybackState::saveAndApplyEqualizer()
{
    QPointer<PlaybackState> self(this);
    auto saving = page_.saveDesktopLibrary();
    const QString error = co_await saving;
    if (!self)
        co_return;
    if (!error.isEmpty())
        page_.log(librarySaveFailedText(error));
    // A partner fading in becomes the main player: it needs the chain too.
    QPointer<MediaPlayer> partner = crossfadePlayer_ ? crossfadePlayer_.get() : preparingPartner_.get();
    co_await applyEqualizer();
    if (self && partner)
        co_await applyEqualizer(partner);
}

QCoro::Task<> PlaybackState::showEqualizerDialog()
{
    QPointer<EqualizerDialog> dialog = new EqualizerDialog(page_, dialogParentWindow());
    auto opening = openDialogOnce(dialog);
    co_await opening;
}

QCoro::Task<> PlaybackState::saveSpeakingModeSettings()
{
    QPointer<PlaybackState> self(this);
    try {
        // A failure is logged once there, as for background saves.
        auto saving = page_.saveDesktopLibraryAndLogFailure();
        co_await saving;
    } catch (const std::exception&) {
        // Monitoring follows the settings even when they could not be written.
    }
    if (!self)
        co_return;
    co_await updateSpeakingModeMonitoring();
}

QCoro::Task<> PlaybackState::showSpeakingProcessDialog()
{
    QPointer<PlaybackState> self(this);
    QList<SpeakingModeProcess> processes;
    QString failure;
    bool failed = false;
    try {
        auto listing = speakingNative_->listProcesses();
        processes = co_await listing;
    } catch (const std::exception& e) {
        failed = true;
        failure = errorText(e);
    }
    if (!self || !page_.mounted())
        co_return;
    if (failed) {
        page_.showSnackBar(QStringLiteral("Aktive Audio-Programme konnten nicht gelesen werden: ") + failure);
        co_return;
    }
    QPointer<SpeakingProcessDialog> dialog = new SpeakingProcessDialog(page_, processes, dialogParentWindow());
    auto opening = openDialogOnce(dialog);
    co_await opening;
}

QCoro::Task<> PlaybackState::showSpeakingModeDialog()
{
    QPointer<SpeakingModeDialog> dialog = new SpeakingModeDialog(page_, dialogParentWindow());
    auto opening = openDialogOnce(dialog);
    co_await opening;
}

void PlaybackState::bindTaskbar()
{
    QPointer<PlaybackState> self(this);
    // A plain lambda: the channel's handler may outlive this state.
    auto handler = [self](QString action) -> QCoro::Task<> {
        if (!self)
            return nothingToDo();
        return self->handleTaskbarAction(std::move(action));
    };
    // A host without the channel fails here; that changes nothing for playback.
    detach(taskbar_->bind(handler));
}

QCoro::Task<> PlaybackState::updateTaskbarMiniPlayer()
{
    const MediaPlayer* player = mainPlayer();
    if (!player)
        co_return;
    const std::optional<DesktopLibraryTrack>& selected = page_.library().selectedTrack;
    const QString title = selected ? selected->title() : QString::fromUtf8(kProductName);
    const QString artist = selected ? selected->artist() : QString();
    const QString cover = selected ? selected->coverPath() : QString();
    auto sending = taskbar_->update(title, artist, cover, player->playing(), player->volume());
    co_await sending;
}

QCoro::Task<> PlaybackState::handleTaskbarAction(QString action)
{
    QPointer<PlaybackState> self(this);
    if (action == QLatin1String("previous")) {
        co_await previousTrack();
    } else if (action == QLatin1String("playPause")) {
        if (QPointer<MediaPlayer> player = mainPlayer()) {
            // A paused file resumes where it stopped; after a stop play() opens it anew.
            if (player->playing())
                co_await player->pause();
            else
                co_await player->play();
        }
    } else if (action == QLatin1String("next")) {
        co_await skipTrack(true);
    } else if (action == QLatin1String("volumeDown")) {
        co_await setPlayerVolume(userVolume() - 5);
    } else if (action == QLatin1String("volumeUp")) {
        co_await setPlayerVolume(userVolume() + 5);
    }
    if (!self)
        co_return;
    co_await updateTaskbarMiniPlayer();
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
        if (liveRadioRunning())
            syncLiveRadioWithModerator();
    });
    playerDurationSubscription_ = connect(player, &MediaPlayer::durationChanged, this, &PlaybackState::durationChanged);
    playerVolumeSubscription_ = connect(player, &MediaPlayer::volumeChanged, this, &PlaybackState::volumeChanged);
    playerOutputSubscription_ = connect(player, &MediaPlayer::audioOutputFailed, this, &PlaybackState::onAudioOutputFailed);
}

void PlaybackState::onAudioOutputFailed(const QString& reason)
{
    // Nothing was heard, so the session ends uncounted and its row is no longer marked.
    playbackSessionTrack.reset();
    if (MediaPlayer* player = mainPlayer())
        detach(player->stop());
    const QString text = QStringLiteral("Keine Audioausgabe verfügbar: ") + reason;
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
                                                  &playerVolumeSubscription_, &playerOutputSubscription_}) {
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
    if (liveRadioRunning())
        syncLiveRadioWithModerator();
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

void PlaybackState::beginPlaybackSession(const DesktopLibraryTrack& track, bool isReplay,
                                         std::optional<qint64> startPositionUs)
{
    playbackSessionTrack = track;
    playbackSessionMaxPosition = 0;
    playbackSessionLastPosition = startPositionUs.value_or(rangeStartMs(track) * 1000);
    playbackSessionManualSeek = false;
    playbackSessionCounted = isReplay ? !playCountSettings.countRepeatedPlayback : false;
    if (!isReplay)
        rememberRecentlyPlayed(track);
}

bool PlaybackState::sessionMediaLoaded() const
{
    // Between the next file's open and its own session, the old session must not meet the
    // new file's position and duration.
    const MediaPlayer* player = mainPlayer();
    return playbackSessionTrack && player && normalize(player->lastMedia()) == playbackSessionTrack->normalizedPath();
}

void PlaybackState::trackPlaybackSession(qint64 positionUs)
{
    if (!sessionMediaLoaded())
        return;
    if (positionUs > playbackSessionLastPosition + 8'000'000)
        playbackSessionManualSeek = true;
    if (positionUs > playbackSessionMaxPosition)
        playbackSessionMaxPosition = positionUs;
    playbackSessionLastPosition = positionUs;
    detach(recordActivePlayback(false));
}

QString PlaybackState::newListeningEventId()
{
    return QString::number(page_.clock().nowMicroseconds()) + u'-' + QString::number(QRandomGenerator::system()->generate());
}

void PlaybackState::appendListeningEvent(DesktopListeningEvent event)
{
    constexpr qsizetype kMaxEvents = 10000;
    QList<DesktopListeningEvent>& events = listeningEvents.edit();
    events.append(std::move(event));
    if (events.size() > kMaxEvents)
        events.remove(0, events.size() - kMaxEvents);
}

QCoro::Task<> PlaybackState::recordActivePlayback(bool completed)
{
    if (!playbackSessionTrack || playbackSessionCounted || !sessionMediaLoaded())
        co_return;
    const MediaPlayer* player = mainPlayer();
    playbackSessionMaxPosition = std::max(playbackSessionMaxPosition, player->position());
    const qint64 durationMs = player->duration() / 1000;
    const qint64 maxMs = playbackSessionMaxPosition / 1000;
    if (!playCountRuleMet(maxMs, durationMs, completed, playbackSessionManualSeek, playCountSettings))
        co_return;
    // Before the first wait: overlapping calls count a session once.
    playbackSessionCounted = true;

    QPointer<PlaybackState> self(this);
    LibraryState& lib = page_.library();
    const DesktopLibraryTrack session = *playbackSessionTrack;
    const QString key = session.normalizedPath();
    const DesktopLibraryTrack* entry = lib.trackForNormalizedPath(key);
    if (!entry || !page_.mounted())
        co_return;
    const qsizetype index = entry - lib.libraryTracks().constData();
    DesktopLibraryTrack::Changes changes;
    changes.playCount = entry->playCount() + 1;
    const DesktopLibraryTrack updated = entry->copyWith(changes);
    const QString now = page_.clock().nowUtc().toString(Qt::ISODateWithMs);
    DesktopListeningEvent event;
    event.id = newListeningEventId();
    event.path = session.path();
    event.occurredAtIso = now;
    event.listenedMs = std::clamp<qint64>(maxMs, 1000, std::max<qint64>(durationMs, 1000));
    event.kind = DesktopListeningEventKind::play;

    page_.setState([&] {
        lib.replaceLibraryTrack(index, updated);
        lib.lastPlayedAtIso.edit().insert(key, now);
        appendListeningEvent(event);
        if (lib.selectedTrack && lib.selectedTrack->normalizedPath() == key)
            lib.selectedTrack = updated;
        // Only touch the queue when it holds the file: a write detaches a shared 100,000-entry list.
        const auto sameFile = [&](const DesktopLibraryTrack& t) { return t.normalizedPath() == key; };
        if (std::any_of(playbackQueue.cbegin(), playbackQueue.cend(), sameFile))
            std::replace_if(playbackQueue.begin(), playbackQueue.end(), sameFile, updated);
    });

    auto saving = page_.saveDesktopLibraryAndLogFailure();
    co_await saving;
    if (!self || !page_.mounted())
        co_return;
    if (!session.path().toLower().endsWith(QLatin1String(".mp3")))
        co_return;
    // Only the counter frame: a full rebuild would write the reader's placeholders as tags.
    auto writing = writeEmbeddedPlayCount(session.path(), updated.playCount());
    const TagWriteResult written = co_await writing;
    if (!self || !page_.mounted())
        co_return;
    if (!written.error.isEmpty())
        page_.log(QStringLiteral("Wiedergabeanzahl konnte nicht in ") + session.fileName()
                  + QStringLiteral(" geschrieben werden: ") + written.error);
}

QCoro::Task<> PlaybackState::appendSkipEvent()
{
    if (!playbackSessionTrack)
        co_return;
    const MediaPlayer* player = mainPlayer();
    const qint64 durationMs = player ? player->duration() / 1000 : 0;
    DesktopListeningEvent event;
    event.id = newListeningEventId();
    event.path = playbackSessionTrack->path();
    event.occurredAtIso = page_.clock().nowUtc().toString(Qt::ISODateWithMs);
    event.listenedMs = std::clamp<qint64>(playbackSessionMaxPosition / 1000, 0, std::max<qint64>(durationMs, 0));
    event.kind = DesktopListeningEventKind::skip;
    appendListeningEvent(std::move(event));
    auto saving = page_.saveDesktopLibraryAndLogFailure();
    co_await saving;
}

void PlaybackState::rememberRecentlyPlayed(const DesktopLibraryTrack& track)
{
    constexpr qsizetype kMaxRecent = 100;
    // A new list, not an edit in place: caches compare the list's buffer.
    QStringList recent;
    recent.reserve(kMaxRecent);
    recent << track.path();
    for (const QString& path : *page_.library().recentlyPlayedPaths) {
        if (recent.size() >= kMaxRecent)
            break;
        if (normalize(path) != track.normalizedPath())
            recent << path;
    }
    page_.library().recentlyPlayedPaths = std::move(recent);
    page_.scheduleDesktopLibrarySave();
}

std::optional<PlaybackState::QueueEntry> PlaybackState::nextTrackForCrossfade() const
{
    if (playbackQueue.isEmpty() || currentQueueIndex < 0 || repeatMode == RepeatMode::one)
        return std::nullopt;
    const int length = int(playbackQueue.size());
    int index = currentQueueIndex;
    if (shuffleEnabled && length > 1) {
        QRandomGenerator random(QRandomGenerator::system()->generate());
        while (index == currentQueueIndex)
            index = int(random.bounded(quint32(length)));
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
        exists = co_await runInPool(check);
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
            player->moveToThread(uiThread);
            return player;
        };
        std::unique_ptr<MediaPlayer> created(co_await runInPool(create));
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
        const qint64 startMs = rangeStartMs(next.track);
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
        failure = errorText(e);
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
    detach(setRampVolume(mainPlayer(), (1 - t) * ramp.baseVolume));
    detach(setRampVolume(crossfadePlayer_.get(), ramp.baseVolume * t));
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
                if (page_.mounted())
                    page_.setState([&] { page_.library().selectedTrack = next.track; });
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

QCoro::Task<> PlaybackState::finishSleepTimer()
{
    sleepTimer.stop();
    QPointer<PlaybackState> self(this);
    if (page_.mounted())
        page_.setState([this] {
            sleepDeadline.reset();
            sleepAtTrackEnd = false;
        });
    // Stopping only the main player would let a partner take over and play on.
    sleepFinishing_ = true;
    std::exception_ptr error;
    try {
        co_await cancelCrossfade();
        while (self && crossfadeFinishing)
            co_await qCoro(this, &PlaybackState::crossfadeHandOverEnded);
        if (self) {
            if (QPointer<MediaPlayer> player = mainPlayer())
                co_await player->stop();
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    sleepFinishing_ = false;
    if (error)
        std::rethrow_exception(error);
    page_.log(QStringLiteral("Sleep-Timer hat die Wiedergabe beendet."));
}

void PlaybackState::startSleepTimer(std::chrono::milliseconds duration)
{
    sleepTimer.stop();
    const QDateTime deadline = page_.clock().nowLocal().addMSecs(duration.count());
    page_.setState([&] {
        sleepDeadline = deadline;
        sleepAtTrackEnd = false;
    });
    sleepTimer.start(duration);
}

void PlaybackState::startSleepTimerAtTrackEnd()
{
    sleepTimer.stop();
    page_.setState([this] {
        sleepDeadline.reset();
        sleepAtTrackEnd = true;
    });
}

void PlaybackState::cancelSleepTimer()
{
    sleepTimer.stop();
    page_.setState([this] {
        sleepDeadline.reset();
        sleepAtTrackEnd = false;
    });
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
        raw = co_await awaitResult(reading);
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
    auto opening = openDialogOnce(dialog);
    co_await opening;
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

QCoro::Task<> PlaybackState::showSleepTimerMenu(QWidget* anchor)
{
    QPointer<PlaybackState> self(this);
    QPointer<SleepTimerSheet> sheet = new SleepTimerSheet(anchor ? anchor->window() : dialogParentWindow());
    auto opening = openDialog(sheet);
    co_await opening;
    if (!sheet)
        co_return;
    const std::optional<SleepTimerChoice> choice = sheet->choice();
    sheet->deleteLater();
    if (!self || !page_.mounted() || !choice)
        co_return;
    using std::chrono::minutes;
    switch (*choice) {
    case SleepTimerChoice::minutes15: startSleepTimer(minutes(15)); break;
    case SleepTimerChoice::minutes30: startSleepTimer(minutes(30)); break;
    case SleepTimerChoice::minutes60: startSleepTimer(minutes(60)); break;
    case SleepTimerChoice::trackEnd: startSleepTimerAtTrackEnd(); break;
    case SleepTimerChoice::off: cancelSleepTimer(); break;
    }
}

QString PlaybackState::sleepTimerLabel() const
{
    if (sleepAtTrackEnd)
        return QStringLiteral("Am Titelende");
    if (!sleepDeadline)
        return QStringLiteral("Aus");
    const qint64 remainingMs = sleepDeadline->toMSecsSinceEpoch() - page_.clock().nowMicroseconds() / 1000;
    if (remainingMs < 0)
        return QStringLiteral("Aus");
    const qint64 seconds = remainingMs / 1000;
    const qint64 minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
    return QStringLiteral("Noch ") + QString::number(minutes) + QStringLiteral(" Min.");
}

} // namespace app
