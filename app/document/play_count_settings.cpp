/*
 * Reads, writes and copies the rules for counting a play. fromJson starts from the header's
 * defaults and replaces each field with what the object holds, so a value that is not an object
 * gives plain defaults. toJson writes under the same four keys, and toJsonBytes wraps it with a
 * writer of its own.
 */
#include "document/play_count_settings.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"

#include <QJsonObject>

namespace app {

PlayCountSettings PlayCountSettings::fromJson(const QJsonValue& value)
{
    PlayCountSettings result;
    if (!value.isObject())
        return result;
    const QJsonObject object = value.toObject();
    // The fallbacks passed in these reads repeat the member initialisers in the header. Change
    // both together, or an object lacking a key would read differently from no object at all.
    result.minimumPercent = json::clampedInt(object.value(QLatin1StringView("minimumPercent")), 80, 1, 100);
    result.countCompletedTracks = json::boolOr(object.value(QLatin1StringView("countCompletedTracks")), true);
    result.countAfterManualSeek = json::boolOr(object.value(QLatin1StringView("countAfterManualSeek")), false);
    result.countRepeatedPlayback = json::boolOr(object.value(QLatin1StringView("countRepeatedPlayback")), true);
    return result;
}

void PlayCountSettings::toJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.field(QLatin1StringView("minimumPercent"), minimumPercent);
    writer.field(QLatin1StringView("countCompletedTracks"), countCompletedTracks);
    writer.field(QLatin1StringView("countAfterManualSeek"), countAfterManualSeek);
    writer.field(QLatin1StringView("countRepeatedPlayback"), countRepeatedPlayback);
    writer.endObject();
}

QByteArray PlayCountSettings::toJsonBytes() const
{
    JsonWriter writer;
    toJson(writer);
    return writer.take();
}

PlayCountSettings PlayCountSettings::copyWith(const Changes& changes) const
{
    PlayCountSettings result = *this;
    // An unset change keeps the current value, while a given false or 0 counts as a change.
    result.minimumPercent = changes.minimumPercent.value_or(minimumPercent);
    result.countCompletedTracks = changes.countCompletedTracks.value_or(countCompletedTracks);
    result.countAfterManualSeek = changes.countAfterManualSeek.value_or(countAfterManualSeek);
    result.countRepeatedPlayback = changes.countRepeatedPlayback.value_or(countRepeatedPlayback);
    return result;
}

} // namespace app
