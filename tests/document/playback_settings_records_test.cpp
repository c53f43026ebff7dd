/*
 * Checks the reading, copying and writing of the playback, equalizer, speaking mode and play count
 * settings, together with the listening event. Most tests are tables whose JSON text goes through
 * parse() into a record's fromJson(), with the outcome compared to the expected fields. Reading
 * repairs or clamps values, and throws where a field needs a certain JSON type. Copying and
 * writing leave values as they are, so a value outside the limits is corrected when it is next
 * read.
 */
#include "core/json/json_read.h"
#include "document/desktop_listening_event.h"
#include "document/equalizer_settings.h"
#include "document/play_count_settings.h"
#include "document/playback_settings.h"
#include "document/speaking_mode_settings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace app;

namespace {

// Any JSON value, including scalars, by wrapping it in an object.
QJsonValue parse(const char* json)
{
    // The text is spliced in unchanged, so it must be one complete JSON value. If parsing fails,
    // the expectation reports it and the lookup of "v" gives an undefined value, which the readers
    // treat like a value that is no object.
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("{\"v\":") + json + '}', &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return document.object().value(QLatin1StringView("v"));
}

// Takes the output of toJsonBytes(), which is an object already and needs no wrapping. Bytes that
// do not parse would give an empty object, and the comparison in the calling test would then fail.
QJsonValue parseBytes(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// Fills the remaining bands with zero, so bandsOf({1.0, 2.5, 0.0}) stands for ten values. The list
// may hold at most ten, because the copy does not check the size of the array.
std::array<double, 10> bandsOf(std::initializer_list<double> head)
{
    std::array<double, 10> bands{};
    std::copy(head.begin(), head.end(), bands.begin());
    return bands;
}

} // namespace

TEST(PlaybackRecords, ValuesThatAreNoObjectGiveDefaults)
{
    // The last entry is an array holding an object, which must not be unpacked. The settings fall
    // back to their defaults, but an event has no sensible default without id, path and time, so
    // it gives no value.
    for (const char* json : {"null", "3", "\"x\"", "true", "[]", "[{\"id\":\"a\"}]"}) {
        SCOPED_TRACE(json);
        const QJsonValue value = parse(json);
        EXPECT_EQ(PlaybackSettings::fromJson(value), PlaybackSettings{});
        EXPECT_EQ(EqualizerSettings::fromJson(value), EqualizerSettings{});
        EXPECT_EQ(SpeakingModeSettings::fromJson(value), SpeakingModeSettings{});
        EXPECT_EQ(PlayCountSettings::fromJson(value), PlayCountSettings{});
        EXPECT_FALSE(DesktopListeningEvent::fromJson(value).has_value());
    }
    // An absent value reads the same way.
    EXPECT_EQ(PlaybackSettings::fromJson(QJsonValue(QJsonValue::Undefined)), PlaybackSettings{});
    EXPECT_FALSE(DesktopListeningEvent::fromJson(QJsonValue(QJsonValue::Undefined)).has_value());
}

TEST(EqualizerSettings, PresetNamesInTheirFixedOrder)
{
    // The list comparison covers the order as well as the names. "Custom" is not among them; the
    // reader uses it for names that are not in this list.
    EXPECT_EQ(EqualizerSettings::presetNames(),
              (QStringList{QStringLiteral("Flat"), QStringLiteral("Bass Boost"), QStringLiteral("Rock"),
                           QStringLiteral("Pop"), QStringLiteral("Dance / Electronic"), QStringLiteral("Hip-Hop"),
                           QStringLiteral("Jazz"), QStringLiteral("Classical"), QStringLiteral("Vocal"),
                           QStringLiteral("Loudness")}));
}

TEST(PlaybackSettingsRead, FieldsFollowTheReadingRules)
{
    struct Case {
        const char* json;
        PlaybackSettings expected;
    };
    // Expected values are loudness normalization, gapless playback and crossfade seconds, in that
    // order. The crossfade loses its fraction and is clamped to 0 to 8, so 2.9 gives 2 and 12
    // gives 8. The limit has to hold for 1e300 too, which no int can represent. Text and numbers
    // are not taken as booleans, so the field keeps its default: false for loudness, true for
    // gapless.
    const Case cases[] = {
        {"{}", {false, true, 0}},
        {"{\"crossfadeSeconds\":12}", {false, true, 8}},
        {"{\"crossfadeSeconds\":-3}", {false, true, 0}},
        {"{\"crossfadeSeconds\":2.9}", {false, true, 2}},
        {"{\"crossfadeSeconds\":5}", {false, true, 5}},
        {"{\"crossfadeSeconds\":null}", {false, true, 0}},
        {"{\"crossfadeSeconds\":1e300}", {false, true, 8}},
        {"{\"loudnessNormalization\":true}", {true, true, 0}},
        {"{\"loudnessNormalization\":\"true\"}", {false, true, 0}},
        {"{\"loudnessNormalization\":1}", {false, true, 0}},
        {"{\"gaplessPlayback\":false}", {false, false, 0}},
        {"{\"gaplessPlayback\":\"false\"}", {false, true, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(PlaybackSettings::fromJson(parse(c.json)), c.expected);
    }
}

TEST(PlaybackRecords, WrongJsonTypeWhereANumberOrListIsRequiredThrows)
{
    using Reader = std::function<void(const QJsonValue&)>;
    // Wrapping each reader in the same signature lets one table cover four record types. The
    // returned record is dropped, since just the exception matters here.
    const Reader playback = [](const QJsonValue& v) { PlaybackSettings::fromJson(v); };
    const Reader equalizer = [](const QJsonValue& v) { EqualizerSettings::fromJson(v); };
    const Reader speaking = [](const QJsonValue& v) { SpeakingModeSettings::fromJson(v); };
    const Reader event = [](const QJsonValue& v) { DesktopListeningEvent::fromJson(v); };
    // The members come without outer braces so that listenedMs can be appended. They have to form
    // a valid event, otherwise the reader could return no event before it looks at the duration.
    const char* validEvent = R"("id":"1","path":"C:\\a.mp3","occurredAtIso":"2024-01-01T10:00:00Z")";
    const QByteArray eventWithText = QByteArray("{") + validEvent + R"(,"listenedMs":"5"})";
    const QByteArray eventWithBool = QByteArray("{") + validEvent + R"(,"listenedMs":true})";

    struct Case {
        // Points at the readers declared above, which therefore have to outlive the table.
        const Reader* reader;
        QByteArray json;
    };
    // Numeric text is refused for crossfadeSeconds and listenedMs, although other fields such as
    // preamp and duckPercent parse it. Lists get no such leniency either: "1,2" is not split, and
    // a single program name is not turned into a list of one.
    const Case cases[] = {
        {&playback, R"({"crossfadeSeconds":"2"})"},
        {&playback, R"({"crossfadeSeconds":true})"},
        {&playback, R"({"crossfadeSeconds":[2]})"},
        {&equalizer, R"({"bands":"1,2"})"},
        {&equalizer, R"({"bands":3})"},
        {&equalizer, R"({"bands":{"0":1}})"},
        {&speaking, R"({"watchedProcessExecutables":"discord.exe"})"},
        {&speaking, R"({"watchedProcessExecutables":{}})"},
        {&event, eventWithText},
        {&event, eventWithBool},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.constData());
        EXPECT_THROW((*c.reader)(parse(c.json.constData())), json::JsonTypeError);
    }
}

TEST(EqualizerSettingsRead, BandsAreParsedPaddedCutAndClamped)
{
    struct Case {
        const char* json;
        std::array<double, 10> expected;
    };
    // Bad entries keep their position and count as 0, so later bands do not shift: 1, "2.5",
    // "laut" gives 1, 2.5, 0. Short lists are padded with zeros, entries after the tenth are
    // dropped, and each value is clamped to -12 to 12, so 20 becomes 12.
    const Case cases[] = {
        {R"({"bands":[1,"2.5","laut"]})", bandsOf({1.0, 2.5, 0.0})},
        {R"({"bands":[1,2,3,4,5,6,7,8,9,10,11,12]})", bandsOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {R"({"bands":[20,-20,12,-12,-3.75,null,true]})", bandsOf({12, -12, 12, -12, -3.75, 0, 0})},
        {R"({"bands":[]})", bandsOf({})},
        {R"({})", bandsOf({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(EqualizerSettings::fromJson(parse(c.json)).bands, c.expected);
    }
}

TEST(EqualizerSettingsRead, PresetNamePreampAndEnabled)
{
    struct Case {
        const char* json;
        QString presetName;
        double preamp;
        bool enabled;
    };
    // An absent preset name gives "Flat", but one that is present and unknown, even an empty one,
    // gives "Custom". The name is not derived from the bands: a list starting with 6, 6, 6 still
    // reads as "Flat". The preamp is clamped to -12 to 6, so the limits differ from those of the
    // bands at the upper end.
    const Case cases[] = {
        {R"({"presetName":"Rock"})", QStringLiteral("Rock"), 0.0, false},
        {R"({"presetName":"Dance / Electronic"})", QStringLiteral("Dance / Electronic"), 0.0, false},
        {R"({"presetName":"Lounge"})", QStringLiteral("Custom"), 0.0, false},
        {R"({"presetName":"Custom"})", QStringLiteral("Custom"), 0.0, false},
        {R"({"presetName":""})", QStringLiteral("Custom"), 0.0, false},
        {R"({"bands":[6,6,6,0,0,0,0,0,0,0]})", QStringLiteral("Flat"), 0.0, false},
        {R"({"preamp":-20})", QStringLiteral("Flat"), -12.0, false},
        {R"({"preamp":9})", QStringLiteral("Flat"), 6.0, false},
        {R"({"preamp":"-4.5"})", QStringLiteral("Flat"), -4.5, false},
        {R"({"preamp":"leise"})", QStringLiteral("Flat"), 0.0, false},
        {R"({"enabled":true})", QStringLiteral("Flat"), 0.0, true},
        {R"({"enabled":"true"})", QStringLiteral("Flat"), 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const EqualizerSettings read = EqualizerSettings::fromJson(parse(c.json));
        EXPECT_EQ(read.presetName, c.presetName);
        EXPECT_DOUBLE_EQ(read.preamp, c.preamp);
        EXPECT_EQ(read.enabled, c.enabled);
    }
}

TEST(SpeakingModeSettingsRead, WatchedProgramsAreNormalisedUniqueAndSorted)
{
    // Trimming and lower-casing have to come before the duplicate check: "  Discord.EXE " and
    // "discord.exe" match only afterwards. Blank entries vanish, so six entries leave three.
    const SpeakingModeSettings read = SpeakingModeSettings::fromJson(
        parse(R"({"watchedProcessExecutables":["zoom.exe","  Discord.EXE ","discord.exe","","   ","Teams.exe"]})"));
    EXPECT_EQ(read.watchedProcessExecutables,
              (QStringList{QStringLiteral("discord.exe"), QStringLiteral("teams.exe"), QStringLiteral("zoom.exe")}));
}

TEST(SpeakingModeSettingsRead, OldThresholdsAreCappedAtTheDefaults)
{
    struct Case {
        const char* json;
        double microphone;
        double external;
    };
    // A version below 2, absent or not a whole number marks old data, whose thresholds may not
    // exceed the defaults 0.03 and 0.012: 0.5 becomes 0.03, while 0.01 stays. From version 2 on, a
    // microphone value of 0.5 is kept and 0.9 is cut to 0.6. The lower limit of 0.003 applies to
    // both, so 0.001 is raised. Version "2" as text counts as 2.
    const Case cases[] = {
        {R"({"microphoneThreshold":0.5})", 0.03, 0.012},
        {R"({"sensitivityVersion":2,"microphoneThreshold":0.5})", 0.5, 0.012},
        {R"({"microphoneThreshold":0.001})", 0.003, 0.012},
        {R"({"sensitivityVersion":2,"microphoneThreshold":0.001})", 0.003, 0.012},
        {R"({"sensitivityVersion":1,"microphoneThreshold":0.01,"externalAudioThreshold":0.3})", 0.01, 0.012},
        {R"({"sensitivityVersion":0,"microphoneThreshold":0.2})", 0.03, 0.012},
        {R"({"sensitivityVersion":"2","microphoneThreshold":"0.2","externalAudioThreshold":"0.3"})", 0.2, 0.3},
        {R"({"sensitivityVersion":3,"microphoneThreshold":0.9,"externalAudioThreshold":0.05})", 0.6, 0.05},
        {R"({"sensitivityVersion":"zwei","externalAudioThreshold":0.3})", 0.03, 0.012},
        {R"({"sensitivityVersion":2.5,"externalAudioThreshold":0.3})", 0.03, 0.012},
        {R"({"sensitivityVersion":2,"microphoneThreshold":"hoch"})", 0.03, 0.012},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const SpeakingModeSettings read = SpeakingModeSettings::fromJson(parse(c.json));
        EXPECT_DOUBLE_EQ(read.microphoneThreshold, c.microphone);
        EXPECT_DOUBLE_EQ(read.externalAudioThreshold, c.external);
        // The result carries version 2 whatever was stored. Once it is written back, the next read
        // no longer applies the cap, so thresholds raised since then survive.
        EXPECT_EQ(read.sensitivityVersion, 2);
    }
}

TEST(SpeakingModeSettingsRead, WholeNumbersAreParsedAndClamped)
{
    struct Case {
        const char* json;
        int duck, attack, release, hold;
    };
    // The limits are 5 to 90 for the duck percentage, 50 to 1000 for attack, 150 to 3000 for
    // release and 0 to 3000 for hold. Whole numbers given as text are parsed first, so "50" gives
    // 50. Values that are no whole number, such as "200.0", "x" or true, give the default and not
    // the nearest limit.
    const Case cases[] = {
        {R"({})", 35, 180, 900, 550},
        {R"({"duckPercent":"50","attackMillis":"300","releaseMillis":"2000","holdMillis":"0"})", 50, 300, 2000, 0},
        {R"({"duckPercent":1,"attackMillis":10,"releaseMillis":100,"holdMillis":-1})", 5, 50, 150, 0},
        {R"({"duckPercent":95,"attackMillis":5000,"releaseMillis":5000,"holdMillis":5000})", 90, 1000, 3000, 3000},
        {R"({"duckPercent":35.5,"attackMillis":"200.0","releaseMillis":"x","holdMillis":true})", 35, 180, 900, 550},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const SpeakingModeSettings read = SpeakingModeSettings::fromJson(parse(c.json));
        EXPECT_EQ(read.duckPercent, c.duck);
        EXPECT_EQ(read.attackMillis, c.attack);
        EXPECT_EQ(read.releaseMillis, c.release);
        EXPECT_EQ(read.holdMillis, c.hold);
    }
}

TEST(SpeakingModeSettingsRead, BooleansOnlyFromJsonBooleans)
{
    // Each flag is set to the opposite of its default, so a flag that was not read would show.
    const SpeakingModeSettings flipped = SpeakingModeSettings::fromJson(parse(
        R"({"enabled":true,"microphoneEnabled":false,"externalAudioEnabled":false,"communicationOnly":true})"));
    EXPECT_TRUE(flipped.enabled);
    EXPECT_FALSE(flipped.microphoneEnabled);
    EXPECT_FALSE(flipped.externalAudioEnabled);
    EXPECT_TRUE(flipped.communicationOnly);

    // The same opposites, now as text or as 0 and 1, must have no effect, which leaves a record
    // equal to the defaults.
    const SpeakingModeSettings texts = SpeakingModeSettings::fromJson(parse(
        R"({"enabled":"true","microphoneEnabled":"false","externalAudioEnabled":0,"communicationOnly":1})"));
    EXPECT_EQ(texts, SpeakingModeSettings{});
}

TEST(PlayCountSettingsRead, FieldsFollowTheReadingRules)
{
    struct Case {
        const char* json;
        PlayCountSettings expected;
    };
    // Expected values are the percentage, then completed tracks, manual seek and repeated
    // playback. The percentage is clamped to 1 to 100, so 0 becomes 1 and 250 becomes 100. Text
    // has to be a whole number: "95" is taken, but "95.5" falls back to 80.
    const Case cases[] = {
        {R"({})", {80, true, false, true}},
        {R"({"minimumPercent":"95"})", {95, true, false, true}},
        {R"({"minimumPercent":0})", {1, true, false, true}},
        {R"({"minimumPercent":250})", {100, true, false, true}},
        {R"({"minimumPercent":"95.5"})", {80, true, false, true}},
        {R"({"minimumPercent":"viel"})", {80, true, false, true}},
        {R"({"countCompletedTracks":false,"countAfterManualSeek":true,"countRepeatedPlayback":false})",
         {80, false, true, false}},
        {R"({"countCompletedTracks":"false","countAfterManualSeek":"true","countRepeatedPlayback":0})",
         {80, true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(PlayCountSettings::fromJson(parse(c.json)), c.expected);
    }
}

TEST(PlaybackRecords, CopyWithChangesOnlyTheGivenFieldsWithoutClamping)
{
    // An empty change set returns an equal record. A value of false or 0 still counts as given:
    // loudness normalization goes from true to false here, and minimumPercent becomes 0. Crossfade
    // 12 stays 12, although the reader would cut it to 8.
    const PlaybackSettings playback{true, false, 3};
    EXPECT_EQ(playback.copyWith({}), playback);
    EXPECT_EQ(playback.copyWith({.crossfadeSeconds = 12}), (PlaybackSettings{true, false, 12}));
    EXPECT_EQ(playback.copyWith({.loudnessNormalization = false, .gaplessPlayback = true}),
              (PlaybackSettings{false, true, 3}));

    const PlayCountSettings playCount{60, false, true, false};
    EXPECT_EQ(playCount.copyWith({}), playCount);
    EXPECT_EQ(playCount.copyWith({.minimumPercent = 0, .countRepeatedPlayback = true}),
              (PlayCountSettings{0, false, true, true}));
    EXPECT_EQ(playCount.copyWith({.countCompletedTracks = true, .countAfterManualSeek = false}),
              (PlayCountSettings{60, true, false, false}));
}

TEST(PlaybackRecords, WrittenRecordsReadBackEqual)
{
    // The values in this test respect the readers' rules, because anything the readers would
    // correct could not come back equal.
    const PlaybackSettings playback{true, false, 7};
    EXPECT_EQ(PlaybackSettings::fromJson(parseBytes(playback.toJsonBytes())), playback);

    EqualizerSettings equalizer;
    equalizer.enabled = true;
    // Not a preset name, yet it survives, since the reader maps names it does not know to
    // "Custom".
    equalizer.presetName = QStringLiteral("Custom");
    equalizer.preamp = -2.5;
    equalizer.bands = {-12.0, -7.3, 0.1, 3.0, 0.0, 12.0, 5.55, -0.25, 1e-3, 11.999};
    EXPECT_EQ(EqualizerSettings::fromJson(parseBytes(equalizer.toJsonBytes())), equalizer);

    SpeakingModeSettings speaking;
    speaking.enabled = true;
    speaking.microphoneEnabled = false;
    speaking.externalAudioEnabled = false;
    speaking.communicationOnly = true;
    // Already lower case, unique and sorted, as the reader would leave them.
    speaking.watchedProcessExecutables = {QStringLiteral("discord.exe"), QStringLiteral("überwachung.exe")};
    // Above the old cap of 0.03. It comes back unchanged because the writer stores version 2 along
    // with it.
    speaking.microphoneThreshold = 0.45;
    speaking.externalAudioThreshold = 0.0071;
    speaking.duckPercent = 20;
    speaking.attackMillis = 75;
    speaking.releaseMillis = 2500;
    speaking.holdMillis = 0;
    EXPECT_EQ(SpeakingModeSettings::fromJson(parseBytes(speaking.toJsonBytes())), speaking);

    const PlayCountSettings playCount{55, false, true, false};
    EXPECT_EQ(PlayCountSettings::fromJson(parseBytes(playCount.toJsonBytes())), playCount);

    // The duration sits exactly on the upper limit, which is still allowed.
    const DesktopListeningEvent event{QStringLiteral("1712345678901234-3"), QStringLiteral("D:\\Musik\\Ärzte\\Lied.mp3"),
                                      QStringLiteral("2024-04-05T18:21:18.901Z"), 2147483648LL,
                                      DesktopListeningEventKind::skip};
    EXPECT_EQ(DesktopListeningEvent::fromJson(parseBytes(event.toJsonBytes())), event);
}

TEST(PlaybackRecords, WritersEmitKeysInOrderWithoutClamping)
{
    struct Case {
        QByteArray written;
        QByteArray expected;
    };
    // Comparing whole byte strings pins the key order and the number format: doubles keep a
    // decimal, as in 0.0, while integers have none. Crossfade 12, preamp 9.5 and a duration of -5
    // are written as they stand, although reading would turn them into 8, 6 and 0.
    const Case cases[] = {
        {PlaybackSettings{.crossfadeSeconds = 12}.toJsonBytes(),
         R"({"loudnessNormalization":false,"gaplessPlayback":true,"crossfadeSeconds":12})"},
        {SpeakingModeSettings{}.toJsonBytes(),
         R"({"enabled":false,"microphoneEnabled":true,"externalAudioEnabled":true,"communicationOnly":false,)"
         R"("watchedProcessExecutables":[],"sensitivityVersion":2,"microphoneThreshold":0.03,)"
         R"("externalAudioThreshold":0.012,"duckPercent":35,"attackMillis":180,"releaseMillis":900,"holdMillis":550})"},
        {EqualizerSettings{.preamp = 9.5}.toJsonBytes(),
         R"({"enabled":false,"presetName":"Flat","preamp":9.5,"bands":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]})"},
        {PlayCountSettings{}.toJsonBytes(),
         R"({"minimumPercent":80,"countCompletedTracks":true,"countAfterManualSeek":false,"countRepeatedPlayback":true})"},
        {DesktopListeningEvent{QStringLiteral("e1"), QStringLiteral("a.mp3"), QStringLiteral("2024-01-01T00:00:00Z"),
                               -5, DesktopListeningEventKind::skip}
             .toJsonBytes(),
         R"({"id":"e1","path":"a.mp3","occurredAtIso":"2024-01-01T00:00:00Z","listenedMs":-5,"kind":"skip"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.written, c.expected);
}
