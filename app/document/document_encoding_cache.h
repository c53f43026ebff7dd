#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "document/music_playlist.h"

#include <QByteArray>
#include <QList>

#include <vector>

namespace app {

class JsonWriter;

// The encoded JSON of the large parts of a library document (the tracks in runs of a few
// hundred, each own playlist), kept from one save to the next: a save after one edit
// encodes only the run or playlist that changed and copies the rest. A run counts as
// unchanged when it holds the very same track records, a playlist when its values are
// equal; the bytes are always those of a fresh encoding.
// Used by one thread at a time.
class APP_EXPORT DocumentEncodingCache {
public:
    // Writes the array as DesktopLibraryTrack::toJson of each track in turn would.
    void writeTracks(JsonWriter& writer, const QList<DesktopLibraryTrack>& tracks);
    // Writes the array as MusicPlaylist::toJson of each playlist in turn would.
    void writePlaylists(JsonWriter& writer, const QList<MusicPlaylist>& playlists);

private:
    struct TrackRun {
        QList<DesktopLibraryTrack> tracks;
        QByteArray json;
    };
    struct EncodedPlaylist {
        MusicPlaylist playlist;
        QByteArray json;
    };
    std::vector<TrackRun> trackRuns_;
    std::vector<EncodedPlaylist> playlists_;
};

} // namespace app
