/*
 * Paints a clickable group header by hand and reports clicks and context menu requests as signals.
 * The setters store state and ask for a repaint when it changes; paintEvent draws from that state.
 * The header does not open or close itself: a click is just emitted, and the arrow follows when
 * setExpanded is called.
 */
#include "ui/group_header.h"

#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

namespace app {

GroupHeader::GroupHeader(const QString& icon, const QString& label, QWidget* parent)
    : QWidget(parent), icon_(icon), label_(label)
{
    setFixedHeight(42);
    setCursor(Qt::PointingHandCursor);
    arrowAnimation_.setDuration(180);
    // Each step of the animation stores the turn that paintEvent reads, so the arrow moves by
    // repaints.
    connect(&arrowAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        arrowTurn_ = value.toReal();
        update();
    });
}

void GroupHeader::setExpanded(bool expanded)
{
    if (expanded_ == expanded)
        return;
    expanded_ = expanded;
    arrowAnimation_.stop();
    // Starts from the present angle, not from an end position, so a change in mid-turn reverses
    // without a jump.
    arrowAnimation_.setStartValue(arrowTurn_);
    arrowAnimation_.setEndValue(expanded ? 0.5 : 0.0);
    if (isVisible()) {
        arrowAnimation_.start();
    } else {
        // Nobody would see the animation of a hidden header, so the arrow goes straight to its
        // final position.
        arrowTurn_ = expanded ? 0.5 : 0.0;
        update();
    }
}

void GroupHeader::setHighlighted(bool highlighted)
{
    if (highlighted_ == highlighted)
        return;
    highlighted_ = highlighted;
    update();
}

void GroupHeader::setCount(std::optional<int> count)
{
    // Zero and negative counts become none before the comparison, so going from none to 0 causes
    // no repaint.
    if (count && *count <= 0)
        count.reset();
    if (count_ == count)
        return;
    count_ = count;
    update();
}

void GroupHeader::paintEvent(QPaintEvent*)
{
    const ThemeColors& colors = themeColors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (highlighted_) {
        QColor fill = colors.primary;
        fill.setAlphaF(0.16f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 12, 12);
    }
    painter.setFont(iconFont(20));
    // The icon's name is drawn as text; the icon font's ligatures turn it into the picture. The
    // arrow below relies on this font still being set.
    painter.setPen(colors.primary);
    painter.drawText(QRect(10, (height() - 20) / 2, 20, 20), Qt::AlignCenter, icon_);

    // The arrow turns around its centre.
    const QRectF arrow(width() - 32, (height() - 20) / 2.0, 20, 20);
    // Saved so that the rotation ends with the arrow and the count and label are drawn upright.
    painter.save();
    painter.translate(arrow.center());
    painter.rotate(arrowTurn_ * 360);
    painter.translate(-arrow.center());
    painter.setPen(colors.onSurfaceVariant);
    painter.drawText(arrow, Qt::AlignCenter, QStringLiteral("expand_more"));
    painter.restore();

    // The space is shared out from the right. At width 200 the arrow starts at 168 and right is
    // 162; a count 20 wide takes 142 to 162 and moves right to 134, which leaves the label 94 from
    // its start at 40.
    int right = int(arrow.left()) - 6;
    if (count_) {
        QFont countFont = themeFont(TextRole::BodySmall);
        painter.setFont(countFont);
        painter.setPen(colors.onSurfaceVariant);
        const QString text = formatCount(*count_);
        const int w = QFontMetrics(countFont).horizontalAdvance(text);
        painter.drawText(QRect(right - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight, text);
        right -= w + 8;
    }
    QFont labelFont = themeFont(TextRole::TitleSmall);
    painter.setFont(labelFont);
    painter.setPen(colors.onSurface);
    // Never negative, even when the header is narrower than its fixed parts.
    const QRect textRect(40, 0, qMax(0, right - 40), height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(labelFont).elidedText(label_, Qt::ElideRight, textRect.width()));
}

void GroupHeader::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the header does not count, so a press can be called off by moving away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void GroupHeader::contextMenuEvent(QContextMenuEvent* event) { emit contextMenuRequested(event->globalPos()); }

} // namespace app

#include "moc_group_header.cpp"
