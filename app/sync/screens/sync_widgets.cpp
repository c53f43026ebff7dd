/*
 * Supplies the tile and the button styles the sync screens share, coloured from the theme. Text
 * and button colours are read once, when the widget is built, while the tile's background is read
 * again at each paint. The tile keeps a pointer only to its value label, the one part that can
 * change later; the buttons come back as plain QPushButtons for the caller to connect.
 */
#include "sync/screens/sync_widgets.h"

#include "ui/elided_label.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

MetricTile::MetricTile(const QString& icon, const QString& label, const QString& value, QWidget* parent)
    : QFrame(parent)
{
    const ThemeColors& colors = themeColors();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(iconLabel(icon, 22, colors.primary, this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* caption = new QLabel(label, this);
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(themeFont(TextRole::BodySmall));
    QPalette p = caption->palette();
    p.setColor(QPalette::WindowText, colors.onSurfaceVariant);
    caption->setPalette(p);
    QFont valueFont = themeFont(TextRole::TitleSmall);
    value_ = new ElidedLabel(value, valueFont, 1, colors.onSurface, this);
    texts->addWidget(caption);
    texts->addWidget(value_);
    row->addLayout(texts, 1);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Writes only a differing value, so callers can pass the current one again without touching the
// label.
void MetricTile::setValue(const QString& value)
{
    if (value_->text() != value)
        value_->setText(value);
}

QString MetricTile::value() const { return value_->text(); }

void MetricTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without a pen there is no border to keep inside, so the fill runs to the widget's edge with
    // no half-pixel inset.
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeColors().surfaceContainerHigh);
    painter.drawRoundedRect(QRectF(rect()), 14, 14);
}

MetricTile* metric(const QString& icon, const QString& label, const QString& value, QWidget* parent)
{
    return new MetricTile(icon, label, value, parent);
}

// The parameter is called iconName because one named icon would hide the icon() function called
// here.
QPushButton* filledButton(const QString& iconName, const QString& text, QWidget* parent)
{
    const ThemeColors& colors = themeColors();
    auto* button = new QPushButton(icon(iconName, 18, colors.onPrimary), literalButtonText(text), parent);
    // HexArgb writes the colours as #AARRGGBB, which style sheets understand. Plain name() drops
    // the alpha, and the disabled look, 12 % fill and 38 % text, would come out fully opaque.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 8px "
                                         "16px; } QPushButton:disabled { background: %3; color: %4; }")
                              .arg(colors.primary.name(), colors.onPrimary.name(),
                                   withAlpha(colors.onSurface, 0.12).name(QColor::HexArgb),
                                   withAlpha(colors.onSurface, 0.38).name(QColor::HexArgb)));
    return button;
}

QPushButton* outlinedButton(const QString& iconName, const QString& text, QWidget* parent)
{
    const ThemeColors& colors = themeColors();
    auto* button = new QPushButton(icon(iconName, 18, colors.primary), literalButtonText(text), parent);
    // %3 stands twice in the template and arg fills both places, so disabled text and border share
    // one colour.
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                                         "border-radius: 6px; padding: 8px 16px; } QPushButton:disabled { color: %3; "
                                         "border-color: %3; }")
                              .arg(colors.primary.name(), colors.outline.name(),
                                   withAlpha(colors.onSurface, 0.38).name(QColor::HexArgb)));
    return button;
}

} // namespace app

#include "moc_sync_widgets.cpp"
