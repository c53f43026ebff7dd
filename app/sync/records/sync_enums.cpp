/*
 * Converts the two sync settings between enum values and their stored names. Both directions use
 * the array position as the enum value, so each table must keep the declaration order of its enum.
 */
#include "sync/records/sync_enums.h"

#include <array>

using namespace Qt::StringLiterals;

namespace app {

namespace {

constexpr std::array kModeNames = {"off"_L1, "preview"_L1, "ask"_L1, "automatic"_L1};
constexpr std::array kPriorityNames = {"sourceOrder"_L1, "rating"_L1, "recentlyPlayed"_L1, "playlists"_L1};

template<typename Enum, size_t N>
Enum byName(const std::array<QLatin1StringView, N>& names, const QString& name, Enum fallback)
{
    // "ask" matches index 2 of kModeNames and becomes AutoSyncMode::ask; "Ask" matches nothing and
    // gives the fallback.
    for (size_t i = 0; i < N; ++i) {
        if (name == names[i])
            return static_cast<Enum>(i);
    }
    return fallback;
}

} // namespace

QString autoSyncModeName(AutoSyncMode mode) { return kModeNames[static_cast<size_t>(mode)]; }

AutoSyncMode autoSyncModeFromName(const QString& name) { return byName(kModeNames, name, AutoSyncMode::off); }

QString syncPriorityName(SyncPriority priority) { return kPriorityNames[static_cast<size_t>(priority)]; }

SyncPriority syncPriorityFromName(const QString& name)
{
    return byName(kPriorityNames, name, SyncPriority::sourceOrder);
}

} // namespace app
