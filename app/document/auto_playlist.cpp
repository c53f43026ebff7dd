/*
 * Converts an auto playlist between its JSON object and the struct. fromJson refuses a value
 * without a usable id or name, then reads the rules leniently: a year or rating that is no whole
 * int becomes an unset rule. toJson writes the same keys into the caller's writer, so the playlist
 * can sit inside the library document; toJsonBytes gives it a writer of its own.
 */
#include "document/auto_playlist.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <limits>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// A whole number that fits an int; anything else (also 1990.5, true, "abc") is none.
std::optional<int> optionalInt(const QJsonValue& value)
{
    const auto parsed = json::wholeNumber(value);
    // The range is tested before the cast, so 3000000000 gives none instead of a wrapped negative
    // year.
    if (!parsed || *parsed < std::numeric_limits<int>::min() || *parsed > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*parsed);
}

} // namespace

std::optional<AutoPlaylist> AutoPlaylist::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    AutoPlaylist playlist;
    playlist.id = json::textOr(object.value("id"_L1), QString());
    // Trimmed before the check below, so a name of three spaces counts as empty and the playlist
    // is refused; the id is tested exactly as stored.
    playlist.name = json::textOr(object.value("name"_L1), QString()).trimmed();
    if (playlist.id.isEmpty() || playlist.name.isEmpty())
        return std::nullopt;
    for (const QJsonValue& genre : json::list(object, "genres"_L1))
        playlist.genres.insert(json::textForm(genre));
    playlist.yearFrom = optionalInt(object.value("yearFrom"_L1));
    playlist.yearTo = optionalInt(object.value("yearTo"_L1));
    playlist.artistContains = json::textOr(object.value("artistContains"_L1), QString());
    playlist.minimumRating = optionalInt(object.value("minimumRating"_L1));
    const QJsonArray paths = json::list(object, "trackPaths"_L1);
    playlist.trackPaths.reserve(paths.size());
    for (const QJsonValue& path : paths)
        playlist.trackPaths.append(json::textForm(path));
    playlist.sourcePlaylistPath = json::textOr(object.value("sourcePlaylistPath"_L1), QString());
    return playlist;
}

void AutoPlaylist::toJson(JsonWriter& writer) const
{
    writer.beginObject();
    // The keys must match those read in fromJson, or the field falls back to its default on the
    // next load.
    writer.field("id"_L1, id);
    writer.field("name"_L1, name);
    writer.key("genres"_L1);
    writer.stringList(genres.items());
    writer.field("yearFrom"_L1, yearFrom);
    writer.field("yearTo"_L1, yearTo);
    writer.field("artistContains"_L1, artistContains);
    writer.field("minimumRating"_L1, minimumRating);
    writer.key("trackPaths"_L1);
    writer.stringList(trackPaths);
    writer.field("sourcePlaylistPath"_L1, sourcePlaylistPath);
    writer.endObject();
}

QByteArray AutoPlaylist::toJsonBytes() const
{
    JsonWriter writer;
    toJson(writer);
    return writer.take();
}

} // namespace app
