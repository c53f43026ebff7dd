#include "ui/nav_item.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

namespace app {

namespace {
constexpr int kHeight = 40;
constexpr int kIconSize = 19;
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

    int x = nested_ ? 21 : 10;
    painter.setFont(iconFont(kIconSize));
    painter.setPen(accent_.isValid() ? accent_ : colors.onSurface);
    painter.drawText(QRect(x, (height() - kIconSize) / 2, kIconSize, kIconSize), Qt::AlignCenter, icon_);
    x += kIconSize + 12;

    int right = width() - 12;
    if (badge_ && *badge_ > 0) {
        QFont badgeFont = themeFont(TextRole::BodySmall);
        badgeFont.setPixelSize(11);
        const QString text = QString::number(*badge_);
        const int textWidth = QFontMetrics(badgeFont).horizontalAdvance(text);
        const QRectF pill(right - textWidth - 14, (height() - 20) / 2.0, textWidth + 14, 20);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, qRound(255 * 0.12)));
        painter.drawRoundedRect(pill, 10, 10);
        painter.setFont(badgeFont);
        painter.setPen(colors.onSurface);
        painter.drawText(pill, Qt::AlignCenter, text);
        right = int(pill.left()) - 8;
    }

    QFont labelFont = themeFont(TextRole::BodyLarge);
    labelFont.setWeight(highlighted_ ? QFont::Bold : QFont::Medium);
    painter.setFont(labelFont);
    painter.setPen(colors.onSurface);
    const QRect textRect(x, 0, qMax(0, right - x), height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(labelFont).elidedText(label_, Qt::ElideRight, textRect.width()));
}

void NavItem::mouseReleaseEvent(QMouseEvent* event)
{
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
