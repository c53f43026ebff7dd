#include "ui/card.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>

#include <cstdlib>

namespace {

// The card's outline and fill as one antialiased rounded rectangle.
QImage drawnWhole(QSize size, int scale)
{
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, qRound(255 * 0.08)), 1));
    painter.setBrush(QColor(255, 255, 255, qRound(255 * 0.055)));
    painter.drawRoundedRect(QRectF(QPoint(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5), 17, 17);
    return image;
}

// The largest difference of one channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            for (const int shift : {0, 8, 16, 24})
                largest = std::max(largest, std::abs(int((rowA[x] >> shift) & 0xff) - int((rowB[x] >> shift) & 0xff)));
        }
    }
    return largest;
}

} // namespace

// A card draws its outline from small pieces; at every size and whole scale they must meet
// without a seam, looking as the whole shape drawn at once.
TEST(Card, LooksAsItsShapeDrawnWholeAtEverySizeAndScale)
{
    app::Card card(QStringLiteral("home"), QStringLiteral("Titel"), QString(), nullptr);
    const QSize sizes[] = {card.minimumSizeHint(), {401, 120}, {913, 287}};
    for (const QSize size : sizes) {
        for (const int scale : {1, 2}) {
            card.resize(size);
            ASSERT_EQ(card.size(), size);
            QImage drawn(size * scale, QImage::Format_ARGB32_Premultiplied);
            drawn.setDevicePixelRatio(scale);
            drawn.fill(Qt::transparent);
            // Only the card's own painting: its avatar and texts are children.
            card.render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());
            EXPECT_LE(largestDifference(drawn, drawnWhole(size, scale)), 1)
                << size.width() << "x" << size.height() << " at " << scale;
        }
    }
}
