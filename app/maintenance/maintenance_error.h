#pragma once

#include "app_export.h"

#include <QString>

#include <exception>

namespace app {

// The text an update or backup failure shows after its prefix: the error's own message,
// ours without "Exception: " in front.
APP_EXPORT QString maintenanceErrorText(std::exception_ptr error);

} // namespace app
