/*
 * Rethrows the stored exception to learn its type and prints its message as a warning; with NDEBUG
 * defined, the error is ignored.
 */
#include "core/task.h"

#include <QtGlobal>

#include <stdexcept>

namespace app::detail {

void reportDroppedError(std::exception_ptr error)
{
#ifndef NDEBUG
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning("Detached step failed: %s", e.what());
    } catch (...) {
        qWarning("Detached step failed with an unknown error");
    }
#else
    Q_UNUSED(error);
#endif
}

} // namespace app::detail
