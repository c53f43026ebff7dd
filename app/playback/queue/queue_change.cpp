/*
 * Finds the single stretch in which two queues differ and disposes of queue copies that are no
 * longer needed. Callers compare their old copy with the new queue first and release the copy
 * afterwards.
 */
#include "playback/queue/queue_change.h"

#include "core/release_in_pool.h"

#include <algorithm>
#include <utility>

namespace app {

namespace {

// Shorter lists are released at once; a pool job would cost more.
constexpr qsizetype kReleaseInPoolFrom = 4096;

} // namespace

QueueChange QueueChange::between(const QList<DesktopLibraryTrack>& before, const QList<DesktopLibraryTrack>& after)
{
    const qsizetype oldLength = before.size();
    const qsizetype newLength = after.size();
    if (oldLength == newLength && before.constData() == after.constData())
        return {};
    const qsizetype shorter = std::min(oldLength, newLength);
    const DesktopLibraryTrack* oldEntries = before.constData();
    const DesktopLibraryTrack* newEntries = after.constData();
    qsizetype start = 0;
    while (start < shorter && oldEntries[start] == newEntries[start])
        ++start;
    qsizetype end = 0;
    // The limit keeps an entry from counting for both ends. From A, A to A the start is 1 and the
    // end stays 0, giving one removal at 1; without the limit, inserted would be -1.
    while (end < shorter - start && oldEntries[oldLength - 1 - end] == newEntries[newLength - 1 - end])
        ++end;
    return {start, oldLength - start - end, newLength - start - end};
}

void releaseQueueCopy(QList<DesktopLibraryTrack>&& copy)
{
    // Taking the list over makes this function a holder, so isDetached() tells whether it is the
    // last one.
    QList<DesktopLibraryTrack> list = std::move(copy);
    if (list.size() < kReleaseInPoolFrom || !list.isDetached())
        return; // another holder keeps the entries, or there are few
    releaseInPool(std::move(list));
}

} // namespace app
