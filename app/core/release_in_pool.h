#pragma once

#include "core/heap_trim.h"
#include "core/run_in_pool.h"

#include <QThread>
#include <QThreadPool>

#include <utility>

namespace app {

// Frees a large value on a pool thread: freeing tens of thousands of entries would hold the
// UI thread for tens of milliseconds. The freed heap goes back to the system once the releases
// have settled.
template<typename T>
void releaseInPool(T value, QThreadPool* pool = &workPool())
{
    pool->start([value = std::move(value)]() mutable {
        // A pool thread woken on the UI thread's core would keep it for a time slice.
        QThread::yieldCurrentThread();
        value = T{};
    });
    returnFreedHeapSoon();
}

} // namespace app
