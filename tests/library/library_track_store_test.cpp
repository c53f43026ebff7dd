/*
 * Checks that a track store answers path lookups by the normalised path and hands back the
 * earliest track when several share one. The first test drives replaceAll, append, replace and
 * remove in turn on one store, so its expectations depend on that order. The second builds its own
 * expected index with normalize and compares single lookups and batch counts against it. The third
 * checks that counting several lists in one call gives the same numbers as counting them one by
 * one.
 */
#include "library/library_track_store.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

using namespace app;
using testing_support::makeTrack;

TEST(LibraryTrackStore, TheLibraryEntryIsTheFirstOfADuplicatedPathThroughEveryChange)
{
    LibraryTrackStore store;
    const auto track = [](const char* path, qint64 rating) {
        return makeTrack(QString::fromLatin1(path), [&](DesktopLibraryTrackFields& f) { f.rating = rating; });
    };
    // Tracks 0 and 2 differ only in letter case and so share one normalised path; the ratings 1, 2
    // and 3 tell which record a lookup returned.
    store.replaceAll({track("/m/A.mp3", 1), track("/m/b.mp3", 2), track("/M/a.mp3", 3)});
    const QString a = normalize(QStringLiteral("/m/a.mp3"));
    EXPECT_EQ(store.trackForNormalizedPath(a)->rating(), 1);
    EXPECT_EQ(store.trackForPath(QStringLiteral("/M/A.MP3"))->rating(), 1);
    EXPECT_EQ(store.trackForNormalizedPath(normalize(QStringLiteral("/m/b.mp3")))->rating(), 2);
    EXPECT_EQ(store.trackForNormalizedPath(QStringLiteral("/m/c.mp3")), nullptr);

    // This lands behind the b.mp3 already at index 1, so lookups must go on returning rating 2,
    // while c.mp3 is new and must become findable.
    store.append(track("/m/b.mp3", 4));
    store.append(track("/m/c.mp3", 5));
    EXPECT_EQ(store.trackForNormalizedPath(normalize(QStringLiteral("/m/b.mp3")))->rating(), 2);
    EXPECT_EQ(store.tracksForPaths({QStringLiteral("/m/b.mp3")}).first().rating(), 2);
    EXPECT_EQ(store.trackForNormalizedPath(QStringLiteral("/m/c.mp3"))->rating(), 5);

    store.replace(0, track("/m/a.mp3", 9));
    EXPECT_EQ(store.trackForNormalizedPath(a)->rating(), 9);
    // Removing index 0 takes away the first holder of the path. The duplicate with rating 3 moves
    // from index 2 to 1 and must now answer, so the lookup has to follow both the removal and the
    // shift.
    store.remove(0);
    EXPECT_EQ(store.trackForNormalizedPath(a)->rating(), 3);
}

TEST(LibraryTrackStore, LookupsAndCountsFollowTheNormalisedPathInEverySpelling)
{
    // Each unit kind the lookup treats on its own: ASCII runs of every length around its
    // blocks of eight, umlauts, the lower case that grows ("İ"), a pair of surrogates, a lone
    // one, and a path longer than the stack buffer.
    QStringList stored = {QStringLiteral("C:\\Musik\\Ärzte\\Über.mp3"), QStringLiteral("/m/İstanbul.mp3"),
                          QStringLiteral("/m/\U00010400.mp3"), QStringLiteral("/m/lone") + QChar(0xD800) + QStringLiteral(".mp3"),
                          QStringLiteral("/lang/") + QString(300, QLatin1Char('X')) + QStringLiteral(".mp3"),
                          QStringLiteral("/m/A.mp3"), QStringLiteral("/M/a.MP3")};
    for (int length = 1; length <= 18; ++length)
        stored << QStringLiteral("/") + QString(length, QLatin1Char('K'));
    LibraryTrackStore store;
    QList<DesktopLibraryTrack> tracks;
    for (const QString& path : stored)
        tracks << makeTrack(path);
    store.replaceAll(tracks);

    QStringList asked = {QStringLiteral("c:/musik/ärzte/über.mp3"), QStringLiteral("C:/MUSIK/ÄRZTE/ÜBER.MP3"),
                         QStringLiteral("C:\\Musik\\Ärzte\\Uber.mp3"), QStringLiteral("/M/İSTANBUL.MP3"),
                         QStringLiteral("/m/i\u0307stanbul.mp3"), QStringLiteral("/m/istanbul.mp3"),
                         QStringLiteral("/M/\U00010428.MP3"), QStringLiteral("/M/LONE") + QChar(0xD800) + QStringLiteral(".MP3"),
                         QStringLiteral("/m/lone.mp3"), QStringLiteral("\\LANG\\") + QString(300, QLatin1Char('x')) + QStringLiteral(".MP3"),
                         QStringLiteral("/lang/") + QString(299, QLatin1Char('x')) + QStringLiteral(".mp3"),
                         QStringLiteral("/m/a.mp3"), QStringLiteral(" /m/a.mp3"), QStringLiteral("/m/a.mp3 "), QString(),
                         QStringLiteral("   "), QStringLiteral("\\m\\a.mp3")};
    for (int length = 0; length <= 19; ++length)
        asked << QStringLiteral("\\") + QString(length, QLatin1Char('k'));
    QHash<QString, qint64> expected; // normalised path to the index of the first track holding it
    // Walking backwards lets a smaller index overwrite a larger one, so the first holder of a
    // duplicated path remains: /m/A.mp3 wins over /M/a.MP3 behind it.
    for (qint64 i = qint64(tracks.size()) - 1; i >= 0; --i)
        expected.insert(normalize(tracks[i].path()), i);
    qsizetype count = 0;
    for (const QString& path : asked) {
        const DesktopLibraryTrack* found = store.trackForPath(path);
        const bool blank = path.trimmed().isEmpty();
        const auto at = expected.constFind(normalize(path));
        if (blank || at == expected.cend()) {
            EXPECT_EQ(found, nullptr) << qPrintable(path);
            continue;
        }
        ++count;
        ASSERT_NE(found, nullptr) << qPrintable(path);
        // Addresses are compared, not contents, so a duplicate further down the list would fail
        // here.
        EXPECT_EQ(found, &store.tracks()[*at]) << qPrintable(path);
    }
    // Keeps the loop from passing with hardly a match: the eighteen K paths alone would not reach
    // this number.
    EXPECT_GT(count, 20);
    // Counted in batches: the same answers at every offset into a batch.
    QStringList many;
    for (int round = 0; round < 5; ++round) {
        // Each finished round left count + 1 hits in the list, the extra one being /m/a.mp3. Round
        // 2 therefore expects 2 * (count + 1) + count; a path asked for repeatedly counts each
        // time.
        EXPECT_EQ(store.countTracksForPaths(many + asked), round * (count + 1) + count) << round;
        many << asked << QStringLiteral("/m/a.mp3");
    }
}

TEST(LibraryTrackStore, ListsCountedTogetherCountAsEachAlone)
{
    // Enough paths to be shared out between threads, in lists longer and shorter than a piece.
    LibraryTrackStore store;
    QList<DesktopLibraryTrack> tracks;
    for (int i = 0; i < 3000; ++i)
        tracks << makeTrack(QStringLiteral("/m/%1.mp3").arg(i));
    store.replaceAll(tracks);
    // List 2 stays empty on purpose and must still get its own entry, with the value 0.
    std::vector<QStringList> lists(7);
    // The numbers 0 to 4499 are asked for twice and 3000 of them exist, which gives the 6000
    // below.
    for (int i = 0; i < 9000; ++i)
        lists[0] << QStringLiteral("/M/%1.MP3").arg(i % 4500); // a third of them missing
    for (int i = 0; i < 2048; ++i)
        lists[1] << QStringLiteral("/m/%1.mp3").arg(i * 7);
    lists[3] = {QString(), QStringLiteral(" "), QStringLiteral("/m/1.mp3")};
    for (int i = 0; i < 5000; ++i)
        lists[4 + i % 3] << QStringLiteral("\\m\\%1.mp3").arg(i);
    const std::vector<qsizetype> counted = store.countTracksForPathLists(lists);
    ASSERT_EQ(counted.size(), lists.size());
    for (size_t i = 0; i < lists.size(); ++i)
        EXPECT_EQ(counted[i], store.countTracksForPaths(lists[i])) << i;
    EXPECT_EQ(counted[0], 6000);
    EXPECT_EQ(counted[2], 0);
    EXPECT_EQ(counted[3], 1);
    EXPECT_TRUE(store.countTracksForPathLists({}).empty());
}
