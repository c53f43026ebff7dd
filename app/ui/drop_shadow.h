#pragma once

#include "app_export.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace app {

// A soft shadow under a rounded box; blurRadius and offset in device-independent pixels.
struct ShadowStyle {
    QColor color;
    int blurRadius = 0;
    QPoint offset;
    qreal cornerRadius = 0;
};

// The shadow of a box of the given size, its image reaching blurRadius beyond the box on every
// side (before the offset). The blur is QGraphicsDropShadowEffect's, so a widget that leaves the
// effect keeps its look.
APP_EXPORT QImage shadowImage(QSize box, const ShadowStyle& style, qreal devicePixelRatio = 1);

// The shadow of a widget, painted by a sibling stacked just under it that follows its geometry
// and visibility. QGraphicsDropShadowEffect renders the widget with all its children into a
// pixmap and blurs it again on every repaint of any of them; this blurs once per size. The
// target needs a parent; the shadow is clipped by it as the effect was.
class APP_EXPORT DropShadow : public QWidget {
    Q_OBJECT
public:
    DropShadow(QWidget* target, const ShadowStyle& style);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QMargins margins() const;
    void follow();

    QPointer<QWidget> target_;
    ShadowStyle style_;
    QImage image_; // of a box of imageBox_, at most as big as the target
    QSize imageBox_;
};

} // namespace app
