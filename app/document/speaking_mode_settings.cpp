/*
 * Reads, writes and copies the Speaking Mode settings, and brings older records to the current
 * threshold scale while reading. fromJson normalises the program list, limits the numbers and
 * marks the result with the current version, so a record that is saved again is not capped a
 * second time. copyWith does none of this checking; values given there are limited only when the
 * saved record is next read.
 */
#include "document/speaking_mode_settings.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace app {

namespace {

// This number also stands as a literal in copyWith and as the default in the header; the three
// have to change together.
constexpr int currentSensitivityVersion = 2;
constexpr double lowestThreshold = 0.003;
constexpr double highestThreshold = 0.6;

} // namespace

SpeakingModeSettings SpeakingModeSettings::fromJson(const QJsonValue& value)
{
    // The fallbacks come from a default-constructed record, so the header stays the one place for
    // default values.
    const SpeakingModeSettings defaults;
    SpeakingModeSettings result;
    if (!value.isObject())
        return result;
    const QJsonObject object = value.toObject();
    const auto field = [&object](const char* key) { return object.value(QLatin1StringView(key)); };

    QStringList names;
    for (const QJsonValue& entry : json::list(object, QLatin1StringView("watchedProcessExecutables"))) {
        // Lower case comes before sorting, so names differing only in case end up as one: "
        // Foo.exe" and "foo.exe" give a single "foo.exe".
        QString name = json::textForm(entry).trimmed().toLower();
        if (!name.isEmpty())
            names.append(std::move(name));
    }
    // std::unique drops only neighbouring duplicates, so the list must be sorted first. The fixed
    // order also makes two records with the same programs compare equal.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    result.watchedProcessExecutables = std::move(names);

    // Thresholds saved on the older scale are capped at today's defaults.
    const qint64 storedVersion = json::wholeNumber(field("sensitivityVersion")).value_or(1);
    // A record without a readable version counts as version 1. With the microphone default of
    // 0.03, a stored 0.2 becomes 0.03 in version 1 but stays 0.2 in version 2; a stored 0.01 stays
    // 0.01 in both. The range limit comes first, so 0.9 in version 2 becomes 0.6.
    const auto threshold = [&](const char* key, double fallback) {
        const double clamped = json::clampedReal(field(key), fallback, lowestThreshold, highestThreshold);
        return storedVersion <= 1 ? std::min(clamped, fallback) : clamped;
    };
    result.microphoneThreshold = threshold("microphoneThreshold", defaults.microphoneThreshold);
    result.externalAudioThreshold = threshold("externalAudioThreshold", defaults.externalAudioThreshold);

    result.enabled = json::boolOr(field("enabled"), defaults.enabled);
    result.microphoneEnabled = json::boolOr(field("microphoneEnabled"), defaults.microphoneEnabled);
    result.externalAudioEnabled = json::boolOr(field("externalAudioEnabled"), defaults.externalAudioEnabled);
    result.communicationOnly = json::boolOr(field("communicationOnly"), defaults.communicationOnly);

    // The limits here hold for stored values only; the fallbacks from the defaults already lie
    // within them.
    result.duckPercent = json::clampedInt(field("duckPercent"), defaults.duckPercent, 5, 90);
    result.attackMillis = json::clampedInt(field("attackMillis"), defaults.attackMillis, 50, 1000);
    result.releaseMillis = json::clampedInt(field("releaseMillis"), defaults.releaseMillis, 150, 3000);
    result.holdMillis = json::clampedInt(field("holdMillis"), defaults.holdMillis, 0, 3000);

    // The next save stores the migrated thresholds on the current scale.
    result.sensitivityVersion = currentSensitivityVersion;
    return result;
}

void SpeakingModeSettings::toJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.field(QLatin1StringView("enabled"), enabled);
    writer.field(QLatin1StringView("microphoneEnabled"), microphoneEnabled);
    writer.field(QLatin1StringView("externalAudioEnabled"), externalAudioEnabled);
    writer.field(QLatin1StringView("communicationOnly"), communicationOnly);
    // The list needs its key written separately, directly before the values, to keep the pair
    // together in the object.
    writer.key(QLatin1StringView("watchedProcessExecutables"));
    writer.stringList(watchedProcessExecutables);
    writer.field(QLatin1StringView("sensitivityVersion"), sensitivityVersion);
    writer.field(QLatin1StringView("microphoneThreshold"), microphoneThreshold);
    writer.field(QLatin1StringView("externalAudioThreshold"), externalAudioThreshold);
    writer.field(QLatin1StringView("duckPercent"), duckPercent);
    writer.field(QLatin1StringView("attackMillis"), attackMillis);
    writer.field(QLatin1StringView("releaseMillis"), releaseMillis);
    writer.field(QLatin1StringView("holdMillis"), holdMillis);
    writer.endObject();
}

QByteArray SpeakingModeSettings::toJsonBytes() const
{
    JsonWriter writer;
    toJson(writer);
    return writer.take();
}

SpeakingModeSettings SpeakingModeSettings::copyWith(const Changes& changes) const
{
    SpeakingModeSettings result = *this;
    result.enabled = changes.enabled.value_or(enabled);
    result.microphoneEnabled = changes.microphoneEnabled.value_or(microphoneEnabled);
    result.externalAudioEnabled = changes.externalAudioEnabled.value_or(externalAudioEnabled);
    result.communicationOnly = changes.communicationOnly.value_or(communicationOnly);
    // A given list replaces the old one whole and is stored as passed, without trimming, lower
    // case or sorting. Until it has been saved and read again, it can therefore differ from its
    // reread form.
    result.watchedProcessExecutables = changes.watchedProcessExecutables.value_or(watchedProcessExecutables);
    // Changes has no version field, so the caller cannot pick a scale; given thresholds are taken
    // to be on the current one.
    result.sensitivityVersion = 2;
    result.microphoneThreshold = changes.microphoneThreshold.value_or(microphoneThreshold);
    result.externalAudioThreshold = changes.externalAudioThreshold.value_or(externalAudioThreshold);
    result.duckPercent = changes.duckPercent.value_or(duckPercent);
    result.attackMillis = changes.attackMillis.value_or(attackMillis);
    result.releaseMillis = changes.releaseMillis.value_or(releaseMillis);
    result.holdMillis = changes.holdMillis.value_or(holdMillis);
    return result;
}

} // namespace app
