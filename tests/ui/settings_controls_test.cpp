/*
 * Checks three pieces of the settings UI by what they report to Qt: the height a wrapping box
 * needs for a width, the range and value a progress bar is given, and the state of a button while
 * it is busy. Each test runs a small table or sequence against real widgets. The busy button's
 * parent has to be shown, because isVisible() is false for children of a hidden widget.
 */
#include "ui/busy_button.h"
#include "ui/flow_box.h"
#include "ui/settings_controls.h"
#include "ui/spinner.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>

namespace {

// An item of a fixed preferred size, as the flow reads it.
class SizedItem : public QWidget {
public:
    explicit SizedItem(QSize hint) : hint_(hint) {}
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

TEST(FlowBox, WrapsWhenTheNextItemWouldPassTheWidth)
{
    struct Case {
        QList<int> widths; // items 20 high, 8 apart
        int width;
        int height;
    };
    // Three items of 100 with two gaps of 8 need 316. One pixel less moves the last item down: 20
    // + 8 + 20 = 48. At 50 each item has its own line: 3 * 20 + 2 * 8 = 76.
    const QList<Case> cases = {
        {{}, 400, 0},
        {{100, 100, 100}, 400, 20},
        {{100, 100, 100}, 316, 20}, // the last item ends exactly at the edge
        {{100, 100, 100}, 315, 48},
        {{100, 100, 100}, 50, 76},  // an item wider than the box keeps a line of its own
    };
    for (const Case& c : cases) {
        app::FlowBox box;
        for (int width : c.widths) {
            box.add(new SizedItem(QSize(width, 20)));
        }
        EXPECT_EQ(box.heightForWidth(c.width), c.height) << c.width << " " << c.widths.size();
    }
}

TEST(ShowProgress, BusyWithoutATotalElseTheClampedShare)
{
    struct Case {
        int done;
        int total;
        int maximum;
        // Negative where the bar's value is not compared, as in the busy cases.
        int value;
    };
    // A total of zero or less gives the range 0 to 0, which Qt draws as busy. Otherwise the value
    // is in thousandths: 2 of 8 is 250, and 9 of 4 stops at 1000.
    const QList<Case> cases = {
        {0, 0, 0, -1}, {3, -2, 0, -1}, {2, 8, 1000, 250}, {9, 4, 1000, 1000}, {0, 5, 1000, 0},
    };
    for (const Case& c : cases) {
        QProgressBar bar;
        // A range that no case expects, so a call that left the bar alone would fail.
        bar.setRange(0, 100);
        app::showProgress(&bar, c.done, c.total);
        EXPECT_EQ(bar.maximum(), c.maximum) << c.done << "/" << c.total;
        if (c.value >= 0)
            EXPECT_EQ(bar.value(), c.value) << c.done << "/" << c.total;
    }
}

TEST(BusyButton, BusyLocksTheButtonAndTurnsTheIconIntoTheSpinner)
{
    QWidget parent;
    const app::BusyButton busy = app::busyButton(QStringLiteral("system_update"), QStringLiteral("updateButton"), &parent);
    parent.show();
    EXPECT_EQ(busy.text->objectName(), QStringLiteral("updateButtonText"));
    // Ends on true again to cover the way back from idle to busy.
    for (bool running : {true, false, true}) {
        busy.show(running, running ? QStringLiteral("Läuft ...") : QStringLiteral("Starten"));
        EXPECT_EQ(busy.button->isEnabled(), !running);
        EXPECT_EQ(busy.spinner->isVisible(), running);
        EXPECT_EQ(busy.glyph->isVisible(), !running);
        EXPECT_EQ(busy.text->text(), running ? QStringLiteral("Läuft ...") : QStringLiteral("Starten"));
        // The minimum width has to follow the current text, or the longer one could be cut off.
        EXPECT_GE(busy.button->minimumWidth(), busy.button->layout()->sizeHint().width());
    }
}

} // namespace
