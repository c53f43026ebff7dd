/*
 * Checks that a stored ISO time becomes a German date and time in local time, and that unreadable
 * text becomes a fixed word.
 */
#include "maintenance/update_date.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

TEST(FormatUpdateDate, LocalDayAndTimeOrUnknown)
{
    EXPECT_EQ(app::formatUpdateDate(QStringLiteral("2026-03-04T05:06:59")), QStringLiteral("04.03.2026 05:06"));
    // The expected text goes through toLocalTime, so it holds in any time zone.
    const QDateTime utc(QDate(2025, 12, 31), QTime(23, 30), Qt::UTC);
    EXPECT_EQ(app::formatUpdateDate(QStringLiteral("2025-12-31T23:30:00.000Z")),
              utc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    for (const char* bad : {"", "gestern", "2025-13-40T99:00:00"})
        EXPECT_EQ(app::formatUpdateDate(QString::fromUtf8(bad)), QStringLiteral("unbekannt")) << bad;
}

} // namespace
