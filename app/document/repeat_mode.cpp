/*
 * Maps the repeat modes to the names they are stored under, back again, and to the next mode of
 * the cycle.
 */
#include "document/repeat_mode.h"

namespace app {

QString repeatModeName(RepeatMode mode)
{
    switch (mode) {
    case RepeatMode::off:
        return QStringLiteral("off");
    case RepeatMode::all:
        return QStringLiteral("all");
    case RepeatMode::one:
        return QStringLiteral("one");
    }
    // Reached only by a value outside the enumerators; it gets the same result as an unknown name
    // does in repeatModeFromName.
    return QStringLiteral("off");
}

RepeatMode repeatModeFromName(const QString& name)
{
    if (name == QLatin1StringView("all"))
        return RepeatMode::all;
    if (name == QLatin1StringView("one"))
        return RepeatMode::one;
    return RepeatMode::off;
}

RepeatMode nextRepeatMode(RepeatMode mode)
{
    switch (mode) {
    case RepeatMode::off:
        return RepeatMode::all;
    case RepeatMode::all:
        return RepeatMode::one;
    case RepeatMode::one:
        return RepeatMode::off;
    }
    return RepeatMode::off;
}

} // namespace app
