#pragma once

#include "app_export.h"

#include "library/playlists/playlist_file.h"
#include "sync/records/sync_song.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace app {

class JsonWriter;

// The songs a playlist object is resolved against, indexed once for every playlist of a
// request: by normalised source path (a later song replaces an earlier one), and the
// encoded list of every distinct normalised path in first-seen order.
class APP_EXPORT SyncSongIndex {
public:
    explicit SyncSongIndex(const QList<SyncSong>& songs);

    const SyncSong* find(const QString& normalizedPath) const;
    const QByteArray& knownPathsJson() const { return knownPathsJson_; }

private:
    const QList<SyncSong>& songs_;
    QHash<QString, qsizetype> byPath_;
    QByteArray knownPathsJson_;
};

// One playlist of the sync selection: a name and the files it lists, which the phone
// recreates from the songs it holds. Never stored.
struct APP_EXPORT SyncPlaylist {
    QString name;
    // A playlist file's path, or "profile:" + a library playlist key.
    QString sourcePath;
    // Normalised paths, in playlist order.
    QStringList entries;

    // The file's name less a final .m3u, .m3u8 or .pls (any case); the files normalised.
    static SyncPlaylist fromFileOnly(const QString& file, const QStringList& files);
    // The files a playlist file names; the library's reader does the work.
    static QCoro::Task<PlaylistFileRead> referencedFiles(QString path) { return app::referencedFiles(std::move(path)); }

    // The playlist object; with `allowedSourceIds`, only songs whose id it holds.
    void toJson(JsonWriter& writer, const SyncSongIndex& songs, const QSet<QString>* allowedSourceIds = nullptr) const;
    QByteArray toJsonBytes(const QList<SyncSong>& songs, const QSet<QString>* allowedSourceIds = nullptr) const;
    // About the bytes toJson writes, rather more than less (as if every entry were allowed).
    qsizetype jsonSizeHint(const SyncSongIndex& songs) const;

    bool operator==(const SyncPlaylist&) const = default;
};

} // namespace app
