/*
 * Checks the steps between a selection in the audio editor and the FFmpeg call that carries out
 * the cut. Selections merge into a list of cuts, the cuts become the pieces that stay, the pieces
 * become a filter graph, and the graph goes into an argument list together with a target path. The
 * tests feed each step by hand, mostly from tables of cases, so a failure points at one step.
 * FFmpeg itself is not run, and a set in memory answers whether a path exists.
 */
#include "tools/editor/audio_cut.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using app::AudioCutRange;
using Ranges = QList<AudioCutRange>;

// Writes ranges as "(0, 10000) (20000, 60000) " for failure messages; an empty list gives an empty
// text.
std::string describe(const Ranges& ranges)
{
    std::string text;
    for (const AudioCutRange& r : ranges)
        text += "(" + std::to_string(r.startMs) + ", " + std::to_string(r.endMs) + ") ";
    return text;
}

TEST(AudioCutTest, AddingASelectionMergesSortsAndRounds)
{
    // An expected value of nullopt means that the selection is refused. A selection that changes
    // nothing is different: it still gives back the list, as in the case inside another range.
    struct Case {
        const char* name;
        Ranges cuts;
        double start;
        double end;
        std::optional<Ranges> expected;
    };
    // Each end is rounded before the length is tested. 10000.4 to 10100.3 is only 99.9 ms long,
    // yet it becomes 10000 to 10100 and passes. 10000.6 to 10100.4 becomes 10001 to 10100, which
    // is 99 ms and is refused.
    const Case cases[] = {
        {"touching ranges join", {{10000, 20000}}, 20000, 25000, Ranges{{10000, 25000}}},
        {"a gap of one ms keeps two", {{10000, 20000}}, 20001, 25000, Ranges{{10000, 20000}, {20001, 25000}}},
        {"inside another: unchanged", {{10000, 20000}}, 12000, 15000, Ranges{{10000, 20000}}},
        {"sorted in before", {{30000, 40000}}, 1000, 2000, Ranges{{1000, 2000}, {30000, 40000}}},
        {"bridging two joins all three", {{1000, 2000}, {5000, 6000}}, 1500, 5500, Ranges{{1000, 6000}}},
        {"covering several", {{1000, 2000}, {3000, 4000}}, 0, 10000, Ranges{{0, 10000}}},
        {"rounded to exactly 100 ms", {}, 10000.4, 10100.3, Ranges{{10000, 10100}}},
        {"rounded to 99 ms", {}, 10000.6, 10100.4, std::nullopt},
        {"backwards", {}, 5000, 1000, std::nullopt},
        {"not a number", {}, std::nan(""), 1000, std::nullopt},
        {"infinite", {}, 0, std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Ranges> got = app::cutsWithSelection(c.cuts, c.start, c.end);
        // This has to stop the test, because the comparison below dereferences both optionals once
        // the result has a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got)
            EXPECT_EQ(*got, *c.expected) << c.name << ": " << describe(*got);
    }
}

// The pieces are what the cuts leave of 0 to the track's length, without remnants shorter than 50
// ms. That limit holds at the end of the track and between two cuts alike.
TEST(AudioCutTest, PiecesBetweenTheCuts)
{
    struct Case {
        const char* name;
        Ranges cuts;
        qint64 duration;
        Ranges expected;
    };
    // With 60000 ms and a cut up to 59951, 49 ms remain and are dropped; a cut up to 59950 leaves
    // 50 ms, which stay. The gap from 2000 to 2030 is 30 ms long and goes too. A cut reaching
    // 70000 leaves no piece behind the end at 60000.
    const Case cases[] = {
        {"one cut in the middle", {{10000, 20000}}, 60000, {{0, 10000}, {20000, 60000}}},
        {"start and end cut", {{0, 10000}, {50000, 60000}}, 60000, {{10000, 50000}}},
        {"a 40 ms remnant is dropped", {{0, 59960}}, 60000, {}},
        {"a 49 ms remnant is dropped", {{0, 59951}}, 60000, {}},
        {"a 50 ms remnant stays", {{0, 59950}}, 60000, {{59950, 60000}}},
        {"a short gap between cuts is dropped", {{1000, 2000}, {2030, 3000}}, 5000, {{0, 1000}, {3000, 5000}}},
        {"a cut past the end", {{50000, 70000}}, 60000, {{0, 50000}}},
        {"no cuts", {}, 60000, {{0, 60000}}},
    };
    for (const Case& c : cases) {
        const Ranges got = app::audioKeepRanges(c.cuts, c.duration);
        EXPECT_EQ(got, c.expected) << c.name << ": " << describe(got);
    }
}

// Each piece is trimmed and its timestamps are set back to zero, so the fade times count from the
// start of the piece and not of the track. The pieces are joined as [cut], which passes through
// anull or loudnorm to become [outa], the label that the argument list maps.
TEST(AudioCutTest, FilterGraphByteForByte)
{
    struct Case {
        const char* name;
        Ranges pieces;
        double fade;
        bool loudness;
        const char* expected;
    };
    // Fades need a piece longer than both together: with 0.5 s, 1000 ms gets none and 1001 ms gets
    // two. The fade out starts at length minus fade, so 1234 to 5678 is 4444 ms and gives 4.344
    // for a fade of 0.1 s.
    const Case cases[] = {
        {"two pieces of a 60 s track",
         {{0, 10000}, {20000, 60000}},
         0.0,
         false,
         "[0:a]atrim=start=0.000:end=10.000,asetpts=PTS-STARTPTS[a0];"
         "[0:a]atrim=start=20.000:end=60.000,asetpts=PTS-STARTPTS[a1];"
         "[a0][a1]concat=n=2:v=0:a=1[cut];[cut]anull[outa]"},
        {"one piece",
         {{10000, 50000}},
         0.0,
         false,
         "[0:a]atrim=start=10.000:end=50.000,asetpts=PTS-STARTPTS[a0];[a0]concat=n=1:v=0:a=1[cut];[cut]anull[outa]"},
        {"a piece of two fades exactly has none; one ms more has both",
         {{0, 1000}, {2000, 3001}},
         0.5,
         false,
         "[0:a]atrim=start=0.000:end=1.000,asetpts=PTS-STARTPTS[a0];"
         "[0:a]atrim=start=2.000:end=3.001,asetpts=PTS-STARTPTS,"
         "afade=t=in:st=0:d=0.500,afade=t=out:st=0.501:d=0.500[a1];"
         "[a0][a1]concat=n=2:v=0:a=1[cut];[cut]anull[outa]"},
        {"short fades, milliseconds and loudness",
         {{1234, 5678}},
         0.1,
         true,
         "[0:a]atrim=start=1.234:end=5.678,asetpts=PTS-STARTPTS,afade=t=in:st=0:d=0.100,"
         "afade=t=out:st=4.344:d=0.100[a0];[a0]concat=n=1:v=0:a=1[cut];[cut]loudnorm=I=-16:LRA=11:TP=-1.5[outa]"},
        {"a piece of 200 ms with fades of 0.1 s",
         {{0, 200}},
         0.1,
         false,
         "[0:a]atrim=start=0.000:end=0.200,asetpts=PTS-STARTPTS[a0];[a0]concat=n=1:v=0:a=1[cut];[cut]anull[outa]"},
        {"long track, quarter-second fades",
         {{7199999, 7200000 + 60000}},
         0.25,
         false,
         "[0:a]atrim=start=7199.999:end=7260.000,asetpts=PTS-STARTPTS,afade=t=in:st=0:d=0.250,"
         "afade=t=out:st=59.751:d=0.250[a0];[a0]concat=n=1:v=0:a=1[cut];[cut]anull[outa]"},
    };
    // No track length is passed here, so each piece has its end written out, even the one that
    // stops at 60.000.
    for (const Case& c : cases)
        EXPECT_EQ(app::audioCutFilter(c.pieces, c.fade, c.loudness).toStdString(), c.expected) << c.name;

    // The piece that reaches the file's end has no end of its own: the file may run longer
    // than its measured length.
    EXPECT_EQ(app::audioCutFilter({{0, 10000}, {20000, 60000}}, 0.0, false, 60000).toStdString(),
              "[0:a]atrim=start=0.000:end=10.000,asetpts=PTS-STARTPTS[a0];"
              "[0:a]atrim=start=20.000,asetpts=PTS-STARTPTS[a1];"
              "[a0][a1]concat=n=2:v=0:a=1[cut];[cut]anull[outa]");
}

TEST(AudioCutTest, ArgumentsInOrderWithoutRateOrChannels)
{
    // A bit rate such as "320" gets a "k" and goes to -b:a. For WAV the quality is itself the
    // codec name, so it follows -c:a and no bit rate appears.
    const app::AudioConversionFormat& mp3 = app::audioConversionFormatFor("mp3");
    EXPECT_EQ(app::audioCutArguments("/m/Lied.flac", "GRAPH", mp3, "320", "/m/Lied.mp3"),
              (QStringList{"-hide_banner", "-y", "-i", "/m/Lied.flac", "-filter_complex", "GRAPH", "-map", "[outa]",
                           "-map_metadata", "0", "-vn", "-c:a", "libmp3lame", "-b:a", "320k", "/m/Lied.mp3"}));
    const app::AudioConversionFormat& wav = app::audioConversionFormatFor("wav");
    const QStringList arguments = app::audioCutArguments("a", "g", wav, "pcm_s32le", "b");
    // Eleven arguments, from -hide_banner to -vn, come before the codec.
    EXPECT_EQ(arguments.mid(11), (QStringList{"-c:a", "pcm_s32le", "b"}));
    EXPECT_FALSE(arguments.contains("-ar"));
    EXPECT_FALSE(arguments.contains("-ac"));
}

TEST(AudioCutTest, CopyNameAndDestination)
{
    // The lambda holds this set by reference, so assigning a new set changes its answers from then
    // on.
    QSet<QString> present;
    const app::PathExistenceTest exists = [&](const QString& path) { return present.contains(path); };

    EXPECT_EQ(app::audioCutCopyDestination("/m/Lied.mp3", "mp3", "", exists), "/m/Lied - geschnitten.mp3");
    // With the plain copy name and "(2)" both taken, the count goes on to "(3)".
    present = {"/m/Lied - geschnitten.mp3", "/m/Lied - geschnitten (2).mp3"};
    EXPECT_EQ(app::audioCutCopyDestination("/m/Lied.mp3", "mp3", "", exists), "/m/Lied - geschnitten (3).mp3");
    EXPECT_EQ(app::audioCutCopyDestination("/m/a.b.mp3", "flac", "/out", exists), "/out/a.b - geschnitten.flac");

    // The two expected paths differ only where the result takes the place of its own source. The
    // first is then a free copy name and the second the source itself, as FFmpeg cannot write to
    // the file it is reading.
    struct Case {
        const char* name;
        QString source;
        QString extension;
        bool replace;
        QString folder;
        QSet<QString> present;
        app::AudioConversionDestination expected;
    };
    // Replacing never lands on a foreign file: with Lied.flac as source and Lied.mp3 already
    // there, the result falls back to the copy name. In the last case /M/LIED.mp3 and /m/LIED.MP3
    // differ only in letter case, so they count as the same file and the source is replaced in
    // place.
    const Case cases[] = {
        {"copy", "/m/Lied.mp3", "mp3", false, "", {"/m/Lied.mp3"},
         {"/m/Lied - geschnitten.mp3", "/m/Lied - geschnitten.mp3"}},
        {"replace in place", "/m/Lied.mp3", "mp3", true, "", {"/m/Lied.mp3"},
         {"/m/Lied - geschnitten.mp3", "/m/Lied.mp3"}},
        {"replace in place, copy name taken", "/m/Lied.mp3", "mp3", true, "",
         {"/m/Lied.mp3", "/m/Lied - geschnitten.mp3"}, {"/m/Lied - geschnitten (2).mp3", "/m/Lied.mp3"}},
        {"replace into another format", "/m/Lied.flac", "mp3", true, "", {"/m/Lied.flac"},
         {"/m/Lied.mp3", "/m/Lied.mp3"}},
        {"replace onto another file", "/m/Lied.flac", "mp3", true, "", {"/m/Lied.flac", "/m/Lied.mp3"},
         {"/m/Lied - geschnitten.mp3", "/m/Lied - geschnitten.mp3"}},
        {"replace into an output folder", "/m/Lied.mp3", "mp3", true, "/out", {"/m/Lied.mp3"},
         {"/out/Lied.mp3", "/out/Lied.mp3"}},
        {"letter case is one file", "/m/LIED.MP3", "mp3", true, "/M", {"/m/LIED.MP3"},
         {"/M/LIED - geschnitten.mp3", "/m/LIED.MP3"}},
    };
    for (const Case& c : cases) {
        present = c.present;
        EXPECT_EQ(app::audioCutDestination(c.source, c.extension, c.replace, c.folder, exists), c.expected) << c.name;
    }

    // An existence that cannot be told reaches the caller.
    const app::PathExistenceTest failing = [](const QString&) -> bool { throw std::runtime_error("Permission denied"); };
    // If the failure were taken for "not there", a name that may be in use would count as free.
    EXPECT_THROW(app::audioCutDestination("/m/Lied.mp3", "mp3", false, "", failing), std::runtime_error);
}

} // namespace
