/*
 * Checks that encoding a library document through a DocumentEncodingCache gives the same bytes as
 * encoding it without one. A generated document of tracks and playlists goes through a row of
 * edits, while a single cache lives on across all of them. After each edit the document is
 * streamed through that cache and compared with toJsonBytes(), which uses no cache. Edits build on
 * each other, so their order matters.
 */
#include "core/json/json_writer.h"
#include "document/desktop_library_data.h"
#include "document/document_encoding_cache.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using app::DesktopLibraryData;
using app::DesktopLibraryTrack;
using app::DocumentEncodingCache;
using app::MusicPlaylist;

namespace {

// The values depend on i alone, so equal numbers give equal tracks and different numbers give
// different paths. Ratings cycle through 0 to 5.
DesktopLibraryTrack track(int i)
{
    const auto fill = [i](app::DesktopLibraryTrackFields& f) {
        f.title = QStringLiteral("Lied \"%1\" – Ärger").arg(i);
        f.rating = i % 6;
        f.bpm = 90.0 + i;
    };
    return testing_support::makeTrack(QStringLiteral("/musik/lied %1.mp3").arg(i), fill);
}

// 600 tracks: two full runs of the cache and a part of one.
DesktopLibraryData document()
{
    DesktopLibraryData d;
    for (int i = 0; i < 600; ++i)
        d.tracks.append(track(i));
    for (int p = 0; p < 3; ++p) {
        MusicPlaylist list{QStringLiteral("id%1").arg(p), QStringLiteral("Liste %1").arg(p), {}, {}};
        // Needs the tracks filled in first. The step of 11 spreads the paths over the library, and
        // the modulo wraps the end of the last list: p = 2, i = 49 gives 613, so track 13.
        for (int i = 0; i < 50; ++i)
            list.trackPaths.append(d.tracks[(p * 37 + i * 11) % 600].path());
        d.playlists.append(list);
    }
    return d;
}

// The document as the store writes it: streamed in small pieces, through the cache.
QByteArray encodedWith(const DesktopLibraryData& d, DocumentEncodingCache& cache)
{
    QByteArray out;
    app::JsonWriter writer;
    writer.streamTo([&out](QByteArrayView piece) { out.append(piece); }, 1000);
    d.toJson(writer, &cache);
    // Hands over what is still buffered below the piece size; without it the end of the document
    // would be missing from out.
    writer.flush();
    return out;
}

DesktopLibraryTrack rated(const DesktopLibraryTrack& t, qint64 stars)
{
    DesktopLibraryTrack::Changes changes;
    changes.rating = stars;
    return t.copyWith(changes);
}

// A new record of the track's path with only this tempo.
DesktopLibraryTrack withTempo(const DesktopLibraryTrack& t, double bpm)
{
    return testing_support::makeTrack(t.path(), [bpm](app::DesktopLibraryTrackFields& f) { f.bpm = bpm; });
}

} // namespace

// One cache kept across a row of edits, as across the saves of a session: after every edit
// the bytes are those of a fresh encoding of the edited document.
TEST(DocumentEncodingCacheTest, BytesEqualAFreshEncodingAfterEveryEdit)
{
    struct Edit {
        const char* name;
        std::function<void(DesktopLibraryData&)> apply;
    };
    // The cases take a run as 256 tracks: 600 is two runs and 88 more, 768 is exactly three, and
    // track 300 lies in the second. With another run length they would miss the boundaries. The
    // 0.0 case must come right before the -0.0 one: the two compare equal in C++, so a cache that
    // reused text for equal values could keep the wrong sign.
    const std::vector<Edit> edits = {
        {"unchanged", [](DesktopLibraryData&) {}},
        {"one rating in the second run", [](DesktopLibraryData& d) { d.tracks[300] = rated(d.tracks[300], 5); }},
        {"first and last track", [](DesktopLibraryData& d) {
             d.tracks[0] = rated(d.tracks[0], 1);
             d.tracks[599] = rated(d.tracks[599], 2);
         }},
        {"a track inserted at the front shifts every run",
         [](DesktopLibraryData& d) { d.tracks.prepend(track(1000)); }},
        {"the last track removed", [](DesktopLibraryData& d) { d.tracks.removeLast(); }},
        {"filled up to whole runs", [](DesktopLibraryData& d) {
             // The list has 600 tracks again by now, one having been added and one removed, so
             // this appends 168 with numbers not used before.
             while (d.tracks.size() < 768)
                 d.tracks.append(track(2000 + int(d.tracks.size())));
         }},
        {"one past whole runs", [](DesktopLibraryData& d) { d.tracks.append(track(5000)); }},
        {"a new record with a tempo of 0.0",
         [](DesktopLibraryData& d) { d.tracks[10] = withTempo(d.tracks[10], 0.0); }},
        {"another record whose values equal it, but -0.0",
         [](DesktopLibraryData& d) { d.tracks[10] = withTempo(d.tracks[10], -0.0); }},
        {"a playlist renamed", [](DesktopLibraryData& d) { d.playlists[1].name = QStringLiteral("Neu"); }},
        {"paths added to a playlist",
         [](DesktopLibraryData& d) { d.playlists[2].trackPaths.append(QStringLiteral("/x.mp3")); }},
        {"playlists reordered", [](DesktopLibraryData& d) { d.playlists.swapItemsAt(0, 2); }},
        {"a playlist removed", [](DesktopLibraryData& d) { d.playlists.removeAt(1); }},
        {"a playlist added", [](DesktopLibraryData& d) {
             d.playlists.append(MusicPlaylist{QStringLiteral("id9"), QStringLiteral("Leer"), {}, {}});
         }},
        {"a record replaced by an equal copy",
         [](DesktopLibraryData& d) { d.tracks[400] = rated(d.tracks[400], d.tracks[400].rating()); }},
        {"everything removed", [](DesktopLibraryData& d) {
             // Leaves the cache with entries for tracks and playlists that are gone; neither the
             // empty document nor the refilled one after it may show any of them.
             d.tracks.clear();
             d.playlists.clear();
         }},
        {"filled again", [](DesktopLibraryData& d) { d = document(); }},
    };
    DesktopLibraryData d = document();
    DocumentEncodingCache cache;
    // The cache is still empty here, so a mismatch lies in the streamed encoding itself, and going
    // through the edits would tell nothing more.
    ASSERT_EQ(encodedWith(d, cache), d.toJsonBytes());
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        // Changes d in place, so each case starts from the result of the one before.
        edit.apply(d);
        EXPECT_EQ(encodedWith(d, cache), d.toJsonBytes());
    }
}
