#pragma once

// The playlist room of the library: own and auto playlists, their dialogs, playlist files
// and their import, the playlists page and the sidebar section.

#include "app_export.h"

#include "document/auto_playlist.h"
#include "document/desktop_library_track.h"
#include "document/music_playlist.h"
#include "library/mixes/generated_mix.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace app {

class PageContext;

// The record at `position` when it has the id, else the first with it; -1 when there is none.
template<typename Playlist>
qsizetype playlistIndex(const QList<Playlist>& lists, qsizetype position, const QString& id)
{
    if (position >= 0 && position < lists.size() && lists[position].id == id)
        return position;
    for (qsizetype i = 0; i < lists.size(); ++i) {
        if (lists[i].id == id)
            return i;
    }
    return -1;
}

// The own and automatic playlists and the generated mixes.
class APP_EXPORT LibraryPlaylists {
public:
    explicit LibraryPlaylists(PageContext& page);

    QList<MusicPlaylist> musicPlaylists;
    QList<AutoPlaylist> autoPlaylists;
    QList<GeneratedMix> generatedMixes; // composed at start-up, never stored

    // Each acts on one record: the one at `position` when it still has the id, else the
    // first with it (documents can hold two playlists with one id).
    // Removes at once, without a question, then saves.
    void removeMusicPlaylist(const QString& id, qsizetype position = -1);
    void removeAutoPlaylist(const QString& id, qsizetype position = -1);
    // What the trash icons do: ask first, naming the list and its titles ("Abbrechen" is
    // the default), then remove the record that still has the id.
    void askRemoveMusicPlaylist(const QString& id, qsizetype position = -1);
    void askRemoveAutoPlaylist(const QString& id, qsizetype position = -1);
    // Opens the playlist's edit dialog.
    void editMusicPlaylist(const QString& id, qsizetype position = -1);
    void editAutoPlaylist(const QString& id, qsizetype position = -1);

    // A fresh id for an own or rule-based auto playlist: the clock's microseconds as decimal
    // text, counted up while a playlist of either kind has it.
    QString newPlaylistId() const;
    // The library tracks that satisfy the list's rules, in library order.
    QList<DesktopLibraryTrack> matchingAutoPlaylist(const AutoPlaylist& list) const;
    // The library tracks that file references name: by normalised path, else by file name;
    // each track once, in reference order.
    QList<DesktopLibraryTrack> resolveImportedPlaylistTracks(const QStringList& references) const;
    // Recomputes every auto playlist's track list; saves when something changed and `save`.
    QCoro::Task<> refreshAutoPlaylists(bool save = true);
    // Chooses playlist files and imports them as own or file-based auto playlists.
    QCoro::Task<> importLibraryPlaylists();

private:
    template<typename Playlist>
    QCoro::Task<> askRemovePlaylist(QList<Playlist> LibraryPlaylists::*lists, QString id, qsizetype position);
    // What the rules compare, per library track, computed once per library revision.
    struct RuleKeys {
        quint64 revision = ~quint64(0);
        bool yearsBuilt = false;
        bool artistsBuilt = false;
        bool genresBuilt = false;
        std::vector<std::optional<qint64>> years;
        QStringList lowerArtists;
        std::vector<int> genreIds;
        QStringList genreNames;
    };
    const RuleKeys& ruleKeysFor(const AutoPlaylist& list) const;
    // Library indexes of the tracks that match, in library order.
    std::vector<qsizetype> matchingIndexes(const AutoPlaylist& list) const;
    // The library index of the latest track whose file name, lower-cased, is the name; -1
    // for none.
    qsizetype trackIndexForFileName(const QString& lowerCasedName) const;

    PageContext& page_;
    mutable RuleKeys ruleKeys_;
    // An open-addressing table of the lower-cased file names' hashes with their track's
    // index; names are compared only on a hash match, so building it copies no text.
    struct NameSlot {
        quint32 hash = 0;
        qint32 index = -1; // -1: empty
    };
    mutable std::vector<NameSlot> fileNameIndex_;
    mutable quint64 fileNameIndexRevision_ = ~quint64(0);
};

} // namespace app
