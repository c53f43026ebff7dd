/*
 * Shows one station as a clickable card with logo, name, tags and a play icon in a row. Both text
 * lines are shortened to the room left, while their tooltips keep the full text, which nameText()
 * and tagsText() read back. The card itself plays nothing; it emits clicked() and leaves the rest
 * to the receiver.
 */
#include "network/radio/radio_card.h"

#include "network/radio/radio_logo.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace app {

namespace {
QLabel* elidedLine(const QString& text, const QFont& font, int width, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // Shortened once, for the given width; a later change of width or font would not shorten it
    // anew.
    label->setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
    label->setToolTip(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}
} // namespace

RadioCard::RadioCard(const RadioBrowserStation& station, QWidget* parent) : QFrame(parent), station_(station)
{
    setFixedWidth(225);
    setCursor(Qt::PointingHandCursor);
    const ThemeColors& colors = themeColors();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(new RadioLogo(station.favicon, this));

    // The card's width less 24 for the margins, the logo, 24 for the icon and 20 for two gaps of
    // 10, which leaves 157 minus the logo. Changes to margins, spacing or icon size must be
    // repeated here.
    const int textWidth = 225 - 24 - RadioLogo::kSize - 24 - 20;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QFont nameFont = themeFont(TextRole::TitleSmall);
    name_ = elidedLine(station.name, nameFont, textWidth, colors.onSurface, this);
    const QString tags = station.tags.trimmed().isEmpty() ? QStringLiteral("Internet Radio") : station.tags;
    tags_ = elidedLine(tags, themeFont(TextRole::BodySmall), textWidth, colors.onSurfaceVariant, this);
    texts->addWidget(name_);
    texts->addWidget(tags_);
    row->addLayout(texts, 1);
    row->addWidget(iconLabel(QStringLiteral("play_arrow"), 24, colors.primary, this));
}

QString RadioCard::nameText() const { return name_->toolTip(); }
QString RadioCard::tagsText() const { return tags_->toolTip(); }

void RadioCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the card emits nothing, so a press can be abandoned by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QFrame::mouseReleaseEvent(event);
}

void RadioCard::paintEvent(QPaintEvent*)
{
    // QFrame's own painting is not called, so no frame is drawn and the corners outside the radius
    // stay unpainted.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 18, 18);
    painter.fillPath(path, themeColors().surfaceContainer);
}

} // namespace app

#include "moc_radio_card.cpp"
