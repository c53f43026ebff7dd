#pragma once

#include "app_export.h"

#include <QString>

namespace app {

// The text after the path's last separator (the platform's; on Windows "/" as well);
// the whole path when it has none.
APP_EXPORT QString lastPathPiece(const QString& path);

} // namespace app
