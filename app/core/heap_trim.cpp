#include "core/heap_trim.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace app {

namespace {

std::atomic<bool> returned{true};

} // namespace

void returnFreedHeap()
{
#if defined(__GLIBC__)
    if (returned.load(std::memory_order_relaxed))
        malloc_trim(0);
#endif
}

void setFreedHeapReturned(bool on) { returned.store(on, std::memory_order_relaxed); }

} // namespace app
