/*
 * Measures and paints a checkable chip by itself, using the tool button for its checked, pressed
 * and focus state. sizeHint() and paintEvent() add up the same paddings, lead and gap, so a change
 * in one needs the same change in the other. Toggling can alter the width and so asks for a new
 * layout as well as a repaint; hovering only repaints.
 */
#include "ui/chip_button.h"

#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QPainter>

#include <cmath>

namespace app {

namespace {
constexpr int kSidePadding = 12;
constexpr int kLeadPadding = 8;
constexpr int kLeadGap = 8;
constexpr qreal kRadius = 8;
} // namespace

ChipButton::ChipButton(const QString& iconName, const QString& label, QWidget* parent)
    : QToolButton(parent), iconName_(iconName), label_(label)
{
    setCheckable(true);
    setText(literalButtonText(label));
    setFont(themeFont(TextRole::BodyMedium));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The check mark comes and goes with the choice, and with it the chip's width.
    connect(this, &QToolButton::toggled, this, [this] {
        updateGeometry();
        update();
    });
}

QSize ChipButton::sizeHint() const
{
    // Rounded up so that a fractional text width is not cut short. For a text of 50, a chip with a
    // lead is 8 + 18 + 8 + 50 + 12 = 96 wide and one without is 12 + 50 + 12 = 74, so a chip
    // without an icon grows by 22 when chosen.
    const int text = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(label_)));
    const int lead = hasLead() ? kLeadPadding + kLeadSize + kLeadGap : kSidePadding;
    return {lead + text + kSidePadding, kHeight};
}

void ChipButton::paintEvent(QPaintEvent*)
{
    const ThemeColors& colors = themeColors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.38);
    const bool chosen = isChecked();
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = chosen ? colors.primaryContainer : QColor(Qt::transparent);
    QPen border(chosen ? colors.primaryContainer : colors.outline, 1);
    if (hasFocus())
        border = QPen(colors.primary, 2);
    painter.setPen(border);
    painter.setBrush(fill);
    painter.drawRoundedRect(area, kRadius, kRadius);
    // The hover or press tint is a second translucent layer over the finished chip, so it works on
    // chosen and unchosen ones alike; a press takes precedence over hovering.
    if (hovered_ || isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(colors.onSurface, isDown() ? 0.12 : 0.08));
        painter.drawRoundedRect(area, kRadius, kRadius);
    }

    const QColor content = chosen ? colors.onPrimaryContainer : colors.onSurface;
    int x = kSidePadding;
    if (hasLead()) {
        x = kLeadPadding;
        painter.setFont(iconFont(kLeadSize));
        painter.setPen(chosen ? content : colors.primary);
        painter.drawText(QRect(x, (height() - kLeadSize) / 2, kLeadSize, kLeadSize), Qt::AlignCenter,
                         chosen ? QStringLiteral("check") : iconName_);
        x += kLeadSize + kLeadGap;
    }
    painter.setFont(font());
    painter.setPen(content);
    // At the hinted width of 96 this leaves 96 - 34 - 12 = 50, just the measured text. A narrower
    // chip elides its label, and the lower bound of 0 keeps the width from going negative.
    const QRect textRect(x, 0, qMax(0, width() - x - kSidePadding), height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(label_, Qt::ElideRight, textRect.width()));
}

void ChipButton::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QToolButton::enterEvent(event);
}

void ChipButton::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QToolButton::leaveEvent(event);
}

} // namespace app

#include "moc_chip_button.cpp"
