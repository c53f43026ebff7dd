#pragma once

#include "app_export.h"

#include <cstddef>
#include <functional>

namespace app {

// Runs chunk(i) for every i below `chunks`, on this thread and, with `helpers` above zero, on
// up to that many threads of the work pool besides; returns once every chunk has run. The
// chunks are taken in turn, so the work ends even while the pool is busy elsewhere, and a
// pool thread that comes late takes none. For work that mostly waits for memory: threads
// wait side by side. The chunks must not touch one another's data.
APP_EXPORT void runSharedChunks(std::size_t chunks, int helpers, const std::function<void(std::size_t)>& chunk);

} // namespace app
