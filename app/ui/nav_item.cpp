/*
 * Paints a sidebar row by hand and turns mouse input into signals. The setters and the enter and
 * leave handlers only store state and request a repaint; paintEvent reads it all back, filling the
 * background first and then drawing icon, badge and label on top. badgeRect and labelRect compute
 * the geometry on demand from the current width, so nothing has to be recomputed on a resize. The
 * label's room depends on the badge, which is why labelRect asks badgeRect.
 */
#include "ui/nav_item.h"

#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

namespace app {

namespace {
constexpr int kHeight = 40;
constexpr int kIconSize = 19;
constexpr int kIconGap = 10;
constexpr int kRightPadding = 10;
constexpr int kBadgeGap = 8;

QFont badgeFont()
{
    QFont font = themeFont(TextRole::BodySmall);
    font.setPixelSize(11);
    return font;
}
} // namespace

NavItem::NavItem(const QString& icon, const QString& label, bool nested, QWidget* parent)
    : QWidget(parent), icon_(icon), label_(label), nested_(nested)
{
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QSize NavItem::sizeHint() const { return {200, kHeight}; }

void NavItem::setHighlighted(bool highlighted)
{
    if (highlighted_ == highlighted)
        return;
    highlighted_ = highlighted;
    update();
}

void NavItem::setBadge(std::optional<int> badge)
{
    if (badge_ == badge)
        return;
    badge_ = badge;
    update();
}

void NavItem::setAccent(const QColor& accent, bool tintHighlight)
{
    accent_ = accent;
    tintHighlight_ = tintHighlight;
    update();
}

void NavItem::paintEvent(QPaintEvent*)
{
    const ThemeColors& colors = themeColors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(4, 2, -4, -2);
    if (highlighted_) {
        // A tint without a valid accent falls back to primaryContainer but keeps the fainter 0.22
        // alpha, because the alpha follows the flag and not the colour.
        QColor fill = tintHighlight_ && accent_.isValid() ? accent_ : colors.primaryContainer;
        fill.setAlphaF(tintHighlight_ ? 0.22f : 0.7f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(area, 12, 12);
    } else if (hovered_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 18));
        painter.drawRoundedRect(area, 12, 12);
    }

    // This indent is repeated in labelRect; change both together or icon and label drift apart.
    const int x = nested_ ? 21 : 10;
    painter.setFont(iconFont(kIconSize));
    painter.setPen(accent_.isValid() ? accent_ : colors.onSurface);
    painter.drawText(QRect(x, (height() - kIconSize) / 2, kIconSize, kIconSize), Qt::AlignCenter, icon_);

    if (badge_ && *badge_ > 0) {
        const QRectF pill = badgeRect();
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, qRound(255 * 0.12)));
        painter.drawRoundedRect(pill, 10, 10);
        painter.setFont(badgeFont());
        painter.setPen(colors.onSurface);
        painter.drawText(pill, Qt::AlignCenter, formatCount(*badge_));
    }

    const QFont font = labelFont();
    painter.setFont(font);
    painter.setPen(colors.onSurface);
    const QRect textRect = labelRect();
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font).elidedText(label_, Qt::ElideRight, textRect.width()));
}

QFont NavItem::labelFont() const
{
    QFont font = themeFont(TextRole::BodyLarge);
    font.setWeight(highlighted_ ? QFont::Bold : QFont::Medium);
    return font;
}

QRectF NavItem::badgeRect() const
{
    // Same test as in paintEvent: a badge of zero or less is not drawn, and the null rectangle
    // tells labelRect that the space is free.
    if (!badge_ || *badge_ <= 0)
        return {};
    const int textWidth = QFontMetrics(badgeFont()).horizontalAdvance(formatCount(*badge_));
    // The 14 px are padding, 7 on either side of the centred text. In a row 240 wide, a 12 px text
    // gives a pill from 204 to 230.
    return QRectF(width() - kRightPadding - textWidth - 14, (height() - 20) / 2.0, textWidth + 14, 20);
}

QRect NavItem::labelRect() const
{
    const int x = (nested_ ? 21 : 10) + kIconSize + kIconGap;
    const QRectF badge = badgeRect();
    // With that pill the label ends at 204 - 8 = 196; an unnested row starts it at 10 + 19 + 10 =
    // 39, leaving 157 px. The qMax below keeps the width from going negative in a very narrow row.
    const int right = badge.isNull() ? width() - kRightPadding : int(badge.left()) - kBadgeGap;
    return QRect(x, 0, qMax(0, right - x), height());
}

void NavItem::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that took the press, even when the pointer has left it,
    // so the position test lets the user cancel a click by dragging off the row.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void NavItem::contextMenuEvent(QContextMenuEvent* event) { emit contextMenuRequested(event->globalPos()); }

void NavItem::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    update();
}

void NavItem::leaveEvent(QEvent*)
{
    hovered_ = false;
    update();
}

} // namespace app

#include "moc_nav_item.cpp"
