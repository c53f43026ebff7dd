/*
 * Converts between milliseconds since 1970 and ISO-8601 text with integer arithmetic for the usual
 * form. Reading tries the fixed layout first and hands whatever it refuses to the general parser;
 * writing fills a fixed buffer of 24 characters and leaves years that need more or fewer than four
 * digits to QDateTime. Both directions share one day count whose years begin in March, which puts
 * the leap day at the end of a year.
 */
#include "core/iso_time.h"

#include "core/json/json_read.h"

#include <QDateTime>

namespace app {

namespace {

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar (year >= 1).
constexpr qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // January and February count to the year before: 2024-02-29 becomes day 365, the last one, of
    // the year that began in March 2023.
    y -= m <= 2;
    const qint64 era = y / 400;
    const auto yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, so
    // 1970-01-01 itself gives 0.
    return era * 146097 + qint64(doe) - 719468;
}

constexpr bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int daysInMonth(int y, int m)
{
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

struct CivilDate {
    qint64 year;
    unsigned month;
    unsigned day;
};

// The inverse of daysFromCivil.
constexpr CivilDate civilFromDays(qint64 z)
{
    z += 719468;
    // Division truncates toward zero, so negative days are shifted first to round down.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = unsigned(z - era * 146097);
    // Takes the leap days out before dividing by 365. Day 1460, a leap day, becomes 1459 and stays
    // in year 3 instead of opening year 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {qint64(yoe) + era * 400 + (m <= 2), m, d};
}

// The digits at [at, at + count) as a number, or -1 when one is no digit.
int digits(QStringView s, qsizetype at, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = s[at + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// "YYYY-MM-DDTHH:MM:SS[.fff]Z" with a valid date and time, or none.
std::optional<qint64> writtenFormMs(QStringView s)
{
    // The length is checked first, so the fixed positions below exist.
    if (s.size() != 20 && s.size() != 24)
        return std::nullopt;
    if (s[4] != u'-' || s[7] != u'-' || s[10] != u'T' || s[13] != u':' || s[16] != u':' || s.back() != u'Z')
        return std::nullopt;
    const int year = digits(s, 0, 4);
    const int month = digits(s, 5, 2);
    const int day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2);
    const int minute = digits(s, 14, 2);
    const int second = digits(s, 17, 2);
    int ms = 0;
    if (s.size() == 24) {
        if (s[19] != u'.')
            return std::nullopt;
        ms = digits(s, 20, 3);
    }
    // The lower bounds also catch the -1 from digits. The month must pass here before daysInMonth
    // uses it as an index.
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || second < 0 || second > 59 || ms < 0)
        return std::nullopt;
    if (day > daysInMonth(year, month))
        return std::nullopt;
    const qint64 days = daysFromCivil(year, unsigned(month), unsigned(day));
    // "1970-01-02T00:00:01.500Z" is day 1 and gives 86401500.
    return ((days * 24 + hour) * 60 + minute) * 60'000 + second * 1000 + ms;
}

// Fills from the right with leading zeros; the value must not be negative, and digits beyond count
// are dropped.
void putDigits(char16_t* at, qint64 value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        at[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
}

} // namespace

QString isoTimeText(qint64 msSinceEpoch)
{
    constexpr qint64 kMsPerDay = 86'400'000;
    // Rounds down, so the time within the day is never negative: -1 gives day -1 and 86399999 ms,
    // which is 1969-12-31T23:59:59.999Z.
    const qint64 days = msSinceEpoch >= 0 ? msSinceEpoch / kMsPerDay : -((-msSinceEpoch + kMsPerDay - 1) / kMsPerDay);
    const qint64 inDay = msSinceEpoch - days * kMsPerDay;
    const CivilDate date = civilFromDays(days);
    if (date.year < 1 || date.year > 9999)
        return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(u"yyyy-MM-dd'T'HH:mm:ss.zzz'Z'");
    QString text(24, Qt::Uninitialized);
    char16_t* p = reinterpret_cast<char16_t*>(text.data());
    putDigits(p, date.year, 4);
    p[4] = u'-';
    putDigits(p + 5, date.month, 2);
    p[7] = u'-';
    putDigits(p + 8, date.day, 2);
    p[10] = u'T';
    putDigits(p + 11, inDay / 3'600'000, 2);
    p[13] = u':';
    putDigits(p + 14, inDay / 60'000 % 60, 2);
    p[16] = u':';
    putDigits(p + 17, inDay / 1000 % 60, 2);
    p[19] = u'.';
    putDigits(p + 20, inDay % 1000, 3);
    p[23] = u'Z';
    return text;
}

std::optional<qint64> isoTimeMs(const QString& text)
{
    if (const std::optional<qint64> ms = writtenFormMs(QStringView(text).trimmed()))
        return ms;
    const std::optional<QDateTime> parsed = json::parseIsoDateTime(text);
    if (!parsed)
        return std::nullopt;
    return parsed->toMSecsSinceEpoch();
}

} // namespace app
