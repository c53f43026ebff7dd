#pragma once

#include "app_export.h"

#include <QString>

namespace app {

class SyncState;

// Values the sync screens derive from the run's fields, computed here once for all of them.
struct SyncProgressPair {
    qint64 processed = 0;
    qint64 total = 0;
};

// A phone is connected and songs are selected.
APP_EXPORT bool syncReady(const SyncState& sync);
// The songs, or during the metadata step the checked of all tracks to check.
APP_EXPORT SyncProgressPair syncProgressPair(const SyncState& sync);
// The run's fraction while it runs or has processed songs; otherwise 0.
APP_EXPORT double syncBarValue(const SyncState& sync);
// The bar value as whole percent.
APP_EXPORT int syncPercent(const SyncState& sync);
// The icon of the message box: what the run or its last status says.
APP_EXPORT QString syncMessageIcon(const SyncState& sync);
APP_EXPORT QString syncMessageIcon(bool running, const QString& status);
// Icon names the message box uses.
inline constexpr const char* kSyncIcon = "sync";
inline constexpr const char* kErrorIcon = "error";
inline constexpr const char* kStopIcon = "stop_circle";
inline constexpr const char* kDoneIcon = "check_circle";
inline constexpr const char* kInfoIcon = "info";
// Whether a log line belongs to the sync log.
APP_EXPORT bool syncLogLineMatches(const QString& line);

} // namespace app
