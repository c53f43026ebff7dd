#include "ui/wheel_guard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// A wheel turn as the window system delivers it: spontaneous, so Qt passes an ignored turn on
// to the parents and gives focus to a control that takes it from the wheel.
void turnWheel(QWidget* target, int notches = -1)
{
    const QPointF local(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // Past sendEvent(), which would mark it as sent by the program.
    QCoreApplication::instance()->notify(target, &wheel);
}

struct ScrollingPage {
    ScrollingPage()
    {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        slider = new QSlider(Qt::Horizontal, content);
        slider->setRange(0, 100);
        slider->setValue(50);
        combo = new QComboBox(content);
        combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        combo->setCurrentIndex(1);
        column->addWidget(slider);
        column->addWidget(combo);
        column->addSpacing(3000);
        scroll.setWidget(content);
        scroll.setWidgetResizable(true);
        scroll.resize(400, 300);
        scroll.show();
        scroll.verticalScrollBar()->setValue(0);
    }
    QScrollArea scroll;
    QSlider* slider = nullptr;
    QComboBox* combo = nullptr;
};

} // namespace

TEST(WheelGuard, TheWheelScrollsThePageUnlessTheControlHasFocus)
{
    ScrollingPage page;
    for (QWidget* control : {static_cast<QWidget*>(page.slider), static_cast<QWidget*>(page.combo)}) {
        const int before = page.scroll.verticalScrollBar()->value();
        turnWheel(control);
        EXPECT_GT(page.scroll.verticalScrollBar()->value(), before) << control->metaObject()->className();
        EXPECT_FALSE(control->hasFocus()) << "the wheel gives no focus";
    }
    EXPECT_EQ(page.slider->value(), 50);
    EXPECT_EQ(page.combo->currentIndex(), 1);

    // Once focused (click or Tab) the control takes the wheel and the page stays.
    QApplication::setActiveWindow(&page.scroll);
    page.slider->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(page.slider->hasFocus());
    const int scrolled = page.scroll.verticalScrollBar()->value();
    turnWheel(page.slider, 1);
    EXPECT_NE(page.slider->value(), 50);
    EXPECT_EQ(page.scroll.verticalScrollBar()->value(), scrolled);
}

TEST(WheelGuard, AControlOutsideAScrollingPageKeepsItsWheel)
{
    QSlider slider(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.setValue(50);
    slider.resize(200, 30);
    slider.show();
    turnWheel(&slider, 1);
    EXPECT_NE(slider.value(), 50);
}

TEST(WheelGuard, HoldsSlidersSpinBoxesAndComboBoxesButNotScrollBars)
{
    QSlider slider;
    QSpinBox spin;
    QComboBox combo;
    QScrollBar bar;
    QWidget plain;
    EXPECT_TRUE(app::isWheelGuarded(&slider));
    EXPECT_TRUE(app::isWheelGuarded(&spin));
    EXPECT_TRUE(app::isWheelGuarded(&combo));
    EXPECT_FALSE(app::isWheelGuarded(&bar));
    EXPECT_FALSE(app::isWheelGuarded(&plain));
    EXPECT_FALSE(app::isWheelGuarded(nullptr));
    // A second installation adds no second filter.
    app::installWheelGuard(*qApp);
    spin.ensurePolished();
    EXPECT_EQ(spin.focusPolicy(), Qt::StrongFocus) << "the wheel gives it no focus";
}
