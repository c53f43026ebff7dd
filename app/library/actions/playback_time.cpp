/*
 * Converts between typed playback times and milliseconds. Parsing keeps fractions of a second,
 * while formatting drops them, so 3723500 is shown as "1:02:03" and parses back as 3723000.
 */
#include "library/actions/playback_time.h"

#include <QStringList>

#include <cmath>

namespace app {

std::optional<qint64> parsePlaybackTime(const QString& text)
{
    QString cleaned = text.trimmed();
    cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    if (cleaned.isEmpty())
        return std::nullopt;
    const QStringList parts = cleaned.split(QLatin1Char(':'));
    if (parts.size() > 3)
        return std::nullopt;
    double value = 0;
    for (const QString& part : parts) {
        const QString trimmed = part.trimmed();
        // Rejects a missing part, as in "1:" or ":30", instead of taking it as zero.
        if (trimmed.isEmpty())
            return std::nullopt;
        bool ok = false;
        const double number = trimmed.toDouble(&ok);
        if (!ok || !std::isfinite(number) || number < 0)
            return std::nullopt;
        // Each further part moves the sum up by a factor of 60: "1:02:03.5" runs through 1, 62 and
        // 3723.5, giving 3723500 ms. Parts may exceed 59, so "90:00" is an hour and a half.
        value = value * 60 + number;
    }
    const double milliseconds = std::round(value * 1000);
    // Beyond what a millisecond count can hold the text is no time either.
    if (!(milliseconds < 9.0e18))
        return std::nullopt;
    return qint64(milliseconds);
}

QString formatPlaybackTime(std::optional<qint64> milliseconds)
{
    // A time from 1 to 999 ms passes this test and shows as "00:00", not as empty text.
    if (!milliseconds || *milliseconds <= 0)
        return {};
    const qint64 total = *milliseconds / 1000;
    const qint64 hours = total / 3600;
    const qint64 minutes = total / 60 % 60;
    const qint64 seconds = total % 60;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (hours == 0)
        return two(minutes) + QLatin1Char(':') + two(seconds);
    return QString::number(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
}

} // namespace app
