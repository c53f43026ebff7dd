#pragma once

#include "app_export.h"

#include <QString>

namespace app {

// What happens when this trusted phone is found automatically.
enum class AutoSyncMode { off, preview, ask, automatic };
// Which needed songs go first when the phone's storage is short.
enum class SyncPriority { sourceOrder, rating, recentlyPlayed, playlists };

APP_EXPORT QString autoSyncModeName(AutoSyncMode mode);
// Exact, case-sensitive; off for anything else.
APP_EXPORT AutoSyncMode autoSyncModeFromName(const QString& name);
APP_EXPORT QString syncPriorityName(SyncPriority priority);
// Exact, case-sensitive; sourceOrder for anything else.
APP_EXPORT SyncPriority syncPriorityFromName(const QString& name);

} // namespace app
