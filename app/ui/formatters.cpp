#include "ui/formatters.h"

namespace app {

QString formatDuration(std::chrono::milliseconds duration)
{
    const qint64 totalSeconds = duration.count() / 1000;
    return QStringLiteral("%1:%2").arg(totalSeconds / 60).arg(totalSeconds % 60, 2, 10, QLatin1Char('0'));
}

QString formatCount(qint64 count)
{
    // Our own grouping, not the system locale's: the program's texts are German everywhere.
    const quint64 magnitude = count < 0 ? quint64(-(count + 1)) + 1 : quint64(count);
    const QString digits = QString::number(magnitude);
    QString grouped;
    grouped.reserve(digits.size() + digits.size() / 3 + 1);
    if (count < 0)
        grouped += u'-';
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += u'.';
        grouped += digits[i];
    }
    return grouped;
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

QString literalButtonText(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

} // namespace app
