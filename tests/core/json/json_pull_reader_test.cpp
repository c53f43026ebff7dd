/*
 * Checks JsonPullReader against QJsonDocument: build() turns the token stream into a QJsonValue,
 * pulled() and qtRead() wrap the two readers so that refusal is nullopt, and exact() renders both
 * values as text for comparison. The reader may refuse a document that Qt accepts, but what it
 * accepts must match Qt exactly. The remaining tests step through tokens by hand to pin down
 * offsets, text access and where the reader stands after taking or skipping a value.
 */
#include "core/json/json_pull_reader.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>

using app::json::JsonPullReader;
using Token = JsonPullReader::Token;

namespace {

// A value in full: numbers with their stored kind and every bit of a real, texts unit by unit,
// members in Qt's order. QJsonValue's own comparison takes -0.0 for 0 and 1.0 for 1.
std::string exact(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return value.toBool() ? "true" : "false";
    case QJsonValue::Double: {
        const double d = value.toDouble();
        char buffer[64];
        // %a prints the double in hexadecimal without rounding, so two different reals cannot end
        // up as the same text.
        std::snprintf(buffer, sizeof buffer, "%a", d);
        const qint64 whole = value.toInteger(0);
        // toInteger() returns its argument when the number is not a whole one in qint64 range.
        // Asking with two defaults tells a true zero from that fallback: 0 answers 0 both times,
        // while 2.5 answers 0 and then 1.
        const bool integer = whole != 0 || value.toInteger(1) == 0;
        // The integer part is written beside the double because a double cannot hold all 64-bit
        // integers: 9223372036854775807 and 9223372036854775806 both round to 2^63.
        return (integer ? "i" + std::to_string(whole) + "/" : std::string("d")) + buffer
            + (std::signbit(d) ? "-" : "+");
    }
    case QJsonValue::String: {
        std::string out = "\"";
        for (const QChar c : value.toString()) {
            char buffer[8];
            // Four hex digits, a blank and the terminator take six of the eight bytes. Working on
            // UTF-16 units keeps lone surrogates and U+0000 visible, which a conversion to UTF-8
            // could blur.
            std::snprintf(buffer, sizeof buffer, "%04x ", c.unicode());
            out += buffer;
        }
        return out + "\"";
    }
    case QJsonValue::Array: {
        std::string out = "[";
        for (const QJsonValue& entry : value.toArray())
            out += exact(entry) + ",";
        return out + "]";
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        std::string out = "{";
        for (auto it = object.begin(); it != object.end(); ++it)
            out += exact(QJsonValue(it.key())) + ":" + exact(it.value()) + ",";
        return out + "}";
    }
    case QJsonValue::Undefined:
        break;
    }
    return "undefined";
}

// Builds the tree from the tokens alone (a later equal key replaces the earlier, as in Qt).
QJsonValue build(JsonPullReader& reader)
{
    // The reader must already stand on the value's first token. On return it stands on the last
    // one, such as the closing brace, so the caller's next() moves on to whatever follows. Both
    // loops below depend on this.
    switch (reader.token()) {
    case Token::BeginObject: {
        QJsonObject object;
        while (reader.next() == Token::Key) {
            // The key has to be taken before next() moves the reader on to the value.
            const QString key = reader.text();
            reader.next();
            object.insert(key, build(reader));
        }
        // The loop ends at whatever is not a key, so the closing brace still has to be told from
        // an error.
        return reader.token() == Token::EndObject ? QJsonValue(object) : QJsonValue(QJsonValue::Undefined);
    }
    case Token::BeginArray: {
        QJsonArray array;
        // After an error inside a nested value the loop calls next() once more before it tests the
        // token, so this relies on the reader staying at Error.
        for (reader.next(); reader.token() != Token::EndArray && reader.token() != Token::Error; reader.next())
            array.append(build(reader));
        return reader.token() == Token::EndArray ? QJsonValue(array) : QJsonValue(QJsonValue::Undefined);
    }
    case Token::String:
        return reader.text();
    case Token::Number:
        // Integers go in as qint64, since passing them through a double would lose digits beyond
        // 2^53.
        return reader.isInteger() ? QJsonValue(reader.integer()) : QJsonValue(reader.real());
    case Token::Bool:
        return reader.boolean();
    case Token::Null:
        return QJsonValue(QJsonValue::Null);
    default:
        break;
    }
    return QJsonValue(QJsonValue::Undefined);
}

// The document as the reader gives it, or none when it refuses the text.
std::optional<QJsonValue> pulled(const QByteArray& json)
{
    JsonPullReader reader(json);
    reader.next();
    const QJsonValue value = build(reader);
    // A complete value is not enough: the next token must be End, which turns away trailing text
    // as in {"a":1} x.
    if (reader.token() == Token::Error || reader.next() != Token::End)
        return std::nullopt;
    return value;
}

std::optional<QJsonValue> qtRead(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

// nested(3) gives [[[]]]. The table takes 500 levels and refuses 600, so the reader's limit lies
// between them, below the 1024 of Qt's own parser.
QByteArray nested(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

} // namespace

TEST(JsonPullReader, GivesQtsValuesOrRefusesWhatQtMightReadOtherwise)
{
    // Refused speaks of the pull reader alone; Qt may still accept the text, as with the subnormal
    // 4.9e-324.
    enum Outcome { Same, Refused };
    // Inputs with a NUL inside carry an explicit length, because QByteArray would otherwise stop
    // at it. One literal is split before the letter e, which would else be read as a further digit
    // of the \x9F escape.
    const struct {
        QByteArray json;
        Outcome outcome;
    } cases[] = {
        {R"({"a":1,"b":[true,false,null],"c":{},"d":[]})", Same},
        {" \t\r\n[ 1 , \"x\" ]\n ", Same},
        {"\xEF\xBB\xBF{\"bom\":1}", Same},
        {R"({"a":1,"a":"second","a":3})", Same}, // the last of equal keys wins
        // Numbers: Qt's integer and real storage, limits, exponents, negative zero.
        {"[0,-0,7,-12,9223372036854775807,-9223372036854775808]", Same},
        {"[9223372036854775808,-9223372036854775809,12345678901234567890]", Same},
        {"[1.0,1e2,1E+2,1.5e3,-0.0,0e-999,2.5,-0.1,1e-7,123456.789]", Same},
        {"[1.7976931348623157e308,2.2250738585072014e-308,0.1000000000000000055511151231257827]", Same},
        {"[9.3e18,9.2233720368547758e18,-9.2233720368547758e18,1e19]", Same},
        {"[1e400]", Refused},
        {"[1e-400]", Refused},
        {"[2e-324]", Refused},
        {"[4.9e-324]", Refused}, // subnormal: left to Qt
        {"[.5]", Refused},
        {"[1.]", Refused},
        {"[1e]", Refused},
        {"[-]", Refused},
        {"[+1]", Refused},
        {"[01]", Refused},
        {"[-01.5]", Refused},
        {"[1" + QByteArray(200, '0') + "]", Refused},
        // Texts: escapes, surrogates as pairs and alone, raw control characters, UTF-8.
        {R"(["a\"b\\c\/d\b\f\n\r\t"])", Same},
        {R"(["\u00e4\u00C4\u20ac\u0000"])", Same},
        {R"(["\ud83d\ude00","\uDE00\uD83D","\uD800","x\udfffy"])", Same},
        {"[\"tab\there\x01\x7f\"]", Same},
        {QByteArray("[\"nul\0inside\"]", 14), Same},
        {"[\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xEF\xBF\xBE \xEF\xB7\x90\"]", Same},
        {R"({"k\u0065y":1,"key":2})", Same},
        {"[\"D:\\\\Musik\\\\\xC3\x84rzte\\\\a.mp3\"]", Same},
        {"[\"x\xEF\xBB\xBFy\",\"x\\uFEFF\"]", Same},
        // Qt drops a leading U+FEFF from a text it hands out but keeps it in the key it compares.
        {"{\"\xEF\xBB\xBFpath\":1}", Refused},
        {"[\"\xEF\xBB\xBFx\"]", Refused},
        {R"(["\ufeffx"])", Refused},
        {R"(["\q"])", Refused},
        {R"(["\u12G4"])", Refused},
        {R"(["\u00"])", Refused},
        {"[\"\xED\xA0\x80\"]", Refused}, // an encoded surrogate
        {"[\"\xC0\x80\"]", Refused},     // overlong
        {"[\"\xF4\x90\x80\x80\"]", Refused},
        {"[\"\xC3\"]", Refused},
        {"[\"\x80\"]", Refused},
        {"[\"\xE2\x82\"]", Refused},
        // Structure.
        {nested(500), Same},
        {nested(600), Refused},
        {nested(1100), Refused},
        {"", Refused},
        {"  ", Refused},
        {"5", Refused},
        {"\"a\"", Refused},
        {"null", Refused},
        {"{\"a\":1} x", Refused},
        {QByteArray("{\"a\":1}\0", 8), Refused},
        {"\f{\"a\":1}", Refused},
        {"{\"a\":1,}", Refused},
        {"[1,]", Refused},
        {"[,1]", Refused},
        {"{\"a\" 1}", Refused},
        {"{\"a\":}", Refused},
        {"{a:1}", Refused},
        {"{\"a\":1", Refused},
        {"[1", Refused},
        {"[\"open", Refused},
        {"[\"open\\", Refused},
        {"[tru]", Refused},
        {"[nul]", Refused},
        {"[true false]", Refused},
        {"{\"a\":1}}", Refused},
        {"[1]]", Refused},
        {"{\"a\":1]", Refused},
        {"[1}", Refused},
    };
    for (const auto& c : cases) {
        // The text is cut to 80 bytes because the deepest nesting case is 2200 bytes long.
        SCOPED_TRACE(c.json.left(80).toStdString());
        const std::optional<QJsonValue> ours = pulled(c.json);
        const std::optional<QJsonValue> qt = qtRead(c.json);
        if (ours) {
            // Whatever the reader takes, Qt takes too, with the very same values.
            ASSERT_TRUE(qt);
            EXPECT_EQ(exact(*ours), exact(*qt));
        }
        // Checked apart from the values, so a text that the reader newly accepts fails here even
        // if it agrees with Qt.
        EXPECT_EQ(ours.has_value(), c.outcome == Same);
    }
}

TEST(JsonPullReader, TokensCarryKeysTextsAndOffsets)
{
    // The blank at each end matters: the first token starts at offset 1, and the offset after the
    // closing brace is one short of the size.
    const QByteArray json = R"( {"path":"D:\\Musik\\a.mp3","n":-3,"ok":true,"x":null} )";
    JsonPullReader reader(json);
    EXPECT_EQ(reader.next(), Token::BeginObject);
    EXPECT_EQ(reader.tokenOffset(), 1);
    EXPECT_EQ(reader.next(), Token::Key);
    EXPECT_TRUE(reader.textEquals(QLatin1StringView("path")));
    // A mere prefix of the key must not count as equal.
    EXPECT_FALSE(reader.textEquals(QLatin1StringView("pat")));
    EXPECT_FALSE(reader.textHasEscapes());
    EXPECT_EQ(reader.next(), Token::String);
    EXPECT_TRUE(reader.textHasEscapes());
    // rawText() gives the bytes between the quotes with both backslashes of each pair, while
    // text() and textEquals() work on the decoded form with one.
    EXPECT_EQ(reader.rawText(), QByteArrayView(R"(D:\\Musik\\a.mp3)"));
    EXPECT_EQ(reader.text(), QStringLiteral("D:\\Musik\\a.mp3"));
    EXPECT_TRUE(reader.textEquals(QLatin1StringView("D:\\Musik\\a.mp3")));
    EXPECT_EQ(reader.next(), Token::Key);
    EXPECT_EQ(reader.next(), Token::Number);
    EXPECT_TRUE(reader.isInteger());
    EXPECT_EQ(reader.integer(), -3);
    EXPECT_EQ(reader.next(), Token::Key);
    EXPECT_EQ(reader.next(), Token::Bool);
    EXPECT_TRUE(reader.boolean());
    EXPECT_EQ(reader.next(), Token::Key);
    EXPECT_EQ(reader.next(), Token::Null);
    EXPECT_EQ(reader.next(), Token::EndObject);
    EXPECT_EQ(reader.offset(), json.size() - 1);
    EXPECT_EQ(reader.next(), Token::End);
    // End is not used up by reading it; a further next() reports it again.
    EXPECT_EQ(reader.next(), Token::End);

    // A key with an escape and one with a non-ASCII letter are compared by their decoded text.
    JsonPullReader escaped(QByteArrayView("{\"p\\u0061th\":1,\"gr\xC3\xBC\xC3\x9F\":2}"));
    escaped.next();
    escaped.next();
    EXPECT_TRUE(escaped.textEquals(QLatin1StringView("path")));
    escaped.next();
    escaped.next();
    // FC and DF are the Latin-1 codes of the two letters, which take two bytes each in the JSON's
    // UTF-8, so comparing raw bytes would fail.
    EXPECT_TRUE(escaped.textEquals(QLatin1StringView("gr\xFC\xDF")));
}

TEST(JsonPullReader, ValueAndSkipTakeWholeListsAndObjects)
{
    const QByteArray json = R"({"skip":{"a":[1,{"b":2}],"c":"}"},"list":[3,{"z":1,"a":2}],"after":7})";
    JsonPullReader reader(json);
    reader.next();
    reader.next(); // "skip"
    // Called on a key, skip() takes the whole value after it and stops on that value's last token.
    // The brace inside the string "}" must not be mistaken for the end.
    EXPECT_TRUE(reader.skip());
    EXPECT_EQ(reader.token(), Token::EndObject);
    EXPECT_EQ(reader.next(), Token::Key);
    EXPECT_TRUE(reader.textEquals(QLatin1StringView("list")));
    const QJsonValue list = reader.value();
    // The source has z before a, but QJsonObject sorts its keys, so both sides list a first.
    EXPECT_EQ(exact(list), exact(QJsonDocument::fromJson(R"([3,{"z":1,"a":2}])").array()));
    EXPECT_EQ(reader.token(), Token::EndArray);
    EXPECT_EQ(reader.next(), Token::Key);
    EXPECT_EQ(reader.value(), QJsonValue(7));
    EXPECT_EQ(reader.next(), Token::EndObject);
    EXPECT_EQ(reader.next(), Token::End);

    JsonPullReader damaged(QByteArrayView(R"({"a":[1,2)"));
    damaged.next();
    damaged.next();
    EXPECT_EQ(damaged.value(), QJsonValue(QJsonValue::Undefined));
    EXPECT_EQ(damaged.token(), Token::Error);
    // The text is nine bytes long, offsets 0 to 8, so the error is reported at its end, where the
    // array should have gone on.
    EXPECT_EQ(damaged.errorOffset(), 9);
    EXPECT_FALSE(damaged.errorString().isEmpty());
}

TEST(JsonPullReader, UncheckedSkipFindsTheEndPastStringsAndEscapes)
{
    // The first string holds brackets and an escaped quote, none of which may change the depth.
    // The last is an escaped backslash followed by the real closing quote; taking that quote for
    // an escaped one would run on into the rest.
    const QByteArray json = R"({"a":[{"s":"]}\"[{"},[["\\"]]],"b":2})";
    JsonPullReader reader(json);
    reader.next();
    reader.next();
    ASSERT_TRUE(reader.skipUnchecked());
    EXPECT_EQ(reader.token(), Token::EndArray);
    // The skip ends right after the bracket that closes a, so normal reading can resume at the
    // comma.
    EXPECT_EQ(json.mid(reader.offset()), QByteArray(R"(,"b":2})"));
    EXPECT_EQ(reader.next(), Token::Key);
    EXPECT_EQ(reader.next(), Token::Number);
    EXPECT_EQ(reader.next(), Token::EndObject);
    EXPECT_EQ(reader.next(), Token::End);

    // Three ways to run out of text: an open array, an open string whose bracket must not count,
    // and a final lone backslash with no character left to escape.
    for (const char* open : {R"({"a":[1,2)", R"({"a":["x]")", R"({"a":{"b":"\)"}) {
        JsonPullReader unterminated{QByteArrayView(open)};
        unterminated.next();
        unterminated.next();
        EXPECT_FALSE(unterminated.skipUnchecked()) << open;
        EXPECT_EQ(unterminated.token(), Token::Error) << open;
    }
}
