/*
 * Reads and writes a user's playlist as JSON. An entry without a usable id or name is refused as a
 * whole, while the paths are taken over as text without checking that they exist.
 */
#include "document/music_playlist.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace app {

std::optional<MusicPlaylist> MusicPlaylist::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    MusicPlaylist playlist;
    playlist.id = json::textOr(object.value("id"_L1), QString());
    // Trimming comes before the empty check, so a name of spaces alone is refused and " Mix " is
    // kept as "Mix".
    playlist.name = json::textOr(object.value("name"_L1), QString()).trimmed();
    if (playlist.id.isEmpty() || playlist.name.isEmpty())
        return std::nullopt;
    // A null element is kept as its text form "null", like any other element.
    const QJsonArray paths = json::list(object, "trackPaths"_L1);
    playlist.trackPaths.reserve(paths.size());
    for (const QJsonValue& path : paths)
        playlist.trackPaths.append(json::textForm(path));
    // The creation time is not validated; without one the playlist still loads, with this field
    // empty.
    playlist.createdAtIso = json::textOr(object.value("createdAtIso"_L1), QString());
    return playlist;
}

void MusicPlaylist::toJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.field("id"_L1, id);
    writer.field("name"_L1, name);
    writer.key("trackPaths"_L1);
    writer.stringList(trackPaths);
    writer.field("createdAtIso"_L1, createdAtIso);
    writer.endObject();
}

QByteArray MusicPlaylist::toJsonBytes() const
{
    JsonWriter writer;
    toJson(writer);
    return writer.take();
}

} // namespace app
