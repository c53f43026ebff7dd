#pragma once

#include "core/run_in_pool.h"

#include <QThread>
#include <QThreadPool>

#include <utility>

namespace app {

// Frees a large value on a pool thread: freeing tens of thousands of entries would hold the
// UI thread for tens of milliseconds.
template<typename T>
void releaseInPool(T value, QThreadPool* pool = &workPool())
{
    pool->start([value = std::move(value)]() mutable {
        // A pool thread woken on the UI thread's core would keep it for a time slice.
        QThread::yieldCurrentThread();
        value = T{};
    });
}

} // namespace app
