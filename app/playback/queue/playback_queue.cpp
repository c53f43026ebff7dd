// PlaybackState's play queue: enqueueing, starting, removing and moving entries.
#include "playback/playback_state.h"

#include "context/page_context.h"
#include "playback/queue/queue_change.h"
#include "playback/queue/queue_page.h"
#include "playback/queue/queue_sidebar.h"

#include <algorithm>
#include <utility>

namespace app {

QCoro::Task<> PlaybackState::playPlaylistTracks(QList<DesktopLibraryTrack> tracks)
{
    // The list is taken by value, so the coroutine owns it across the await. An empty one has to
    // stop here, because first() needs an entry.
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
        // The return leaves only the lambda, so the save and the message below still run. Nothing
        // is started here; the first new entry just becomes the current one.
        if (playbackQueue.isEmpty()) {
            playbackQueue = tracks;
            currentQueueIndex = 0;
            return;
        }
        const qsizetype length = playbackQueue.size();
        // With next set, the block goes in behind the current entry: index 0 in A, B, C gives
        // position 1 and A, new, B, C. Index -1 inserts at the front, and an index past the end
        // appends.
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
    // A copy, since the queue may change while the coroutine is suspended and a reference into it
    // could dangle.
    const DesktopLibraryTrack entry = playbackQueue.at(index);
    page_.setState([&] { currentQueueIndex = index; });
    co_await startLibraryTrack(entry, std::nullopt);
}

void PlaybackState::removeQueueIndex(int index)
{
    // Only entries after the current one can go, so currentQueueIndex keeps naming the same track
    // and needs no shift.
    if (currentQueueIndex >= index || index >= playbackQueue.size())
        return;
    page_.setState([&] { playbackQueue.removeAt(index); });
    saveAfterRepaint();
}

void PlaybackState::moveQueueIndex(int index, int delta)
{
    // Widened so that index + delta cannot overflow. Both ends of the move must lie after the
    // current entry: with current index 2, moving 3 up to 2 is refused.
    const qint64 target = qint64(index) + delta;
    if (currentQueueIndex >= index || currentQueueIndex >= target || target >= playbackQueue.size()
        || index >= playbackQueue.size())
        return;
    page_.setState([&] { playbackQueue.move(index, qsizetype(target)); });
    saveAfterRepaint();
}

void PlaybackState::reorderUpcomingQueue(int current, int oldIndex, int newIndex)
{
    // oldIndex and newIndex count from the entry after current. With nothing upcoming the check
    // below returns, which also keeps the clamp's upper bound from going negative.
    const qint64 upcoming = qint64(playbackQueue.size()) - current - 1;
    if (current < -1 || oldIndex < 0 || oldIndex >= upcoming)
        return;
    // newIndex is a gap counted before the entry is taken out, so a move down loses one. With six
    // entries and current 1, dragging 0 to 3 gives target 2 and moves queue entry 2 to 4.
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

QWidget* PlaybackState::queuePage() { return new QueuePage(page_); }

QWidget* PlaybackState::queueSidebar() { return new QueueSidebar(page_); }

QStringList PlaybackState::queuePathsForDocument()
{
    const QueueChange change = QueueChange::between(queuePathsSource_, playbackQueue);
    if (!change.none()) {
        // Only the changed stretch is rebuilt. The blanks are inserted as one block and then
        // filled, so the tail shifts once rather than once per new entry.
        queuePaths_.remove(change.at, change.removed);
        queuePaths_.insert(change.at, change.inserted, QString());
        for (qsizetype i = change.at; i < change.at + change.inserted; ++i)
            queuePaths_[i] = playbackQueue.at(i).path();
    }
    releaseQueueCopy(std::exchange(queuePathsSource_, playbackQueue));
    return queuePaths_;
}

} // namespace app
