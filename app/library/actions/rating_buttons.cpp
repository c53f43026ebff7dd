/*
 * Two clickable widgets that show a track's rating and open the rating menu below themselves: bare
 * stars of a chosen size, and an outlined pill with stars or a prompt. Each holds its own optional
 * track, set through setTrack; until then it paints as unrated and passes clicks on to QWidget.
 * The factory functions at the end create a button and set its track in one step.
 */
#include "library/actions/rating_buttons.h"

#include "core/task.h"
#include "library/actions/rating_stars.h"
#include "library/actions/track_rating.h"
#include "library/table/track_table_logic.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QMouseEvent>
#include <QPainter>

namespace app {

namespace {
constexpr int kPillIcon = 18;

QString pillText(const std::optional<DesktopLibraryTrack>& track)
{
    const qint64 rating = track ? track->rating() : 0;
    return rating < 1 ? QStringLiteral("Bewerten") : ratingText(rating);
}
} // namespace

RatingStarsMenuButton::RatingStarsMenuButton(PageContext& page, int starSize, QWidget* parent)
    : QWidget(parent), page_(page), starSize_(starSize)
{
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Bewertung bearbeiten"));
    // The size depends only on starSize_, so it can be fixed once here; the pill button's width
    // varies with its track instead.
    setFixedSize(sizeHint());
}

void RatingStarsMenuButton::setTrack(const DesktopLibraryTrack& track)
{
    // With no track yet, -1 stands in for the old rating, so a first track rated 0 still counts as
    // a change and gets its accessible name.
    const qint64 before = track_ ? track_->rating() : -1;
    // Stored even when the rating is equal, because the menu opens for this track and it may be a
    // different one.
    track_ = track;
    if (before != track.rating()) {
        setAccessibleName(ratingAccessibleText(track.rating()));
        update();
    }
}

// The extra 4 pixels are the 2 on each side by which paintEvent offsets the stars.
QSize RatingStarsMenuButton::sizeHint() const { return ratingStarsSize(starSize_) + QSize(4, 4); }

void RatingStarsMenuButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintRatingStars(painter, QPointF(2, 2), track_ ? track_->rating() : 0, starSize_);
}

void RatingStarsMenuButton::mousePressEvent(QMouseEvent* event)
{
    if (!track_ || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    event->accept();
    // The menu is placed at the button's lower left corner in screen coordinates. Its task is
    // detached, so the handler returns without waiting for a choice.
    detach(showRatingMenu(page_, *track_, mapToGlobal(QPoint(0, height()))));
}

RatingMenuButton::RatingMenuButton(PageContext& page, QWidget* parent) : QWidget(parent), page_(page)
{
    // A squeezed row would cut the last stars off.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Bewertung bearbeiten"));
}

void RatingMenuButton::setTrack(const DesktopLibraryTrack& track)
{
    const qint64 before = track_ ? track_->rating() : -1;
    track_ = track;
    if (before != track.rating()) {
        setAccessibleName(ratingAccessibleText(track.rating()));
        // The pill's width follows its content, so the layout has to ask for sizeHint again, not
        // just repaint.
        updateGeometry();
        update();
    }
}

QString RatingMenuButton::text() const { return pillText(track_); }

QSize RatingMenuButton::sizeHint() const
{
    const qint64 rating = track_ ? track_->rating() : 0;
    // These widths mirror paintEvent: icon, gap of 6 and text, or stars of size 16. The 28 added
    // below is the margin of 14 on both sides, so a change to one method needs the same in the
    // other.
    const int content = rating < 1 ? kPillIcon + 6 + fontMetrics().horizontalAdvance(text())
                                   : ratingStarsSize(16).width();
    return {content + 28, 36};
}

void RatingMenuButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel so that the 1 pixel outline falls on whole pixels and is not cut
    // off at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withAlpha(Qt::white, 0.22), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const qint64 rating = track_ ? track_->rating() : 0;
    if (rating < 1) {
        painter.setFont(iconFont(kPillIcon));
        painter.setPen(themeColors().onSurface);
        painter.drawText(QRectF(14, 0, kPillIcon, height()), Qt::AlignCenter, QStringLiteral("star_outline"));
        // Back from the icon font, in which the label would not be drawn as ordinary text;
        // sizeHint also measures with the widget's own font.
        painter.setFont(font());
        painter.drawText(QRectF(14 + kPillIcon + 6, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    } else {
        const QSize stars = ratingStarsSize(16);
        paintRatingStars(painter, QPointF(14, (height() - stars.height()) / 2.0), rating, 16);
    }
}

void RatingMenuButton::mousePressEvent(QMouseEvent* event)
{
    if (!track_ || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    event->accept();
    detach(showRatingMenu(page_, *track_, mapToGlobal(QPoint(0, height()))));
}

RatingStarsMenuButton* ratingStarsMenuButton(PageContext& page, const DesktopLibraryTrack& track, int starSize,
                                             QWidget* parent)
{
    // The parent, when given, owns the button as usual in Qt; without one the caller must delete
    // it.
    auto* button = new RatingStarsMenuButton(page, starSize, parent);
    button->setTrack(track);
    return button;
}

RatingMenuButton* ratingMenuButton(PageContext& page, const DesktopLibraryTrack& track, QWidget* parent)
{
    auto* button = new RatingMenuButton(page, parent);
    button->setTrack(track);
    return button;
}

} // namespace app

#include "moc_rating_buttons.cpp"
