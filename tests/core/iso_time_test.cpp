/*
 * Holds isoTimeMs() and isoTimeText() to the results of slower, general code: reading is compared
 * with the JSON reader's date parser, writing with QDateTime's own formatting. Hand-picked texts
 * and instants cover the edges, and seeded random instants cover the range between them, the same
 * ones in each run.
 */
#include "core/iso_time.h"
#include "core/json/json_read.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRandomGenerator>

using app::isoTimeMs;

namespace {

// Refusal becomes nullopt, so two readers that both reject a text compare equal.
std::optional<qint64> qtReading(const QString& text)
{
    const std::optional<QDateTime> parsed = app::json::parseIsoDateTime(text);
    return parsed ? std::optional<qint64>(parsed->toMSecsSinceEpoch()) : std::nullopt;
}

} // namespace

TEST(IsoTimeTest, ReadsEveryTextAsTheJsonReaderDoes)
{
    // No expected values stand here, since the reference decides. The list mixes good and bad
    // texts: 29 February exists in 2000 but not in 2100, and the full-width digits are digits to
    // Unicode but not ASCII.
    const QStringList texts{
        "2024-03-07T12:34:56.789Z", "2024-03-07T12:34:56Z", " 2024-03-07T12:34:56.000Z\n",
        "1969-12-31T23:59:59.999Z", "1900-02-28T00:00:00Z", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999Z",
        "2024-02-29T10:00:00Z", "2023-02-29T10:00:00Z", "2100-02-29T10:00:00Z", "2000-02-29T10:00:00Z",
        "2024-04-31T00:00:00Z", "2024-13-01T00:00:00Z", "2024-00-10T00:00:00Z", "2024-01-00T00:00:00Z",
        "0000-01-01T00:00:00Z", "2024-03-07T24:00:00Z", "2024-03-07T23:60:00Z", "2024-03-07T23:59:60Z",
        "2024-03-07T12:34:56.7Z", "2024-03-07T12:34:56.7891Z", "2024-03-07T12:34:56,789Z",
        "2024-03-07t12:34:56z", "2024-03-07T12:34Z", "2024-03-07T12:34:56.789+02:00", "2024-03-07T12:34:56",
        "2024-03-07", "2024-03-07T12:34:5a.789Z", "2024-03-07T12:34:56.78aZ", "2024-03-07X12:34:56.789Z",
        "2024-03-07T12:34:56.789Y", "+2024-03-07T12:34:56Z", "２０２４-03-07T12:34:56Z", "", "  ", "gestern"};
    for (const QString& text : texts)
        EXPECT_EQ(isoTimeMs(text), qtReading(text)) << text.toStdString();
}

TEST(IsoTimeTest, WrittenTimesReadBackToTheirInstant)
{
    QRandomGenerator random(17);
    for (int i = 0; i < 2000; ++i) {
        // From year 1 to 9999.
        const qint64 ms = random.bounded(qint64(-62135596800000), qint64(253402300799999));
        const QString text = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
        ASSERT_EQ(isoTimeMs(text), ms) << text.toStdString();
        ASSERT_EQ(isoTimeMs(text), qtReading(text)) << text.toStdString();
    }
}

TEST(IsoTimeTest, WritesEveryInstantAsQDateTimeDoes)
{
    const auto qtText = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(u"yyyy-MM-dd'T'HH:mm:ss.zzz'Z'");
    };
    // Around the epoch, leap days, the ends of the four-digit years and beyond them.
    const QList<qint64> edges{0, -1, 1, 999, -999, -1000, 86'399'999, -86'400'000, 951'782'400'000, 951'868'799'999,
                              4'107'542'400'000, -62'135'596'800'000, -62'135'596'800'001, 253'402'300'799'999,
                              253'402'300'800'000, -62'200'000'000'000};
    // Negative instants show whether days are rounded down: -1 is 1969-12-31T23:59:59.999, not a
    // time in 1970. 951782400000 opens 29 February 2000, and 4107542400000 is 1 March 2100, the
    // day after 28 February.
    for (const qint64 ms : edges)
        EXPECT_EQ(app::isoTimeText(ms), qtText(ms)) << ms;
    QRandomGenerator random(29);
    for (int i = 0; i < 2000; ++i) {
        // bounded() leaves its upper end out, so the last millisecond of 9999 is covered by the
        // edges above, not here.
        const qint64 ms = random.bounded(qint64(-62135596800000), qint64(253402300799999));
        ASSERT_EQ(app::isoTimeText(ms), qtText(ms)) << ms;
    }
}
