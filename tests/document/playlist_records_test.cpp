/*
 * Checks how stored playlists and rule-based playlists are read from JSON and written back. Case
 * texts go through parse() into fromJson(), which gives a record or no value, and toJsonBytes()
 * supplies the text for the writing and round-trip tests. An entry without a usable id or name is
 * rejected as a whole, most other bad values are converted or left out, and a list field of the
 * wrong type throws. The PrintTo overloads make failed comparisons readable as JSON.
 */
#include "core/json/json_read.h"
#include "document/auto_playlist.h"
#include "document/music_playlist.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <ostream>

namespace app {
// GoogleTest finds these by argument-dependent lookup, so they have to stay in the namespace of
// the playlist types. Without them a failed comparison would not show the record as JSON.
void PrintTo(const MusicPlaylist& playlist, std::ostream* os) { *os << playlist.toJsonBytes().toStdString(); }
void PrintTo(const AutoPlaylist& playlist, std::ostream* os) { *os << playlist.toJsonBytes().toStdString(); }
} // namespace app

namespace {

using app::AutoPlaylist;
using app::MusicPlaylist;

// Any JSON value from its text, also a bare text or number.
QJsonValue parse(const QByteArray& text)
{
    // The brackets turn any value into a one-element array, which is then taken out again. On
    // malformed text the expectation fails and at(0) gives an undefined value.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return document.array().at(0);
}

// An expected std::nullopt means that the reader must reject the entry.
struct MusicCase {
    const char* json;
    std::optional<MusicPlaylist> expected;
};

TEST(MusicPlaylistTest, ReadsEntriesAndSkipsBrokenOnes)
{
    // The name is trimmed, so one of three spaces counts as empty and rejects the entry, while the
    // id " a " keeps its spaces. Null depends on the place: inside trackPaths it becomes the text
    // "null", as the whole list it gives an empty list, as createdAtIso an empty text, and as id
    // or name it rejects the entry. Repeated paths are kept.
    const MusicCase cases[] = {
        {R"({"id":17,"name":"  Lieblinge  "})", MusicPlaylist{"17", "Lieblinge", {}, ""}},
        {R"({"id":" a ","name":"N","trackPaths":["x","x",null,5,true],"createdAtIso":"2024-01-02T03:04:05.000Z"})",
         MusicPlaylist{" a ", "N", {"x", "x", "null", "5", "true"}, "2024-01-02T03:04:05.000Z"}},
        {R"({"id":"a","name":"N","trackPaths":null,"createdAtIso":null})", MusicPlaylist{"a", "N", {}, ""}},
        {R"({"id":"a","name":"N","createdAtIso":12})", MusicPlaylist{"a", "N", {}, "12"}},
        {R"({"id":"","name":"N"})", std::nullopt},
        {R"({"id":null,"name":"N"})", std::nullopt},
        {R"({"name":"N"})", std::nullopt},
        {R"({"id":"a","name":"   "})", std::nullopt},
        {R"({"id":"a","name":null})", std::nullopt},
        {R"("a playlist")", std::nullopt},
        {R"(["a","N"])", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const MusicCase& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(MusicPlaylist::fromJson(parse(c.json)), c.expected);
    }
}

struct AutoCase {
    const char* json;
    std::optional<AutoPlaylist> expected;
};

// Uses the id "1" and name "N" that the JSON cases below share, so a case has to state just its
// three numbers.
AutoPlaylist autoPlaylist(std::optional<int> yearFrom, std::optional<int> yearTo, std::optional<int> rating)
{
    AutoPlaylist playlist;
    playlist.id = "1";
    playlist.name = "N";
    playlist.yearFrom = yearFrom;
    playlist.yearTo = yearTo;
    playlist.minimumRating = rating;
    return playlist;
}

TEST(AutoPlaylistTest, ReadsRuleFieldsTolerantly)
{
    AutoPlaylist full;
    full.id = "42";
    full.name = "Achtziger";
    // Expected from Rock, Pop, Rock, null, 7, Pop: the first occurrence of each genre decides its
    // place, and entries that are not text are converted.
    full.genres = {"Rock", "Pop", "null", "7"};
    // The spaces stay, because unlike the name this text is not trimmed.
    full.artistContains = " Queen ";
    full.trackPaths = {"b", "a", "null"};
    full.sourcePlaylistPath = "12";

    AutoPlaylist emptyTexts = autoPlaylist(std::nullopt, std::nullopt, std::nullopt);

    // A bad number costs just that field, and the playlist itself is still read. A sign is
    // accepted in text, so "+2000" gives 2000, but the leading space in " 1990" is not. The bounds
    // of int themselves still parse; one step below, "-2147483649" gives no value.
    const AutoCase cases[] = {
        {R"({"id":42,"name":" Achtziger ","genres":["Rock","Pop","Rock",null,7,"Pop"],"artistContains":" Queen ",
             "trackPaths":["b","a",null],"sourcePlaylistPath":12})",
         full},
        {R"({"id":"1","name":"N","genres":null,"artistContains":null,"trackPaths":null,"sourcePlaylistPath":null})",
         emptyTexts},
        // Whole numbers, as numbers or as their text, without a range check.
        {R"({"id":"1","name":"N","yearFrom":"1990","yearTo":1999,"minimumRating":7})", autoPlaylist(1990, 1999, 7)},
        {R"({"id":"1","name":"N","yearFrom":-5,"yearTo":"+2000","minimumRating":"0"})", autoPlaylist(-5, 2000, 0)},
        // Everything else is no value.
        {R"({"id":"1","name":"N","yearFrom":1990.5,"yearTo":"1990.0","minimumRating":true})",
         autoPlaylist(std::nullopt, std::nullopt, std::nullopt)},
        {R"({"id":"1","name":"N","yearFrom":"abc","yearTo":null,"minimumRating":""})",
         autoPlaylist(std::nullopt, std::nullopt, std::nullopt)},
        {R"({"id":"1","name":"N","yearFrom":" 1990","yearTo":[1990],"minimumRating":{"v":1}})",
         autoPlaylist(std::nullopt, std::nullopt, std::nullopt)},
        // Beyond int: does not parse.
        {R"({"id":"1","name":"N","yearFrom":3000000000,"yearTo":"-2147483649","minimumRating":"99999999999999999999"})",
         autoPlaylist(std::nullopt, std::nullopt, std::nullopt)},
        {R"({"id":"1","name":"N","yearFrom":2147483647,"yearTo":"-2147483648"})",
         autoPlaylist(2147483647, -2147483648, std::nullopt)},
        {R"({"id":"","name":"N"})", std::nullopt},
        {R"({"id":"1","name":" "})", std::nullopt},
        {R"("1")", std::nullopt},
    };
    for (const AutoCase& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(AutoPlaylist::fromJson(parse(c.json)), c.expected);
    }
}

TEST(PlaylistRecordsTest, ListFieldOfAnotherTypeIsATypeError)
{
    // Null is left out on purpose, since it is accepted as an empty list.
    for (const char* wrong : {R"("a.mp3")", "5", "{}", "true"}) {
        SCOPED_TRACE(wrong);
        // Id and name are valid, so the reader does not reject the entry before it reaches the
        // list.
        const QJsonValue paths = parse(QByteArray(R"({"id":"1","name":"N","trackPaths":)") + wrong + "}");
        EXPECT_THROW(MusicPlaylist::fromJson(paths), app::json::JsonTypeError);
        EXPECT_THROW(AutoPlaylist::fromJson(paths), app::json::JsonTypeError);
        const QJsonValue genres = parse(QByteArray(R"({"id":"1","name":"N","genres":)") + wrong + "}");
        // A plain EXPECT_THROW would not give access to the exception, and the key it names is
        // checked here as well. The failure line is reached just when nothing was thrown.
        try {
            AutoPlaylist::fromJson(genres);
            ADD_FAILURE() << "no type error";
        } catch (const app::json::JsonTypeError& error) {
            EXPECT_EQ(error.key(), "genres");
        }
    }
}

TEST(PlaylistRecordsTest, WriterKeepsKeyOrderAndWritesAbsentNumbersAsNull)
{
    AutoPlaylist playlist;
    playlist.id = "1700000000000000";
    playlist.name = "Größte Hits";
    playlist.genres = {"Rock", "Pop"};
    // yearTo stays unset, so the expected text shows a set and an unset number next to each other:
    // 1980 and null.
    playlist.yearFrom = 1980;
    playlist.artistContains = "Queen";
    playlist.minimumRating = 4;
    playlist.trackPaths = {"C:\\Musik\\a.mp3"};
    // The raw literals hold the JSON text as written: the single backslash in the path appears
    // doubled, and the umlauts are plain UTF-8 instead of escapes.
    EXPECT_EQ(playlist.toJsonBytes(),
              QByteArray(R"({"id":"1700000000000000","name":"Größte Hits","genres":["Rock","Pop"],"yearFrom":1980,)"
                         R"("yearTo":null,"artistContains":"Queen","minimumRating":4,)"
                         R"("trackPaths":["C:\\Musik\\a.mp3"],"sourcePlaylistPath":""})"));

    const MusicPlaylist own{"file_c:/x.m3u", "Eigene", {"b", "a"}, "2024-05-06T07:08:09.000Z"};
    EXPECT_EQ(own.toJsonBytes(),
              QByteArray(R"({"id":"file_c:/x.m3u","name":"Eigene","trackPaths":["b","a"],)"
                         R"("createdAtIso":"2024-05-06T07:08:09.000Z"})"));
}

TEST(PlaylistRecordsTest, DuplicateGenresAreWrittenBackOnce)
{
    const auto read = AutoPlaylist::fromJson(parse(R"({"id":"1","name":"N","genres":["Pop","Rock","Pop"]})"));
    // Stops the test before an empty optional would be dereferenced below.
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->toJsonBytes().contains(R"("genres":["Pop","Rock"])")) << read->toJsonBytes().toStdString();
}

TEST(PlaylistRecordsTest, WrittenRecordsReadBackUnchanged)
{
    // The repeated path and the unsorted order must survive, because a playlist may contain a
    // track twice. Quotes, backslashes and umlauts exercise the escaping in both directions.
    const MusicPlaylist own{"p:1", "Sommer \"24\"", {"/m/z.mp3", "/m/a.mp3", "/m/z.mp3", "C:\\ä\\ö.flac"},
                            "2024-06-01T12:00:00.000Z"};
    EXPECT_EQ(MusicPlaylist::fromJson(parse(own.toJsonBytes())), own);

    // yearFrom is left unset, so it passes through null and has to come back as no value.
    AutoPlaylist rules;
    rules.id = "1700000000000001";
    rules.name = "Regeln";
    rules.genres = {"Rock", "Électro", "Pop"};
    rules.yearTo = 1999;
    rules.artistContains = " the ";
    rules.minimumRating = 3;
    rules.trackPaths = {"/m/b.mp3", "/m/a.mp3"};
    EXPECT_EQ(AutoPlaylist::fromJson(parse(rules.toJsonBytes())), rules);

    // Covers the source path, which the record above leaves empty, and an id that is not a number.
    AutoPlaylist fromFile;
    fromFile.id = "file_c:/listen/mix.m3u8";
    fromFile.name = "Mix";
    fromFile.sourcePlaylistPath = "C:\\Listen\\Mix.m3u8";
    fromFile.trackPaths = {"/m/a.mp3"};
    EXPECT_EQ(AutoPlaylist::fromJson(parse(fromFile.toJsonBytes())), fromFile);
}

} // namespace
