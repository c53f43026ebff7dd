// PlaybackState: where a skip goes, and how an advance past entries that cannot play tells it.
#include "playback/playback_state.h"

#include "context/page_context.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace app {

// No value means there is nowhere to go: the queue is empty, or a forward skip from the last entry
// finds repeat-all off. In shuffle the direction makes no difference.
std::optional<int> PlaybackState::skipTarget(bool forward, int current) const
{
    const int last = int(playbackQueue.size()) - 1;
    if (last < 0)
        return std::nullopt;
    if (shuffleEnabled && last > 0) {
        // The entry shown under "Als Nächstes", drawn when the current one started; drawn
        // now when there is none.
        if (const int drawn = shuffledNextIndex(); drawn >= 0 && drawn != current)
            return drawn;
        QRandomGenerator random(QRandomGenerator::system()->generate());
        int target = current;
        // Draws again until the result differs from the current entry. This ends only because the
        // branch requires at least two entries; with one, the draw could only ever return 0.
        while (target == current)
            target = int(random.bounded(quint32(last + 1)));
        return target;
    }
    if (forward) {
        if (current + 1 <= last)
            return current + 1;
        if (repeatMode != RepeatMode::all)
            return std::nullopt;
        return 0;
    }
    if (current - 1 >= 0)
        return current - 1;
    // Going back from the first of five entries gives 4 with repeat-all, otherwise 0, the first
    // entry again.
    return repeatMode == RepeatMode::all ? last : 0;
}

// Both a finished queue and a lack of playable entries return no value; queueEnded is true only
// for the first, so the caller can tell them apart.
std::optional<int> PlaybackState::nextPlayableTarget(int after, const QSet<int>& failed, bool& queueEnded) const
{
    queueEnded = false;
    const int length = int(playbackQueue.size());
    if (shuffleEnabled && length > 1) {
        // Only entries outside failed take part, so one draw is enough. With five entries and 1
        // and 3 failed, the draw picks among 0, 2 and 4.
        QList<int> open;
        for (int i = 0; i < length; ++i) {
            if (!failed.contains(i))
                open.append(i);
        }
        if (open.isEmpty())
            return std::nullopt;
        QRandomGenerator random(QRandomGenerator::system()->generate());
        return open.at(int(random.bounded(quint32(open.size()))));
    }
    int next = after + 1;
    if (next >= length) {
        if (repeatMode != RepeatMode::all) {
            queueEnded = true;
            return std::nullopt;
        }
        next = 0;
    }
    // Reaching an entry that already failed ends the search instead of stepping over it. With
    // repeat-all this keeps a queue in which nothing plays from being circled forever.
    if (failed.contains(next))
        return std::nullopt;
    return next;
}

int PlaybackState::shuffledNextIndex() const
{
    const int length = int(playbackQueue.size());
    if (!shuffleEnabled || !shuffleDraw_ || length < 2)
        return -1;
    const ShuffleDraw& draw = *shuffleDraw_;
    // The stored index counts only while the same path is still there. If the draw was 4 and an
    // earlier entry was removed, the search below finds the path at 3. For a path queued twice, it
    // takes the first match that is not the current entry.
    if (draw.index >= 0 && draw.index < length && draw.index != currentQueueIndex
        && playbackQueue.at(draw.index).normalizedPath() == draw.key)
        return draw.index;
    // An edit of the queue moved the entry.
    for (int i = 0; i < length; ++i) {
        if (i != currentQueueIndex && playbackQueue.at(i).normalizedPath() == draw.key)
            return i;
    }
    return -1;
}

void PlaybackState::keepShuffleDraw()
{
    if (!shuffleEnabled) {
        shuffleDraw_.reset();
        return;
    }
    const int drawn = shuffledNextIndex();
    // A found index implies that shuffleDraw_ holds a value, so it can be dereferenced. If the
    // drawn entry is gone or has become the current one, a new draw is made, provided the current
    // index is valid.
    if (drawn >= 0)
        shuffleDraw_->index = drawn;
    else if (currentQueueIndex >= 0 && currentQueueIndex < playbackQueue.size())
        drawNextShuffledTrack();
}

void PlaybackState::reportSkippedEntry(const DesktopLibraryTrack& entry, const QString& reason)
{
    page_.log(entry.path() + QStringLiteral(": nicht abspielbar, übersprungen: ") + reason);
    // The log entry is written in either case; only the snack bar depends on the page being
    // mounted.
    if (page_.mounted()) {
        page_.showSnackBar(QStringLiteral("„") + QFileInfo(entry.path()).fileName()
                           + QStringLiteral("“ konnte nicht abgespielt werden und wurde übersprungen."));
    }
}

void PlaybackState::reportAdvanceStopped(int failures)
{
    const QString text = QStringLiteral("Wiedergabe angehalten: ") + QString::number(failures)
        + QStringLiteral(" Titel nacheinander konnten nicht abgespielt werden.");
    page_.log(text);
    page_.setState([] {});
    if (page_.mounted())
        page_.showSnackBar(text);
}

} // namespace app
