#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace app {

class PageContext;

// One field of the metadata editor: its key, its label and whether it takes numbers.
struct TrackEditorField {
    const char* key;
    const char* label;
    bool numeric;
};

// The editor's 13 fields in dialog order.
APP_EXPORT const QList<TrackEditorField>& trackEditorFields();

// The text the editor shows for a field key; empty for an unknown key.
APP_EXPORT QString trackFieldValue(const DesktopLibraryTrack& track, const QString& key);

inline constexpr auto kPlaybackRangeMessage = "Bitte gültige Zeiten eingeben: MM:SS oder H:MM:SS. Das Ende muss "
                                              "nach dem Start und innerhalb der Titeldauer liegen.";

// The key of the range field that makes the playback range invalid ("playbackStart" or
// "playbackEnd"); empty when the range is valid.
APP_EXPORT QString invalidPlaybackRangeField(const DesktopLibraryTrack& track, const QMap<QString, QString>& values);

// The track with the editor's texts applied (an absent key keeps the track's value); none
// when the playback range is invalid.
APP_EXPORT std::optional<DesktopLibraryTrack> editedTrackMetadata(const DesktopLibraryTrack& track,
                                                                 const QMap<QString, QString>& values);

// Applies the editor's texts: writes an MP3 file's tag first, then the library entry, the
// selected track and the first queue entry of the file, refreshes the auto playlists and
// saves. Messages go to the snack bar.
APP_EXPORT QCoro::Task<> saveTrackMetadata(PageContext& page, DesktopLibraryTrack track,
                                           QMap<QString, QString> values);

} // namespace app
