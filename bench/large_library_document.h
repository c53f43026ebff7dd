/*
 * Builds a synthetic library in memory from loop indices alone, so apart from the current time in
 * updatedAt every call gives the same content. trackPath ties the parts together: tracks, events,
 * playlists and last-played times all derive their paths from it, and the indices used stay below
 * the track count, so references point at tracks that exist. tracksFrom then makes a list of any
 * length out of such a document, leaving the document itself unchanged.
 */
#pragma once

// A realistic large library document shared by the benchmarks: 50,000 tracks with Windows
// paths and every field filled, 10,000 listening events, 200 playlists of 100 paths,
// 300 layouts and 25,000 last-played times.
#include "document/desktop_library_data.h"

#include <functional>

namespace bench {

using namespace app;

inline const QStringList kArtists = {QStringLiteral("Die Ärzte"), QStringLiteral("Kraftwerk"), QStringLiteral("Nena"),
                              QStringLiteral("Rammstein"), QStringLiteral("Beethoven"), QStringLiteral("Daft Punk")};
inline const QStringList kGenres = {QStringLiteral("Rock"), QStringLiteral("Pop"), QStringLiteral("Electronic"),
                             QStringLiteral("Klassik"), QStringLiteral("Hip-Hop")};

// The index itself is part of the name, so no two indices share a path. Index 13 gives
// D:\Musik\Kraftwerk\Album 1 (1983)\02 - Titel Nummer 13 mit längerem Namen.mp3. The chained arg
// calls fill the lowest marker still present, so an artist name must not contain one such as %2.
inline QString trackPath(int i)
{
    return QStringLiteral("D:\\Musik\\%1\\Album %2 (%3)\\%4 - Titel Nummer %5 mit längerem Namen.mp3")
        .arg(kArtists[i % kArtists.size()])
        .arg(i / 12)
        .arg(1970 + i % 50)
        .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
        .arg(i);
}

inline DesktopLibraryData makeDocument()
{
    DesktopLibraryData d;
    d.sourceFolders = {QStringLiteral("D:\\Musik"), QStringLiteral("E:\\Hörbücher")};
    d.updatedAt = QDateTime::currentDateTime();
    d.tracks.reserve(50000);
    for (int i = 0; i < 50000; ++i) {
        DesktopLibraryTrackFields f;
        f.path = trackPath(i);
        f.sourceFolder = QStringLiteral("D:\\Musik");
        f.fileName = QStringLiteral("%1 - Titel Nummer %2 mit längerem Namen.mp3").arg(i % 12 + 1).arg(i);
        f.title = QStringLiteral("Titel Nummer %1 mit längerem Namen").arg(i);
        f.artist = kArtists[i % kArtists.size()];
        f.album = QStringLiteral("Album %1").arg(i / 12);
        f.genre = kGenres[i % kGenres.size()];
        f.composer = QStringLiteral("Komponist %1").arg(i % 300);
        f.publisher = QStringLiteral("Verlag %1").arg(i % 40);
        f.producer = QStringLiteral("Produzent %1").arg(i % 90);
        f.year = QString::number(1970 + i % 50);
        f.addedAtIso = QStringLiteral("2024-03-%1T12:34:56.789Z").arg(i % 28 + 1, 2, 10, QLatin1Char('0'));
        f.playCount = i % 97;
        f.rating = i % 6;
        // Runs from 80 to about 208.4; dividing by 7 gives mostly fractions with no short decimal
        // form.
        f.bpm = 80.0 + (i % 900) / 7.0;
        f.bitrateKbps = 320;
        f.durationMs = 180000 + i % 120000;
        f.playbackStartMs = 1500;
        // Below the shortest duration of 180000, so the playback range lies inside every track.
        f.playbackEndMs = 170000;
        f.sizeBytes = 7340032 + i;
        f.coverPath = QStringLiteral("C:\\Users\\Anna\\AppData\\Local\\Temp\\zorviks_music_sync_covers\\%1.jpg").arg(i);
        f.metadataFieldsIndexed = true;
        d.tracks.append(DesktopLibraryTrack(std::move(f)));
    }
    for (int i = 0; i < 10000; ++i) {
        DesktopListeningEvent e;
        e.id = QStringLiteral("%1-%2").arg(1700000000000000LL + i).arg(i % 1000);
        // The last index is 49995, so each event names a different existing track.
        e.path = trackPath(i * 5);
        e.occurredAtIso = QStringLiteral("2025-06-01T10:%1:00.000Z").arg(i % 60, 2, 10, QLatin1Char('0'));
        e.listenedMs = 120000 + i;
        // Every fourth event, starting with the first, is a skip: 2,500 skips against 7,500 plays.
        e.kind = i % 4 ? DesktopListeningEventKind::play : DesktopListeningEventKind::skip;
        d.listeningEvents.append(e);
    }
    for (int p = 0; p < 200; ++p) {
        MusicPlaylist playlist;
        playlist.id = QString::number(1700000000000000LL + p);
        playlist.name = QStringLiteral("Playlist %1").arg(p);
        // Playlist 1 takes tracks 131, 138 and so on up to 824. The largest index is 199 * 131 +
        // 99 * 7 = 26762, and with these steps no track lands in two playlists.
        for (int t = 0; t < 100; ++t)
            playlist.trackPaths.append(trackPath((p * 131 + t * 7) % 50000));
        playlist.createdAtIso = QStringLiteral("2025-01-01T00:00:00.000Z");
        d.playlists.append(playlist);
    }
    for (int v = 0; v < 300; ++v) {
        LibraryViewSettings layout;
        layout.columnWidths.insert(QStringLiteral("artist"), 180);
        layout.columnWidths.insert(QStringLiteral("rating"), 145);
        layout.sortKey = QStringLiteral("playCount");
        d.viewSettings.insert(QStringLiteral("group:8:künstler %1").arg(v), layout);
    }
    // Covers the even-numbered tracks up to 49998, keyed by normalised path rather than the raw
    // path the tracks carry.
    for (int i = 0; i < 25000; ++i)
        d.lastPlayedAtIso.insert(normalize(trackPath(i * 2)), QStringLiteral("2025-06-01T10:00:00.000Z"));
    return d;
}

// `count` tracks made from the document's in turn; each passes through `adjust` with its
// index first, which gives the copies past the document's end paths of their own.
inline QList<DesktopLibraryTrack> tracksFrom(const DesktopLibraryData& base, int count,
                                             const std::function<void(int, DesktopLibraryTrackFields&)>& adjust)
{
    QList<DesktopLibraryTrack> tracks;
    tracks.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Wraps around: with 50,000 base tracks, index 50000 copies track 0 again. The base must
        // hold a track unless count is 0, since the remainder would divide by zero.
        DesktopLibraryTrackFields f = base.tracks[i % base.tracks.size()].fields();
        // Gets the running index, not the wrapped one, so the callback can tell a repeat from the
        // first pass. An empty function would throw here.
        adjust(i, f);
        tracks.append(DesktopLibraryTrack(std::move(f)));
    }
    return tracks;
}

} // namespace bench
