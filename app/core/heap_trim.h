#pragma once

#include "app_export.h"

namespace app {

// Hands freed heap memory back to the system where the C library keeps it (glibc keeps the
// free pages of a large job's temporaries resident, in the arena of the pool thread that made
// them); a no-op elsewhere. It walks the heap, so it belongs in the pool, after a large job
// has dropped its data. Calls that meet a running trim are folded into it.
APP_EXPORT void returnFreedHeap();

// The same as a pool job queued behind the ones waiting, so that what they free goes back too;
// for the end of a large job (a library fetch, a scan, an import). A request already waiting
// covers the next.
APP_EXPORT void returnFreedHeapSoon();

// Benchmarks compare with and without it; on by default.
APP_EXPORT void setFreedHeapReturned(bool on);

} // namespace app
