/*
 * Checks the way a track's values travel through the editor: trackFieldValue turns them into text,
 * and editedTrackMetadata turns a map of texts back into a track or refuses the edit. The playback
 * range passes through parsePlaybackTime and formatPlaybackTime on that way, which work in whole
 * seconds for display and in milliseconds for storage. Most tests start from one sample track and
 * change one or two texts, so a difference in the result comes from that text.
 */
#include "library/actions/playback_time.h"
#include "library/actions/track_metadata.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>


using namespace app;
using testing_support::makeTrack;

namespace {

// Gives an absent value a name of its own, so a failed comparison tells it apart from 0.
QString print(std::optional<qint64> value) { return value ? QString::number(*value) : QStringLiteral("none"); }

// The start of 1500 ms is not a whole second on purpose: it makes the loss visible when the value
// passes through its text form. The duration is a parameter because the range rules depend on it.
DesktopLibraryTrack editable(std::optional<qint64> durationMs = 240000)
{
    return makeTrack(QStringLiteral("/m/Lied.flac"), [&](DesktopLibraryTrackFields& f) {
        f.title = QStringLiteral("Alt");
        f.artist = QStringLiteral("Band");
        f.year = QStringLiteral("1999");
        f.bpm = 120;
        f.rating = 3;
        f.playCount = 7;
        f.durationMs = durationMs;
        f.playbackStartMs = 1500;
        f.playbackEndMs = 200000;
    });
}

// What the editor passes when nothing was changed.
QMap<QString, QString> unchanged(const DesktopLibraryTrack& track)
{
    // Filling the map from trackFieldValue makes the test save the same texts the editor would
    // show, rounding included.
    QMap<QString, QString> values;
    for (const TrackEditorField& field : trackEditorFields())
        values.insert(QString::fromLatin1(field.key), trackFieldValue(track, QString::fromLatin1(field.key)));
    return values;
}

} // namespace

TEST(PlaybackTime, ParsesSecondsMinutesAndHoursAndRejectsTheRest)
{
    // The last part counts seconds, the one before it minutes, the first of three hours. A part
    // may exceed 59 or have a fraction: "1:75" is 60 + 75 = 135 s, and "0:1.5:0" is one and a half
    // minutes. A comma works as the decimal sign. An empty, negative or non-finite part spoils the
    // whole text.
    const struct {
        const char* text;
        std::optional<qint64> ms;
    } cases[] = {
        {"90", 90000},
        {"1:30", 90000},
        {"0:1.5:0", 90000},
        {"1:75", 135000},
        {" 0:12 ", 12000},
        {"3:46", 226000},
        {"1:02:03", 3723000},
        {"1,5", 1500},
        {"0.0005", 1},      // half a millisecond rounds away from zero
        {"0.0004", 0},
        {"1 : 30", 90000},  // parts are trimmed
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"1::3", std::nullopt},
        {":30", std::nullopt},
        {"-5", std::nullopt},
        {"1:-5", std::nullopt},
        {"abc", std::nullopt},
        {"1:nan", std::nullopt},
        {"inf", std::nullopt},
        {"1e300", std::nullopt}, // no millisecond count holds it
    };
    for (const auto& c : cases)
        EXPECT_EQ(print(parsePlaybackTime(QString::fromLatin1(c.text))), print(c.ms)) << c.text;
}

TEST(PlaybackTime, FormatsWholeSecondsWithHoursOnlyFromOneHour)
{
    // Absent, zero and negative values all show as empty text. Anything else is cut down to whole
    // seconds, not rounded: 999 ms is "00:00" and 3599999 ms is still "59:59".
    const struct {
        std::optional<qint64> ms;
        const char* text;
    } cases[] = {
        {std::nullopt, ""}, {0, ""}, {-5, ""}, {999, "00:00"}, {1500, "00:01"}, {83500, "01:23"},
        {3599999, "59:59"}, {3600000, "1:00:00"}, {3723000, "1:02:03"}, {36000000, "10:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatPlaybackTime(c.ms), QString::fromLatin1(c.text)) << print(c.ms).toStdString();
}

TEST(TrackMetadata, FieldTextsAreWhatTheEditorShows)
{
    DesktopLibraryTrack track = makeTrack(QStringLiteral("/m/a.mp3"), [](DesktopLibraryTrackFields& f) {
        f.bpm = 127.6;
        f.playbackStartMs = 0;
        f.playbackEndMs = 83500;
        f.rating = 4;
        f.composer = QStringLiteral("Komponistin");
    });
    // Unlike the times, the tempo is rounded to the nearest whole number, so 127.6 shows as 128.
    EXPECT_EQ(trackFieldValue(track, QStringLiteral("bpm")), QStringLiteral("128"));
    EXPECT_EQ(trackFieldValue(track, QStringLiteral("playbackStart")), QString()) << "a start of 0 shows empty";
    EXPECT_EQ(trackFieldValue(track, QStringLiteral("playbackEnd")), QStringLiteral("01:23"));
    EXPECT_EQ(trackFieldValue(track, QStringLiteral("rating")), QStringLiteral("4"));
    EXPECT_EQ(trackFieldValue(track, QStringLiteral("composer")), QStringLiteral("Komponistin"));
    // An unknown key gives an empty text, just like a known field without a value.
    EXPECT_EQ(trackFieldValue(track, QStringLiteral("nope")), QString());
    EXPECT_EQ(trackFieldValue(makeTrack(QStringLiteral("/m/b.mp3")), QStringLiteral("bpm")), QString());

    QStringList keys;
    // The # mark puts the numeric flag into the same list as the key, so one comparison covers
    // names, order and flags.
    for (const TrackEditorField& field : trackEditorFields())
        keys << QString::fromLatin1(field.key) + (field.numeric ? QStringLiteral("#") : QString());
    EXPECT_EQ(keys, (QStringList{"title", "artist", "album", "genre", "composer", "publisher", "producer", "year#",
                                 "bpm#", "rating#", "playCount#", "playbackStart#", "playbackEnd#"}));
}

TEST(TrackMetadata, SavingUnchangedDropsTheMillisecondsAndEdgeValuesAreClampedOrCleared)
{
    const DesktopLibraryTrack track = editable();
    const std::optional<DesktopLibraryTrack> same = editedTrackMetadata(track, unchanged(track));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->playbackStartMs(), 1000) << "1,500 ms shows as 00:01 and saves as 1,000";
    EXPECT_EQ(same->playbackEndMs(), 200000);
    EXPECT_EQ(same->bpm(), 120.0);
    EXPECT_EQ(same->title(), QStringLiteral("Alt"));

    // The last three columns are the whole expected state; 120, 3 and 7 are the sample's own
    // values. A tempo that is not a positive finite number is cleared. Rating and play count are
    // clamped instead, to 0 through 5 and 0 through 4294967295, and a text that is no number
    // leaves them as they were.
    const struct {
        const char* key;
        const char* text;
        std::optional<double> bpm;
        qint64 rating;
        qint64 playCount;
    } cases[] = {
        {"bpm", "127,6", 127.6, 3, 7},
        {"bpm", "0", std::nullopt, 3, 7},
        {"bpm", "-3", std::nullopt, 3, 7},
        {"bpm", "schnell", std::nullopt, 3, 7},
        {"bpm", "", std::nullopt, 3, 7},
        {"bpm", "inf", std::nullopt, 3, 7},
        {"rating", "9", 120.0, 5, 7},
        {"rating", "-2", 120.0, 0, 7},
        {"rating", "gut", 120.0, 3, 7},
        {"playCount", "-1", 120.0, 3, 0},
        {"playCount", "99999999999", 120.0, 3, 4294967295LL},
        {"playCount", "oft", 120.0, 3, 7},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so an earlier edit cannot leak into the next one.
        QMap<QString, QString> values = unchanged(track);
        values[QString::fromLatin1(c.key)] = QString::fromLatin1(c.text);
        const std::optional<DesktopLibraryTrack> edited = editedTrackMetadata(track, values);
        ASSERT_TRUE(edited) << c.key << "=" << c.text;
        EXPECT_EQ(edited->bpm(), c.bpm) << c.key << "=" << c.text;
        EXPECT_EQ(edited->rating(), c.rating) << c.key << "=" << c.text;
        EXPECT_EQ(edited->playCount(), c.playCount) << c.key << "=" << c.text;
    }

    // Texts are stored trimmed, an empty one as empty; an absent key keeps the value.
    const std::optional<DesktopLibraryTrack> typed = editedTrackMetadata(
        track, {{"title", "  Neu  "}, {"artist", ""}, {"year", "ca. 1970"}, {"playbackStart", ""}});
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->title(), QStringLiteral("Neu"));
    EXPECT_EQ(typed->artist(), QString());
    EXPECT_EQ(typed->year(), QStringLiteral("ca. 1970"));
    EXPECT_EQ(typed->rating(), 3);
    EXPECT_EQ(typed->bpm(), 120.0);
    // The start was passed as an empty text, which clears it. Tempo and rating above were not
    // passed at all and kept their values.
    EXPECT_EQ(typed->playbackStartMs(), std::nullopt);
    EXPECT_EQ(typed->playbackEndMs(), std::nullopt) << "an absent end is an empty one";
}

TEST(TrackMetadata, TheRangeMustBeOrderedAndWithinAKnownDuration)
{
    // An invalid range refuses the whole edit, where a bad tempo merely clears the field. 240000
    // ms is 4:00: an end exactly there is allowed, but a start there leaves nothing to play, and
    // equal start and end are refused too. Without a known duration just the order of the two
    // counts.
    const struct {
        std::optional<qint64> durationMs;
        const char* start;
        const char* end;
        bool valid;
    } cases[] = {
        {240000, "3:00", "2:00", false},
        {240000, "2:00", "2:00", false},
        {240000, "0:12", "3:46", true},
        {240000, "", "4:00", true},
        {240000, "", "4:01", false},
        {240000, "4:00", "", false},
        {240000, "abc", "", false},
        {240000, "", "1:2:3:4", false},
        {240000, "1::3", "", false},
        {std::nullopt, "10:00", "20:00", true},
        {std::nullopt, "20:00", "10:00", false},
        {0, "10:00", "20:00", true}, // a duration of 0 is an unknown one
    };
    for (const auto& c : cases) {
        QMap<QString, QString> values = unchanged(editable(c.durationMs));
        // Both ends are overwritten, so the sample's own range plays no part in the outcome.
        values[QStringLiteral("playbackStart")] = QString::fromLatin1(c.start);
        values[QStringLiteral("playbackEnd")] = QString::fromLatin1(c.end);
        EXPECT_EQ(editedTrackMetadata(editable(c.durationMs), values).has_value(), c.valid)
            << print(c.durationMs).toStdString() << " " << c.start << "-" << c.end;
    }
}
