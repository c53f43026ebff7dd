/*
 * Converts a stored sync source to and from JSON and derives its key and its display label.
 * Reading and writing share one name table, so a written type name reads back as the same type.
 * The path is stored as it was given; only the key normalises it.
 */
#include "sync/records/profile_source.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "document/desktop_library_track.h"
#include "sync/records/sync_paths.h"

#include <QJsonObject>

#include <array>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Indexed by the enum's numeric value, so the order must match ProfileSourceType: "playlist" at
// index 2 is ProfileSourceType::playlist. The names are stored, so after a rename fromJson would
// drop sources saved under the old name.
constexpr std::array kTypeNames = {
    "song"_L1,          "folder"_L1,          "playlist"_L1,         "libraryAll"_L1,     "libraryArtist"_L1,
    "libraryAlbum"_L1,  "libraryGenre"_L1,    "libraryFolder"_L1,    "libraryComposer"_L1, "libraryYear"_L1,
    "libraryPublisher"_L1, "libraryRating"_L1, "libraryPlaylist"_L1,
};

} // namespace

QString profileSourceTypeName(ProfileSourceType type) { return kTypeNames[static_cast<size_t>(type)]; }

std::optional<ProfileSourceType> profileSourceTypeFromName(const QString& name)
{
    for (size_t i = 0; i < kTypeNames.size(); ++i) {
        if (name == kTypeNames[i])
            return static_cast<ProfileSourceType>(i);
    }
    return std::nullopt;
}

// operator== compares the raw path, so two sources can share a key and still be unequal.
QString ProfileSource::key() const { return profileSourceTypeName(type) + u':' + normalize(path); }

bool ProfileSource::isLibrarySource() const
{
    // Tests for the three file kinds, so a newly added type counts as a library source unless it
    // is excluded here.
    return type != ProfileSourceType::song && type != ProfileSourceType::folder && type != ProfileSourceType::playlist;
}

QString ProfileSource::label() const
{
    if (type == ProfileSourceType::libraryAll)
        return QStringLiteral("Alle Titel");
    if (isLibrarySource())
        return path;
    const QString last = lastPathPiece(path);
    return last.isEmpty() ? path : last;
}

std::optional<ProfileSource> ProfileSource::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QString path = json::textOr(object.value("path"_L1), QString()).trimmed();
    if (path.isEmpty())
        return std::nullopt;
    const auto type = profileSourceTypeFromName(json::textOr(object.value("type"_L1), QString()));
    if (!type)
        return std::nullopt;
    return ProfileSource{*type, path};
}

void ProfileSource::toJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.field("type"_L1, profileSourceTypeName(type));
    writer.field("path"_L1, path);
    writer.endObject();
}

} // namespace app
