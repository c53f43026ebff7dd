/*
 * Moves the player options between JSON and the struct, and makes changed copies. Reading is
 * lenient for the two switches but strict for the crossfade, whose wrong type makes fromJson throw
 * instead of returning settings. toJsonBytes goes through toJson, so both give the same keys.
 */
#include "document/playback_settings.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"

#include <QJsonObject>

namespace app {

PlaybackSettings PlaybackSettings::fromJson(const QJsonValue& value)
{
    PlaybackSettings result;
    if (!value.isObject())
        return result;
    const QJsonObject object = value.toObject();
    result.loudnessNormalization = json::boolOr(object.value(QLatin1StringView("loudnessNormalization")), false);
    result.gaplessPlayback = json::boolOr(object.value(QLatin1StringView("gaplessPlayback")), true);
    // Only a JSON number is accepted here; any other type fails the whole read.
    const qint64 crossfade = json::truncatedNumber(object, QLatin1StringView("crossfadeSeconds")).value_or(0);
    // Clamping happens in 64 bits before the cast, so a huge number ends at 8 instead of wrapping:
    // 4294967299 would otherwise narrow to 3.
    result.crossfadeSeconds = static_cast<int>(json::clamp<qint64>(crossfade, 0, 8));
    return result;
}

void PlaybackSettings::toJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.field(QLatin1StringView("loudnessNormalization"), loudnessNormalization);
    writer.field(QLatin1StringView("gaplessPlayback"), gaplessPlayback);
    writer.field(QLatin1StringView("crossfadeSeconds"), crossfadeSeconds);
    writer.endObject();
}

QByteArray PlaybackSettings::toJsonBytes() const
{
    JsonWriter writer;
    toJson(writer);
    return writer.take();
}

PlaybackSettings PlaybackSettings::copyWith(const Changes& changes) const
{
    PlaybackSettings result = *this;
    result.loudnessNormalization = changes.loudnessNormalization.value_or(loudnessNormalization);
    result.gaplessPlayback = changes.gaplessPlayback.value_or(gaplessPlayback);
    // A given 0 turns the crossfade off; only an unset value keeps the present one.
    result.crossfadeSeconds = changes.crossfadeSeconds.value_or(crossfadeSeconds);
    return result;
}

} // namespace app
