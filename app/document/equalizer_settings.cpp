/*
 * Loads, saves and edits the equalizer state, and renders it as a filter string for the audio
 * engine. Loading and withBand force gains into range, while copyWith does not, so its callers
 * must pass values that are already valid. audioFilter formats whatever the fields hold and checks
 * no range itself.
 */
#include "document/equalizer_settings.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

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
    // The shorter length wins: of twelve stored gains the last two are ignored, and with four
    // stored gains bands 4 to 9 keep their initial 0.0.
    const qsizetype used = std::min<qsizetype>(bands.size(), qsizetype(result.bands.size()));
    for (qsizetype i = 0; i < used; ++i)
        result.bands[size_t(i)] = json::clampedReal(bands.at(i), 0.0, -12.0, 12.0);

    // A name we do not know means the gains were set by hand.
    const QString name = json::textOr(object.value(QLatin1StringView("presetName")), QStringLiteral("Flat"));
    // "Custom" is not among presetNames(), so a stored "Custom" also takes this fallback and comes
    // back as itself. The gains are not compared with the named preset.
    result.presetName = presetNames().contains(name) ? name : QStringLiteral("Custom");
    result.enabled = json::boolOr(object.value(QLatin1StringView("enabled")), false);
    // The preamp range is lopsided: it may cut by 12 dB but boost by only 6, unlike the bands,
    // which go 12 both ways.
    result.preamp = json::clampedReal(object.value(QLatin1StringView("preamp")), 0.0, -12.0, 6.0);
    return result;
}

void EqualizerSettings::toJson(JsonWriter& writer) const
{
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

EqualizerSettings EqualizerSettings::copyWith(const Changes& changes) const
{
    EqualizerSettings copy = *this;
    if (changes.enabled)
        copy.enabled = *changes.enabled;
    if (changes.presetName)
        copy.presetName = *changes.presetName;
    if (changes.preamp)
        copy.preamp = *changes.preamp;
    if (changes.bands)
        copy.bands = *changes.bands;
    return copy;
}

EqualizerSettings EqualizerSettings::withBand(int index, double gain) const
{
    EqualizerSettings copy = *this;
    // The name changes on every call, even when the index is out of range and the gains stay as
    // they were.
    copy.presetName = QStringLiteral("Custom");
    if (index >= 0 && index < kBandCount)
        copy.bands[size_t(index)] = std::clamp(gain, -12.0, 12.0);
    return copy;
}

namespace {

// One decimal and a point whatever the locale: the engine parses the C form.
QString decibelText(double value) { return QString::number(value, 'f', 1); }

} // namespace

QString EqualizerSettings::audioFilter() const
{
    QStringList filters;
    // Gains are printed with one decimal, so 0.04 would come out as "0.0" and add a filter that
    // does nothing; such values are left out here and for the bands below.
    if (std::abs(preamp) > 0.05)
        filters << QStringLiteral("volume=") + decibelText(preamp) + QStringLiteral("dB");
    for (int i = 0; i < kBandCount; ++i) {
        const double gain = bands[size_t(i)];
        // With a preamp of -3 and only the first band set, to 4.5, the joined result is
        // "volume=-3.0dB,equalizer=f=60:width_type=o:w=1.0:g=4.5".
        if (std::abs(gain) > 0.05)
            filters << QStringLiteral("equalizer=f=") + QString::number(kBandFrequencies[size_t(i)])
                    + QStringLiteral(":width_type=o:w=1.0:g=") + decibelText(gain);
    }
    return filters.join(u',');
}

QByteArray EqualizerSettings::toJsonBytes() const
{
    JsonWriter writer;
    toJson(writer);
    return writer.take();
}

} // namespace app
