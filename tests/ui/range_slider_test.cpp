#include "ui/range_slider.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <utility>

namespace {

using app::RangeSlider;

// 0..60 s in 60 steps over a track of 600 px (12 px margins each side).
struct SliderFixture : ::testing::Test {
    void SetUp() override
    {
        slider.resize(624, 60);
        slider.setRange(60000, 60);
        slider.setValues(10000, 20000);
        slider.show();
    }
    RangeSlider slider;
};

TEST_F(SliderFixture, ValuesAreShownClamped)
{
    slider.setValues(-500, 90000);
    EXPECT_EQ(slider.start(), 0);
    EXPECT_EQ(slider.end(), 60000);
    slider.setValues(std::nan(""), 5);
    EXPECT_EQ(slider.start(), 0);
    EXPECT_EQ(slider.end(), 5);
}

TEST_F(SliderFixture, APressMovesTheNearerHandleToAStep)
{
    QSignalSpy changes(&slider, &RangeSlider::valuesChanged);
    // 30 % of the track, between the steps of 18 s and 19 s: nearer the end handle.
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(12 + 184, 30));
    EXPECT_EQ(slider.start(), 10000);
    EXPECT_EQ(slider.end(), 18000);
    // Near the start handle.
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(12 + 184, 30));
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(12 + 40, 30));
    EXPECT_EQ(slider.start(), 4000);
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes.last().at(0).toDouble(), 4000);
    EXPECT_EQ(changes.last().at(1).toDouble(), 18000);
    // Dragging the start past the end stops at the end.
    QMouseEvent move(QEvent::MouseMove, QPointF(12 + 500, 30), slider.mapToGlobal(QPointF(12 + 500, 30)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &move);
    EXPECT_EQ(slider.start(), 18000);
    EXPECT_EQ(slider.end(), 18000);
}

TEST_F(SliderFixture, ArrowKeysStepTheLastMovedHandle)
{
    QTest::keyClick(&slider, Qt::Key_Left);
    EXPECT_EQ(slider.start(), 9000);
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(slider.xFor(20000) + 2, 30));
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_EQ(slider.end(), 21000);
    slider.setValues(0, 60000);
    QSignalSpy changes(&slider, &RangeSlider::valuesChanged);
    QTest::keyClick(&slider, Qt::Key_Right); // already at the maximum
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(slider.end(), 60000);
}

TEST(RangeSlider, OneStepForAShortTrack)
{
    RangeSlider slider;
    slider.resize(224, 60);
    slider.setRange(500, 1);
    slider.setValues(0, 500);
    slider.show();
    // The end handle dragged to 40 % snaps to 0, to 60 % back to the whole length.
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(12 + 140, 30));
    EXPECT_EQ(slider.end(), 500);
    for (const auto& [x, want] : {std::pair{80, 0.0}, std::pair{120, 500.0}}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(12 + x, 30), slider.mapToGlobal(QPointF(12 + x, 30)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&slider, &move);
        EXPECT_EQ(slider.end(), want) << x;
        EXPECT_EQ(slider.start(), 0);
    }
}

} // namespace
