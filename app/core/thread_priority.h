#pragma once

#include "app_export.h"

namespace app {

// Puts the calling (pool) thread behind the UI thread: on a machine whose cores are all busy,
// a long job's threads would otherwise take turns with the UI thread, and each of its turns
// would wait for a time slice of theirs. Once per thread is enough; later calls cost a system
// call and change nothing.
APP_EXPORT void lowerCurrentThreadPriority();

} // namespace app
