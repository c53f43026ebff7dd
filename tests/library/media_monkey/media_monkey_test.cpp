/*
 * Checks how song rows from a MediaMonkey database become values on library tracks. The tests go
 * from the inside out: conversion of single texts, matching a song to a track, merging the two,
 * the store that holds raw rows, and finally reads from SQLite files that a fixture writes into a
 * temporary folder. Matching answers with positions in the track list that the lookups were built
 * from, so the two belong together. Failures come back as a text, and an empty one means success.
 */
#include "library/media_monkey/media_monkey_database.h"
#include "library/media_monkey/media_monkey_import.h"
#include "library/media_monkey/media_monkey_row_stream.h"
#include "library/media_monkey/media_monkey_rows.h"
#include "library/media_monkey/media_monkey_song.h"
#include "support/media_monkey_fixture.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QString>
#include <QVariant>

#include <atomic>

#include <optional>

namespace {

using app::MediaMonkeyDatabase;
using app::MediaMonkeyLookups;
using app::MediaMonkeySong;

using testing_support::MediaMonkeyFixture;

// An unusable tempo becomes nullopt, while an unreadable integer becomes 0. Callers see the
// difference: a rating of "abc" ends up as a known rating of 0 and not as unknown.
TEST(MediaMonkeySongTest, ValueConversions)
{
    EXPECT_EQ(app::yearValue(QStringLiteral("1995-03-01")), QStringLiteral("1995"));
    EXPECT_EQ(app::yearValue(QStringLiteral("19950301")), QStringLiteral("1995"));
    // The two digits of 87 are too few for a year and are passed over, so the search goes on to
    // 2001.
    EXPECT_EQ(app::yearValue(QStringLiteral("ca. 87 / 2001")), QStringLiteral("2001"));
    EXPECT_EQ(app::yearValue(QStringLiteral("٢٠٠١")), QString()); // ASCII digits only
    EXPECT_EQ(app::yearValue(QStringLiteral("199")), QString());

    EXPECT_EQ(app::mediaMonkeyBpm(QStringLiteral("12,5")), 12.5);
    EXPECT_EQ(app::mediaMonkeyBpm(QStringLiteral("-3")), std::nullopt);
    // 1e300 fits a double, so a successful parse is not enough; the value must also lie in a
    // usable range.
    EXPECT_EQ(app::mediaMonkeyBpm(QStringLiteral("1e300")), std::nullopt);
    EXPECT_EQ(app::mediaMonkeyBpm(QStringLiteral("")), std::nullopt);
    EXPECT_EQ(app::mediaMonkeyBpm(QStringLiteral("schnell")), std::nullopt);
    EXPECT_EQ(app::mediaMonkeyInteger(QStringLiteral("abc")), 0);
    EXPECT_EQ(app::mediaMonkeyInteger(QStringLiteral(" 42 ")), 42);

    // Outside 0–100 is no rating: −1 is MediaMonkey's "unknown".
    const qint64 ratings[] = {0, 10, 20, 30, 50, 70, 90, 100, -1, 101, 250};
    // Pairs with ratings by position. The low end is uneven: 10 and 20 both give one star, 30
    // gives two, 50 gives three.
    const std::optional<qint64> stars[] = {0, 1, 1, 2, 3, 4, 5, 5, std::nullopt, std::nullopt, std::nullopt};
    for (int i = 0; i < 11; ++i) {
        MediaMonkeySong song;
        song.rating = ratings[i];
        EXPECT_EQ(song.stars(), stars[i]) << ratings[i];
    }
}

TEST(MediaMonkeySongTest, FileNameAndId3TextValuesInOrder)
{
    const QHash<QString, QString> row{{QStringLiteral("SongPath"), QStringLiteral(" D:\\Musik\\Band/Lied.MP3 ")},
                                      {QStringLiteral("SubTitle"), QStringLiteral("Live")},
                                      {QStringLiteral("AlbumArtist"), QStringLiteral("Die Band")},
                                      {QStringLiteral("Mood"), QStringLiteral("  ")},
                                      {QStringLiteral("TrackNumber"), QStringLiteral("3")},
                                      {QStringLiteral("Author"), QStringLiteral("K")}};
    const MediaMonkeySong song = MediaMonkeySong::fromRow([&](const QString& column) { return row.value(column); });
    EXPECT_EQ(song.path, QStringLiteral("D:\\Musik\\Band/Lied.MP3"));
    // Both separators occur in the path, and the name starts after the last one of either kind.
    // Cutting at backslashes alone would give Band/Lied.MP3.
    EXPECT_EQ(song.fileName(), QStringLiteral("Lied.MP3"));
    // The order comes from id3TextValues() and not from the row: SubTitle is given second, yet its
    // TIT3 stands last. Mood holds blanks and yields no pair.
    const QList<std::pair<QString, QString>> expected{{QStringLiteral("TPE2"), QStringLiteral("Die Band")},
                                                      {QStringLiteral("TRCK"), QStringLiteral("3")},
                                                      {QStringLiteral("TCOM"), QStringLiteral("K")},
                                                      {QStringLiteral("TIT3"), QStringLiteral("Live")}};
    EXPECT_EQ(song.id3TextValues(), expected);
}

// The path is tried first. The file name is a fallback for libraries whose folders differ, and it
// counts only if a single track bears it.
TEST(MediaMonkeySongTest, MatchingByPathThenByUniqueFileName)
{
    using Outcome = MediaMonkeyLookups::Outcome;
    const QList<app::DesktopLibraryTrack> tracks{
        testing_support::makeFileTrack(QStringLiteral("/Musik/A/Song.mp3")),
        testing_support::makeFileTrack(QStringLiteral("/Musik/B/einzig.flac")),
        testing_support::makeFileTrack(QStringLiteral("/Musik/C/doppelt.mp3")),
        testing_support::makeFileTrack(QStringLiteral("/Musik/D/doppelt.mp3")),
        testing_support::makeFileTrack(QStringLiteral("/Musik/A/song.mp3")), // a path held twice: the first stands
    };
    const MediaMonkeyLookups lookups(tracks);
    struct Case {
        const char* path;
        Outcome outcome;
        qsizetype index;
    };
    // Case and the kind of separator are ignored, so \MUSIK\A\SONG.MP3 finds entry 0 by path.
    // EINZIG.flac on another drive is found by name, while doppelt.mp3 could be entry 2 or 3 and
    // stays ambiguous. Its full path still settles on entry 2. Without a match the index is -1.
    const Case cases[] = {
        {"\\MUSIK\\A\\SONG.MP3", Outcome::Matched, 0},
        {"E:\\anderswo\\EINZIG.flac", Outcome::Matched, 1},
        {"E:\\anderswo\\doppelt.mp3", Outcome::Ambiguous, -1},
        {"/Musik/C/doppelt.mp3", Outcome::Matched, 2},
        {"E:\\nirgends.mp3", Outcome::NotFound, -1},
    };
    for (const Case& c : cases) {
        MediaMonkeySong song;
        song.path = QString::fromUtf8(c.path);
        const MediaMonkeyLookups::Match match = lookups.match(song);
        EXPECT_EQ(match.outcome, c.outcome) << c.path;
        EXPECT_EQ(match.index, c.index) << c.path;
    }
}

// Empty text, a tempo of 0 and a rating outside 0–100 leave the track's value alone. The play
// count is taken over as it is, so 0 replaces 9.
TEST(MediaMonkeySongTest, MergeTakesNonEmptyValuesAKnownRatingAndThePlayCount)
{
    const app::DesktopLibraryTrack track = testing_support::makeFileTrack(
        QStringLiteral("/m/a.mp3"), [](app::DesktopLibraryTrackFields& f) {
            f.title = QStringLiteral("Alt");
            f.artist = QStringLiteral("Alte Band");
            f.year = QStringLiteral("1980");
            f.bpm = 100.0;
            f.rating = 4;
            f.playCount = 9;
            f.producer = QStringLiteral("P");
        });
    MediaMonkeySong song;
    song.title = QStringLiteral("Neu");
    song.bpm = 0.0; // no tempo: the track keeps its own
    song.rating = -1;
    song.playCount = 0;
    const app::DesktopLibraryTrack merged = app::mergeMediaMonkeySong(track, song);
    EXPECT_EQ(merged.title(), QStringLiteral("Neu"));
    EXPECT_EQ(merged.artist(), QStringLiteral("Alte Band"));
    EXPECT_EQ(merged.year(), QStringLiteral("1980"));
    EXPECT_EQ(merged.bpm(), 100.0);
    EXPECT_EQ(merged.rating(), 4); // "unknown"
    EXPECT_EQ(merged.playCount(), 0);
    EXPECT_EQ(merged.producer(), QStringLiteral("P"));
    // Zero lies inside the range and is a known rating, so it replaces the 4, unlike the -1
    // before.
    song.rating = 0;
    EXPECT_EQ(app::mergeMediaMonkeySong(track, song).rating(), 0);
    EXPECT_EQ(merged.path(), track.path());
}

// One row of raw column bytes: the path, the title and the artist; the rest empty.
bool appendRow(app::MediaMonkeyRows& rows, const QByteArray& path, const QByteArray& title = {},
               const QByteArray& artist = {})
{
    // The views own no bytes and point into the arguments. These may be temporaries that end with
    // the call, so append() has to take over what it keeps before it returns.
    QByteArrayView columns[app::kMediaMonkeyColumnCount];
    columns[0] = path;
    columns[1] = title;
    columns[2] = artist;
    return rows.append(columns);
}

// append() returns false for a row without a path, and such a row takes up no index: two of the
// five rows here are refused, and the first accepted one is row 0.
TEST(MediaMonkeyRowsTest, RowsKeepTheTrimmedValuesAndDropBlankPaths)
{
    app::MediaMonkeyRows rows;
    // White space beyond ASCII counts as such, at either end.
    EXPECT_FALSE(appendRow(rows, " \t\xC2\xA0\xE3\x80\x80 "));
    EXPECT_FALSE(appendRow(rows, ""));
    // The last literal is split after \xFF because a hex escape takes in all hex digits that
    // follow, and the B of Band is one. The byte is not valid UTF-8 and must not cost the row.
    EXPECT_TRUE(appendRow(rows, "\xC2\xA0 D:\\M\\\xC3\x84.mp3\xE3\x80\x80", " \xC2\xA0Titel\n", "\xFF" "Band "));
    const QByteArray lyrics(3 << 20, 'x'); // larger than a block
    QByteArrayView columns[app::kMediaMonkeyColumnCount];
    columns[0] = "E:\\b.flac";
    columns[16] = lyrics;
    EXPECT_TRUE(rows.append(columns));
    EXPECT_TRUE(appendRow(rows, "E:\\c.flac"));
    ASSERT_EQ(rows.size(), 3);
    const MediaMonkeySong first = rows.song(0);
    EXPECT_EQ(first.path, QStringLiteral("D:\\M\\Ä.mp3"));
    EXPECT_EQ(first.title, QStringLiteral("Titel"));
    // The expected text goes through Qt's decoding too, so the test does not depend on what stands
    // in for the bad byte.
    EXPECT_EQ(first.artist, QString::fromUtf8("\xFF" "Band").trimmed());
    EXPECT_EQ(rows.statusText(0), QStringLiteral("Titel"));
    EXPECT_EQ(rows.statusText(2), QStringLiteral("c.flac"));
    EXPECT_EQ(rows.song(1).lyrics.size(), lyrics.size());
    EXPECT_EQ(rows.value(2, 0), QStringLiteral("E:\\c.flac"));
}

// Updates can be worked out from a stream while rows arrive or from the complete rows afterwards.
// Both routes must give the same tracks.
TEST(MediaMonkeyRowsTest, UpdatesBuiltWhileReadingEqualThoseBuiltAfter)
{
    const QList<app::DesktopLibraryTrack> tracks{
        testing_support::makeFileTrack(QStringLiteral("/Musik/a.flac")),
        testing_support::makeFileTrack(QStringLiteral("/Musik/A.flac")), // one path with the first
        testing_support::makeFileTrack(QStringLiteral("/Musik/einzig.flac")),
        testing_support::makeFileTrack(QStringLiteral("/Musik/doppelt.flac")),
        testing_support::makeFileTrack(QStringLiteral("/Anders/doppelt.flac")),
        testing_support::makeFileTrack(QStringLiteral("/Musik/ohne.flac")),
    };
    const app::MediaMonkeyLookups lookups(tracks);
    app::MediaMonkeyRows rows;
    app::MediaMonkeyRowStream stream;
    const std::pair<QByteArray, QByteArray> songs[] = {
        {"\\MUSIK\\A.FLAC", "Erst"},         // both entries of the path
        {"/musik/a.flac", "Später"},          // a later song for them wins
        {"X:\\woanders\\einzig.flac", "Name"}, // by its unique name
        {"X:\\doppelt.flac", "Zwei"},          // ambiguous
        {"X:\\a.flac", "Auch"},                // two tracks, one path, but two entries: ambiguous
    };
    for (const auto& [path, title] : songs) {
        ASSERT_TRUE(appendRow(rows, path, title));
        // The record belongs to the row just appended. A refused row would leave size() as it was
        // and push an older record again, which is why the append is asserted first.
        stream.push(rows.record(rows.size() - 1));
    }
    stream.finish();
    const QList<app::DesktopLibraryTrack> whileRead = app::applyMediaMonkeySongsWhileRead(lookups, stream);
    const QList<app::DesktopLibraryTrack> after = app::applyMediaMonkeySongs(tracks, lookups, rows);
    EXPECT_EQ(whileRead, after);
    // Erst reaches entries 0 and 1, then Später replaces it. Auch matches by name alone, meets two
    // entries and is dropped, as is Zwei, so entries 3 to 5 keep their titles.
    const QString titles[] = {QStringLiteral("Später"), QStringLiteral("Später"), QStringLiteral("Name"),
                              tracks[3].title(),        tracks[4].title(),        tracks[5].title()};
    ASSERT_EQ(after.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(after[i].title(), titles[i]) << i;
}

TEST(MediaMonkeyDatabaseTest, ReadsTheSongsOfAMediaMonkeyFile)
{
    const QString path = testing_support::makeTempFolder() + QStringLiteral("/MM5.DB");
    {
        MediaMonkeyFixture fixture(path);
        // Year, BPM and Rating are stored as text, so the reading side has to convert them. The
        // blob needs its explicit length of 9 because it contains a zero byte.
        fixture.insert({{QStringLiteral("SongPath"), QStringLiteral("D:\\Musik\\a.mp3")},
                        {QStringLiteral("SongTitle"), QStringLiteral(" Titel ")},
                        {QStringLiteral("Year"), QStringLiteral("1995-03-01")},
                        {QStringLiteral("BPM"), QStringLiteral("12,5")},
                        {QStringLiteral("Rating"), QStringLiteral("abc")},
                        {QStringLiteral("PlayCounter"), qint64(7)},
                        {QStringLiteral("Lyrics"), QString(1'000'000, QLatin1Char('x'))},
                        {QStringLiteral("Comment"), QByteArray("blob\0data", 9)}});
        // This row and the next have no usable path and are left out, so two of the four rows
        // remain.
        fixture.insert({{QStringLiteral("SongPath"), QStringLiteral("   ")}, {QStringLiteral("SongTitle"), QStringLiteral("leer")}});
        fixture.insert({{QStringLiteral("SongTitle"), QStringLiteral("ohne Pfad")}});
        fixture.insertRawPath(QByteArray("D:\\M\\\xFF\xFE.mp3"));
    }
    MediaMonkeyDatabase database;
    ASSERT_EQ(database.open(path), QString());
    const MediaMonkeyDatabase::Songs read = database.readSongs();
    ASSERT_EQ(read.error, QString());
    ASSERT_EQ(read.songs.size(), 2);
    const MediaMonkeySong& song = read.songs[0];
    EXPECT_EQ(song.title, QStringLiteral("Titel"));
    EXPECT_EQ(song.year, QStringLiteral("1995"));
    EXPECT_EQ(song.bpm, 12.5);
    EXPECT_EQ(song.rating, 0);
    EXPECT_EQ(song.playCount, 7);
    EXPECT_EQ(song.lyrics.size(), 1'000'000);
    EXPECT_TRUE(song.comment.startsWith(QStringLiteral("blob")));
    EXPECT_EQ(song.artist, QString());
    // The rest of the name is not valid UTF-8, so the prefix is enough: what counts is that the
    // row survives.
    EXPECT_TRUE(read.songs[1].path.startsWith(QStringLiteral("D:\\M\\")));
}

// SQLite refuses a statement that needs a collation the connection does not know, even if an index
// in the file names it. By default open() provides for such names.
TEST(MediaMonkeyDatabaseTest, UnknownCollationsHaveAFallback)
{
    const QString path = testing_support::makeTempFolder() + QStringLiteral("/MM5.DB");
    {
        MediaMonkeyFixture fixture(path);
        fixture.insert({{QStringLiteral("SongPath"), QStringLiteral("D:\\Musik\\Ä.mp3")}});
        fixture.insert({{QStringLiteral("SongPath"), QStringLiteral("D:\\Musik\\b.mp3")}});
        fixture.exec(QStringLiteral("CREATE INDEX idx_other ON Songs (Artist COLLATE OTHERNAME)"));
    }
    // One query is forced onto the path index, one compares paths and one names the collation of
    // the index created above. The second must find Ä through ä, so the comparison ignores case
    // beyond ASCII.
    const QString queries[] = {QStringLiteral("SELECT count(*) FROM Songs INDEXED BY idx_path"),
                               QStringLiteral("SELECT count(*) FROM Songs WHERE SongPath = 'd:\\musik\\ä.mp3'"),
                               QStringLiteral("SELECT count(*) FROM Songs WHERE Artist COLLATE OTHERNAME = ''")};
    const QString answers[] = {QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("0")};
    for (int i = 0; i < 3; ++i) {
        MediaMonkeyDatabase bare;
        // With false the fallback is left out. This control run shows that the queries depend on
        // it; opening succeeds all the same, and the error appears with the query.
        ASSERT_EQ(bare.open(path, false), QString());
        EXPECT_TRUE(bare.queryScalar(queries[i]).error.startsWith(QStringLiteral("no such collation sequence: ")))
            << bare.queryScalar(queries[i]).error.toStdString();
        MediaMonkeyDatabase database;
        ASSERT_EQ(database.open(path), QString());
        const MediaMonkeyDatabase::Scalar scalar = database.queryScalar(queries[i]);
        EXPECT_EQ(scalar.error, QString()) << i;
        EXPECT_EQ(scalar.value, answers[i]) << i;
    }
}

TEST(MediaMonkeyDatabaseTest, BadFilesGiveSQLitesError)
{
    const QString folder = testing_support::makeTempFolder();
    const QString random = testing_support::writeFile(folder + QStringLiteral("/random.db"), QByteArray(8192, '\x5A'));
    QStringList fewer = app::mediaMonkeyColumns();
    fewer.removeAll(QStringLiteral("Mood"));
    { MediaMonkeyFixture lacking(folder + QStringLiteral("/lacking.db"), fewer); }
    { MediaMonkeyFixture other(folder + QStringLiteral("/other.db"), {}, QStringLiteral("Tracks")); }
    { MediaMonkeyFixture empty(folder + QStringLiteral("/empty.db")); }
    const std::pair<QString, QString> cases[] = {
        {random, QStringLiteral("file is not a database")},
        {folder + QStringLiteral("/lacking.db"), QStringLiteral("no such column: Mood")},
        {folder + QStringLiteral("/other.db"), QStringLiteral("no such table: Songs")},
    };
    for (const auto& [path, error] : cases) {
        MediaMonkeyDatabase database;
        const QString opened = database.open(path);
        // SQLite may notice a bad file on opening or not before the first read. Whichever step
        // fails supplies the message, and nothing is read if opening failed.
        const QString failure = opened.isEmpty() ? database.readSongs().error : opened;
        EXPECT_EQ(failure, error) << path.toStdString();
    }
    MediaMonkeyDatabase empty;
    ASSERT_EQ(empty.open(folder + QStringLiteral("/empty.db")), QString());
    const MediaMonkeyDatabase::Songs none = empty.readSongs();
    EXPECT_EQ(none.error, QString());
    EXPECT_TRUE(none.songs.isEmpty());
}

// A crafted file must not make the read run for ever or hold unbounded memory.
TEST(MediaMonkeyDatabaseTest, CraftedFilesEndTheReadWithAGermanReason)
{
    const QString folder = testing_support::makeTempFolder();
    const QString view = folder + QStringLiteral("/view.db");
    {
        // Songs as a view that counts up for ever.
        MediaMonkeyFixture fixture(view, {}, QStringLiteral("Plain"));
        // The view offers all the columns the reader asks for, so it cannot be turned away for a
        // missing one. SongPath is built from the counter and is therefore not blank in any row.
        QStringList columns;
        for (const QString& column : app::mediaMonkeyColumns())
            columns << (column == QStringLiteral("SongPath") ? QStringLiteral("'D:\\' || n AS SongPath")
                                                             : QStringLiteral("NULL AS ") + column);
        fixture.exec(QStringLiteral("CREATE VIEW Songs AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
                                    "FROM r) SELECT ")
                     + columns.join(QStringLiteral(", ")) + QStringLiteral(" FROM r"));
    }
    const QString virtualTable = folder + QStringLiteral("/virtual.db");
    {
        MediaMonkeyFixture fixture(virtualTable, {}, QStringLiteral("Plain"));
        // The name is in lower case, and SQLite ignores case in table names. The check for an
        // ordinary table has to recognise it all the same.
        fixture.exec(QStringLiteral("CREATE VIRTUAL TABLE songs USING fts5(") + app::mediaMonkeyColumns().join(QStringLiteral(", "))
                     + QStringLiteral(")"));
    }
    const QString big = folder + QStringLiteral("/big.db");
    {
        MediaMonkeyFixture fixture(big);
        // 2,000,000 bytes exceed the 1 MiB bound (1,048,576) used below but not the default one,
        // so this file serves both checks.
        fixture.insert({{QStringLiteral("SongPath"), QStringLiteral("D:\\a.mp3")},
                        {QStringLiteral("Lyrics"), QString(2'000'000, QLatin1Char('x'))}});
    }
    const QString wide = folder + QStringLiteral("/wide.db");
    {
        // Each value below the bound, the row above it.
        MediaMonkeyFixture fixture(wide);
        // 600,000 + 600,000 bytes make 1,200,000, more than 1,048,576, so the bound has to apply
        // to the sum of a row's values.
        fixture.insert({{QStringLiteral("SongPath"), QStringLiteral("D:\\a.mp3")},
                        {QStringLiteral("Lyrics"), QString(600'000, QLatin1Char('x'))},
                        {QStringLiteral("Comment"), QString(600'000, QLatin1Char('y'))}});
    }
    const QString many = folder + QStringLiteral("/many.db");
    {
        MediaMonkeyFixture fixture(many);
        for (int i = 0; i < 3; ++i) {
            // Three rows of about 500,000 bytes come to roughly 1,500,000: over a total of 1 MiB,
            // under one of 2 MiB.
            fixture.insert({{QStringLiteral("SongPath"), QStringLiteral("D:\\%1.mp3").arg(i)},
                            {QStringLiteral("Lyrics"), QString(500'000, QLatin1Char('x'))}});
        }
    }
    // Set before the read begins, so the cancelled case does not depend on timing. The limits hold
    // just its address, so it must outlive the reads.
    std::atomic<bool> stopped{true};
    const auto limited = [](qint64 row, qint64 total, qint64 time = 60'000) {
        app::MediaMonkeyReadLimits limits;
        limits.maxRowBytes = row;
        limits.maxTotalBytes = total;
        limits.timeLimitMs = time;
        return limits;
    };
    app::MediaMonkeyReadLimits stopping = limited(1 << 20, 1 << 30);
    stopping.stop = &stopped;
    struct Case {
        QString path;
        app::MediaMonkeyReadLimits limits;
        QString error;
    };
    // The view and the virtual table are refused for their kind, under default limits. The last
    // entry reads many.db without error, which shows that the limits cause the other refusals of
    // that file and not its content.
    const Case cases[] = {
        {view, {}, QStringLiteral("Songs ist in dieser Datenbank keine Tabelle, sondern eine Ansicht.")},
        {virtualTable, {}, QStringLiteral("Songs ist in dieser Datenbank keine gewöhnliche Tabelle.")},
        {big, limited(1 << 20, 1 << 30), QStringLiteral("Ein Eintrag der Tabelle Songs ist größer als 1 MiB.")},
        {wide, limited(1 << 20, 1 << 30), QStringLiteral("Ein Eintrag der Tabelle Songs ist größer als 1 MiB.")},
        {many, limited(1 << 20, 1 << 20), QStringLiteral("Die Songdaten dieser Datenbank sind größer als 1 MiB.")},
        {many, stopping, QStringLiteral("Der Import wurde abgebrochen.")},
        {many, limited(1 << 20, 1 << 30, 0), QStringLiteral("Das Lesen der Datenbank hat zu lange gedauert.")},
        {many, limited(1 << 20, 2 << 20), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        MediaMonkeyDatabase database;
        ASSERT_EQ(database.open(c.path), QString());
        app::MediaMonkeyRows rows;
        EXPECT_EQ(database.readSongs(rows, {}, c.limits), c.error);
    }
    // The import's own bounds: a row above 64 MiB, about 1 GB in all.
    MediaMonkeyDatabase database;
    ASSERT_EQ(database.open(big), QString());
    app::MediaMonkeyRows rows;
    app::MediaMonkeyReadLimits defaults;
    EXPECT_EQ(defaults.maxRowBytes, 64 << 20);
    EXPECT_EQ(defaults.maxTotalBytes, qint64(1) << 30);
    EXPECT_EQ(database.readSongs(rows, {}, defaults), QString());
    EXPECT_EQ(rows.size(), 1);
}

} // namespace
