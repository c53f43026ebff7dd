/*
 * Checks how JSON values turn into text, numbers, booleans, lists, objects and dates, mostly with
 * tables of input and expected result that a loop runs through. Document text first goes through
 * jsonValue or jsonObject, so the functions under test get the values Qt's reader makes. Two
 * outcomes are kept apart: the scalar readers answer unsuitable input with no value or with the
 * caller's fallback, while list, object and truncatedNumber throw JsonTypeError when a key holds
 * the wrong type. For those three, an absent key or null is not an error. The tests share no state
 * and can run in any order.
 */
#include "core/json/json_read.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimeZone>

#include <cmath>
#include <limits>

using namespace app::json;

// Readable failure output for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Values as Qt's reader produces them from document text.
QJsonValue jsonValue(const char* text)
{
    // QJsonDocument holds only an array or an object at its top level, so a bare scalar is wrapped
    // first: 7 is parsed as [7] and element 0 is returned. A typo in a table row is reported by
    // the check on the error code; at(0) of the then empty array gives Undefined.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + "]", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.array().at(0);
}

// Does not check for parse errors: malformed text gives an empty object, in which each lookup
// looks like an absent key.
QJsonObject jsonObject(const char* text) { return QJsonDocument::fromJson(text).object(); }

// Used only in failure messages. std::to_string prints a double with six decimals, so a tiny value
// such as 5e-324 shows as 0.000000 there.
std::string show(const std::optional<qint64>& v) { return v ? std::to_string(*v) : "none"; }
std::string show(const std::optional<double>& v) { return v ? std::to_string(*v) : "none"; }

} // namespace

// textForm has a result for null as well, the word "null", whereas text() answers null with no
// value. The two 64-bit limits must keep all their digits, which a detour through double would
// lose: 9223372036854775807 would come back as 9223372036854775808. Arrays and objects come out as
// compact JSON without the spaces of the input.
TEST(JsonReadTest, TextFormOfEveryJsonType)
{
    const struct {
        const char* json;
        QString expected;
    } cases[] = {
        {R"("abc")", QStringLiteral("abc")},
        {R"("")", QString()},
        {R"(" padded ")", QStringLiteral(" padded ")},
        {R"("Grüße")", QString::fromUtf8("Grüße")},
        {"true", QStringLiteral("true")},
        {"false", QStringLiteral("false")},
        {"7", QStringLiteral("7")},
        {"-12", QStringLiteral("-12")},
        {"9223372036854775807", QStringLiteral("9223372036854775807")},
        {"-9223372036854775808", QStringLiteral("-9223372036854775808")},
        {"2.5", QStringLiteral("2.5")},
        {"-0.1", QStringLiteral("-0.1")},
        {"0.0001", QStringLiteral("0.0001")},
        {"123456.789", QStringLiteral("123456.789")},
        {"1.5e-7", QStringLiteral("1.5e-7")},
        {"[1, \"a\", null, [true]]", QStringLiteral(R"([1,"a",null,[true]])")},
        {"{\"a\": 1, \"b\": [2.5]}", QStringLiteral(R"({"a":1,"b":[2.5]})")},
        {"{}", QStringLiteral("{}")},
        {"null", QStringLiteral("null")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textForm(jsonValue(c.json)), c.expected) << c.json;
}

TEST(JsonReadTest, MissingValuesHaveNoText)
{
    // The object covers the cases that are easy to mix up: a key that is absent (value() gives
    // Undefined), one that is null, and two that hold an empty or zero value. Only the first two
    // count as missing.
    const QJsonObject object = jsonObject(R"({"null": null, "empty": "", "zero": 0})");
    EXPECT_EQ(text(object.value(QLatin1StringView("absent"))), std::nullopt);
    EXPECT_EQ(text(object.value(QLatin1StringView("null"))), std::nullopt);
    EXPECT_EQ(text(object.value(QLatin1StringView("empty"))), QString());
    EXPECT_EQ(text(object.value(QLatin1StringView("zero"))), QStringLiteral("0"));

    // An empty string is a real value and must not be replaced by the fallback; QString() in the
    // expectation compares equal to any empty string.
    const QString fallback = QStringLiteral("fallback");
    EXPECT_EQ(textOr(object.value(QLatin1StringView("absent")), fallback), fallback);
    EXPECT_EQ(textOr(object.value(QLatin1StringView("null")), fallback), fallback);
    EXPECT_EQ(textOr(object.value(QLatin1StringView("empty")), fallback), QString());
    EXPECT_EQ(textOr(object.value(QLatin1StringView("zero")), fallback), QStringLiteral("0"));
}

TEST(JsonReadTest, ParsesWholeNumbers)
{
    // The rows around the limits step one past each end, so overflow has to give no value instead
    // of a wrapped one. 18446744073709551616 is 2^64, which unchecked 64-bit arithmetic would turn
    // into 0. At most one sign is accepted, leading zeros are fine, and only ASCII digits count;
    // "80.0" is refused although its value is whole.
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    const struct {
        const char* text;
        std::optional<qint64> expected;
    } cases[] = {
        {"7", 7},
        {"-7", -7},
        {"+7", 7},
        {"007", 7},
        {"0", 0},
        {"-0", 0},
        {"9223372036854775807", max},
        {"-9223372036854775808", min},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"7.5", std::nullopt},
        {"80.0", std::nullopt},
        {"1e3", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-7", std::nullopt},
        {"--7", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1_000", std::nullopt},
        {"abc", std::nullopt},
        {"\xD9\xA3", std::nullopt},     // Arabic-Indic digit three
        {"\xEF\xBC\x97", std::nullopt}, // full-width seven
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseWholeNumber(QString::fromUtf8(c.text)), c.expected) << '"' << c.text << '"';
}

TEST(JsonReadTest, ParsesRealNumbers)
{
    // Too large and too small are treated differently: 1e400 has no value, while 1e-400 becomes
    // 0.0. The decimal point may stand first or last, but at least one digit is needed, so "."
    // fails. In the last row the digit 1 is the 421st decimal, and e421 brings it back to exactly
    // 1.0.
    const struct {
        QString text;
        std::optional<double> expected;
    } cases[] = {
        {QStringLiteral("2.5"), 2.5},
        {QStringLiteral("-2.5"), -2.5},
        {QStringLiteral("+2.5"), 2.5},
        {QStringLiteral("7"), 7.0},
        {QStringLiteral(".5"), 0.5},
        {QStringLiteral("5."), 5.0},
        {QStringLiteral("-.5"), -0.5},
        {QStringLiteral("1e3"), 1000.0},
        {QStringLiteral("1E3"), 1000.0},
        {QStringLiteral("1e+3"), 1000.0},
        {QStringLiteral("-1.5e-3"), -0.0015},
        {QStringLiteral("+1e-3"), 0.001},
        {QStringLiteral("007.25"), 7.25},
        {QStringLiteral("5e-324"), 5e-324},
        {QStringLiteral("1e-400"), 0.0},
        {QStringLiteral("1.7976931348623157e308"), 1.7976931348623157e308},
        {QStringLiteral("1e400"), std::nullopt},
        {QStringLiteral("-1e400"), std::nullopt},
        {QStringLiteral("1.8e308"), std::nullopt},
        {QStringLiteral("NaN"), std::nullopt},
        {QStringLiteral("nan"), std::nullopt},
        {QStringLiteral("inf"), std::nullopt},
        {QStringLiteral("-Infinity"), std::nullopt},
        {QStringLiteral("0x1p3"), std::nullopt},
        {QStringLiteral("0x10"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral(" 2.5"), std::nullopt},
        {QStringLiteral("2.5 "), std::nullopt},
        {QStringLiteral("1,5"), std::nullopt},
        {QStringLiteral("1.2.3"), std::nullopt},
        {QStringLiteral("1e"), std::nullopt},
        {QStringLiteral("e5"), std::nullopt},
        {QStringLiteral("."), std::nullopt},
        {QStringLiteral("+"), std::nullopt},
        {QStringLiteral("-"), std::nullopt},
        {QStringLiteral("+-1"), std::nullopt},
        {QStringLiteral("--1"), std::nullopt},
        {QStringLiteral("1-2"), std::nullopt},
        // A long text is still a number: 1 followed by 450 zeros, scaled back down.
        {QStringLiteral("1") + QString(450, QLatin1Char('0')) + QStringLiteral("e-450"), 1.0},
        {QStringLiteral("0.") + QString(420, QLatin1Char('0')) + QStringLiteral("1e421"), 1.0},
    };
    for (const auto& c : cases) {
        const auto parsed = parseReal(c.text);
        // Only the first 40 characters are printed, as two of the texts are over 400 characters
        // long. The comparison treats 0.0 and -0.0 as equal, which is why the sign needs its own
        // check after the loop.
        EXPECT_EQ(parsed, c.expected) << '"' << c.text.left(40).toStdString() << '"' << " gave " << show(parsed);
    }
    // The sign of an underflow is kept.
    EXPECT_TRUE(std::signbit(parseReal(QStringLiteral("-1e-400")).value_or(1.0)));
}

// A quoted number and a bare one are read alike, so "42" and 42 both give 42. The two readers can
// disagree on one value: 9223372036854775808 is one past the qint64 maximum, so it has no whole
// number but does have a real one. Text that is not entirely a number, such as " 42" with its
// leading space, gives neither.
TEST(JsonReadTest, NumbersComeFromTheTextForm)
{
    const struct {
        const char* json;
        std::optional<qint64> whole;
        std::optional<double> real;
    } cases[] = {
        {"7", 7, 7.0},
        {"-3", -3, -3.0},
        {"7.5", std::nullopt, 7.5},
        {"1e20", std::nullopt, 1e20},
        {"9223372036854775807", std::numeric_limits<qint64>::max(), 9223372036854775807.0},
        {"-9223372036854775808", std::numeric_limits<qint64>::min(), -9223372036854775808.0},
        {"9223372036854775808", std::nullopt, 9223372036854775808.0},
        {R"("42")", 42, 42.0},
        {R"("-2.5")", std::nullopt, -2.5},
        {R"("7.5")", std::nullopt, 7.5},
        {R"("1e3")", std::nullopt, 1000.0},
        {R"(" 42")", std::nullopt, std::nullopt},
        {R"("abc")", std::nullopt, std::nullopt},
        {R"("")", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
        {"[1]", std::nullopt, std::nullopt},
        {"{\"a\":1}", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const QJsonValue value = jsonValue(c.json);
        EXPECT_EQ(wholeNumber(value), c.whole) << c.json << " gave " << show(wholeNumber(value));
        EXPECT_EQ(real(value), c.real) << c.json << " gave " << show(real(value));
    }
    // Undefined is what a lookup of an absent key yields, and no document text can produce it, so
    // it is built by hand.
    EXPECT_EQ(wholeNumber(QJsonValue(QJsonValue::Undefined)), std::nullopt);
    EXPECT_EQ(real(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

TEST(JsonReadTest, BooleansOnlyFromJsonBooleans)
{
    // The fallback is the opposite of the expected result, so a boolOr that merely returned its
    // fallback would fail here.
    EXPECT_TRUE(boolOr(jsonValue("true"), false));
    EXPECT_FALSE(boolOr(jsonValue("false"), true));
    // Trying both fallbacks shows that the result follows the fallback and not the value: 1 and
    // "true" do not count as true, nor does 0 count as false.
    for (const char* other : {R"("true")", "1", "0", "null", "[]", "{}"}) {
        EXPECT_TRUE(boolOr(jsonValue(other), true)) << other;
        EXPECT_FALSE(boolOr(jsonValue(other), false)) << other;
    }
    EXPECT_TRUE(boolOr(QJsonValue(QJsonValue::Undefined), true));
}

TEST(JsonReadTest, ListsAndObjectsMayBeMissingButNotOfAnotherType)
{
    const QJsonObject object = jsonObject(R"({
        "list": [1, "a"], "map": {"k": 2}, "nothing": null,
        "text": "x", "number": 3, "flag": true
    })");
    EXPECT_EQ(list(object, QLatin1StringView("list")), (QJsonArray{1, QStringLiteral("a")}));
    EXPECT_TRUE(list(object, QLatin1StringView("absent")).isEmpty());
    EXPECT_TRUE(list(object, QLatin1StringView("nothing")).isEmpty());
    // The namespace is spelled out because the local variable object hides the function of the
    // same name.
    EXPECT_EQ(app::json::object(object, QLatin1StringView("map")), (QJsonObject{{QStringLiteral("k"), 2}}));
    EXPECT_TRUE(app::json::object(object, QLatin1StringView("absent")).isEmpty());
    EXPECT_TRUE(app::json::object(object, QLatin1StringView("nothing")).isEmpty());

    // The failure line is reached only if the call returns normally. The key is compared as well,
    // so the exception must name the entry that was asked for.
    for (const char* key : {"map", "text", "number", "flag"}) {
        try {
            list(object, QLatin1StringView(key));
            ADD_FAILURE() << "list of " << key << " did not throw";
        } catch (const JsonTypeError& e) {
            EXPECT_EQ(e.key(), QLatin1StringView(key));
        }
    }
    // The same keys as above, except that "list" takes the place of "map": an array is as wrong
    // for object() as an object is for list().
    for (const char* key : {"list", "text", "number", "flag"}) {
        try {
            app::json::object(object, QLatin1StringView(key));
            ADD_FAILURE() << "object of " << key << " did not throw";
        } catch (const JsonTypeError& e) {
            EXPECT_EQ(e.key(), QLatin1StringView(key));
        }
    }
    // Callers that only know std::exception still see the key in the message.
    try {
        // This also relies on JsonTypeError being caught as std::runtime_error; an exception
        // outside that hierarchy would escape and fail the test.
        list(object, QLatin1StringView("text"));
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("text"), std::string::npos);
    }
}

// The fraction is dropped, not floored: -7.9 gives -7, where floor would give -8, and -0.5 gives
// 0. Unlike wholeNumber, this reader does not accept numbers in quotes, so the string "7" throws.
TEST(JsonReadTest, TruncatedNumberCutsTowardZero)
{
    const QJsonObject object = jsonObject(R"({
        "whole": 7, "up": 7.9, "down": -7.9, "small": -0.5, "nothing": null,
        "text": "7", "flag": true, "list": [7], "map": {}
    })");
    EXPECT_EQ(truncatedNumber(object, QLatin1StringView("whole")), 7);
    EXPECT_EQ(truncatedNumber(object, QLatin1StringView("up")), 7);
    EXPECT_EQ(truncatedNumber(object, QLatin1StringView("down")), -7);
    EXPECT_EQ(truncatedNumber(object, QLatin1StringView("small")), 0);
    EXPECT_EQ(truncatedNumber(object, QLatin1StringView("absent")), std::nullopt);
    EXPECT_EQ(truncatedNumber(object, QLatin1StringView("nothing")), std::nullopt);
    for (const char* key : {"text", "flag", "list", "map"}) {
        try {
            truncatedNumber(object, QLatin1StringView(key));
            ADD_FAILURE() << "truncatedNumber of " << key << " did not throw";
        } catch (const JsonTypeError& e) {
            EXPECT_EQ(e.key(), QLatin1StringView(key));
        }
    }
}

TEST(JsonReadTest, ClampsAfterParsing)
{
    // The call below passes fallback 80 and the range 1 to 100. Input that is no whole number
    // takes the fallback, so 95.5 gives 80 and is not rounded. A whole number outside the range
    // moves to the nearest limit, even one too big for a 32-bit int: 99999999999 gives 100, not
    // 80.
    const struct {
        const char* json;
        int expected;
    } wholeCases[] = {
        {"95", 95},      {R"("95")", 95}, {"0", 1},         {"250", 100},
        {"-5", 1},       {"null", 80},    {R"("abc")", 80}, {"95.5", 80},
        {R"("95.0")", 80}, {"99999999999", 100}, {"-99999999999", 1},
    };
    for (const auto& c : wholeCases)
        EXPECT_EQ(clampedInt(jsonValue(c.json), 80, 1, 100), c.expected) << c.json;

    // Here the fallback is 160 and the range 80 to 360. Quoted text is parsed first, so "2.5e2" is
    // 250 and stays as it is, while 10 is raised to 80 and 500 lowered to 360.
    const struct {
        const char* json;
        double expected;
    } realCases[] = {
        {"200.5", 200.5}, {R"("2.5e2")", 250.0}, {"10", 80.0}, {"500", 360.0},
        {"null", 160.0},  {R"("x")", 160.0},     {"true", 160.0},
    };
    for (const auto& c : realCases)
        EXPECT_EQ(clampedReal(jsonValue(c.json), 160.0, 80.0, 360.0), c.expected) << c.json;
}

TEST(JsonReadTest, ParsesIsoDateTimes)
{
    // Several rows share this instant: 14:00 at +02:00 is 12:00 UTC. Digits beyond milliseconds
    // are cut, so .250123 counts as 250 ms, and a text without a zone is taken as local time.
    const QDateTime noon(QDate(2024, 3, 1), QTime(12, 0), QTimeZone::utc());
    const struct {
        const char* text;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"2024-03-01T12:00:00Z", noon},
        {"2024-03-01T12:00:00.250Z", noon.addMSecs(250)},
        {"2024-03-01T12:00:00.250123Z", noon.addMSecs(250)}, // microseconds
        {"2024-03-01T14:00:00+02:00", noon},
        {"2024-03-01T12:00:00", QDateTime(QDate(2024, 3, 1), QTime(12, 0))}, // local time
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"gestern", std::nullopt},
        {"2024-03-01 mittags", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parseIsoDateTime(QString::fromLatin1(c.text));
        // Has to stop the test on a mismatch, because the comparison below dereferences both
        // optionals after testing only one of them.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        if (parsed) {
            // Compares points in time, so the zone or offset that the parsed value carries is not
            // checked.
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch()) << c.text;
        }
    }
}
