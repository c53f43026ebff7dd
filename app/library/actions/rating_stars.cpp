/*
 * Draws five rating stars side by side as icon-font glyphs and supplies the row's size, its gold
 * and its German description.
 */
#include "library/actions/rating_stars.h"

#include "ui/icons.h"

#include <QPainter>

namespace app {

QColor ratingStarGold() { return QColor(0xFF, 0xC1, 0x07); }

QSize ratingStarsSize(int starSize) { return QSize(starSize * 5, starSize); }

void paintRatingStars(QPainter& painter, const QPointF& topLeft, qint64 rating, int starSize)
{
    painter.save();
    painter.setFont(iconFont(starSize));
    QColor empty = Qt::white;
    empty.setAlphaF(0.25);
    for (int i = 0; i < 5; ++i) {
        // A rating of 3 fills i = 0, 1 and 2; below 1 fills none, above 5 fills all.
        const bool filled = i < rating;
        painter.setPen(filled ? ratingStarGold() : empty);
        // At size 17 the boxes start 0, 17, 34, 51 and 68 px right of topLeft, so the row fills
        // the 85 px of ratingStarsSize.
        const QRectF box(topLeft.x() + i * starSize, topLeft.y(), starSize, starSize);
        painter.drawText(box, Qt::AlignCenter, filled ? QStringLiteral("star") : QStringLiteral("star_border"));
    }
    painter.restore();
}

QString ratingAccessibleText(qint64 rating)
{
    return rating < 1 ? QStringLiteral("Nicht bewertet") : QString::number(rating) + QStringLiteral(" von 5 Sternen");
}

} // namespace app
