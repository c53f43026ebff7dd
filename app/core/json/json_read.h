#pragma once

// The JSON room of core: the reading rules every record reader shares, the pull reader that
// decodes large documents without a tree, and the writer.

#include "app_export.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <stdexcept>

// Reading rules shared by every record reader: values are taken by their text form,
// numbers parsed from it, booleans only from JSON booleans. A value that must be a
// list, an object or a number but holds another JSON type throws JsonTypeError.
namespace app::json {

class APP_EXPORT JsonTypeError : public std::runtime_error {
public:
    JsonTypeError(const QString& key, const QString& message);
    const QString& key() const { return key_; }
    const QString& message() const { return message_; }

private:
    QString key_;
    QString message_;
};

// Absent keys and JSON null count as missing.
inline bool isMissing(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

// The text of any JSON value: strings unchanged, booleans "true"/"false", numbers in
// decimal (whole numbers without fraction, reals in shortest round-trip form), lists
// and objects as compact JSON text, null as "null". Undefined gives "".
APP_EXPORT QString textForm(const QJsonValue& value);
// The text form, or none when the value is missing.
APP_EXPORT std::optional<QString> text(const QJsonValue& value);
APP_EXPORT QString textOr(const QJsonValue& value, const QString& fallback);

// Optional sign and decimal digits only, fitting 64 bits.
APP_EXPORT std::optional<qint64> parseWholeNumber(QStringView text);
// Decimal and exponent forms; no NaN, no infinity, no hex. Too large gives none, too small
// rounds to zero.
APP_EXPORT std::optional<double> parseReal(QStringView text);

// Parsed from the value's text form; none when missing or not parsable.
APP_EXPORT std::optional<qint64> wholeNumber(const QJsonValue& value);
APP_EXPORT std::optional<double> real(const QJsonValue& value);

// The stored boolean, or the fallback for any other JSON type.
inline bool boolOr(const QJsonValue& value, bool fallback)
{
    return value.isBool() ? value.toBool() : fallback;
}

// A list that may be missing (empty) but must otherwise be a JSON array.
APP_EXPORT QJsonArray list(const QJsonObject& object, QLatin1StringView key);
// An object that may be missing (empty) but must otherwise be a JSON object.
APP_EXPORT QJsonObject object(const QJsonObject& object, QLatin1StringView key);
// A JSON number cut toward zero, or none when missing; another JSON type throws.
APP_EXPORT std::optional<qint64> truncatedNumber(const QJsonObject& object, QLatin1StringView key);

// ISO-8601 date and time; none when the text is no such time.
APP_EXPORT std::optional<QDateTime> parseIsoDateTime(const QString& text);

template<typename T>
T clamp(T value, T low, T high)
{
    return value < low ? low : (value > high ? high : value);
}

// Whole number of the value clamped into an int range, or the fallback when missing.
APP_EXPORT int clampedInt(const QJsonValue& value, int fallback, int low, int high);
APP_EXPORT double clampedReal(const QJsonValue& value, double fallback, double low, double high);

} // namespace app::json
