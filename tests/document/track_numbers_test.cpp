/*
 * Pins the limits of two number rules: which tempos count as known, and how a play count is forced
 * into 0 to 4294967295. Each table row is sent through both overloads, which have to agree.
 */
#include "document/track_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(TrackNumbersTest, TempoOutsideOneTo999OrNotFiniteIsNone)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::optional<double> known;
    };
    const Case cases[] = {
        {120.0, 120.0}, {1.0, 1.0},           {999.0, 999.0},      {12.5, 12.5},          {0.0, std::nullopt},
        {-1.0, std::nullopt}, {-5.0, std::nullopt}, {0.99, std::nullopt}, {999.01, std::nullopt}, {1e300, std::nullopt},
        {nan, std::nullopt},  {inf, std::nullopt},  {-inf, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::knownBpm(c.value), c.known) << c.value;
        EXPECT_EQ(app::knownBpm(std::optional<double>(c.value)), c.known) << c.value;
    }
    EXPECT_EQ(app::knownBpm(std::optional<double>()), std::nullopt);
}

TEST(TrackNumbersTest, PlayCountIsClampedToWhatAFourByteCounterHolds)
{
    struct Case {
        qint64 count;
        qint64 clamped;
    };
    const Case cases[] = {
        {0, 0}, {7, 7}, {-1, 0}, {std::numeric_limits<qint64>::min(), 0}, {4294967295LL, 4294967295LL},
        {4294967296LL, 4294967295LL}, {std::numeric_limits<qint64>::max(), 4294967295LL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::clampedPlayCount(c.count), c.clamped) << c.count;
        // The largest qint64 rounds up to 2^63 as a double, which no longer fits a qint64, so the
        // double overload has to compare before it converts. 4294967295 is exact in a double.
        EXPECT_EQ(app::clampedPlayCount(double(c.count)), c.clamped) << c.count;
    }
    // NaN fails every ordered comparison, so a plain lower and upper limit would let it through;
    // it has to count as 0.
    EXPECT_EQ(app::clampedPlayCount(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(app::clampedPlayCount(1e300), 4294967295LL);
    EXPECT_EQ(app::clampedPlayCount(-1e300), 0);
    EXPECT_EQ(app::clampedPlayCount(7.9), 7);
}

} // namespace
