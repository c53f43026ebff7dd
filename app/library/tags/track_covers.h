#pragma once

#include "app_export.h"

#include "library/tags/id3_tags.h"

#include <QString>

// A track's cover: an image file in its folder, else the first embedded picture written
// out to the covers folder.
namespace app {

// Where extracted pictures go: "zorviks_music_sync_covers" in the system temporary folder
// on Windows, in the user's cache folder elsewhere (/tmp is emptied at boot).
APP_EXPORT QString coversFolder();

// The file name of a track's extracted picture: the Base64url form (without "=") of the
// UTF-8 path, as stored, plus "." and the extension. When that would exceed 240
// characters, the lower-case hexadecimal SHA-256 of the same bytes replaces the Base64url
// form, keeping within the file-system limit of 255 bytes.
APP_EXPORT QString coverFileName(const QString& trackPath, const QString& extension);

// The first of folder.jpg, folder.jpeg, cover.jpg, cover.jpeg, front.jpg, front.jpeg,
// cover.png, folder.png that exists beside the track; empty when none does. A failed
// existence test (other than "not found") throws FileSystemError.
APP_EXPORT QString findTrackCover(const QString& trackPath);

// Whether a file name is one of those folder image names (letter case aside).
APP_EXPORT bool isFolderCoverName(const QString& fileName);

// Writes the picture to the track's file in the covers folder (replacing it) and returns
// its path; empty on any failure.
APP_EXPORT QString writeExtractedCover(const QString& trackPath, const EmbeddedPicture& picture);

// The track's first embedded picture, written out; empty when there is none or on any
// failure.
APP_EXPORT QString extractEmbeddedCover(const QString& trackPath);

} // namespace app
