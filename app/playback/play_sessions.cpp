// PlaybackState: playback sessions, play counting and listening events.
#include "playback/playback_state.h"

#include "context/page_context.h"
#include "core/task.h"
#include "library/library_state.h"
#include "library/tags/mp3_tag_writer.h"
#include "playback/play_count_rule.h"
#include "playback/playback_range.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <utility>

namespace app {

// Resets what is tracked per session; positions are in microseconds. The last position begins at
// the range start, so a track that starts at 60,000 ms begins at 60,000,000 and its first position
// report does not look like a forward jump.
void PlaybackState::beginPlaybackSession(const DesktopLibraryTrack& track, bool isReplay,
                                         std::optional<qint64> startPositionUs)
{
    playbackSessionTrack = track;
    playbackSessionMaxPosition = 0;
    playbackSessionLastPosition = startPositionUs.value_or(playbackRangeStartMs(track) * 1000);
    playbackSessionManualSeek = false;
    // For a replay with repeated counting off, the flag starts as true although nothing was
    // recorded: it means that this session has nothing left to count.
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

// Any position report may be the one that reaches the minimum share, so each asks
// recordActivePlayback, which returns before its first wait while the rule is not met.
void PlaybackState::trackPlaybackSession(qint64 positionUs)
{
    if (!sessionMediaLoaded())
        return;
    // A step of more than 8 seconds between two reports is taken as a jump: from 10 s, 18 s still
    // passes and 19 s does not. Jumping back does not clear the flag.
    if (positionUs > playbackSessionLastPosition + 8'000'000)
        playbackSessionManualSeek = true;
    // This is the furthest point reached, not the time listened: a forward jump raises it too,
    // which is why the jump is flagged separately.
    if (positionUs > playbackSessionMaxPosition)
        playbackSessionMaxPosition = positionUs;
    playbackSessionLastPosition = positionUs;
    detach(recordActivePlayback(false));
}

QString PlaybackState::newListeningEventId()
{
    // The random part keeps two events with the same microsecond apart.
    return QString::number(page_.clock().nowMicroseconds()) + u'-' + QString::number(QRandomGenerator::system()->generate());
}

void PlaybackState::appendListeningEvent(DesktopListeningEvent event)
{
    constexpr qsizetype kMaxEvents = 10000;
    QList<DesktopListeningEvent>& events = listeningEvents.edit();
    events.append(std::move(event));
    // Drops the oldest events from the front, so the newest 10,000 remain.
    if (events.size() > kMaxEvents)
        events.remove(0, events.size() - kMaxEvents);
}

// Counts the session at most once: it checks the rule, updates library, queue and events, saves,
// and then writes the counter into an MP3 file. advanceQueue reads playbackSessionCounted after
// this to decide on a skip event.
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
    // A copy, because another session can replace playbackSessionTrack during the waits below.
    const DesktopLibraryTrack session = *playbackSessionTrack;
    const QString key = session.normalizedPath();
    const DesktopLibraryTrack* entry = lib.trackForNormalizedPath(key);
    // The session stays marked as counted here, so later positions do not look up a missing entry
    // again.
    if (!entry || !page_.mounted())
        co_return;
    // entry points into the library's list, so its distance from the first element is the index.
    // It must be taken before replaceLibraryTrack changes that list.
    const qsizetype index = entry - lib.libraryTracks().constData();
    DesktopLibraryTrack::Changes changes;
    changes.playCount = entry->playCount() + 1;
    const DesktopLibraryTrack updated = entry->copyWith(changes);
    const QString now = page_.clock().nowUtc().toString(Qt::ISODateWithMs);
    DesktopListeningEvent event;
    event.id = newListeningEventId();
    event.path = session.path();
    event.occurredAtIso = now;
    // The inner max keeps the upper bound from falling below the lower one, as std::clamp
    // requires. 400 ms is recorded as 1000; with an unknown duration of 0 the result is 1000
    // whatever maxMs is.
    event.listenedMs = std::clamp<qint64>(maxMs, 1000, std::max<qint64>(durationMs, 1000));
    event.kind = DesktopListeningEventKind::play;

    page_.setState([&] {
        lib.replaceLibraryTrack(index, updated);
        lib.lastPlayedAtIso.edit().insert(key, now);
        appendListeningEvent(event);
        // The selection and the queue hold their own copies of the track and would otherwise keep
        // the old count.
        if (lib.selectedTrack && lib.selectedTrack->normalizedPath() == key)
            lib.selectedTrack = updated;
        // Only touch the queue when it holds the file: a write detaches a shared 100,000-entry list.
        const auto sameFile = [&](const DesktopLibraryTrack& t) { return t.normalizedPath() == key; };
        if (std::any_of(playbackQueue.cbegin(), playbackQueue.cend(), sameFile))
            std::replace_if(playbackQueue.begin(), playbackQueue.end(), sameFile, updated);
    });

    auto saving = page_.saveDesktopLibraryAndLogFailure();
    co_await saving;
    // This state may be destroyed during a wait, so self is checked before any member is used;
    // session and updated live on in the coroutine.
    if (!self || !page_.mounted())
        co_return;
    if (!session.path().toLower().endsWith(QLatin1String(".mp3")))
        co_return;
    // Only the counter frame: a full rebuild would write the reader's placeholders as tags.
    auto writing = writeEmbeddedPlayCount(session.path(), updated.playCount());
    const TagWriteResult written = co_await writing;
    if (!self || !page_.mounted())
        co_return;
    // A failed write is only logged; the library keeps the raised count.
    if (!written.error.isEmpty())
        page_.log(QStringLiteral("Wiedergabeanzahl konnte nicht in ") + session.fileName()
                  + QStringLiteral(" geschrieben werden: ") + written.error);
    // A counter frame that made the file grow: the library keeps the identity the phone knows.
    if (page_.library().noteOwnTagWrite(session.path(), written)) {
        auto remembering = page_.saveDesktopLibraryAndLogFailure();
        co_await remembering;
    }
}

// Does not check whether the session was counted: the caller must do so first, as advanceQueue
// does, or one session yields both a play and a skip.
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
    // Unlike a play, a skip may record 0 ms, and does so whenever the duration is unknown.
    event.listenedMs = std::clamp<qint64>(playbackSessionMaxPosition / 1000, 0, std::max<qint64>(durationMs, 0));
    event.kind = DesktopListeningEventKind::skip;
    appendListeningEvent(std::move(event));
    auto saving = page_.saveDesktopLibraryAndLogFailure();
    co_await saving;
}

// Moves the track to the front and keeps the order of the rest: with A, B, C stored, playing C
// gives C, A, B.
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
        // Compared in normalized form, so another spelling of the same path is dropped as a
        // duplicate.
        if (normalize(path) != track.normalizedPath())
            recent << path;
    }
    page_.library().recentlyPlayedPaths = std::move(recent);
    page_.scheduleDesktopLibrarySave();
}

} // namespace app
