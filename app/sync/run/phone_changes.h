#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "document/music_playlist.h"
#include "sync/phone/phone_api.h"
#include "sync/records/sync_song.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QSet>
#include <QString>

namespace app {

class PageContext;
class SyncState;

// Takes the phone's metadata and playlists into the library when the phone is the master.
// Only the library document changes; no audio file or tag is touched.
class APP_EXPORT PhoneChanges {
public:
    // One library track the phone changed, with the selected song it was found through.
    struct TrackChange {
        qsizetype songIndex = -1;
        qsizetype libraryIndex = -1;
        DesktopLibraryTrack oldTrack;
        DesktopLibraryTrack newTrack;
    };
    // A song of the selection with its library track and phone entry, gathered on the UI
    // thread so the comparison can run on copies.
    struct TrackMatch {
        qsizetype songIndex = -1;
        qsizetype libraryIndex = -1;
        DesktopLibraryTrack track;
        QJsonObject phone;
    };
    struct PlaylistPlan {
        QList<MusicPlaylist> playlists;
        qint64 changes = 0;
    };

    PhoneChanges(PageContext& page, SyncState& sync);

    QCoro::Task<> syncChangesFromPhone();

    // The track with the fields the phone owns taken from its entry; a rating or bpm that
    // is not a number throws json::JsonTypeError.
    static DesktopLibraryTrack takePhoneMetadata(const DesktopLibraryTrack& track, const QJsonObject& phone);
    // Whether the fields the phone owns differ, compared by their text forms.
    static bool phoneFieldsDiffer(const DesktopLibraryTrack& a, const DesktopLibraryTrack& b);
    // The selected songs with a phone entry and a library track, found through the song's
    // path as the library finds it; blocking, for the pool.
    static QList<TrackMatch> matchTracks(const QList<SyncSong>& songs, const QList<DesktopLibraryTrack>& tracks,
                                         const PhoneLibrary& phoneTracks);
    // The changed tracks among the matches; blocking, for the pool.
    static QList<TrackChange> trackChanges(const QList<TrackMatch>& matches);
    // The PC playlists after taking the phone's playlists; entries reach paths only through
    // the songs' source ids. The phone knows only the songs it was sent, so the entries of a
    // PC playlist outside the selection keep their places. A phone playlist named like one
    // of `automaticNames` (lower case: the library's own automatic playlists, which the
    // phone got from us) is no playlist of the phone's. A `playlists` or `tracks` member of
    // the wrong type throws.
    static PlaylistPlan planPlaylists(const QJsonObject& reply, const QList<SyncSong>& songs,
                                      QList<MusicPlaylist> pcPlaylists, qint64 nowMicroseconds, const QString& nowIso,
                                      const QSet<QString>& automaticNames = {});

private:
    PageContext& page_;
    SyncState& sync_;
};

} // namespace app
