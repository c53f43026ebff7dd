/*
 * Checks that a segmented control keeps exactly one segment checked, and that its signal fires for
 * mouse clicks but not for a selection made from code. What is checked is read from the segment
 * buttons themselves, so a button out of step with the control's own index would show.
 */
#include "ui/segmented_control.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

namespace {

QList<int> checkedSegments(const app::SegmentedControl& control)
{
    QList<int> checked;
    for (int i = 0; i < control.count(); ++i) {
        if (control.segment(i)->isChecked())
            checked.append(i);
    }
    return checked;
}

} // namespace

TEST(SegmentedControl, ExactlyOneSegmentIsSelectedAndOnlyClicksAnnounceIt)
{
    app::SegmentedControl control({QStringLiteral("7 Tage"), QStringLiteral("30 Tage"), QStringLiteral("Alles")});
    control.show();
    QSignalSpy chosen(&control, &app::SegmentedControl::segmentChosen);
    EXPECT_EQ(checkedSegments(control), QList<int>{0});

    // A refresh from the state selects quietly; an unknown index changes nothing.
    control.setSelectedIndex(2);
    // Three segments give the indexes 0 to 2, so 7 has to leave segment 2 checked.
    control.setSelectedIndex(7);
    EXPECT_EQ(checkedSegments(control), QList<int>{2});
    EXPECT_EQ(chosen.count(), 0);

    struct Case {
        int click;
        int selected;
    };
    // Clicking the selected segment keeps it selected and still announces the choice.
    for (const Case c : {Case{1, 1}, Case{1, 1}, Case{0, 0}}) {
        // The case order matters: the second {1, 1} clicks the segment that the first one
        // selected.
        QTest::mouseClick(control.segment(c.click), Qt::LeftButton);
        EXPECT_EQ(checkedSegments(control), QList<int>{c.selected}) << c.click;
        ASSERT_FALSE(chosen.isEmpty());
        // Taking the signal out of the spy makes the next isEmpty() check wait for a new one.
        EXPECT_EQ(chosen.takeLast().at(0).toInt(), c.click);
    }
    EXPECT_EQ(control.selectedIndex(), 0);
}
