#include "playback/queue/queue_removal.h"

#include <algorithm>

namespace app {

int removeQueueEntries(QList<DesktopLibraryTrack>& queue, int currentIndex, const QSet<QString>& normalizedPaths)
{
    const bool hadCurrent = currentIndex >= 0 && !queue.isEmpty();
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

} // namespace app
