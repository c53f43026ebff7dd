#pragma once

#include "app_export.h"

#include "document/auto_playlist.h"
#include "document/music_playlist.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace app {

class LibraryTrackStore;

// The track counts the playlists page shows ("n Titel"), kept between its builds: each count
// is a lookup per path, and hundreds of lists of hundreds of paths take longer to count than
// the page takes to build. A count is reused while the library's set of paths is unchanged
// (edits that keep a track's path, such as play counts and ratings, leave it) and the list
// under that id holds the same paths; anything else is counted again.
class APP_EXPORT PlaylistTrackCounts {
public:
    // store.countTracksForPaths(trackPaths) for each own, then each auto playlist. Keeps
    // only these lists' counts afterwards.
    std::vector<qsizetype> counts(const LibraryTrackStore& store, const QList<MusicPlaylist>& own,
                                  const QList<AutoPlaylist>& automatic);

private:
    struct Entry {
        QStringList paths;
        qsizetype count = 0;
    };
    using Entries = QHash<QString, Entry>; // by playlist id

    quint64 pathsRevision_ = ~quint64(0);
    Entries own_;
    Entries automatic_;
};

} // namespace app
