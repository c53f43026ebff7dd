/*
 * Turns QJsonValue objects and plain text into the types the program works with, in two degrees of
 * strictness. The scalar readers are lenient: a value that is no number goes through textForm and
 * is parsed from there, so the string "42" counts as 42. list, object and truncatedNumber throw
 * JsonTypeError for a value of the wrong kind. Missing values do not throw; they give none, the
 * fallback or an empty container.
 */
#include "core/json/json_read.h"

#include "core/json/json_writer.h"

#include <QJsonDocument>
#include <QVarLengthArray>

#include <charconv>
#include <cmath>
#include <limits>

namespace app::json {

// what() gives "key: message", while both parts are also kept separately.
JsonTypeError::JsonTypeError(const QString& key, const QString& message)
    : std::runtime_error((key + QStringLiteral(": ") + message).toStdString()), key_(key), message_(message)
{
}

namespace {

// Qt stores integral numbers as integers; they are written without a fraction. Asked
// through toInteger with two fallbacks: the double form of a value near 2^63 rounds up
// out of range, so a range check on it would lose the largest integers.
std::optional<qint64> storedInteger(const QJsonValue& value)
{
    // A result of 0 can be a real zero or the fallback, so the second call asks with 1. A stored 0
    // answers 0 both times; 1.5 answers 0 and then 1, and gives none.
    const qint64 i = value.toInteger(0);
    if (i != 0 || value.toInteger(1) == 0)
        return i;
    return std::nullopt;
}

// Reals in the writer's layout (plain decimals from 1e-7 to 1e21), so a value's text form
// is the text the document holds for it.
QString shortestReal(double d)
{
    JsonWriter writer;
    writer.value(d);
    return QString::fromLatin1(writer.bytes());
}

// Whether a decimal text that from_chars found out of range is tiny rather than huge:
// the position of its first significant digit against the decimal point, plus its exponent.
bool underflows(const char* begin, const char* end)
{
    // For 0.001e-400 the two zeros after the point give -2, and with the exponent -402, which is
    // tiny. For 123e400 it is 3 + 400, which is huge. The sign of the sum decides only because the
    // text is already known to be out of range.
    qint64 magnitude = 0;
    bool significant = false;
    bool afterPoint = false;
    const char* p = begin;
    for (; p != end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            afterPoint = true;
        } else if (*p >= '0' && *p <= '9') {
            if (!significant && *p != '0')
                significant = true;
            if (significant && !afterPoint)
                ++magnitude;
            else if (!significant && afterPoint)
                --magnitude;
        }
    }
    qint64 exponent = 0;
    if (p != end) {
        ++p;
        const bool negative = p != end && *p == '-';
        if (p != end && (*p == '-' || *p == '+'))
            ++p;
        // Stops once the exponent reaches 100000, so a long row of digits cannot overflow it.
        for (; p != end && exponent < 100000; ++p)
            exponent = exponent * 10 + (*p - '0');
        if (negative)
            exponent = -exponent;
    }
    return magnitude + exponent < 0;
}

} // namespace

// Strings come without quotes or escapes, lists and objects as compact JSON. Null gives "null" and
// Undefined an empty text.
QString textForm(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Whole numbers are printed from the integer, so those above 2^53 keep all their digits.
    case QJsonValue::Double:
        if (const auto whole = storedInteger(value))
            return QString::number(*whole);
        return shortestReal(value.toDouble());
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

std::optional<QString> text(const QJsonValue& value)
{
    if (isMissing(value))
        return std::nullopt;
    return textForm(value);
}

QString textOr(const QJsonValue& value, const QString& fallback)
{
    if (isMissing(value))
        return fallback;
    return textForm(value);
}

std::optional<qint64> parseWholeNumber(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // A sign alone, or an empty text, is no number.
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the smallest 64-bit value fits.
    qint64 result = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tests before multiplying, so the step cannot overflow. After 922337203685477580 a last
        // digit 8 just reaches the lowest value, and a 9 is refused.
        if (result < (lowest + digit) / 10)
            return std::nullopt;
        result = result * 10 - digit;
    }
    if (negative)
        return result;
    // The lowest value has no positive counterpart, so "9223372036854775808" without a minus is
    // refused.
    if (result == lowest)
        return std::nullopt;
    return -result;
}

std::optional<double> parseReal(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype start = 0;
    // from_chars takes no leading plus, so it is removed here. A second sign is refused first, or
    // "+-5" would read as -5.
    if (text[0] == u'+') {
        if (text.size() == 1 || text[1] == u'-' || text[1] == u'+')
            return std::nullopt;
        start = 1;
    }
    QVarLengthArray<char, 64> buffer;
    bool digitSeen = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool digit = c >= u'0' && c <= u'9';
        digitSeen = digitSeen || digit;
        // Keeps out "inf" and "nan", which from_chars would accept, and anything beyond ASCII, so
        // the cast to char loses nothing.
        if (!digit && c != u'.' && c != u'-' && c != u'+' && c != u'e' && c != u'E')
            return std::nullopt;
        buffer.append(static_cast<char>(c));
    }
    if (!digitSeen)
        return std::nullopt;
    const char* begin = buffer.constData();
    const char* end = begin + buffer.size();
    double value = 0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    // The whole text must be used: "1.5.2" stops at the second point and gives none.
    if (result.ptr != end)
        return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) {
        // Too small to hold rounds to zero, as other readers do; too large is no number.
        if (!underflows(begin, end))
            return std::nullopt;
        value = *begin == '-' ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A number with a fraction gives none instead of being rounded, and so does the string "1.5". Use
// truncatedNumber to cut the fraction off.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (value.isDouble())
        return storedInteger(value);
    if (isMissing(value))
        return std::nullopt;
    return parseWholeNumber(textForm(value));
}

// Numbers are taken directly; strings take the way through parseReal, and "true" or a list's text
// fails there.
std::optional<double> real(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble();
    if (isMissing(value))
        return std::nullopt;
    return parseReal(textForm(value));
}

QJsonArray list(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (isMissing(value))
        return {};
    if (!value.isArray())
        throw JsonTypeError(key, QStringLiteral("Liste erwartet"));
    return value.toArray();
}

QJsonObject object(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (isMissing(value))
        return {};
    if (!value.isObject())
        throw JsonTypeError(key, QStringLiteral("Objekt erwartet"));
    return value.toObject();
}

std::optional<qint64> truncatedNumber(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (isMissing(value))
        return std::nullopt;
    if (!value.isDouble())
        throw JsonTypeError(key, QStringLiteral("Zahl erwartet"));
    if (const auto whole = storedInteger(value))
        return whole;
    // Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. The bounds are tested before the cast,
    // which is undefined for a double outside 64 bits; 1e30 gives the largest integer.
    const double d = std::trunc(value.toDouble());
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d < -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

std::optional<QDateTime> parseIsoDateTime(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

// The fallback is returned as it is, even outside low and high, whereas clampedReal passes its
// fallback through clamp too.
int clampedInt(const QJsonValue& value, int fallback, int low, int high)
{
    const auto parsed = wholeNumber(value);
    if (!parsed)
        return fallback;
    return static_cast<int>(clamp<qint64>(*parsed, low, high));
}

double clampedReal(const QJsonValue& value, double fallback, double low, double high)
{
    return clamp(real(value).value_or(fallback), low, high);
}

} // namespace app::json
