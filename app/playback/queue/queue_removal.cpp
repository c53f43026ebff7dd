/*
 * Edits a play queue by normalized track path: entries are dropped with the current index carried
 * along, or swapped for newer records in place.
 */
#include "playback/queue/queue_removal.h"

#include <algorithm>

namespace app {

int removeQueueEntries(QList<DesktopLibraryTrack>& queue, int currentIndex, const QSet<QString>& normalizedPaths)
{
    const bool hadCurrent = currentIndex >= 0 && !queue.isEmpty();
    // An index past the end counts as the last entry. With A, B, C, D at 2, removing A and C gives
    // 1, which is D; removing C and D gives 2, cut to 1 for B.
    const qsizetype current = std::min<qsizetype>(currentIndex, queue.size() - 1);
    QList<DesktopLibraryTrack> kept;
    kept.reserve(queue.size());
    qsizetype newIndex = -1;
    for (qsizetype i = 0; i < queue.size(); ++i) {
        // Whether or not the current entry stays, the next kept entry takes its place.
        if (i == current)
            newIndex = kept.size();
        if (!normalizedPaths.contains(queue[i].normalizedPath()))
            kept.append(queue[i]);
    }
    if (kept.size() != queue.size())
        queue = std::move(kept);
    if (!hadCurrent || queue.isEmpty())
        return -1;
    return int(std::min<qsizetype>(newIndex, queue.size() - 1));
}

bool replaceQueueEntries(QList<DesktopLibraryTrack>& queue, const QHash<QString, DesktopLibraryTrack>& replaced)
{
    if (replaced.isEmpty())
        return false;
    bool changed = false;
    for (qsizetype i = 0; i < queue.size(); ++i) {
        const auto to = replaced.constFind(queue[i].normalizedPath());
        if (to != replaced.cend()) {
            // Duplicates of a path are all replaced. Positions stay, so the current index remains
            // valid.
            queue[i] = *to;
            changed = true;
        }
    }
    return changed;
}

} // namespace app
