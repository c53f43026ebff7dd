/*
 * Turns equalizer settings into JSON and back. Reading starts from a default-constructed object
 * and overwrites its fields one by one, so a value that is not an object simply gives the
 * defaults. Writing goes through a JsonWriter: either one the caller is already filling, or a
 * local one whose bytes are returned.
 */
#include "shell/document/equalizer_settings.h"

#include "core/json_read.h"
#include "core/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace app {

const QStringList& EqualizerSettings::presetNames()
{
    static const QStringList names{
        QStringLiteral("Flat"),
        QStringLiteral("Bass Boost"),
        QStringLiteral("Rock"),
        QStringLiteral("Pop"),
        QStringLiteral("Dance / Electronic"),
        QStringLiteral("Hip-Hop"),
        QStringLiteral("Jazz"),
        QStringLiteral("Classical"),
        QStringLiteral("Vocal"),
        QStringLiteral("Loudness"),
    };
    return names;
}

EqualizerSettings EqualizerSettings::fromJson(const QJsonValue& value)
{
    EqualizerSettings result;
    if (!value.isObject())
        return result;
    const QJsonObject object = value.toObject();

    const QJsonArray bands = json::list(object, QLatin1StringView("bands"));
    // The array has ten slots. A list of 12 entries is cut to its first 10; a list of 4 sets
    // indexes 0 to 3 and leaves the others at 0.0.
    const qsizetype used = std::min<qsizetype>(bands.size(), qsizetype(result.bands.size()));
    for (qsizetype i = 0; i < used; ++i)
        result.bands[size_t(i)] = json::clampedReal(bands.at(i), 0.0, -12.0, 12.0);

    // A name we do not know means the gains were set by hand.
    const QString name = json::textOr(object.value(QLatin1StringView("presetName")), QStringLiteral("Flat"));
    // "Custom" is not in presetNames(), so a saved "Custom" takes the fallback and comes back
    // unchanged. The comparison is case-sensitive: "rock" also ends up as "Custom".
    result.presetName = presetNames().contains(name) ? name : QStringLiteral("Custom");
    result.enabled = json::boolOr(object.value(QLatin1StringView("enabled")), false);
    result.preamp = json::clampedReal(object.value(QLatin1StringView("preamp")), 0.0, -12.0, 6.0);
    return result;
}

void EqualizerSettings::toJson(JsonWriter& writer) const
{
    // No key is written for the object itself, so a caller that nests it in a larger object has to
    // write the key first.
    writer.beginObject();
    writer.field(QLatin1StringView("enabled"), enabled);
    writer.field(QLatin1StringView("presetName"), presetName);
    writer.field(QLatin1StringView("preamp"), preamp);
    writer.key(QLatin1StringView("bands"));
    writer.beginArray();
    for (const double gain : bands)
        writer.value(gain);
    writer.endArray();
    writer.endObject();
}

QByteArray EqualizerSettings::toJsonBytes() const
{
    JsonWriter writer;
    toJson(writer);
    return writer.take();
}

} // namespace app
