#include "document/document_encoding_cache.h"

#include "core/json/json_writer.h"

#include <algorithm>
#include <utility>

namespace app {

namespace {

// A rating re-encodes one run; the runs' bytes and lists stay small beside the tracks.
constexpr qsizetype kTracksPerRun = 256;

// Only the very same records count: they compare without reading them, and equal values
// in another record could still differ in encoding (0.0 and -0.0).
bool sameTracks(const QList<DesktopLibraryTrack>& kept, const QList<DesktopLibraryTrack>& tracks, qsizetype from)
{
    return kept.size() > 0 && from + kept.size() <= tracks.size()
        && std::equal(kept.cbegin(), kept.cend(), tracks.cbegin() + from,
                      [](const DesktopLibraryTrack& a, const DesktopLibraryTrack& b) { return a.isSameRecord(b); });
}

} // namespace

void DocumentEncodingCache::writeTracks(JsonWriter& writer, const QList<DesktopLibraryTrack>& tracks)
{
    const auto runs = std::size_t((tracks.size() + kTracksPerRun - 1) / kTracksPerRun);
    trackRuns_.resize(runs);
    writer.beginArray();
    for (std::size_t r = 0; r < runs; ++r) {
        const qsizetype from = qsizetype(r) * kTracksPerRun;
        const qsizetype count = std::min(kTracksPerRun, tracks.size() - from);
        TrackRun& run = trackRuns_[r];
        if (run.tracks.size() != count || !sameTracks(run.tracks, tracks, from)) {
            // The run's values, comma-separated, as they would stand inside the array.
            JsonWriter piece;
            for (qsizetype i = from; i < from + count; ++i)
                tracks[i].toJson(piece);
            QByteArray json = piece.take();
            QList<DesktopLibraryTrack> kept = tracks.mid(from, count);
            run.json = std::move(json);
            run.tracks = std::move(kept);
        }
        writer.rawValue(run.json);
    }
    writer.endArray();
}

void DocumentEncodingCache::writePlaylists(JsonWriter& writer, const QList<MusicPlaylist>& playlists)
{
    playlists_.resize(std::size_t(playlists.size()));
    writer.beginArray();
    for (qsizetype i = 0; i < playlists.size(); ++i) {
        EncodedPlaylist& kept = playlists_[std::size_t(i)];
        // An encoded playlist is never empty, so a fresh entry always encodes.
        if (kept.json.isEmpty() || !(kept.playlist == playlists[i])) {
            QByteArray json = playlists[i].toJsonBytes();
            kept.playlist = playlists[i];
            kept.json = std::move(json);
        }
        writer.rawValue(kept.json);
    }
    writer.endArray();
}

} // namespace app
