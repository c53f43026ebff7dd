/*
 * Compares app::DropShadow with Qt's own shadow effect pixel by pixel, then checks how the shadow
 * widget keeps up with its target. Both tests use one style and the same opaque rounded box. The
 * first grabs a parent that holds the box with one or the other kind of shadow; the second moves,
 * hides, raises and deletes the box and looks at the shadow after these steps.
 */
#include "ui/drop_shadow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cstdlib>

namespace {

const app::ShadowStyle kStyle{QColor(0, 0, 0, 89), 32, QPoint(0, 12), 28};

// An opaque rounded box, like the cards that carry a shadow.
class Box : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kStyle.cornerRadius, kStyle.cornerRadius);
        painter.fillPath(path, QColor(0x2A, 0x2F, 0x5C));
    }
};

// The largest difference of any channel of any pixel.
int largestDifference(const QImage& a, const QImage& b)
{
    // The loops take their bounds from the first image alone, so the second must be at least as
    // large. drawnWithShadow keeps to this, as its size depends only on the geometry.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

QImage drawnWithShadow(const QRect& geometry, bool effect)
{
    QWidget parent;
    // Leaves room for the whole shadow to the right and below: it reaches 32 px past the box
    // sideways and 32 + 12 = 44 px downwards, less than the 60 and 70 added here.
    parent.resize(geometry.right() + 60, geometry.bottom() + 70);
    parent.setAutoFillBackground(true);
    parent.setPalette(QPalette(Qt::white)); // the shadow shows at full strength on white
    auto* box = new Box(&parent);
    box->setGeometry(geometry);
    if (effect) {
        auto* shadow = new QGraphicsDropShadowEffect(box);
        shadow->setBlurRadius(kStyle.blurRadius);
        shadow->setOffset(kStyle.offset);
        shadow->setColor(kStyle.color);
        box->setGraphicsEffect(shadow);
    } else {
        new app::DropShadow(box, kStyle);
    }
    parent.show();
    return parent.grab().toImage();
}

TEST(DropShadow, LooksLikeTheGraphicsEffectItReplacesForLargeAndSmallBoxes)
{
    // A wide box stretches the middle of its image; a small one is drawn whole; one is cut by
    // its parent's edge, as the effect was.
    const QRect boxes[] = {QRect(50, 30, 700, 260), QRect(50, 30, 70, 50), QRect(0, 0, 300, 120)};
    for (const QRect& geometry : boxes) {
        SCOPED_TRACE(geometry.width());
        EXPECT_LE(largestDifference(drawnWithShadow(geometry, true), drawnWithShadow(geometry, false)), 2);
    }
}

TEST(DropShadow, FollowsItsTargetsGeometryVisibilityAndLifetimeStayingUnderIt)
{
    QWidget parent;
    parent.resize(600, 400);
    auto* target = new Box(&parent);
    target->setGeometry(100, 80, 200, 100);
    QPointer<app::DropShadow> shadow = new app::DropShadow(target, kStyle);
    parent.show();
    // The offset of 12 takes from the top what it adds to the bottom: 32 - 12 = 20 and 32 + 12 =
    // 44. For the target at (100, 80) with 200 x 100 the shadow is expected at (68, 60) with 264 x
    // 164.
    const QMargins around(32, 20, 32, 44); // blur on every side, moved down by the offset
    EXPECT_TRUE(shadow->isVisible());
    EXPECT_EQ(shadow->geometry(), target->geometry().marginsAdded(around));
    // Qt keeps sibling widgets in children() from bottom to top, so an index one below the
    // target's puts the shadow directly beneath it.
    EXPECT_EQ(parent.children().indexOf(shadow.data()) + 1, parent.children().indexOf(target));

    target->setGeometry(40, 30, 320, 150);
    EXPECT_EQ(shadow->geometry(), target->geometry().marginsAdded(around));
    target->hide();
    EXPECT_FALSE(shadow->isVisible());
    target->show();
    EXPECT_TRUE(shadow->isVisible());
    target->raise();
    EXPECT_EQ(parent.children().indexOf(shadow.data()) + 1, parent.children().indexOf(target));
    EXPECT_TRUE(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));

    delete target;
    // An object given to deleteLater() goes only when its DeferredDelete event is delivered. No
    // event loop runs here, so such events are sent by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shadow.isNull());
}

} // namespace
