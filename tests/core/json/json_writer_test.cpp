/*
 * Checks the JSON writer from two sides: against exact expected bytes, and by reading its output
 * back with Qt's parser and comparing values. The byte tables fix the layout, meaning key order,
 * commas, escapes and number format, while the read-back tests cover far more numbers and
 * characters than a table could list. Callers drive the writer in document order, with begin and
 * end calls in pairs and a key before its value, and the writer adds the commas itself. The last
 * test sends the same output through a callback in pieces and expects the same bytes.
 */
#include "core/json/json_writer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

using app::JsonWriter;

namespace {

// One table row: write is run on a fresh JsonWriter, expected is its exact output, and name labels
// a failure.
struct WriteCase {
    const char* name;
    std::function<void(JsonWriter&)> write;
    QByteArray expected;
};

// Doubles are compared by their bits, so -0.0 and 0.0 differ.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A parse error fails the running test but does not stop it; the caller then goes on with an empty
// document. Callers with a bare scalar must put brackets around it first.
QJsonDocument parse(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes.constData() << ": " << error.errorString().toStdString();
    return document;
}

} // namespace

TEST(JsonWriterTest, WritesTheExpectedBytes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Raw bytes are compared because a parsed object could not show the key order: QJsonObject
    // sorts its keys, so zeta, alpha, mid would come back as alpha, mid, zeta.
    const std::vector<WriteCase> cases = {
        {"empty object", [](JsonWriter& w) { w.beginObject(); w.endObject(); }, "{}"},
        {"empty array", [](JsonWriter& w) { w.beginArray(); w.endArray(); }, "[]"},
        {"keys in write order",
         [](JsonWriter& w) {
             w.beginObject();
             w.field(QLatin1StringView("zeta"), 1);
             w.field(QLatin1StringView("alpha"), 2);
             w.field(QLatin1StringView("mid"), 3);
             w.endObject();
         },
         R"({"zeta":1,"alpha":2,"mid":3})"},
        {"nesting and commas",
         [](JsonWriter& w) {
             // Covers the places where a comma is easily lost or doubled: after a closed array or
             // object, before a nested one, and right after a key, where none may appear.
             w.beginObject();
             w.key(QLatin1StringView("a"));
             w.beginObject();
             w.key(QLatin1StringView("b"));
             w.beginArray();
             w.value(1);
             w.beginArray();
             w.endArray();
             w.beginObject();
             w.key(QLatin1StringView("c"));
             w.null();
             w.endObject();
             w.value(true);
             w.endArray();
             w.endObject();
             w.key(QLatin1StringView("d"));
             w.stringList({});
             w.field(QLatin1StringView("e"), false);
             w.endObject();
         },
         R"({"a":{"b":[1,[],{"c":null},true]},"d":[],"e":false})"},
        {"top-level array of objects",
         [](JsonWriter& w) {
             w.beginArray();
             for (int i = 0; i < 3; ++i) {
                 w.beginObject();
                 w.field(QLatin1StringView("i"), i);
                 w.endObject();
             }
             w.endArray();
         },
         R"([{"i":0},{"i":1},{"i":2}])"},
        {"string list", [](JsonWriter& w) { w.stringList({QStringLiteral("a"), QString(), QStringLiteral("ß")}); },
         "[\"a\",\"\",\"\xC3\x9F\"]"},
        {"whole numbers",
         [](JsonWriter& w) {
             w.beginArray();
             w.value(0);
             w.value(-1);
             w.value(std::numeric_limits<qint64>::max());
             w.value(std::numeric_limits<qint64>::min());
             w.endArray();
         },
         "[0,-1,9223372036854775807,-9223372036854775808]"},
        {"non-finite reals", [=](JsonWriter& w) { w.beginArray(); w.value(nan); w.value(inf); w.value(-inf); w.endArray(); },
         "[null,null,null]"},
        {"optionals",
         [](JsonWriter& w) {
             // An empty optional still writes its key, with null as the value. The whole number 5
             // stays "5", while the real 2.0 keeps its ".0", so the two kinds can be told apart in
             // the output.
             w.beginObject();
             w.field(QLatin1StringView("none"), std::optional<QString>());
             w.field(QLatin1StringView("text"), std::optional<QString>(QStringLiteral("x")));
             w.field(QLatin1StringView("whole"), std::optional<qint64>(5));
             w.field(QLatin1StringView("real"), std::optional<double>(2.0));
             w.field(QLatin1StringView("noReal"), std::optional<double>());
             w.endObject();
         },
         R"({"none":null,"text":"x","whole":5,"real":2.0,"noReal":null})"},
        {"escapes",
         [](JsonWriter& w) {
             w.value(QStringLiteral("q\" b\\ n\n r\r t\t b\b f\f one\x01 us\x1f" " del\x7f slash/"));
         },
         "\"q\\\" b\\\\ n\\n r\\r t\\t b\\b f\\f one\\u0001 us\\u001f del\x7f slash/\""},
        {"nul character", [](JsonWriter& w) { w.value(QString(QChar(0))); }, "\"\\u0000\""},
        {"non-ASCII as UTF-8",
         [](JsonWriter& w) { w.value(QString::fromUtf8("Grüße € \xF0\x9F\x8E\xB5 Ω")); },
         "\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xCE\xA9\""},
        {"lone surrogates become U+FFFD",
         [](JsonWriter& w) {
             // A high and a low unit form a pair only in that order and side by side. Here the low
             // unit comes before the last high one, so nothing pairs up, and three separate
             // replacements of three bytes are expected around the letter a.
             QString text;
             text += QChar(0xD83C); // high without low
             text += QLatin1Char('a');
             text += QChar(0xDFB5); // low without high
             text += QChar(0xD83C); // high at the end
             w.value(text);
         },
         "\"\xEF\xBF\xBD" "a\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"escaped keys",
         [](JsonWriter& w) {
             w.beginObject();
             w.key(QStringLiteral("a\"b\n"));
             w.value(1);
             w.key(QString::fromUtf8("schlüssel"));
             w.value(2);
             w.endObject();
         },
         "{\"a\\\"b\\n\":1,\"schl\xC3\xBCssel\":2}"},
        {"Latin-1 key and value",
         [](JsonWriter& w) {
             // Latin-1 input must be converted, not copied: the single byte FC becomes the two
             // bytes C3 BC in UTF-8. Escaping applies to this kind of string too.
             w.beginObject();
             w.field(QLatin1StringView("gr\xFC\xDF"), QLatin1StringView("caf\xE9 \"x\"\t"));
             w.endObject();
         },
         "{\"gr\xC3\xBC\xC3\x9F\":\"caf\xC3\xA9 \\\"x\\\"\\t\"}"},
    };
    for (const WriteCase& c : cases) {
        JsonWriter writer;
        c.write(writer);
        EXPECT_EQ(writer.bytes(), c.expected) << c.name;
        // The brackets let rows that write a bare string pass through the parser as well; this
        // catches an expected text that is itself not valid JSON.
        parse("[" + writer.bytes() + "]");
    }
}

TEST(JsonWriterTest, WritesRealsInShortestDecimalForm)
{
    // A whole value keeps ".0" so that it still reads as a real. The rows sit on both sides of
    // each switch of notation: 1e20 is written out in full and 1e21 gets an exponent, just as
    // 0.000001 is written out and 1e-7 is not. Positive exponents carry a plus sign.
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {225.0, "225.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456.789, "123456.789"},
        {100000.0, "100000.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e20, "100000000000000000000.0"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {0.0001, "0.0001"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {-1.5e-7, "-1.5e-7"},
        {1.23e-18, "1.23e-18"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        JsonWriter writer;
        writer.value(c.value);
        EXPECT_EQ(writer.bytes(), QByteArray(c.expected)) << c.expected;
        const QJsonDocument back = parse("[" + writer.bytes() + "]");
        EXPECT_EQ(back.array().at(0).toDouble(), c.value) << c.expected;
    }
}

// Reals across the whole range must read back bit for bit: the layout code must not lose
// or invent digits at any exponent.
TEST(JsonWriterTest, RealsReadBackExactly)
{
    std::vector<double> values;
    // A fixed start value makes the sequence the same on each run, and the unsigned multiplication
    // wraps around by definition. Using the 64 bits directly as a double spreads the values over
    // the whole exponent range; infinities and NaN are left out because the writer turns them into
    // null.
    quint64 state = 0x9E3779B97F4A7C15ull;
    while (values.size() < 5000) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        double d;
        std::memcpy(&d, &state, sizeof d);
        if (std::isfinite(d))
            values.push_back(d);
    }
    // Adds powers of ten from the subnormal range up to near the maximum, and a negative partner
    // with 17 digits for each. At e = -323 the partner's factor 10^-324 underflows to zero, so it
    // becomes -0.0, which the comparison below skips.
    for (int e = -323; e <= 308; ++e) {
        values.push_back(std::pow(10.0, e));
        values.push_back(-1.2345678901234567 * std::pow(10.0, e - 1));
    }
    JsonWriter writer;
    writer.beginArray();
    for (double d : values)
        writer.value(d);
    writer.endArray();
    const QJsonArray back = parse(writer.bytes()).array();
    // Must stop the test on a mismatch, as the loop uses the index of back to reach into values.
    ASSERT_EQ(back.size(), qsizetype(values.size()));
    for (qsizetype i = 0; i < back.size(); ++i) {
        const double d = values[size_t(i)];
        // Qt reads -0.0 back as the integer 0.
        if (d == 0)
            continue;
        EXPECT_TRUE(sameBits(back.at(i).toDouble(), d)) << "value " << d;
    }
}

// Every UTF-16 code unit and a spread of supplementary characters survive writing and
// reading back through Qt's reader.
TEST(JsonWriterTest, TextReadsBackUnchanged)
{
    QString all;
    // Starts at 1 because the nul character has its own row in the byte table. Surrogate code
    // units are skipped: alone they would be replaced by U+FFFD and could not read back unchanged.
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c < 0xE000)
            continue;
        all += QChar(char16_t(c));
    }
    // Stepping by 499 samples about 2,100 of the million or so characters above U+FFFF, enough to
    // vary both halves of the surrogate pair while keeping the text short.
    for (char32_t c = 0x10000; c <= 0x10FFFF; c += 0x1F3) {
        const char32_t one[] = {c};
        all += QString::fromUcs4(one, 1);
    }
    all += QString::fromUtf8("\xF0\x9F\x8E\xB5\xF0\x9F\x98\x80");

    JsonWriter writer;
    writer.beginObject();
    writer.field(QLatin1StringView("text"), all);
    // The same text is used as a key too, so that keys are held to the same escaping and encoding
    // as values.
    writer.key(all);
    writer.value(1);
    writer.endObject();
    const QJsonObject back = parse(writer.bytes()).object();
    EXPECT_EQ(back.value(QStringLiteral("text")).toString(), all);
    EXPECT_TRUE(back.contains(all));
}

// A document of mixed values reads back to the same values.
TEST(JsonWriterTest, DocumentReadsBackThroughQt)
{
    JsonWriter writer(64);
    writer.beginObject();
    writer.field(QLatin1StringView("title"), QString::fromUtf8("Für \"Elise\"\n"));
    writer.field(QLatin1StringView("playCount"), 12);
    writer.field(QLatin1StringView("bpm"), 128.5);
    writer.field(QLatin1StringView("width"), 225.0);
    writer.field(QLatin1StringView("favourite"), true);
    writer.field(QLatin1StringView("cover"), std::optional<QString>());
    writer.key(QLatin1StringView("paths"));
    writer.stringList({QStringLiteral("D:\\Musik\\a.mp3"), QStringLiteral("b")});
    writer.key(QLatin1StringView("nested"));
    writer.beginArray();
    writer.beginObject();
    writer.field(QLatin1StringView("x"), std::numeric_limits<qint64>::max());
    writer.endObject();
    writer.null();
    writer.endArray();
    writer.endObject();
    // By now each begin call has its matching end, so the bytes taken form a complete document.
    const QByteArray bytes = writer.take();

    const QJsonObject expected{
        {QStringLiteral("title"), QString::fromUtf8("Für \"Elise\"\n")},
        {QStringLiteral("playCount"), 12},
        {QStringLiteral("bpm"), 128.5},
        {QStringLiteral("width"), 225.0},
        {QStringLiteral("favourite"), true},
        {QStringLiteral("cover"), QJsonValue::Null},
        {QStringLiteral("paths"), QJsonArray{QStringLiteral("D:\\Musik\\a.mp3"), QStringLiteral("b")}},
        {QStringLiteral("nested"),
         QJsonArray{QJsonObject{{QStringLiteral("x"), std::numeric_limits<qint64>::max()}}, QJsonValue::Null}},
    };
    EXPECT_EQ(parse(bytes).object(), expected);
    // Comparing the parsed objects says nothing about order, so the raw start is checked: title
    // was written first, although bpm would come first in sorted order.
    EXPECT_TRUE(bytes.startsWith(R"({"title":)")) << bytes.constData();
}

TEST(JsonWriterTest, AStreamedDocumentIsTheSameBytesInPieces)
{
    // The same calls drive both the plain and the streaming writer, so any difference in the bytes
    // comes from the streaming. The growing run of x, 0 to 49 long, gives the objects different
    // lengths, which shifts where pieces end.
    const auto write = [](JsonWriter& writer) {
        writer.beginArray();
        for (int i = 0; i < 50; ++i) {
            writer.beginObject();
            writer.field(QLatin1StringView("name"), QStringLiteral("Lied „%1“").arg(i));
            writer.key(QLatin1StringView("tags"));
            writer.stringList({QStringLiteral("a"), QString(i, QLatin1Char('x'))});
            writer.endObject();
        }
        writer.endArray();
    };
    JsonWriter whole;
    write(whole);
    // The sizes run from one byte, which any object fills, to 1 MiB, far more than the whole
    // document of a few thousand bytes, so that in the last round flush() has to deliver the
    // output.
    for (const qsizetype pieceBytes : {qsizetype(1), qsizetype(37), qsizetype(1000), qsizetype(1 << 20)}) {
        QByteArray joined;
        qsizetype largest = 0;
        int pieces = 0;
        JsonWriter streamed;
        // Set up before the first write. The callback gets only a view, so it copies the bytes
        // into joined, and it refers to the three locals above, which are declared before the
        // writer and so outlive it.
        streamed.streamTo(
            [&](QByteArrayView piece) {
                joined += piece;
                largest = std::max(largest, piece.size());
                ++pieces;
            },
            pieceBytes);
        write(streamed);
        // Hands over the rest that did not fill a piece; without it the end of the document would
        // be missing from joined. The writer must hold nothing afterwards.
        streamed.flush();
        EXPECT_EQ(joined, whole.bytes()) << pieceBytes;
        EXPECT_TRUE(streamed.bytes().isEmpty()) << pieceBytes;
        // Handed over at the end of each object once a piece is full: no piece grows far past it.
        if (pieceBytes == 1000) {
            // The longest object takes about 90 bytes, so a piece that passes 1000 at the end of
            // an object stays below 1200.
            EXPECT_GT(pieces, 1);
            EXPECT_LT(largest, 1200);
        }
    }
}
