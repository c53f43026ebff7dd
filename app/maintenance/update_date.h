#pragma once

#include "app_export.h"

#include <QString>

namespace app {

// An ISO-8601 time as local "dd.MM.yyyy HH:mm"; "unbekannt" when it does not parse.
APP_EXPORT QString formatUpdateDate(const QString& iso);

} // namespace app
