// The room's engine: prepared tracks with a common start, and the live stream that follows
// the main player.
#include "network/room/listening_room.h"

#include "context/page_context.h"
#include "core/ffmpeg_locator.h"
#include "core/ffmpeg_process.h"
#include "core/own_error.h"
#include "core/platform/platform_path.h"
#include "core/task.h"
#include "library/library_state.h"
#include "network/network_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <limits>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Counted from the moment the moderator's player is ready. If nowMs() is 100000 then, the start is
// stamped 103000 and the start timer runs for about three seconds.
constexpr qint64 kCommonStartLeadMs = 3000;
// The limit is exclusive in both directions: a drift of 2399 ms or -2399 ms keeps the running
// encoder, 2400 ms or -2400 ms starts a new one.
constexpr qint64 kMaxStreamDriftMs = 2400;
// The encoder's standard error is only read to keep the pipe flowing.
constexpr qsizetype kEncoderErrorCap = 4096;

// Compares normalized paths, so callers must pass one too. If a track is listed twice, its first
// place counts; -1 means absent, and callers test for >= 0.
qsizetype indexOfPath(const QList<DesktopLibraryTrack>& tracks, const QString& normalizedPath)
{
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (tracks[i].normalizedPath() == normalizedPath)
            return i;
    }
    return -1;
}

} // namespace

QString liveRadioSecondsText(qint64 milliseconds)
{
    // A negative time becomes zero, since the remainder below would otherwise be negative as well.
    // The milliseconds are padded to three digits: 83045 gives "83.045", where an unpadded 45
    // would read as 450 ms.
    const qint64 ms = std::max<qint64>(0, milliseconds);
    return QString::number(ms / 1000) + u'.' + QStringLiteral("%1").arg(ms % 1000, 3, 10, QChar(u'0'));
}

QString liveRadioTitleText(const DesktopLibraryTrack& track)
{
    return track.artist() + u" – "_s + track.title();
}

QStringList liveRadioFileArguments(const DesktopLibraryTrack& track, const QString& output)
{
    // Because -ss stands before -i, FFmpeg seeks in the input and the MP3 begins at the track's
    // own start. Second 0 of the file is therefore playbackStartMs of the track, which
    // followFilePlayback subtracts again through fileStartMs_. The -y keeps FFmpeg from asking
    // before it overwrites.
    return {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-y"_s, u"-ss"_s,
            liveRadioSecondsText(track.playbackStartMs().value_or(0)), u"-i"_s, track.path(), u"-vn"_s,
            u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"192k"_s, output};
}

QStringList liveRadioEncoderArguments(const DesktopLibraryTrack& track, qint64 offsetMs)
{
    // With -re the input is read at playing speed, so the stream advances one second per second;
    // the drift sum in followModerator relies on that. A pipe has no file extension to tell the
    // format, hence the explicit -f mp3.
    return {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-ss"_s, liveRadioSecondsText(offsetMs), u"-re"_s,
            u"-i"_s, track.path(), u"-vn"_s, u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"192k"_s, u"-f"_s,
            u"mp3"_s, u"pipe:1"_s};
}

void ListeningRoom::connectEngineTimers()
{
    // One start per scheduling. A coarse timer, Qt's default, may be off by five percent, which on
    // three seconds would be 150 ms between moderator and pages.
    network_.liveRadioStartTimer.setSingleShot(true);
    network_.liveRadioStartTimer.setTimerType(Qt::PreciseTimer);
    // Repeats until a start is scheduled or the preparation is given up, so a listener that
    // becomes ready is noticed within about a second.
    network_.liveRadioReadyPollTimer.setSingleShot(false);
    network_.liveRadioReadyPollTimer.setInterval(1000);
    connect(&network_.liveRadioStartTimer, &QTimer::timeout, this, [this] {
        if (pendingTrack_)
            detach(beginScheduledLiveRadioTrack(*pendingTrack_));
    });
    // The coroutine takes the track by value, so pendingTrack_ may be replaced or reset while it
    // is suspended. A tick that comes during a running attempt returns at once because of
    // liveRadioScheduling.
    connect(&network_.liveRadioReadyPollTimer, &QTimer::timeout, this, [this] {
        removeInactiveLiveRadioListeners();
        if (pendingTrack_)
            detach(tryScheduleLiveRadioStart(*pendingTrack_));
    });
}

void ListeningRoom::setLiveRadioFileTrackPath(const QString& path)
{
    // Both forms are set together: syncLiveRadioWithModerator recognizes the prepared track by
    // comparing the normalized one with the session's path.
    liveRadioFileTrackPath = path;
    fileTrackNormalized_ = normalize(path);
}

// --- prepared files ---

void ListeningRoom::deletePreparedFile(const QString& path)
{
    // Only what this room wrote: the field may name any file.
    if (!madePreparedFiles_.contains(path))
        return;
    // A file that cannot be removed, for instance because it is still open on Windows, is noted
    // once for a later try. It also stays in madePreparedFiles_, or that later try would be
    // refused above.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        if (!stalePreparedFiles_.contains(path))
            stalePreparedFiles_.append(path);
        return;
    }
    // Also reached when the file had already disappeared, so its entry does not linger.
    madePreparedFiles_.remove(path);
}

void ListeningRoom::deletePreparedFiles()
{
    // The field keeps its path: nothing serves or counts a file that is gone.
    if (liveRadioFile)
        deletePreparedFile(*liveRadioFile);
    // The list is emptied before the loop because deletePreparedFile appends to it again on
    // failure; walking the member itself would change it under the iteration.
    const QStringList stale = std::exchange(stalePreparedFiles_, {});
    for (const QString& path : stale)
        deletePreparedFile(path);
    // The folder goes with its last file; one still held open keeps it until the next stop.
    if (stalePreparedFiles_.isEmpty() && preparedFolder_ && !preparationProcess_)
        preparedFolder_.reset();
}

// Returns either a path or an error text. A finished file belongs to the caller, which must delete
// it or enter it in madePreparedFiles_. After the wait only locals are touched, so the room may be
// gone by then; the caller checks for that first.
QCoro::Task<LiveRadioPreparedFile> ListeningRoom::prepareLiveRadioTrackFile(QString program, DesktopLibraryTrack track)
{
    // A private folder of the room's own, made afresh (0700): in the shared temporary folder a
    // name known in advance could be read by anyone, or be a link FFmpeg would write through.
    if (!preparedFolder_ || !preparedFolder_->isValid() || !QFileInfo(preparedFolder_->path()).isDir())
        preparedFolder_ = std::make_unique<QTemporaryDir>(joinPath(QDir::tempPath(), u"zorviks_live_radio_XXXXXX"_s));
    LiveRadioPreparedFile prepared;
    if (!preparedFolder_->isValid()) {
        preparedFolder_.reset();
        prepared.error = u"Der Ordner für den vorbereiteten Titel konnte nicht angelegt werden."_s;
        co_return prepared;
    }
    // The clock's microseconds give successive titles different names, so the file still being
    // served can stay in the folder while the next one is written.
    const QString name = u"zorviks_live_radio_"_s + QString::number(page_.clock().nowMicroseconds()) + u".mp3"_s;
    const QString output = joinPath(preparedFolder_->path(), name);
    FfmpegProcess process(program, liveRadioFileArguments(track, output));
    // A newer hand-over ends this one: its file would be no one's.
    preparationProcess_ = &process;
    auto running = process.run();
    const FfmpegResult result = co_await running;
    const QFileInfo file(output);
    // A successful exit is not enough: a missing or empty file counts as a failure too.
    if (result.succeeded() && file.isFile() && file.size() > 0) {
        prepared.path = output;
        co_return prepared;
    }
    // A failed run can leave a partial MP3 behind, and with no path returned the caller could not
    // remove it.
    QFile::remove(output);
    prepared.error = result.errorText.isEmpty() ? u"FFmpeg konnte die MP3 nicht vorbereiten."_s : result.errorText;
    co_return prepared;
}

// --- common start ---

QCoro::Task<> ListeningRoom::startSynchronizedLiveRadio(std::optional<DesktopLibraryTrack> given)
{
    // Without a given track the first of the send list is prepared; handOverToCommonStart passes
    // the one the moderator has just begun. An empty send list ends the call in both cases.
    if (!liveRadioRunning || liveRadioQueue.isEmpty())
        co_return;
    PlaybackState& playback = page_.playback();
    // The player has to stand still because it is opened afresh and started together with the
    // pages. The hand-over pauses it before it comes here.
    if (const MediaPlayer* player = playback.mainPlayer(); player && player->playing()) {
        page_.showSnackBar(u"Für den gemeinsamen Start bitte zuerst die Moderator-Wiedergabe pausieren."_s);
        co_return;
    }
    const std::optional<QString> program = bundledFfmpegExecutable();
    if (!program || !page_.mounted())
        co_return;
    const DesktopLibraryTrack track = given ? *given : liveRadioQueue.first();
    if (given) {
        // Built as a separate list because the source below may be liveRadioQueue itself. From A B
        // C D with C given it becomes C D, and with repeat-all C D A B. A track found in neither
        // list is left as the only entry.
        QList<DesktopLibraryTrack> rebuilt{track};
        // A track the hand-overs already dropped goes on from its place in the list taken over.
        const QList<DesktopLibraryTrack>& from =
            indexOfPath(liveRadioQueue, track.normalizedPath()) >= 0 ? liveRadioQueue : takenOverQueue_;
        const qsizetype at = indexOfPath(from, track.normalizedPath());
        if (at >= 0) {
            rebuilt.append(from.mid(at + 1));
            if (playback.repeatMode == RepeatMode::all)
                rebuilt.append(from.first(at));
        }
        page_.setState([&] { liveRadioQueue = std::move(rebuilt); });
    }
    // An earlier plan is cancelled before anything can return below, so its timer cannot start the
    // previous track while the new one is being prepared.
    network_.liveRadioStartTimer.stop();
    network_.liveRadioReadyPollTimer.stop();
    page_.setState([this] {
        liveRadioPreparing = false;
        liveRadioWaitingForListeners = false;
        liveRadioScheduledAt.reset();
    });
    if (!QFileInfo(track.path()).isFile()) {
        page_.showSnackBar(u"Die erste Datei der Sendeliste wurde nicht gefunden."_s);
        co_return;
    }

    // The waits below may outlive both the page and the room, so these are tested before members
    // are used again.
    QPointer<PageContext> page(&page_);
    QPointer<ListeningRoom> self(this);
    std::exception_ptr failure;
    QString failureText;
    // The newest hand-over wins: one still preparing gives up.
    const quint64 ticket = ++preparationTicket_;
    if (FfmpegProcess* older = preparationProcess_.data())
        older->kill();
    // While this is set, syncLiveRadioWithModerator ignores a paused player and begins no further
    // hand-over. A moderator that plays still gets the live stream.
    preparingFile_ = true;
    try {
        page_.setState([this] {
            liveRadioFileDelivery = false;
            liveRadioStatusText = u"Bereite den Titel als MP3 für alle Zuhörer vor …"_s;
        });
        // The pages are to fetch a file next, so the stream of the previous track ends before the
        // MP3 is made.
        killLiveRadioEncoder();
        auto preparing = prepareLiveRadioTrackFile(*program, track);
        const LiveRadioPreparedFile prepared = co_await preparing;
        // This has to be the first check after the wait, since the ticket compared next is a
        // member of the room.
        if (!self) {
            QFile::remove(prepared.path);
            co_return;
        }
        // If this call holds ticket 4 and a newer one has taken 5, it removes its own file and
        // leaves the state alone, preparingFile_ included, because all of that now belongs to call
        // 5.
        if (ticket != preparationTicket_) {
            QFile::remove(prepared.path);
            co_return;
        }
        // Cleared ahead of the branches below, because syncLiveRadioWithModerator reads it when
        // the room turns back to the moderator.
        preparingFile_ = false;
        if (!stillShown(page)) {
            QFile::remove(prepared.path);
            co_return;
        }
        const MediaPlayer* player = playback.mainPlayer();
        if (!prepared.path.isEmpty() && player && player->playing() && liveRadioRunning && !liveRadioStopping) {
            // The moderator went on with a track of its own meanwhile: the room follows it.
            QFile::remove(prepared.path);
            // The waiting flags and the pending track go first; the sync that follows would
            // otherwise still see a common start on its way.
            abandonPreparation();
            syncLiveRadioWithModerator();
            co_return;
        }
        if (prepared.path.isEmpty()) {
            failureText = prepared.error;
        } else if (!liveRadioRunning || liveRadioStopping) {
            // Stopped meanwhile: the file is no one's.
            QFile::remove(prepared.path);
            co_return;
        } else {
            // This entry is what later allows deletePreparedFile to remove the file.
            madePreparedFiles_.insert(prepared.path);
            network_.liveRadioStartTimer.stop();
            const std::optional<QString> previous = liveRadioFile;
            // Everything that belonged to the file before is reset in one step with the new path.
            // Readiness reported for the old file must not count for this one, and without
            // liveRadioPositionAt followFilePlayback stays quiet until the start.
            page_.setState([&] {
                liveRadioFile = prepared.path;
                setLiveRadioFileTrackPath(track.path());
                ++liveRadioFileRevision;
                liveRadioFileDelivery = true;
                liveRadioPreparing = true;
                liveRadioWaitingForListeners = true;
                liveRadioScheduledAt.reset();
                liveRadioReadyListeners.clear();
                liveRadioStartParticipants.clear();
                liveRadioPositionAt.reset();
                // A page that missed a start's bound (a tab never tapped) is not waited for
                // again until it reports ready; it would cost every track the whole bound.
                for (auto it = liveRadioKnownListeners.cbegin(); it != liveRadioKnownListeners.cend(); ++it) {
                    if (!liveRadioLateListeners.contains(it.key()))
                        liveRadioStartParticipants.insert(it.key());
                }
                liveRadioTitle = liveRadioTitleText(track);
                liveRadioStatusText = liveRadioStartParticipants.isEmpty()
                    ? u"Warte auf mindestens einen bereit gemeldeten Zuhörer …"_s
                    : u"Warte auf "_s + QString::number(liveRadioStartParticipants.size()) + u" Zuhörer: 0 bereit."_s;
                ++liveRadioRevision;
            });
            // The pages now fetch the new file; the one before is no longer served.
            if (previous && *previous != prepared.path)
                deletePreparedFile(*previous);
            // The timers act on this track. The offer is timed with the monotonic clock, so a
            // change of the system time neither shortens nor stretches the wait for ready pages.
            pendingTrack_ = track;
            offeredAtMs_ = page_.clock().monotonicMs();
            // The distance between the player's position and the place in the file: for a track
            // that starts at 12000 ms, the player at 15000 ms means 3000 ms in the MP3.
            fileStartMs_ = track.playbackStartMs().value_or(0);
            network_.liveRadioReadyPollTimer.start();
            auto scheduling = tryScheduleLiveRadioStart(track);
            co_await scheduling;
        }
    } catch (...) {
        failure = std::current_exception();
        failureText = describeError(failure);
    }
    // Needed for the exception path, which skips the reset above. Only the newest call may do it;
    // an older one would clear the flag while its successor is still preparing.
    if (self && ticket == preparationTicket_)
        preparingFile_ = false;
    if (!failureText.isEmpty() && stillShown(page) && self)
        page_.setState([&] { liveRadioStatusText = u"Synchronstart konnte nicht vorbereitet werden: "_s + failureText; });
}

QCoro::Task<> ListeningRoom::tryScheduleLiveRadioStart(DesktopLibraryTrack track)
{
    // The poll calls this every second. Without the last two conditions a tick could open the
    // track a second time while it is being opened, or move a start that is already set.
    if (!liveRadioRunning || !liveRadioPreparing || !liveRadioWaitingForListeners || liveRadioScheduledAt
        || liveRadioScheduling)
        co_return;
    // With no participant there is nothing to start for, so the poll goes on until one has been
    // entered.
    if (liveRadioStartParticipants.isEmpty())
        co_return;
    const int ready = liveRadioReadyParticipantCount();
    if (ready != liveRadioStartParticipants.size()) {
        // One page that never reports ready must not hold the others: past the bound the
        // start goes on without it, and it joins the running track once it is ready. With
        // nobody ready the bound ends the wait for those pages all the same: the first page
        // that reports ready then starts the track.
        if (page_.clock().monotonicMs() - offeredAtMs_ < kReadyBoundMs)
            co_return;
        // With three participants of whom two are ready, the third moves to the late listeners and
        // the start goes on with two. The iterator continues from what erase returns, since the
        // erased one is no longer valid.
        page_.setState([this] {
            for (auto it = liveRadioStartParticipants.begin(); it != liveRadioStartParticipants.end();) {
                if (liveRadioReadyListeners.contains(*it)) {
                    ++it;
                } else {
                    liveRadioLateListeners.insert(*it);
                    it = liveRadioStartParticipants.erase(it);
                }
            }
            updateWaitingStatusText();
        });
        // The participants are empty now, so the following ticks end at the check above instead of
        // running into the bound again.
        if (ready == 0)
            co_return;
    }
    QPointer<PageContext> page(&page_);
    QPointer<ListeningRoom> self(this);
    liveRadioScheduling = true;
    QString failure;
    try {
        auto preparing = prepareModeratorForScheduledLiveRadio(track);
        co_await preparing;
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!self)
        co_return;
    // Cleared on failure as well; a flag left set would block each later attempt and also
    // syncLiveRadioWithModerator.
    liveRadioScheduling = false;
    if (!stillShown(page))
        co_return;
    // The poll timer is still running and the waiting flags still stand, so the next tick tries
    // again.
    if (!failure.isEmpty()) {
        page_.setState([&] { liveRadioStatusText = u"Moderator konnte nicht vorbereitet werden: "_s + failure; });
        co_return;
    }
    // Checked a second time because the room may have been stopped, or the preparation given up,
    // while the player was opening the track.
    if (!liveRadioRunning || !liveRadioPreparing || !liveRadioWaitingForListeners || liveRadioScheduledAt)
        co_return;
    // Taken only after the player is ready, so a slow opening does not eat into the lead the pages
    // get.
    const qint64 startAt = nowMs() + kCommonStartLeadMs;
    network_.liveRadioReadyPollTimer.stop();
    page_.setState([&] {
        liveRadioScheduledAt = startAt;
        liveRadioEncoderStartedAt = startAt;
        liveRadioStatusText = u"Alle "_s + QString::number(liveRadioStartParticipants.size())
            + u" Zuhörer sind bereit – gemeinsamer Start läuft an."_s;
    });
    pendingTrack_ = track;
    // Measured again because the state change took time as well: 20 ms later the timer gets 2980
    // instead of 3000. A moment already past gives zero, not a negative interval.
    network_.liveRadioStartTimer.start(int(std::max<qint64>(0, startAt - nowMs())));
}

// Loads the track into the main player and moves it to the start position, but leaves play to
// beginScheduledLiveRadioTrack. Errors are passed on as exceptions, which
// tryScheduleLiveRadioStart turns into the status text.
QCoro::Task<> ListeningRoom::prepareModeratorForScheduledLiveRadio(DesktopLibraryTrack track)
{
    PlaybackState& playback = page_.playback();
    QPointer<PageContext> page(&page_);
    auto accounting = playback.recordActivePlayback();
    co_await accounting;
    if (!stillShown(page))
        co_return;
    page_.setState([&] {
        playback.startingPlayback = true;
        page_.library().selectedTrack = track;
        playback.playbackQueue = liveRadioQueue;
        // The index is looked up in the queue just assigned; it is -1 if the track is not in it.
        playback.currentQueueIndex = int(indexOfPath(playback.playbackQueue, track.normalizedPath()));
    });
    std::exception_ptr failure;
    try {
        QPointer<MediaPlayer> player = playback.mainPlayer();
        if (!player)
            throw OwnError(u"Kein Player verfügbar."_s);
        auto opening = player->open(track.path());
        const MediaPlayer::OpenResult opened = co_await opening;
        // The player can vanish during the wait, and an opening replaced by another one counts as
        // failed too. The player's own error text is used only when there is one.
        if (!player || opened.failed() || opened.superseded())
            throw OwnError(opened.failed() && !opened.error.isEmpty() ? opened.error : u"Titel konnte nicht geöffnet werden."_s);
        auto loudness = playback.configurePlayerLoudness(player);
        co_await loudness;
        auto equalizer = playback.applyEqualizer(player);
        co_await equalizer;
        if (track.playbackStartMs().value_or(0) > 0 && player) {
            // The player counts in microseconds: a start at 12000 ms becomes 12000000. This is the
            // same place at which the prepared MP3 begins.
            auto seeking = player->seek(*track.playbackStartMs() * 1000);
            co_await seeking;
        }
    } catch (...) {
        // Kept and thrown again further down, so that startingPlayback is reset on failure too.
        failure = std::current_exception();
    }
    if (stillShown(page))
        page_.setState([&] { playback.startingPlayback = false; });
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> ListeningRoom::beginScheduledLiveRadioTrack(DesktopLibraryTrack track)
{
    // A start given up between scheduling and the timer ends here, and so does a second call,
    // because the first one clears liveRadioPreparing.
    if (!liveRadioRunning || !liveRadioPreparing)
        co_return;
    const QString title = liveRadioTitleText(track);
    // Read before the reset below. The planned moment is used rather than the current time, so a
    // timer firing 15 ms late does not shift the position announced to the pages.
    const qint64 startAt = liveRadioScheduledAt.value_or(nowMs());
    page_.setState([&] {
        liveRadioPreparing = false;
        liveRadioWaitingForListeners = false;
        liveRadioScheduledAt.reset();
        // The start itself is the first place of the track; the pages that started with it
        // apply only what follows.
        liveRadioPositionAt = startAt;
        liveRadioPositionMs = 0;
        liveRadioPositionPlaying = true;
        liveRadioStatusText = u"Gemeinsamer Start läuft: "_s + title;
    });
    QPointer<PageContext> page(&page_);
    PlaybackState& playback = page_.playback();
    QString failure;
    try {
        QPointer<MediaPlayer> player = playback.mainPlayer();
        if (!player)
            throw OwnError(u"Kein Player verfügbar."_s);
        // The library's current entry is preferred; the copy made at preparation serves only if
        // the track is no longer found there.
        const DesktopLibraryTrack* entry = page_.library().trackForNormalizedPath(track.normalizedPath());
        // The session begins before the play: the playing event must find the prepared track.
        playback.beginPlaybackSession(entry ? *entry : track, false, player->position());
        auto playing = player->play();
        co_await playing;
        if (!stillShown(page))
            co_return;
        auto saving = page_.saveDesktopLibrary();
        // A failed save does not interrupt the start, which has already happened.
        const QString saveError = co_await saving;
        Q_UNUSED(saveError);
        if (!stillShown(page))
            co_return;
        auto taskbar = playback.updateTaskbarMiniPlayer();
        co_await taskbar;
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!failure.isEmpty() && stillShown(page))
        page_.setState([&] { liveRadioStatusText = u"Moderator konnte nicht starten: "_s + failure; });
}

// --- following the moderator ---

void ListeningRoom::syncLiveRadioWithModerator()
{
    // Chooses between three ways: following the prepared file, handing a track of the send list
    // over to a common start, or streaming what the player plays. The flags keep out the pauses
    // and openings the room causes itself, which would otherwise look like actions of the
    // moderator.
    if (!liveRadioRunning || liveRadioStopping || liveRadioModeratorSyncing || liveRadioScheduling || handingOver_)
        return;
    PlaybackState& playback = page_.playback();
    const std::optional<DesktopLibraryTrack>& session = playback.playbackSessionTrack;
    const MediaPlayer* player = playback.mainPlayer();
    const bool moderatorPlaying = player && player->playing();
    const QString sessionPath = session ? session->normalizedPath() : QString();
    // True for a single call after each change of track, so resuming the same track does not begin
    // another common start.
    const bool newSession = sessionPath != lastSessionNormalized_;
    lastSessionNormalized_ = sessionPath;
    if (liveRadioFileDelivery) {
        if (session && sessionPath == fileTrackNormalized_) {
            followFilePlayback(moderatorPlaying);
            return;
        }
        // A common start is on its way: the moderator waits paused on the prepared track.
        if (liveRadioPreparing && !moderatorPlaying)
            return;
    }
    // The next file is being made: the skip's pause is part of the hand-over.
    if (preparingFile_ && !moderatorPlaying)
        return;
    // The moderator began a track of the send list: the room prepares it for a common start.
    if (newSession && moderatorPlaying && !preparingFile_
        && (indexOfPath(liveRadioQueue, sessionPath) >= 0 || indexOfPath(takenOverQueue_, sessionPath) >= 0)) {
        detach(handOverToCommonStart(*session));
        return;
    }
    // From here the pages get the live stream instead of the file. The flag keeps nested calls out
    // while followModerator changes the state.
    liveRadioFileDelivery = false;
    liveRadioModeratorSyncing = true;
    followModerator(session, moderatorPlaying);
    liveRadioModeratorSyncing = false;
}

// Pauses the player first, because startSynchronizedLiveRadio refuses a playing moderator. Until
// the pause is done handingOver_ holds back the sync, which would take it for a pause by the
// moderator.
QCoro::Task<> ListeningRoom::handOverToCommonStart(DesktopLibraryTrack track)
{
    QPointer<ListeningRoom> self(this);
    handingOver_ = true;
    QString failure;
    try {
        if (QPointer<MediaPlayer> player = page_.playback().mainPlayer()) {
            auto pausing = player->pause();
            co_await pausing;
        }
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!self)
        co_return;
    // Reset on failure too, or the room would stop following the moderator for good.
    handingOver_ = false;
    if (!failure.isEmpty()) {
        if (page_.mounted())
            page_.setState([&] { liveRadioStatusText = u"Synchronstart konnte nicht vorbereitet werden: "_s + failure; });
        co_return;
    }
    auto starting = startSynchronizedLiveRadio(track);
    co_await starting;
}

// Returns the room from a common start to the moderator's own playback. The prepared file is not
// deleted here: a following preparation or deletePreparedFiles does that.
void ListeningRoom::abandonPreparation()
{
    network_.liveRadioStartTimer.stop();
    network_.liveRadioReadyPollTimer.stop();
    pendingTrack_.reset();
    const std::optional<DesktopLibraryTrack>& session = page_.playback().playbackSessionTrack;
    const QString title = session ? liveRadioTitleText(*session) : QString();
    page_.setState([&] {
        liveRadioFileDelivery = false;
        liveRadioPreparing = false;
        liveRadioWaitingForListeners = false;
        liveRadioScheduledAt.reset();
        if (session) {
            liveRadioTitle = title;
            liveRadioStatusText = u"Moderator sendet: "_s + title;
        }
        ++liveRadioRevision;
    });
}

void ListeningRoom::followFilePlayback(bool moderatorPlaying)
{
    // Until the common start the pages wait for its moment; at the track's end the skip
    // hands the next one over.
    const MediaPlayer* player = page_.playback().mainPlayer();
    if (liveRadioPreparing || !liveRadioPositionAt || !player || player->completed())
        return;
    const qint64 now = nowMs();
    // Microseconds to milliseconds, then to the place in the file: 75000000 with a start at 12000
    // gives 63000. A seek to before the track's start counts as 0.
    const qint64 position = std::max<qint64>(0, player->position() / 1000 - fileStartMs_);
    if (moderatorPlaying == liveRadioPositionPlaying) {
        // The pages extrapolate from the last announced place, and so does this. Announced 10000
        // at time 50000, the place expected at 55000 is 15000; only a difference beyond
        // kSeekToleranceMs is taken as a seek. While paused the place does not move.
        const qint64 expected = liveRadioPositionMs + (moderatorPlaying ? now - *liveRadioPositionAt : 0);
        if (std::abs(position - expected) <= kSeekToleranceMs)
            return;
    }
    // A pause holds at once; a seek or resume gets a moment ahead, as the start does, so that
    // every page has fetched it and seeked by then.
    page_.setState([&] {
        liveRadioPositionPlaying = moderatorPlaying;
        // Time and place are moved ahead by the same amount, so the sum above yields the player's
        // true position right away and the next call does not report the same seek again.
        liveRadioPositionAt = moderatorPlaying ? now + kFollowLeadMs : now;
        liveRadioPositionMs = moderatorPlaying ? position + kFollowLeadMs : position;
        ++liveRadioPositionRevision;
        ++liveRadioRevision;
    });
}

void ListeningRoom::followModerator(const std::optional<DesktopLibraryTrack>& session, bool moderatorPlaying)
{
    try {
        if (!session || !moderatorPlaying) {
            if (liveRadioPreparing && liveRadioEncoder)
                return;
            const QString title = session ? liveRadioTitleText(*session) : QString();
            const QString status = session ? u"Moderator pausiert – der Hörraum ist ebenfalls pausiert."_s
                                           : u"Warte darauf, dass der Moderator einen Titel startet."_s;
            // The encoder cannot wait, so a pause ends it. With the source cleared too, the next
            // play starts a fresh one at the player's position.
            killLiveRadioEncoder();
            liveRadioSourcePath.clear();
            sourceNormalized_.clear();
            page_.setState([&] {
                liveRadioTitle = title;
                liveRadioStatusText = status;
                ++liveRadioRevision;
            });
            return;
        }
        const MediaPlayer* player = page_.playback().mainPlayer();
        const qint64 positionMs = player ? player->position() / 1000 : 0;
        const qint64 elapsed = liveRadioEncoderStartedAt ? nowMs() - *liveRadioEncoderStartedAt : 0;
        // Where the encoder should be, minus where the player is. Started at 60000 and running for
        // 10000 ms it stands at 70000; a player at 67700 gives 2300 and the stream goes on, one at
        // 67500 gives 2500 and it is restarted. A negative value means the player is ahead.
        const qint64 drift = liveRadioEncoderOffset + elapsed - positionMs;
        if (liveRadioEncoder && sourceNormalized_ == session->normalizedPath() && drift < kMaxStreamDriftMs
            && drift > -kMaxStreamDriftMs) {
            // The moderator left a common start for what it plays: the pages must not wait for it.
            if (liveRadioPreparing || liveRadioWaitingForListeners)
                abandonPreparation();
            return;
        }
        // Without FFmpeg or the file an encoder already running is left as it is.
        const std::optional<QString> program = bundledFfmpegExecutable();
        if (!program || !QFileInfo(session->path()).isFile())
            return;
        startLiveRadioEncoder(*program, positionMs, nowMs(), *session);
        // abandonPreparation sets title, status and revision itself, so the update below is not
        // needed then.
        if (liveRadioPreparing || liveRadioWaitingForListeners) {
            abandonPreparation();
            return;
        }
        const QString title = liveRadioTitleText(*session);
        page_.setState([&] {
            liveRadioScheduledAt.reset();
            liveRadioTitle = title;
            liveRadioStatusText = u"Moderator sendet: "_s + title;
            ++liveRadioRevision;
        });
    } catch (...) {
        const QString failure = describeError(std::current_exception());
        if (page_.mounted() && liveRadioRunning)
            page_.setState([&] { liveRadioStatusText = u"Livestream konnte nicht folgen: "_s + failure; });
    }
}

void ListeningRoom::killLiveRadioEncoder()
{
    // The pointer is cleared before the kill, so nothing takes the dying process for the current
    // encoder. The object is deleted by runLiveRadioEncoder once its run has ended.
    if (FfmpegProcess* encoder = liveRadioEncoder.data()) {
        liveRadioEncoder.clear();
        encoder->kill();
    }
}

void ListeningRoom::startLiveRadioEncoder(const QString& program, qint64 offsetMs, qint64 startedAt,
                                          const DesktopLibraryTrack& track)
{
    killLiveRadioEncoder();
    auto* process = new FfmpegProcess(program, liveRadioEncoderArguments(track, offsetMs), this);
    // A stream runs for hours; the default cap would end it within the first hour.
    process->setOutputCap(std::numeric_limits<qsizetype>::max());
    process->setErrorCap(kEncoderErrorCap);
    QPointer<ListeningRoom> self(this);
    // Called on a pool thread while the run lasts; the process object outlives the run.
    process->setOutputHandler([process, self](QByteArrayView bytes) {
        // The view is only borrowed for this call, while the chunk is handled later on the thread
        // of the process object, so the bytes are copied. If that object is deleted first, Qt
        // drops the queued call.
        QByteArray chunk(bytes.data(), bytes.size());
        QMetaObject::invokeMethod(
            process,
            [self, chunk = std::move(chunk)] {
                if (self)
                    self->addEncoderChunk(chunk);
            },
            Qt::QueuedConnection);
    });
    // These fields describe the new stream for the drift check in followModerator and are set
    // before the run begins.
    liveRadioEncoder = process;
    liveRadioSourcePath = track.path();
    sourceNormalized_ = track.normalizedPath();
    liveRadioEncoderOffset = offsetMs;
    liveRadioEncoderStartedAt = startedAt;
    detach(runLiveRadioEncoder(process));
}

void ListeningRoom::addEncoderChunk(const QByteArray& chunk)
{
    // Chunks still queued when the room stops, or when its stream is closed, are dropped here.
    if (liveRadioRunning && !liveRadioStopping && liveRadioStream && !liveRadioStream->isClosed())
        liveRadioStream->add(chunk);
}

QCoro::Task<> ListeningRoom::runLiveRadioEncoder(FfmpegProcess* process)
{
    QPointer<ListeningRoom> self(this);
    QPointer<FfmpegProcess> guard(process);
    auto running = process->run();
    co_await running;
    // The room is the parent of the process, so if it is destroyed during the run the process
    // object goes with it and must not be touched.
    if (!self || !guard)
        co_return;
    // A newer encoder may have taken the place by now and must stay registered.
    if (liveRadioEncoder == process)
        liveRadioEncoder.clear();
    // Deleted through the event loop, since a direct delete would discard output still queued for
    // this object.
    process->deleteLater();
}

} // namespace app
