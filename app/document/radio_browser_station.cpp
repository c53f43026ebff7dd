/*
 * Turns a directory entry or a stored favourite into a station and back. Both come in through
 * fromJson, which trims the texts and fills a missing id or name, so toJson writes those filled
 * values and a later read finds them in place. The keys read and written match, except that
 * changeuuid is only read. streamUrl picks the address from the two stored ones.
 */
#include "document/radio_browser_station.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"

#include <QJsonObject>

#include <limits>

using namespace Qt::StringLiterals;

namespace app {

namespace {

QString trimmedText(const QJsonObject& object, QLatin1StringView key)
{
    return json::textOr(object.value(key), QString()).trimmed();
}

// An integer text (or a whole JSON number) that fits an int; 0 otherwise.
int bitrateOf(const QJsonValue& value)
{
    // The range is tested on the wide value, since narrowing first could turn an oversized number
    // into a plausible bitrate.
    const auto parsed = json::wholeNumber(value);
    if (!parsed || *parsed < std::numeric_limits<int>::min() || *parsed > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(*parsed);
}

} // namespace

RadioBrowserStation RadioBrowserStation::fromJson(const QJsonValue& value)
{
    // Favourites are read as part of the library document: a broken entry makes that
    // document unreadable, so this is a type error rather than a skipped entry.
    if (!value.isObject())
        throw json::JsonTypeError(u"radioFavorites"_s, u"Ungültiger Radio-Browser-Sender"_s);
    const QJsonObject object = value.toObject();
    RadioBrowserStation station;
    station.stationuuid = trimmedText(object, "stationuuid"_L1);
    // The id decides whether two stations are the same, so an entry without a stationuuid borrows
    // its changeuuid. From the next save on, that id stands under stationuuid.
    if (station.stationuuid.isEmpty())
        station.stationuuid = trimmedText(object, "changeuuid"_L1);
    station.name = trimmedText(object, "name"_L1);
    // Trimming came first, so a name of blanks also gets the placeholder.
    if (station.name.isEmpty())
        station.name = u"Unbenannter Radiosender"_s;
    station.url = trimmedText(object, "url"_L1);
    station.resolvedUrl = trimmedText(object, "url_resolved"_L1);
    station.favicon = trimmedText(object, "favicon"_L1);
    station.country = trimmedText(object, "country"_L1);
    station.countrycode = trimmedText(object, "countrycode"_L1).toUpper();
    station.tags = trimmedText(object, "tags"_L1);
    station.codec = trimmedText(object, "codec"_L1);
    station.bitrate = bitrateOf(object.value("bitrate"_L1));
    return station;
}

void RadioBrowserStation::toJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.field("stationuuid"_L1, stationuuid);
    writer.field("name"_L1, name);
    writer.field("url"_L1, url);
    writer.field("url_resolved"_L1, resolvedUrl);
    writer.field("favicon"_L1, favicon);
    writer.field("country"_L1, country);
    writer.field("countrycode"_L1, countrycode);
    writer.field("tags"_L1, tags);
    writer.field("codec"_L1, codec);
    writer.field("bitrate"_L1, bitrate);
    writer.endObject();
}

QByteArray RadioBrowserStation::toJsonBytes() const
{
    JsonWriter writer;
    toJson(writer);
    return writer.take();
}

QString RadioBrowserStation::streamUrl() const
{
    // A resolved address of blanks was trimmed to empty on reading, so it falls back to url as
    // well.
    return resolvedUrl.isEmpty() ? url : resolvedUrl;
}

} // namespace app
