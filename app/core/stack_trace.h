#pragma once

#include "app_export.h"

#include <QString>

namespace app {

// The call stack of the caller as text, one frame per line; empty where the platform
// gives none.
APP_EXPORT QString captureStackTrace();

} // namespace app
