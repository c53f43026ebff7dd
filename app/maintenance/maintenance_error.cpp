/*
 * Turns a caught failure into display text by rethrowing it, since an exception_ptr can only be
 * told apart by type in catch clauses.
 */
#include "maintenance/maintenance_error.h"

#include "core/http/http_error.h"
#include "core/own_error.h"

namespace app {

QString maintenanceErrorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OwnError& own) {
        return own.message();
    } catch (const HttpError& http) {
        return http.message();
    } catch (...) {
        return describeError(std::current_exception());
    }
}

} // namespace app
