/*
 * Turns durations, byte sizes, counts and button texts into the strings the interface shows.
 */
#include "ui/formatters.h"

namespace app {

QString formatDuration(std::chrono::milliseconds duration)
{
    // Integer division drops the fraction: 3725999 ms is 3725 s, shown as 62:05.
    const qint64 totalSeconds = duration.count() / 1000;
    return QStringLiteral("%1:%2").arg(totalSeconds / 60).arg(totalSeconds % 60, 2, 10, QLatin1Char('0'));
}

QString formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    double x = bytes / 1024.0;
    if (x < 1024)
        return QString::number(x, 'f', 1) + QStringLiteral(" KB");
    x /= 1024;
    if (x < 1024)
        return QString::number(x, 'f', 1) + QStringLiteral(" MB");
    return QString::number(x / 1024, 'f', 2) + QStringLiteral(" GB");
}

QString formatCount(qint64 count)
{
    // Adding 1 before negating keeps the smallest qint64 from overflowing, as its magnitude does
    // not fit the signed type.
    QString digits = QString::number(count < 0 ? -(count + 1) + 1ULL : quint64(count));
    // From the right, so the positions still to come stay valid: 1234567 becomes 1234.567, then
    // 1.234.567.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u'.');
    return count < 0 ? u'-' + digits : digits;
}

QString literalButtonText(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

} // namespace app
