#pragma once

#include "app_export.h"

#include <QJsonValue>
#include <QString>

#include <optional>

namespace app {

class JsonWriter;

enum class ProfileSourceType {
    song,
    folder,
    playlist,
    libraryAll,
    libraryArtist,
    libraryAlbum,
    libraryGenre,
    libraryFolder,
    libraryComposer,
    libraryYear,
    libraryPublisher,
    libraryRating,
    libraryPlaylist,
};

APP_EXPORT QString profileSourceTypeName(ProfileSourceType type);
// Exact, case-sensitive match of a value name; none otherwise.
APP_EXPORT std::optional<ProfileSourceType> profileSourceTypeFromName(const QString& name);

// One stored sync source of a device profile.
struct APP_EXPORT ProfileSource {
    ProfileSourceType type = ProfileSourceType::song;
    // Trimmed, never empty once read.
    QString path;

    // Type name, ":" and the normalised path; equal keys are the same source.
    QString key() const;
    // The ten library kinds.
    bool isLibrarySource() const;
    // "Alle Titel", the group's value, or a file or folder path's last piece (the whole
    // path when that piece is empty).
    QString label() const;

    static ProfileSource song(const QString& path) { return {ProfileSourceType::song, path}; }
    static ProfileSource folder(const QString& path) { return {ProfileSourceType::folder, path}; }
    static ProfileSource playlist(const QString& path) { return {ProfileSourceType::playlist, path}; }
    static ProfileSource libraryGroup(ProfileSourceType type, const QString& path) { return {type, path}; }

    // None for a non-object, a blank path or an unknown type; never throws.
    static std::optional<ProfileSource> fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;

    bool operator==(const ProfileSource&) const = default;
};

} // namespace app
