#pragma once

#include "app_export.h"

#include <QString>

#include <chrono>

namespace app {

// Whole minutes (unbounded), ":" and two-digit seconds; fractions are dropped.
APP_EXPORT QString formatDuration(std::chrono::milliseconds duration);
// Bytes below 1024, then KB and MB with one decimal and GB with two, in steps of 1024.
APP_EXPORT QString formatBytes(qint64 bytes);

} // namespace app
