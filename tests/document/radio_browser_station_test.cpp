/*
 * Checks how a station of the Radio Browser service is read from JSON, picks its stream address
 * and is written back. The read tests turn a JSON snippet into a QJsonValue, hand it to fromJson
 * and compare the whole station, so a field that wrongly changes fails too. The write tests
 * compare raw bytes, then read written bytes again.
 */
#include "core/json/json_read.h"
#include "document/radio_browser_station.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <ostream>

namespace app {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in namespace app beside
// the type. Without it a failed comparison would print the object's raw bytes instead of its JSON.
void PrintTo(const RadioBrowserStation& station, std::ostream* os) { *os << station.toJsonBytes().toStdString(); }
} // namespace app

namespace {

using app::RadioBrowserStation;

// Wraps the text in brackets so that bare values parse too: 5 becomes [5], and element 0 is the
// number again.
QJsonValue parse(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return document.array().at(0);
}

// The default name is what fromJson puts in when the name is missing, null or blank, so cases
// without a name need only the id.
RadioBrowserStation station(const QString& uuid, const QString& name = "Unbenannter Radiosender")
{
    RadioBrowserStation s;
    s.stationuuid = uuid;
    s.name = name;
    return s;
}

struct StationCase {
    const char* json;
    RadioBrowserStation expected;
};

TEST(RadioBrowserStationTest, ReadsFieldsTolerantly)
{
    RadioBrowserStation full;
    full.stationuuid = "s1";
    full.name = "Radio Eins";
    full.url = "http://a/stream";
    full.resolvedUrl = "http://b/stream";
    full.favicon = "http://a/logo.png";
    full.country = "Germany";
    full.countrycode = "DE";
    full.tags = "pop,rock";
    full.codec = "MP3";
    full.bitrate = 128;

    // Numbers and booleans in text fields are taken as their text: 7 gives "7" and true gives
    // "true".
    RadioBrowserStation numbers = station("7", "5");
    numbers.url = "true";
    numbers.countrycode = "12";

    auto withBitrate = [](int bitrate) {
        RadioBrowserStation s = station("s");
        s.bitrate = bitrate;
        return s;
    };

    // Texts are trimmed and the country code is also upper-cased, so "de " gives "DE". changeuuid
    // stands in when stationuuid is missing, null or blank. A bitrate may be a whole number or
    // text that is wholly one; 128.5, "128 kbit/s", true and a value beyond int, such as
    // 99999999999, give 0, while -1 is kept.
    const StationCase cases[] = {
        {R"({"stationuuid":" s1 ","changeuuid":"c1","name":" Radio Eins ","url":" http://a/stream ",
             "url_resolved":"http://b/stream ","favicon":" http://a/logo.png","country":" Germany ",
             "countrycode":"de ","tags":" pop,rock ","codec":" MP3 ","bitrate":128})",
         full},
        {R"({"changeuuid":" c1 "})", station("c1")},
        {R"({"stationuuid":"  ","changeuuid":"c1"})", station("c1")},
        {R"({"stationuuid":null,"changeuuid":"c1"})", station("c1")},
        {R"({})", station("")},
        {R"({"stationuuid":"s","name":"   "})", station("s")},
        {R"({"stationuuid":"s","name":null,"url":null,"url_resolved":null,"countrycode":null,"bitrate":null})",
         station("s")},
        {R"({"stationuuid":7,"name":5,"url":true,"countrycode":12})", numbers},
        {R"({"stationuuid":"s","bitrate":"128"})", withBitrate(128)},
        {R"({"stationuuid":"s","bitrate":-1})", withBitrate(-1)},
        {R"({"stationuuid":"s","bitrate":128.5})", withBitrate(0)},
        {R"({"stationuuid":"s","bitrate":"128 kbit/s"})", withBitrate(0)},
        {R"({"stationuuid":"s","bitrate":true})", withBitrate(0)},
        {R"({"stationuuid":"s","bitrate":"99999999999"})", withBitrate(0)},
    };
    for (const StationCase& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(RadioBrowserStation::fromJson(parse(c.json)), c.expected);
    }
}

TEST(RadioBrowserStationTest, ValueThatIsNoObjectFails)
{
    for (const char* json : {R"("station")", "5", "[]", "null", "true"}) {
        SCOPED_TRACE(json);
        try {
            RadioBrowserStation::fromJson(parse(json));
            // Reached only if fromJson returned. An exception of another type isn't caught here
            // and fails the test through GoogleTest.
            ADD_FAILURE() << "no failure";
        } catch (const app::json::JsonTypeError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8("Ungültiger Radio-Browser-Sender"));
        }
    }
}

TEST(RadioBrowserStationTest, StreamUrlPrefersResolvedUrl)
{
    struct {
        const char* url;
        const char* resolved;
        const char* stream;
    } const cases[] = {
        {"http://a", "http://b", "http://b"},
        {"http://a", "", "http://a"},
        {"", "http://b", "http://b"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        RadioBrowserStation s = station("s");
        s.url = c.url;
        s.resolvedUrl = c.resolved;
        EXPECT_EQ(s.streamUrl(), c.stream) << c.url << " | " << c.resolved;
    }
    // Blanks around the stored address are not part of it.
    EXPECT_EQ(RadioBrowserStation::fromJson(parse(R"({"url":"http://a","url_resolved":"  "})")).streamUrl(), "http://a");
}

TEST(RadioBrowserStationTest, WriterKeepsKeyOrder)
{
    RadioBrowserStation s;
    s.stationuuid = "u";
    s.name = "Ö1";
    s.url = "http://a";
    s.resolvedUrl = "http://b";
    s.favicon = "f";
    s.country = "Austria";
    s.countrycode = "AT";
    s.tags = "news,talk";
    s.codec = "AAC";
    s.bitrate = 64;
    // Comparing bytes rather than parsed objects is what fixes the order of the keys, the compact
    // form and the unescaped UTF-8 of Ö.
    EXPECT_EQ(s.toJsonBytes(),
              QByteArray(R"({"stationuuid":"u","name":"Ö1","url":"http://a","url_resolved":"http://b","favicon":"f",)"
                         R"("country":"Austria","countrycode":"AT","tags":"news,talk","codec":"AAC","bitrate":64})"));
}

TEST(RadioBrowserStationTest, WrittenStationReadsBackUnchanged)
{
    RadioBrowserStation s;
    s.stationuuid = "960e57c5-0601-11e8-ae97-52543be04c81";
    // The quotes have to be escaped on writing and the umlaut has to survive as UTF-8. resolvedUrl
    // is left at its default, so an unset field has to come back equal too.
    s.name = "Eigener \"Stream\" ä";
    s.url = "http://example.invalid/live";
    s.favicon = "";
    s.country = "Deutschland";
    s.countrycode = "DE";
    s.tags = "jazz,blues";
    s.codec = "OGG";
    s.bitrate = 192;
    EXPECT_EQ(RadioBrowserStation::fromJson(parse(s.toJsonBytes())), s);
}

} // namespace
