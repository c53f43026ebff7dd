// Which needed songs fit on the phone under a profile's storage rules.
#include "support/track_builder.h"
#include "sync/run/storage_rules.h"

#include <gtest/gtest.h>

using namespace app;
using namespace Qt::StringLiterals;

namespace {

// Feeds applyStorageRules a table of profiles, needed ids, free storage and songs, and compares
// the chosen ids and the number held back. The budget is the free storage minus the profile's
// reserve. Songs are tried in the order the profile's priority gives, and one that is too big is
// passed over while later, smaller ones may still fit. The small builders above the test supply
// the songs, the profile and the playlist lookup.
SyncSong song(const QString& id, qint64 size, qint64 rating = 0, std::optional<QString> lastPlayed = std::nullopt)
{
    SyncSong s;
    s.sourceId = id;
    s.sourcePath = u"C:\\Musik\\"_s + id + u".mp3"_s;
    s.sizeBytes = size;
    s.rating = rating;
    s.lastPlayedIso = std::move(lastPlayed);
    return s;
}

SyncProfile profile(qint64 reserve, SyncPriority priority, QStringList playlists = {})
{
    SyncProfileFields f;
    f.profileId = u"p"_s;
    f.deviceId = u"d"_s;
    f.minimumFreeStorageBytes = reserve;
    f.syncPriority = priority;
    f.priorityPlaylistIds = std::move(playlists);
    return SyncProfile(f);
}

// The playlist lookup handed to the rules. Any id but "manual:fav" gives an empty list, which is
// how a deleted playlist looks to them. The paths are lower case with forward slashes while song()
// writes "C:\Musik\", so the match relies on normalized paths.
QList<DesktopLibraryTrack> favourites(const QString& key)
{
    if (key == "manual:fav"_L1)
        return {testing_support::makeTrack(u"c:/musik/c.mp3"_s), testing_support::makeTrack(u"c:/musik/a.mp3"_s)};
    return {};
}

TEST(StorageRulesTest, ChoosesFirstFitInTheProfilesOrder)
{
    // Sizes 6, 3 and 2, together 11. With a budget of 5, "a" is passed over, "b" leaves 2 and "c"
    // takes exactly that, so one is held back.
    const QList<SyncSong> units = {song("a"_L1, 6), song("b"_L1, 3), song("c"_L1, 2)};
    // "b" has five stars and size 4, so with a budget of 4 it leaves nothing for the unrated "a"
    // of size 1.
    const QList<SyncSong> rated = {song("a"_L1, 1), song("b"_L1, 4, 5)};
    // Three songs of size 3 against a budget of 6: "c" from 2025 and "a" from 2024 fit, and "b",
    // without a play date, comes last.
    const QList<SyncSong> played = {song("a"_L1, 3, 0, u"2024-01-01T00:00:00.000Z"_s), song("b"_L1, 3),
                                    song("c"_L1, 3, 0, u"2025-01-01T00:00:00.000Z"_s)};
    const QSet<QString> abc = {"a"_L1, "b"_L1, "c"_L1};
    const struct {
        const char* what;
        std::optional<SyncProfile> profile;
        QSet<QString> needed;
        // Empty when the phone reported no free storage. The rules then hold nothing back, not
        // even an id without a song, and the reserve of 100 has no effect.
        std::optional<qint64> free;
        QList<SyncSong> songs;
        // In the priority playlist row the favourites "c" and "a" use 2 + 6 = 8, the whole budget.
        // Source order would have taken "a" first and left 2 for "c" as well, after passing over
        // "b".
        QSet<QString> chosen;
        qsizetype deferred;
    } cases[] = {
        {"6, 3, 2 against 5 in source order", profile(0, SyncPriority::sourceOrder), abc, 5, units,
         {"b"_L1, "c"_L1}, 1},
        {"a song of exactly the remaining budget fits", profile(0, SyncPriority::sourceOrder), abc, 11, units, abc, 0},
        {"reserve equal to the free storage", profile(5, SyncPriority::sourceOrder), abc, 5, units, {}, 3},
        {"reserve above the free storage", profile(9, SyncPriority::sourceOrder), abc, 5, units, {}, 3},
        {"no free storage reported keeps unknown ids", profile(100, SyncPriority::sourceOrder),
         {"a"_L1, "zzz"_L1}, std::nullopt, units, {"a"_L1, "zzz"_L1}, 0},
        {"no profile", std::nullopt, abc, 1, units, abc, 0},
        {"budget of one byte", profile(9, SyncPriority::sourceOrder), {"x"_L1}, 10, {song("x"_L1, 1)}, {"x"_L1}, 0},
        {"unknown needed ids are held back", profile(0, SyncPriority::sourceOrder), {"a"_L1, "zzz"_L1}, 100, units,
         {"a"_L1}, 1},
        {"five stars of 4 before unrated of 1 at 4", profile(0, SyncPriority::rating), {"a"_L1, "b"_L1}, 4, rated,
         {"b"_L1}, 1},
        {"recently played first, never played last", profile(0, SyncPriority::recentlyPlayed), abc, 6, played,
         {"a"_L1, "c"_L1}, 1},
        {"priority playlist first", profile(0, SyncPriority::playlists, {"manual:fav"_L1}), abc, 8, units,
         {"a"_L1, "c"_L1}, 1},
        {"empty priority list is the selection order", profile(0, SyncPriority::playlists), abc, 5, units,
         {"b"_L1, "c"_L1}, 1},
        {"deleted priority playlist", profile(0, SyncPriority::playlists, {"auto:gone"_L1}), abc, 5, units,
         {"b"_L1, "c"_L1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StorageChoice choice = applyStorageRules(c.profile, c.needed, c.free, c.songs, favourites);
        EXPECT_EQ(choice.chosen, c.chosen);
        EXPECT_EQ(choice.deferred, c.deferred);
    }
}

} // namespace
