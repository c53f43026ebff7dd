/*
 * Resolves a playlist's paths against a request's songs and writes the playlist object. A
 * SyncSongIndex is built from the songs first; toJson and jsonSizeHint then look up each entry in
 * it. Lookups match only because index keys and playlist entries both go through normalize.
 */
#include "sync/records/sync_playlist.h"

#include "core/json/json_writer.h"
#include "document/desktop_library_track.h"
#include "sync/records/sync_paths.h"

using namespace Qt::StringLiterals;

namespace app {

// The index keeps a reference to the list and stores positions in it, so the list must outlive the
// index and stay unchanged. The pointers from find point into that list as well.
SyncSongIndex::SyncSongIndex(const QList<SyncSong>& songs) : songs_(songs)
{
    byPath_.reserve(songs.size());
    // Two bytes for the brackets, then three per UTF-16 unit plus quotes and a comma: one path of
    // 10 units gives 2 + 33 = 35.
    qsizetype knownBytes = 2;
    for (const SyncSong& song : songs)
        knownBytes += 3 * song.sourcePath.size() + 3;
    JsonWriter known(knownBytes);
    known.beginArray();
    for (qsizetype i = 0; i < songs.size(); ++i) {
        QString path = normalize(songs[i].sourcePath);
        auto it = byPath_.find(path);
        // A path enters the JSON list on first sight only; a repeat just moves the position. Paths
        // A, B, A give the list A, B, with A pointing at index 2.
        if (it == byPath_.end()) {
            known.value(path);
            byPath_.insert(std::move(path), i);
        } else {
            *it = i;
        }
    }
    known.endArray();
    knownPathsJson_ = known.take();
}

const SyncSong* SyncSongIndex::find(const QString& normalizedPath) const
{
    const auto it = byPath_.constFind(normalizedPath);
    return it == byPath_.constEnd() ? nullptr : &songs_[*it];
}

SyncPlaylist SyncPlaylist::fromFileOnly(const QString& file, const QStringList& files)
{
    SyncPlaylist playlist;
    playlist.name = lastPathPiece(file);
    for (const QLatin1StringView extension : {".m3u"_L1, ".m3u8"_L1, ".pls"_L1}) {
        if (playlist.name.endsWith(extension, Qt::CaseInsensitive)) {
            // Leaving the loop after one cut keeps inner extensions: "mix.pls.m3u" becomes
            // "mix.pls", not "mix".
            playlist.name.chop(extension.size());
            break;
        }
    }
    playlist.sourcePath = file;
    playlist.entries.reserve(files.size());
    for (const QString& path : files)
        playlist.entries.append(normalize(path));
    return playlist;
}

void SyncPlaylist::toJson(JsonWriter& writer, const SyncSongIndex& songs, const QSet<QString>* allowedSourceIds) const
{
    // Both arrays below are written from this one list, so sourceIds and entries have the same
    // length and order. A song listed twice appears twice in each.
    QList<const SyncSong*> resolved;
    resolved.reserve(entries.size());
    for (const QString& entry : entries) {
        const SyncSong* song = songs.find(entry);
        if (!song || (allowedSourceIds && !allowedSourceIds->contains(song->sourceId)))
            continue;
        resolved.append(song);
    }
    writer.beginObject();
    writer.field("name"_L1, name);
    writer.key("sourceIds"_L1);
    writer.beginArray();
    for (const SyncSong* song : resolved)
        writer.value(song->sourceId);
    writer.endArray();
    writer.key("entries"_L1);
    writer.beginArray();
    for (const SyncSong* song : resolved)
        song->toJson(writer);
    writer.endArray();
    writer.field("sourcePath"_L1, sourcePath);
    writer.key("knownPaths"_L1);
    // Already encoded by the index, so it goes in raw. It covers all indexed songs, whatever
    // allowedSourceIds holds.
    writer.rawValue(songs.knownPathsJson());
    writer.endObject();
}

qsizetype SyncPlaylist::jsonSizeHint(const SyncSongIndex& songs) const
{
    // Braces, the five keys with their quotes, colons and commas, and the two lists' brackets.
    qsizetype bytes = 2 + 40 + 5 * 4 + 4 + 3 * name.size() + 2 + 3 * sourcePath.size() + 2
        + songs.knownPathsJson().size();
    for (const QString& entry : entries) {
        if (const SyncSong* song = songs.find(entry))
            bytes += 3 * song->sourceId.size() + 3 + song->jsonSizeHint() + 1;
    }
    return bytes;
}

QByteArray SyncPlaylist::toJsonBytes(const QList<SyncSong>& songs, const QSet<QString>* allowedSourceIds) const
{
    const SyncSongIndex index(songs);
    JsonWriter writer(jsonSizeHint(index));
    toJson(writer, index, allowedSourceIds);
    return writer.take();
}

} // namespace app
