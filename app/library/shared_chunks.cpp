/*
 * Hands out chunk indexes from one atomic counter to the calling thread and its pool helpers, then
 * waits on a semaphore for the helpers' share.
 */
#include "library/shared_chunks.h"

#include "core/run_in_pool.h"

#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>

namespace app {

namespace {

struct SharedChunks {
    std::size_t count = 0;
    const std::function<void(std::size_t)>* chunk = nullptr; // used only while a chunk is left
    std::atomic<std::size_t> next{0};
    QSemaphore doneInPool;

    std::size_t take(bool inPool)
    {
        std::size_t taken = 0;
        for (std::size_t at = next++; at < count; at = next++) {
            (*chunk)(at);
            ++taken;
            if (inPool)
                doneInPool.release();
        }
        return taken;
    }
};

} // namespace

void runSharedChunks(std::size_t chunks, int helpers, const std::function<void(std::size_t)>& chunk)
{
    // Shared ownership, because a helper may start after the caller has returned: it finds `next`
    // at or past `count` and leaves the dangling `chunk` alone.
    auto work = std::make_shared<SharedChunks>();
    work->count = chunks;
    work->chunk = &chunk;
    helpers = std::min({helpers, workPool().maxThreadCount(), QThread::idealThreadCount() - 1, int(chunks) - 1});
    for (int h = 0; h < helpers; ++h)
        workPool().start([work] { work->take(true); });
    const std::size_t own = work->take(false);
    // With 10 chunks, 4 of them run here, this waits for 6 releases.
    work->doneInPool.acquire(int(chunks - own));
}

} // namespace app
