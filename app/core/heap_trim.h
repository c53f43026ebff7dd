#pragma once

#include "app_export.h"

namespace app {

// Hands freed heap memory back to the system where the C library keeps it (glibc keeps the
// free pages of a large job's temporaries resident); a no-op elsewhere. It walks the heap,
// so it belongs in the pool, after a large job has dropped its data.
APP_EXPORT void returnFreedHeap();

// Benchmarks compare with and without it; on by default.
APP_EXPORT void setFreedHeapReturned(bool on);

} // namespace app
