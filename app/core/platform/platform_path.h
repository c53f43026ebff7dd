#pragma once

#include "app_export.h"

#include <QString>
#include <QStringList>

namespace app {

// The separator of paths we build and split: "\" on Windows, "/" elsewhere.
APP_EXPORT QChar pathSeparator();
// Joins the pieces with the platform separator, without doubling one at a seam.
APP_EXPORT QString joinPath(const QString& folder, const QString& name);
// Splits at the platform separator; pieces are kept as they are, empty ones included.
APP_EXPORT QStringList splitPath(const QString& path);

} // namespace app
