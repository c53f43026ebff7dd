#pragma once

#include "app_export.h"

#include <QColor>
#include <QPointF>
#include <QSize>
#include <QString>

class QPainter;

namespace app {

// The five rating stars of the track lists: the first `rating` filled in gold, the rest
// outlined in white at 25 %.
APP_EXPORT QColor ratingStarGold();
APP_EXPORT QSize ratingStarsSize(int starSize);
APP_EXPORT void paintRatingStars(QPainter& painter, const QPointF& topLeft, qint64 rating, int starSize);
// "Nicht bewertet" below 1, else "<rating> von 5 Sternen".
APP_EXPORT QString ratingAccessibleText(qint64 rating);

} // namespace app
