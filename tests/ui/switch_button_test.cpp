/*
 * Drives a switch row by key and mouse and, after each step, compares three views of its state:
 * isChecked(), the accessibility interface and the painted pixels. The steps share one control,
 * and each after the first toggles it, so their order decides the expected state. Colours are
 * picked from a grabbed image, beside the thumb and inside it, and compared with the theme within
 * a small tolerance.
 */
#include "ui/settings_controls.h"
#include "ui/switch_button.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include <cstdlib>

namespace {

// Sum of the three channel differences, from 0 to 765, without alpha. For example, #102030 and
// #112233 are 1 + 2 + 3 = 6 apart, which the checks below still accept.
int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(SwitchButton, ASwitchRowIsAThemedSwitchThatActsAsACheckBox)
{
    const app::ThemeColors& colors = app::themeColors();
    QWidget card;
    card.setAutoFillBackground(true);
    QPalette palette = card.palette();
    palette.setColor(QPalette::Window, QColor(0x1c, 0x1d, 0x25));
    card.setPalette(palette);
    // The ampersand is there on purpose: Qt button text takes a single one as a shortcut mark,
    // while the accessible name below must still contain it.
    const app::SwitchRow row = app::switchRow(QStringLiteral("Sync & danach herunterfahren"),
                                              QStringLiteral("Untertitel"), &card);
    row.widget->setGeometry(0, 0, 400, 60);
    card.resize(400, 60);
    card.show();
    auto* control = qobject_cast<app::SwitchButton*>(row.box);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(row.subtitle->contentsMargins().left(), app::SwitchButton::kTextOffset);

    // A screen reader meets a check box named by the title, its state following the switch.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Sync & danach herunterfahren"));

    struct Step {
        const char* how;
        std::function<void()> act;
        // State expected after the step, which builds on the one left by the step before.
        bool on;
    };
    const Step steps[] = {
        {"start", [] {}, false},
        {"space", [&] { QTest::keyClick(control, Qt::Key_Space); }, true},
        {"click on the title", [&] { QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(control->width() - 20, control->height() / 2)); }, false},
        {"click on the track", [&] { QTest::mouseClick(control, Qt::LeftButton, {}, control->trackRect().center()); }, true},
    };
    control->setFocus();
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(control->isChecked(), step.on) << step.how;
        EXPECT_EQ(bool(accessible->state().checked), step.on) << step.how;

        // grab() renders the widget itself, so nothing on the screen can cover it. The points
        // below are widget coordinates, which match image pixels at a device pixel ratio of 1.
        const QImage image = control->grab().toImage();
        const QRect track = control->trackRect();
        // Left of the thumb's place when on, right of it when off: plain track fill.
        const QPoint trackPoint(step.on ? track.left() + 5 : track.right() - 5, track.center().y());
        // The thumb's centre lies half the track's height in from the end where it rests: right
        // when on, left when off.
        const QPoint thumbPoint(step.on ? track.right() - track.height() / 2 : track.left() + track.height() / 2,
                                track.center().y());
        const QColor trackFill = image.pixelColor(trackPoint);
        const QColor thumb = image.pixelColor(thumbPoint);
        if (step.on) {
            EXPECT_LE(distance(trackFill, colors.primary), 6) << step.how;
            EXPECT_LE(distance(thumb, colors.onPrimary), 6) << step.how;
        } else {
            EXPECT_LE(distance(trackFill, colors.surfaceContainerHighest), 6) << step.how;
            EXPECT_LE(distance(thumb, colors.outline), 6) << step.how;
        }
    }
}

} // namespace
