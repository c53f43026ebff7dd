/*
 * Creates the shared pool at the first call.
 */
#include "core/run_in_pool.h"

namespace app {

QThreadPool& workPool()
{
    static QThreadPool pool;
    return pool;
}

} // namespace app
