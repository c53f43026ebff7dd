#include "ui/card.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace app {

namespace {
constexpr qreal kCornerRadius = 17;
constexpr int kPadding = 14;
} // namespace

IconAvatar::IconAvatar(const QString& glyph, QWidget* parent) : QWidget(parent), glyph_(glyph)
{
    setFixedSize(36, 36);
}

void IconAvatar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeColors().primaryContainer);
    painter.drawEllipse(rect());
    painter.setFont(iconFont(20));
    painter.setPen(themeColors().onPrimaryContainer);
    painter.drawText(rect(), Qt::AlignCenter, glyph_);
}

Card::Card(const QString& icon, const QString& title, const QString& subtitle, QWidget* body, QWidget* parent)
    : QFrame(parent), body_(body)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new IconAvatar(icon, this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setObjectName(QStringLiteral("cardTitle"));
    titleLabel->setFont(themeFont(TextRole::TitleLarge));
    texts->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        auto* subtitleLabel = new QLabel(subtitle, this);
        subtitleLabel->setTextFormat(Qt::PlainText);
        subtitleLabel->setObjectName(QStringLiteral("cardSubtitle"));
        subtitleLabel->setFont(themeFont(TextRole::BodyMedium));
        subtitleLabel->setWordWrap(true);
        QPalette palette = subtitleLabel->palette();
        palette.setColor(QPalette::WindowText, themeColors().onSurfaceVariant);
        subtitleLabel->setPalette(palette);
        texts->addWidget(subtitleLabel);
    }
    header->addLayout(texts, 1);
    layout->addLayout(header);
    layout->addSpacing(12);
    if (body_) {
        body_->setParent(this);
        layout->addWidget(body_);
    }
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(255, 255, 255, qRound(255 * 0.08)), 1));
    painter.setBrush(QColor(255, 255, 255, qRound(255 * 0.055)));
    painter.drawRoundedRect(area, kCornerRadius, kCornerRadius);
}

} // namespace app

#include "moc_card.cpp"
