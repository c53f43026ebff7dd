#include "ui/drop_shadow.h"

#include <QEvent>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <array>
#include <utility>

namespace app {

namespace {

// One exponential smoothing pass forward and one back along a line of the alpha plane, in the
// fixed point of Qt's blur (12 bits for the factor, 10 for the running value).
void blurLine(uchar* line, int count, qptrdiff stride, int factor)
{
    constexpr int kFactorBits = 12;
    constexpr int kValueBits = 10;
    int z = 0;
    auto step = [&](uchar* p) {
        z += factor * ((int(*p) << kValueBits) - (z >> kFactorBits));
        *p = uchar(z >> (kValueBits + kFactorBits));
    };
    uchar* p = line;
    for (int i = 0; i < count; ++i, p += stride)
        step(p);
    p -= stride;
    for (int i = count - 2; i >= 0; --i) {
        p -= stride;
        step(p);
    }
}

} // namespace

QImage shadowImage(QSize box, const ShadowStyle& style, qreal devicePixelRatio)
{
    if (box.isEmpty())
        return {};
    const qreal dpr = devicePixelRatio;
    const int pad = qCeil(style.blurRadius * dpr);
    const QSize full(qCeil(box.width() * dpr) + 2 * pad, qCeil(box.height() * dpr) + 2 * pad);
    qreal radius = style.blurRadius * dpr;
    // From a radius of 4 the blur runs at half resolution: a quarter of the work, the same look.
    const int scale = radius >= 4 && full.width() >= 2 && full.height() >= 2 ? 2 : 1;
    radius /= scale;

    QImage plane(full / scale, QImage::Format_Alpha8);
    plane.fill(0);
    {
        QPainter painter(&plane);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.scale(1.0 / scale, 1.0 / scale);
        painter.translate(pad, pad);
        painter.scale(dpr, dpr);
        painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(box)), style.cornerRadius, style.cornerRadius);
    }

    // A pixel at the radius from a full one keeps at most 2/255 of it.
    const int factor = radius <= 1e-5 ? (1 << 12) - 1 : qRound((1 << 12) * (1 - qPow(2.0 / 255, 1 / radius)));
    const int w = plane.width();
    const int h = plane.height();
    const qptrdiff bpl = plane.bytesPerLine();
    uchar* bits = plane.bits();
    for (int y = 0; y < h; ++y)
        blurLine(bits + y * bpl, w, 1, factor);
    for (int x = 0; x < w; ++x)
        blurLine(bits + x, h, bpl, factor);

    // Back to full size, each pixel from its nearest four of the plane in the weights 3:1 of a
    // smooth doubling, then in the colour: a blend by hand costs a fraction of QPainter's.
    const QRgb premultiplied = qPremultiply(style.color.rgba());
    QImage shadow(full, QImage::Format_ARGB32_Premultiplied);
    auto sample = [&](int x, int y) {
        if (scale == 1)
            return int(bits[y * bpl + x]) * 16;
        auto near = [](int at, int count, int& a, int& b) {
            a = std::clamp(at / 2 - ((at & 1) ? 0 : 1), 0, count - 1);
            b = std::clamp(at / 2 + ((at & 1) ? 1 : 0), 0, count - 1);
            // a takes weight 1 and b weight 3 for even positions, the other way round for odd ones
            if (at & 1)
                std::swap(a, b);
        };
        int x0, x1, y0, y1;
        near(x, w, x0, x1);
        near(y, h, y0, y1);
        const uchar* r0 = bits + y0 * bpl;
        const uchar* r1 = bits + y1 * bpl;
        return int(r0[x0]) + 3 * r0[x1] + 3 * r1[x0] + 9 * r1[x1];
    };
    for (int y = 0; y < full.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        const bool inside = y < h * scale;
        for (int x = 0; x < full.width(); ++x) {
            const int a = inside && x < w * scale ? sample(x, y) : 0; // 0..255 * 16
            row[x] = a == 0 ? 0 : qRgba((qRed(premultiplied) * a + 2040) / 4080, (qGreen(premultiplied) * a + 2040) / 4080,
                                        (qBlue(premultiplied) * a + 2040) / 4080, (qAlpha(premultiplied) * a + 2040) / 4080);
        }
    }
    shadow.setDevicePixelRatio(dpr);
    return shadow;
}

DropShadow::DropShadow(QWidget* target, const ShadowStyle& style)
    : QWidget(target->parentWidget()), target_(target), style_(style)
{
    Q_ASSERT(target->parentWidget());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
    stackUnder(target);
    follow();
}

QMargins DropShadow::margins() const
{
    const int r = style_.blurRadius;
    const QPoint o = style_.offset;
    return QMargins(r - o.x(), r - o.y(), r + o.x(), r + o.y());
}

void DropShadow::follow()
{
    if (!target_)
        return;
    setGeometry(target_->geometry().marginsAdded(margins()));
    setVisible(!target_->isHidden());
}

bool DropShadow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == target_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            follow();
            break;
        case QEvent::ZOrderChange:
            stackUnder(target_);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DropShadow::paintEvent(QPaintEvent*)
{
    if (!target_)
        return;
    const QSize box = target_->size();
    const qreal dpr = devicePixelRatioF();
    // Between the corners the shadow is the same along each edge, and fresh memory is dear:
    // the image is of a box just big enough for its corners, its middle row and column stretched.
    const int pad = style_.blurRadius;
    const int reach = qCeil(style_.cornerRadius) + pad;
    const QSize small(std::min(box.width(), 2 * reach + 1), std::min(box.height(), 2 * reach + 1));
    if (image_.isNull() || imageBox_ != small || image_.devicePixelRatio() != dpr) {
        image_ = shadowImage(small, style_, dpr);
        imageBox_ = small;
    }
    if (image_.isNull())
        return;
    QPainter painter(this);
    // Columns and rows of the nine pieces: up to the middle, the middle, after it; in the
    // widget's pixels and in the image's.
    auto cuts = [&](int length, int smallLength) {
        const int before = pad + std::min(reach, smallLength / 2);
        const int after = pad + smallLength - std::min(reach, smallLength / 2);
        return std::array<int, 4>{0, before, length + 2 * pad - (smallLength + 2 * pad - after), length + 2 * pad};
    };
    const std::array<int, 4> xs = cuts(box.width(), small.width());
    const std::array<int, 4> ys = cuts(box.height(), small.height());
    const std::array<int, 4> sxs = cuts(small.width(), small.width());
    const std::array<int, 4> sys = cuts(small.height(), small.height());
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const QRectF target(QPointF(xs[column], ys[row]), QPointF(xs[column + 1], ys[row + 1]));
            const QRectF source(QPointF(sxs[column] * dpr, sys[row] * dpr), QPointF(sxs[column + 1] * dpr, sys[row + 1] * dpr));
            if (!target.isEmpty() && !source.isEmpty())
                painter.drawImage(target, image_, source);
        }
    }
}

} // namespace app

#include "moc_drop_shadow.cpp"
