/*
 * Spreads numbered pieces of work over the caller and pool threads through an atomic counter, with
 * a semaphore counting what the pool finished.
 */
#include "library/shared_pieces.h"

#include "core/run_in_pool.h"

#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>

namespace app {

namespace {

struct SharedPieces {
    std::size_t count = 0;
    const std::function<void(std::size_t)>* piece = nullptr; // used only while a piece is left
    std::atomic<std::size_t> next{0};
    QSemaphore doneInPool;

    std::size_t take(bool inPool)
    {
        std::size_t taken = 0;
        for (std::size_t at = next++; at < count; at = next++) {
            (*piece)(at);
            ++taken;
            // The caller's own pieces are counted by the return value instead, so a release for
            // them would end the wait too early.
            if (inPool)
                doneInPool.release();
        }
        return taken;
    }
};

} // namespace

void runSharedPieces(std::size_t pieces, int helpers, const std::function<void(std::size_t)>& piece)
{
    auto work = std::make_shared<SharedPieces>();
    work->count = pieces;
    work->piece = &piece;
    // The caller works too: 4 pieces get at most 3 helpers, and 0 pieces give -1, so none start.
    helpers = std::min({helpers, workPool().maxThreadCount(), QThread::idealThreadCount() - 1, int(pieces) - 1});
    for (int h = 0; h < helpers; ++h)
        workPool().start([work] { work->take(true); });
    const std::size_t own = work->take(false);
    work->doneInPool.acquire(int(pieces - own));
}

} // namespace app
